// The progress view's list of finished exams: date, score, passed or not,
// and the score of each part and subject.

import { $, el } from "../dom.js";
import { app } from "../state.js";
import { percent } from "../stats.js";

function date_text(ms) {
  const d = new Date(ms);
  return d.getDate() + "." + (d.getMonth() + 1) + "." + d.getFullYear() + " " +
    ("0" + d.getHours()).slice(-2) + ":" + ("0" + d.getMinutes()).slice(-2);
}

export function verdict_text(passed, pass_mark) {
  if (passed === null || passed === undefined) return "";
  return (passed ? "עבר" : "לא עבר") + " (ציון המעבר " + pass_mark + "%)";
}

function scores(pairs) {
  return pairs.map(function (p) { return p[0] + " " + p[1].right + "/" + p[1].total; }).join(" · ");
}

export function render_exam_history() {
  const box = $("exam-history");
  if (!box) return;
  box.textContent = "";
  $("exam-history-empty").hidden = app.exams.length > 0;
  app.exams.slice().reverse().forEach(function (r) {
    const li = el("li", "history-item");
    li.dataset.started = String(r.started_at);
    const head = el("div", "history-head");
    head.appendChild(el("span", "history-date", date_text(r.finished_at)));
    head.appendChild(el("span", "history-score", percent(r.right, r.total) + "% (" + r.right + " מתוך " + r.total + ")"));
    const verdict = verdict_text(r.passed, r.pass_mark);
    if (verdict) head.appendChild(el("span", "history-verdict " + (r.passed ? "pass" : "fail"), verdict));
    if (r.timed_out) head.appendChild(el("span", "history-note", "הזמן נגמר"));
    li.appendChild(head);
    const named = r.parts.filter(function (p) { return p.name; });
    if (named.length) li.appendChild(el("p", "history-parts", "חלקים: " + scores(named.map(function (p) { return [p.name, p]; }))));
    const subjects = Object.keys(r.subjects).map(function (id) { return [app.subject_name[id] || id, r.subjects[id]]; });
    if (subjects.length) li.appendChild(el("p", "history-subjects", "נושאים: " + scores(subjects)));
    box.appendChild(li);
  });
}
