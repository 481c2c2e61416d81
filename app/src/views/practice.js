// Practice: by subject, the mistakes, or the daily queue; one question at a
// time, checked on request, with its explanation.

import { $, el, button, kbd, hint } from "../dom.js";
import { app } from "../state.js";
import { now } from "../clock.js";
import { daily_queue, GRADE } from "../schedule.js";
import { mistakes } from "../stats.js";
import { save_settings, record_answer, regrade, records_ready } from "../store.js";
import { option_group, mark_choice, LETTERS } from "./options.js";
import { show_view } from "./tabs.js";
import { render_side } from "./refresh.js";

const MODE_NAMES = { subject: "לפי נושא", mistakes: "חזרה על טעויות", daily: "חזרה יומית" };

// A question that is answered wrong in the daily queue comes back this many
// questions on (Again), or at the end of a shorter queue.
export const AGAIN_GAP = 3;
// The grades of a right first answer: keys 2, 3 and 4, Good by default.
const GRADES = [{ grade: GRADE.hard, key: "2", name: "קשה", id: "grade-hard" },
                { grade: GRADE.good, key: "3", name: "טוב", id: "grade-good" },
                { grade: GRADE.easy, key: "4", name: "קל", id: "grade-easy" }];

let list = [];
let current = { choice: -1, checked: false, answered: null };
// The questions answered in their current showing: a showing begins when a
// question is reached going forward, and lasts through "ניסיון נוסף" and
// going back to it, whose answers are retries.
const in_showing = new Set();

export function current_question() { return list[app.settings.index]; }

// True while the learner has not begun on the question on screen, so that it may be redrawn.
export function untouched() { return current.choice < 0 && !current.checked; }

function build_list() {
  const s = app.settings, questions = app.bank.questions;
  if (s.mode === "mistakes") return mistakes(app.totals, questions);
  if (s.mode === "daily") return daily_queue(questions, app.answers, now(), s.new_per_day);
  return questions.filter(function (q) { return s.subject === "all" || q.subject === s.subject; });
}

export function rebuild_list(keep_index) {
  list = build_list();
  if (!keep_index || app.settings.index >= list.length) app.settings.index = 0;
  if (!keep_index) in_showing.clear();
}

export function start_practice(mode, subject) {
  app.settings.mode = mode;
  if (subject) app.settings.subject = subject;
  $("mode-select").value = mode;
  $("subject-filter").value = app.settings.subject;
  rebuild_list(false);
  save_settings();
  show_view("practice", false);
  render_question(true);
}

function render_empty(box) {
  const mode = app.settings.mode, error = app.bank.error;
  const e = el("div", "empty");
  const text = error ? error
    : mode === "mistakes" ? "אין כרגע שאלות שענית עליהן לא נכון."
    : mode === "daily" ? "אין עוד שאלות לחזרה היום."
    : "אין שאלות בנושא הזה.";
  e.appendChild(el("h2", "q-text", text));
  if (!error) {
    e.appendChild(el("p", null, mode === "daily"
      ? "שאלה שעונים עליה נכון חוזרת אחרי מרווח שהולך וגדל; שאלה שעונים עליה לא נכון חוזרת עוד באותו תרגול. " +
        "שאלות חדשות נכנסות לחזרה עד " + app.settings.new_per_day + " ביום (אפשר לשנות זאת במסך הפתיחה)."
      : "אפשר להמשיך בתרגול לפי נושא."));
    if (mode !== "subject") e.appendChild(button("btn primary", "לתרגול לפי נושא", "to-subject",
      function () { start_practice("subject"); }));
  }
  box.appendChild(e);
}

export function render_question(focus_heading) {
  const s = app.settings;
  const box = $("question");
  box.textContent = "";
  current = { choice: -1, checked: false, answered: null };
  $("subject-filter").hidden = s.mode !== "subject";
  $("subject-label").hidden = s.mode !== "subject";
  if (s.index >= list.length) s.index = 0;
  const q = list[s.index];
  if (!q) {
    render_empty(box);
    if (focus_heading && box.querySelector("button")) box.querySelector("button").focus();
    return;
  }

  const meta = el("div", "q-meta");
  meta.appendChild(el("span", "chip", app.subject_name[q.subject]));
  if (s.mode !== "subject") meta.appendChild(el("span", "chip", MODE_NAMES[s.mode]));
  meta.appendChild(el("span", null, "שאלה " + (s.index + 1) + " מתוך " + list.length));
  const prev = app.answers[q.id];
  if (prev) {
    const ok = prev.choice === q.answer;
    meta.appendChild(el("span", "prev-result " + (ok ? "ok" : "bad"),
      ok ? "✓ ענית נכון בעבר" : "✗ בפעם הקודמת התשובה הייתה שגויה"));
  }
  box.appendChild(meta);

  const heading = el("h2", "q-text", q.text);
  heading.id = "q-heading";
  heading.tabIndex = -1;
  box.appendChild(heading);
  box.appendChild(option_group(q, -1, choose));

  const grades = el("div", "grades");
  grades.id = "grades";
  grades.hidden = true;
  grades.setAttribute("role", "group");
  grades.setAttribute("aria-label", "כמה קל היה לענות? הבחירה קובעת מתי השאלה תחזור");
  GRADES.forEach(function (g) {
    const b = button("btn" + (g.grade === GRADE.good ? " primary" : ""), g.name + " (" + g.key + ")", g.id,
                     function () { grade_and_go(g.grade); });
    grades.appendChild(b);
  });

  const feedback = el("div", "feedback");
  feedback.id = "feedback";
  feedback.hidden = true;
  feedback.setAttribute("role", "status");
  box.appendChild(feedback);
  box.appendChild(grades);

  const actions = el("div", "actions");
  const check = button("btn primary", "בדיקת תשובה", "check", check_answer);
  check.disabled = true;
  actions.appendChild(check);
  const retry = button("btn", "ניסיון נוסף", "retry", function () { render_question(true); });
  retry.hidden = true;
  actions.appendChild(retry);
  actions.appendChild(el("span", "spacer"));
  const back = button("btn ghost", "→ הקודמת", "prev", function () { go(-1); });
  back.disabled = s.index === 0;
  actions.appendChild(back);
  const last = s.index === list.length - 1;
  actions.appendChild(button("btn", last ? (s.mode === "subject" ? "להתחלה ←" : "סיום ←") : "הבאה ←", "next",
    function () { go(1); }));
  box.appendChild(actions);
  box.appendChild(hint([kbd("1"), "–", kbd("4"), " בחירה · ", kbd("Enter"), " בדיקה · ", kbd("Enter"),
                        " שוב או ", kbd("←"), " לשאלה הבאה"]));
  if (focus_heading) heading.focus();
}

function practice_options() { return $("question").querySelector(".options"); }

function choose(i, move_focus) {
  if (current.checked || !list[app.settings.index]) return;
  current.choice = i;
  mark_choice(practice_options(), i, move_focus);
  $("check").disabled = false;
}

function check_answer() {
  if (current.checked || current.choice < 0 || !records_ready()) return;
  const q = list[app.settings.index];
  current.checked = true;
  const retry = in_showing.has(q.id);
  in_showing.add(q.id);
  current.answered = record_answer({ q: q, choice: current.choice, at: now(), retry: retry });
  const right = current.choice === q.answer;
  if (!right && !retry && app.settings.mode === "daily") again_later(q);
  Array.prototype.forEach.call(practice_options().querySelectorAll(".option"), function (b, j) {
    b.disabled = true;
    if (j === q.answer) b.classList.add("correct");
    else if (j === current.choice) b.classList.add("wrong");
  });
  const fb = $("feedback");
  fb.className = "feedback " + (right ? "ok" : "bad");
  fb.textContent = "";
  fb.appendChild(el("div", "feedback-title", right ? "תשובה נכונה!" : "לא מדויק. התשובה הנכונה: " + LETTERS[q.answer] + "."));
  fb.appendChild(el("p", null, q.explanation));
  if (q.source) fb.appendChild(el("p", "source", "מקור: " + q.source));
  fb.hidden = false;
  $("grades").hidden = !right || retry;
  $("check").disabled = true;
  $("retry").hidden = false;
  render_side();
  $("next").focus();
}

// Again: the question comes back a few questions on in this queue.
function again_later(q) {
  const at = Math.min(app.settings.index + 1 + AGAIN_GAP, list.length);
  list.splice(at, 0, q);
}

function grade_and_go(grade) {
  if (!current.answered || $("grades").hidden) return;
  if (grade !== GRADE.good) regrade(current.answered, grade);
  go(1);
}

function go(step) {
  const n = list.length;
  if (!n) return;
  let at = app.settings.index + step;
  if (at >= n) {
    // The end of the list: by subject it starts again; the other lists are
    // made afresh, so that what was answered right leaves them.
    rebuild_list(false);
    at = 0;
  }
  app.settings.index = Math.max(0, Math.min(at, list.length - 1));
  if (step > 0 && list[app.settings.index]) in_showing.delete(list[app.settings.index].id);
  save_settings();
  render_question(true);
}

export function practice_key(ev, t) {
  const n = parseInt(ev.key, 10);
  const grade = current.checked && !$("grades").hidden && GRADES.find(function (g) { return g.key === ev.key; });
  if (grade) {
    ev.preventDefault();
    grade_and_go(grade.grade);
    return;
  }
  if (n >= 1 && n <= 4 && list[app.settings.index] && String(n) === ev.key) {
    ev.preventDefault();
    choose(n - 1, true);
    return;
  }
  // Enter belongs to the study loop on the options, the question, the page
  // itself and its own two buttons; on any other button it presses that button.
  const on_option = t && t.classList && t.classList.contains("option");
  const free = on_option || !t || t === document.body || t.id === "q-heading" || t.id === "check" || t.id === "next";
  if (ev.key === "Enter" && free && list[app.settings.index]) {
    ev.preventDefault();
    if (current.checked || (t && t.id === "next")) go(1);
    else {
      if (on_option && current.choice < 0) choose(Number(t.dataset.index), true);
      check_answer();
    }
  } else if (ev.key === "ArrowLeft" && current.checked) {
    ev.preventDefault();
    go(1);
  }
}

export function fill_selects() {
  const sel = $("subject-filter");
  const all = el("option", null, "כל הנושאים (" + app.bank.questions.length + ")");
  all.value = "all";
  sel.appendChild(all);
  app.bank.subjects.forEach(function (s) {
    const o = el("option", null, s.name + " (" + app.bank.questions.filter(function (q) { return q.subject === s.id; }).length + ")");
    o.value = s.id;
    sel.appendChild(o);
  });
  sel.value = app.settings.subject;
  sel.addEventListener("change", function () { start_practice("subject", sel.value); });
  const mode = $("mode-select");
  mode.value = app.settings.mode;
  mode.addEventListener("change", function () { start_practice(mode.value); });
}
