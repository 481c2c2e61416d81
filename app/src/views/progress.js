// The progress view: totals, a bar per subject, a chart per subject of the
// answers per day, the finished exams, moving progress to another computer
// and the reset.

import { $, el, svg } from "../dom.js";
import { now, day_of, mark_span } from "../clock.js";
import { percent } from "../stats.js";
import { queue_length } from "./queue.js";
import { draw_keyed, set_text, set_hidden } from "./keyed.js";
import { bar, accuracy_text, subject_size } from "./bars.js";
import { export_text as progress_text, export_file_name, read_progress_file, IMPORT_MAX_BYTES,
         refused_message, loaded_message } from "../transfer.js";
import { merge_in_file, reset_progress, store_busy } from "../store.js";
import { forget_session } from "../undo.js";
import { count_text, prefixed, RIGHT_FIRST_ANSWERS, WRONG_ANSWERS, DAYS } from "../plural.js";
import { verdict_text } from "../exam_history.js";
import { archive_box, date_text } from "./exam_archive.js";
import { render_weak } from "./weak_panel.js";
import { DOWNLOAD_EVENT, download_message } from "../download_outcome.js";
import { READING_PROGRESS } from "./reading.js";

export const CHART_DAYS = 14;

// What the page holds, as the views' table last handed it (store.js page_data).
let data = null;

export function take(d) { data = d; }

// Each subject's first answers of the last CHART_DAYS days, oldest first, and
// the busiest day's count over all of them (the charts' common height).
function chart_days(subjects, totals, today) {
  const per = {};
  subjects.forEach(function (s) { per[s.id] = []; });
  let top = 1;
  for (let d = today - CHART_DAYS + 1; d <= today; d++) {
    const slot = totals.days.get(d);
    subjects.forEach(function (s) {
      const got = slot && slot[s.id];
      const first = got ? got.first : 0;
      per[s.id].push({ first: first, right: got ? got.right : 0 });
      top = Math.max(top, first);
    });
  }
  return { per: per, top: top };
}

// One small bar chart per subject: a column a day of the first answers,
// right ones below and wrong ones above, the oldest day on the right as the
// page reads.
function render_charts() {
  const subjects = data.bank.subjects;
  const c = chart_days(subjects, data.totals, day_of(now()));
  draw_keyed($("charts"), subjects, function (s) { return s.id; }, function (s) {
    return c.top + "|" + s.name + "|" + c.per[s.id].map(function (d) { return d.first + ":" + d.right; }).join(",");
  }, function (s) { return chart(s, c.per[s.id], c.top); });
}

// A rectangle as a piece of a path: its corner, width and height.
function box_path(x, y, w, h) { return "M" + x + " " + y + "h" + w + "v" + h + "h" + -w + "z"; }

function chart(s, days, top) {
  const W = 140, H = 40, step = W / CHART_DAYS, col = step * 0.7;
  const card = el("div", "chart");
  card.dataset.subject = s.id;
  card.appendChild(el("h3", null, s.name));
  let ok = 0, bad = 0;
  const pic = svg("svg", { viewBox: "0 0 " + W + " " + (H + 2), preserveAspectRatio: "none", role: "img" });
  // Each colour in one path, a rectangle a day, and every day's foot in
  // another: the engine draws three elements, not one a day.
  let base = "", right_part = "", wrong_part = "";
  days.forEach(function (day, i) {
    const right = day.right, wrong = day.first - day.right;
    ok += right;
    bad += wrong;
    const x = W - (i + 1) * step + (step - col) / 2;
    base += box_path(x, H, col, 2);
    const hok = H * right / top, hbad = H * wrong / top;
    if (right) right_part += box_path(x, H - hok, col, hok);
    if (wrong) wrong_part += box_path(x, H - hok - hbad, col, hbad);
  });
  pic.appendChild(svg("path", { d: base, "class": "c-base" }));
  if (right_part) pic.appendChild(svg("path", { d: right_part, "class": "c-ok" }));
  if (wrong_part) pic.appendChild(svg("path", { d: wrong_part, "class": "c-bad" }));
  pic.setAttribute("aria-label", s.name + ": " + count_text(ok, RIGHT_FIRST_ANSWERS) + " " + prefixed("ו", count_text(bad, WRONG_ANSWERS)) + " ב־" + CHART_DAYS + " הימים האחרונים");
  card.appendChild(pic);
  const axis = el("div", "chart-axis");
  axis.appendChild(el("span", null, "לפני " + count_text(CHART_DAYS - 1, DAYS)));
  axis.appendChild(el("span", null, ok + " ✓ · " + bad + " ✗"));
  axis.appendChild(el("span", null, "היום"));
  card.appendChild(axis);
  return card;
}

function stat_box(s) {
  const box = el("div", "stat");
  box.appendChild(el("div", "stat-value", s[1]));
  box.appendChild(el("div", "stat-label", s[2]));
  return box;
}

function subject_row(s, t, total) {
  const row = el("li", "subject-row");
  row.appendChild(el("span", "subject-name", s.name));
  row.appendChild(bar(t, total));
  row.appendChild(el("span", "subject-count", t.seen + "/" + total + " נענו · דיוק " + accuracy_text(t) +
                     " · " + t.mistakes + " בטעויות"));
  return row;
}

// The progress view: the totals, a row per subject, the weak spots, the
// charts and the exams; each part made again only where its figures changed.
export function render_progress() {
  const questions = data.bank.questions, all = data.totals.all, size = subject_size(data.bank);
  // Nothing is exported, and no figure shown, before a long history is read.
  const reading = !data.records_in;
  $("export").disabled = reading;
  const queued = reading ? 0 : queue_length(questions, data.answers, now(), data.settings.new_per_day, data.errata);
  const stats = reading ? [["reading", READING_PROGRESS, ""]] : [["seen", all.seen + " מתוך " + questions.length, "שאלות שנענו"],
    ["right", String(all.right), "תשובות ראשונות נכונות"],
    ["accuracy", accuracy_text(all), "דיוק: תשובות ראשונות נכונות מתוך " + all.first],
    ["queue", String(queued), "בחזרה היומית: לחזרה וחדשות"]];
  draw_keyed($("stats"), stats, function (s) { return s[0]; }, function (s) { return s[1] + "|" + s[2]; }, stat_box);
  set_text($("storage-status"), data.storage_note);
  render_exam_history();
  // The subjects, the weak spots and the charts come with the records.
  if (reading) return;

  draw_keyed($("subjects"), data.bank.subjects, function (s) { return s.id; }, function (s) {
    const t = data.totals.subject[s.id];
    return [s.name, size[s.id] || 0, t.seen, t.first, t.right, t.mistakes].join("|");
  }, function (s) { return subject_row(s, data.totals.subject[s.id], size[s.id] || 0); });
  render_weak(data, { subject: function (id) { nav.practice("subject", id); },
                mistakes: function (name, ids) { nav.practise_list(name, ids); } });
  render_charts();
}

// A change while the view is hidden is drawn a moment later (the queue, the
// retention and the rows that changed), so that the next opening finds its
// figures drawn and shows them at once. It waits while the store is still
// reading or merging records, and works the daily queue out in a task of its
// own before the rest, so that neither holds the page long. Opening the view
// draws again whatever is still to be drawn, so nothing shows stale.
const DRAW_LATER_MS = 300;
let later = 0;

function draw_later(step) {
  clearTimeout(later);
  later = setTimeout(function () {
    later = 0;
    if (store_busy()) { draw_later("queue"); return; }
    const started = performance.now();
    if (step === "queue") {
      queue_length(data.bank.questions, data.answers, now(), data.settings.new_per_day, data.errata);
      mark_span("progress queue worked out later", started);
      draw_later("rest");
    } else {
      render_progress();
      mark_span("progress drawn later", started);
    }
  }, step === "queue" ? DRAW_LATER_MS : 0);
}

export function records_changed(kind, on_screen) {
  clearTimeout(later);
  later = 0;
  if (on_screen) render_progress();
  else draw_later("queue");
}

// ---- The exam archive: date, score, passed or not, each part's and subject's
// score, and the exam itself to open (exam_archive.js)

function scores(pairs) {
  return pairs.map(function (p) { return p[0] + " " + p[1].right + "/" + p[1].total; }).join(" · ");
}

function render_exam_history() {
  const box = $("exam-history");
  if (!box) return;
  set_hidden($("exam-history-empty"), data.exams.length > 0);
  draw_keyed(box, data.exams.slice().reverse(), function (r) { return r.started_at; }, function (r) { return r; }, history_item);
}

function history_item(r) {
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
  const subjects = Object.keys(r.subjects).map(function (id) { return [data.subject_name[id] || id, r.subjects[id]]; });
  if (subjects.length) li.appendChild(el("p", "history-subjects", "נושאים: " + scores(subjects)));
  if (r.questions) li.appendChild(archive_box(r, data.by_id, data.subject_name, function (x) { nav.practise_exam(x); }));
  return li;
}

// ---- Moving progress between computers ---------------------------------

export function export_text() { return progress_text(data.answers, globalThis.APP_VER, now(), data.exams, data.marks, data.errata); }

// Exports whose download has not told the page its end yet, and the name the last one offered.
let downloads_pending = 0;
let last_file_name = "";

function export_file() {
  const blob = new Blob([export_text()], { type: "application/json" });
  const url = URL.createObjectURL(blob);
  const a = el("a");
  a.href = url;
  a.download = export_file_name(now());
  last_file_name = a.download;
  a.hidden = true;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(function () { URL.revokeObjectURL(url); }, 60000);
  // Whether the file was written is known only when the window says so.
  downloads_pending++;
  io_status("", "");
}

function on_download(ev) {
  if (!downloads_pending) return;
  const m = download_message(ev.detail, last_file_name);
  if (!m) return;
  downloads_pending--;
  io_status(m.text, m.kind);
}

// Adds a progress file's records; resolves to {ok, message, count}.
export function import_text(text) {
  const got = read_progress_file(text);
  if (got instanceof Error) return Promise.resolve({ ok: false, message: refused_message(got), count: 0 });
  return merge_in_file(got).then(function (m) {
    const n = Object.keys(got.answers).length;
    return { ok: true, count: n, message: loaded_message(n, m.with_new, m.exams_added, m.marks_changed) };
  });
}

function io_status(text, kind) {
  const s = $("io-status");
  s.textContent = text;
  s.className = "status-line " + (kind || "");
}

let nav = null;

export function wire_progress(navigation) {
  nav = navigation;
  wire_io();
  wire_reset_dialog();
}

function wire_io() {
  const input = $("import-file");
  $("export").addEventListener("click", export_file);
  window.addEventListener(DOWNLOAD_EVENT, on_download);
  $("import-open").addEventListener("click", function () { input.click(); });
  input.addEventListener("change", function () {
    const f = input.files && input.files[0];
    input.value = "";
    if (!f) return;
    if (f.size > IMPORT_MAX_BYTES) { io_status("הקובץ לא נטען: הוא גדול מדי לקובץ התקדמות. ההתקדמות הקיימת לא השתנתה.", "bad"); return; }
    f.text().then(import_text).then(function (res) { io_status(res.message, res.ok ? "ok" : "bad"); },
      function () { io_status("הקובץ לא נטען: לא ניתן לקרוא אותו. ההתקדמות הקיימת לא השתנתה.", "bad"); });
  });
}

function wire_reset_dialog() {
  const dialog = $("reset-dialog");
  $("reset-open").addEventListener("click", function () { dialog.showModal(); $("reset-cancel").focus(); });
  $("reset-cancel").addEventListener("click", function () { dialog.close(); });
  $("reset-confirm").addEventListener("click", function () {
    dialog.close();
    // The answers that could be taken back are gone with the rest.
    forget_session();
    reset_progress().then(function () { $("reset-open").focus(); });
  });
}
