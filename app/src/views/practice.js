// Practice: by subject, the mistakes, the daily queue or the flagged
// questions; one question at a time, its options in a new order each
// showing, checked on request, with its explanation; a flag and a note on
// each question, and the session's answers can be taken back.

import { $, el, button, kbd, hint } from "../dom.js";
import { mode_context, since, list_of } from "./context.js";
import { last_first_answer } from "../answer_history.js";
import { grade_intervals } from "../forecast.js";
import { now } from "../clock.js";
import { GRADE } from "../schedule.js";
import { mode_of } from "../modes.js";
import { change_settings, record_answer, regrade, records_ready, forget_answer, set_mark } from "../store.js";
import { arrange, option_order, position_key, position_in, new_seed } from "../order.js";
import { NOTE_MAX } from "../marks.js";
import { remember_answer, take_back, can_take_back } from "../undo.js";
import { count_text, QUESTIONS } from "../plural.js";
import { option_group, mark_choice, LETTERS } from "./options.js";
import { bar, accuracy_text, subject_size } from "./bars.js";
import { READING_PROGRESS } from "./reading.js";

// A question that is answered wrong in the daily queue comes back this many
// questions on (Again), or at the end of a shorter queue.
export const AGAIN_GAP = 3;
// The grades of a right first answer: keys 2, 3 and 4, Good by default.
const GRADES = [{ grade: GRADE.hard, key: "2", name: "קשה", id: "grade-hard" },
                { grade: GRADE.good, key: "3", name: "טוב", id: "grade-good" },
                { grade: GRADE.easy, key: "4", name: "קל", id: "grade-easy" }];

let list = [];
// The question on screen: the chosen option (the bank's index), whether it
// was checked, its answer as recorded, and the bank's option indexes in the order shown.
let current = { choice: -1, checked: false, answered: null, order: [0, 1, 2, 3] };
// The questions answered in their current showing: a showing begins when a
// question is reached going forward, and lasts through "ניסיון נוסף" and
// going back to it, whose answers are retries.
const in_showing = new Set();
// The navigation (views.js): practice is opened through it, so that its tab and view show.
let nav = null;
// What the page holds, as the views' table last handed it (store.js page_data).
let data = null;

export function take(d) { data = d; }

// While the start view is another one, practice's list and question wait
// until after the first frame (settle_practice); whatever reads or shows
// the list first settles them at once.
let waiting = false;
export function defer_practice() { waiting = true; }
export function settle_practice() {
  if (!waiting) return;
  waiting = false;
  rebuild_list(true);
  render_question(false);
}

// True while the learner has not begun on the question on screen, so that it may be redrawn.
export function untouched() { return current.choice < 0 && !current.checked; }

// The list that settings `s` choose (its mode, subject, order), in the
// learner's order unless the mode keeps its own (modes.js).
function build_list(s) {
  const mode = mode_of(s.mode);
  const chosen = list_of(mode, mode_context(Object.assign({}, data, { settings: s })));
  return mode.ordered ? arrange(chosen, s.order, function (id) { return !!data.answers[id]; }, s.seed) : chosen;
}

function list_key(s) { return position_key(s.mode, s.subject); }

// Every list's kept place (`positions`), with the list on screen's, the one
// settings `s` choose, at `index`, to come back to it.
function positions_at(index, s = data.settings, positions = s.positions) {
  const q = list[index];
  const place = {};
  place[list_key(s)] = q ? { id: q.id, index: index } : { index: 0 };
  return Object.assign({}, positions, place);
}

// Moves to `index` in the list on screen and keeps that place.
function stand_at(index) { change_settings({ index: index, positions: positions_at(index) }); }

// Opens the list that the settings with `change` choose where the learner
// last left it, keeping that place: one change of the settings.
function open_list(change) {
  const next = Object.assign({}, data.settings, change);
  waiting = false;
  list = build_list(next);
  in_showing.clear();
  const index = position_in(list, next.positions[list_key(next)]);
  change_settings(Object.assign({}, change, { index: index, positions: positions_at(index, next, next.positions) }));
}

// keep_index: stay where the list stood (after the records changed under it);
// else open the list where the learner last left it.
export function rebuild_list(keep_index) {
  if (!keep_index) { open_list({}); return; }
  const s = data.settings;
  const at = list[s.index];
  list = build_list(s);
  const index = position_in(list, at ? { id: at.id, index: s.index } : s.positions[list_key(s)] || { index: s.index });
  if (index !== s.index) change_settings({ index: index });
}

// A list of chosen questions to practise in the order given, under a name
// ("הטעויות במבחן מ־4.1.2027"): an exam's mistakes, a subject's, what a
// search found; the navigation then shows it (views.js nav.practise_list).
export function choose_list(name, ids, at_id) {
  settle_practice();
  const positions = positions_at(data.settings.index);
  positions.list = at_id ? { id: at_id } : { index: 0 };
  change_settings({ list: { name: name, ids: ids.slice() }, positions: positions });
}

// The mode menu offers the chosen list, under its name, once there is one.
function show_list_option() {
  const option = $("mode-list");
  option.hidden = !data.settings.list.ids.length;
  option.textContent = data.settings.list.name || "רשימה שנבחרה";
}

// Opens a mode's list (and subject) where the learner last left it; the
// navigation then shows it (views.js nav.practice).
export function start_practice(mode, subject) {
  open_list({ positions: positions_at(data.settings.index), mode: mode, subject: subject || data.settings.subject });
  show_list_option();
  $("mode-select").value = mode;
  $("subject-filter").value = data.settings.subject;
}

// What practice does when the store announces a change: the side summary
// follows every answer; records that came in bulk rebuild the list, and
// redraw the question unless the learner has begun on it.
export function records_changed(kind, on_screen) {
  if (waiting && kind !== "reset") return;
  waiting = false;
  if (kind === "reset") {
    rebuild_list(false);
    render_question(false);
  } else if (kind === "records" && untouched()) {
    rebuild_list(true);
    render_question(false);
  }
  if (on_screen) render_mini();
}

function set_order(order) {
  // Choosing the random order again deals a new one.
  open_list({ order: order, seed: order === "random" ? new_seed() : data.settings.seed, positions: {} });
  render_question(false);
}

function render_empty(box) {
  const mode = mode_of(data.settings.mode), error = data.bank.error;
  const e = el("div", "empty");
  e.appendChild(el("h2", "q-text", error || mode.empty));
  if (!error) {
    e.appendChild(el("p", null, mode.empty_more(mode_context(data))));
    if (mode.id !== "subject") e.appendChild(button("btn primary", "לתרגול לפי נושא", "to-subject",
      function () { nav.practice("subject"); }));
  }
  box.appendChild(e);
}

export function render_question(focus_heading) {
  if (data.settings.index >= list.length) change_settings({ index: 0 });
  const s = data.settings;
  const box = $("question");
  box.textContent = "";
  current = { choice: -1, checked: false, answered: null, order: option_order(4) };
  const mode = mode_of(s.mode);
  $("subject-filter").hidden = !mode.by_subject;
  $("subject-label").hidden = !mode.by_subject;
  const q = list[s.index];
  if (!q) {
    render_empty(box);
    if (focus_heading && box.querySelector("button")) box.querySelector("button").focus();
    return;
  }

  const meta = el("div", "q-meta");
  meta.appendChild(el("span", "chip", data.subject_name[q.subject]));
  if (mode.chip) meta.appendChild(el("span", "chip", mode.chip_text ? mode.chip_text(mode_context(data)) : mode.label));
  meta.appendChild(el("span", null, "שאלה " + (s.index + 1) + " מתוך " + list.length));
  const prev = data.answers[q.id] && last_first_answer(data.answers[q.id].log, q.answer, since(data, q.id));
  if (prev) {
    meta.appendChild(el("span", "prev-result " + (prev.right ? "ok" : "bad"),
      prev.right ? "✓ בפעם הקודמת התשובה הראשונה הייתה נכונה" : "✗ בפעם הקודמת התשובה הראשונה הייתה שגויה"));
  } else if (data.answers[q.id] && data.errata[q.id]) {
    meta.appendChild(el("span", "prev-result", "השאלה תוקנה; התשובות הקודמות אינן נספרות"));
  }
  meta.appendChild(el("span", "spacer"));
  meta.appendChild(flag_button(q));
  box.appendChild(meta);

  const heading = el("h2", "q-text", q.text);
  heading.id = "q-heading";
  heading.tabIndex = -1;
  box.appendChild(heading);
  box.appendChild(option_group(q, -1, choose, current.order));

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
  const undo = button("btn ghost", "ביטול התשובה", "undo", undo_answer);
  undo.hidden = true;
  undo.setAttribute("aria-keyshortcuts", "Control+Z");
  actions.appendChild(undo);
  actions.appendChild(el("span", "spacer"));
  const back = button("btn ghost", "→ הקודמת", "prev", function () { go(-1); });
  back.disabled = s.index === 0;
  actions.appendChild(back);
  const last = s.index === list.length - 1;
  actions.appendChild(button("btn", last ? (s.mode === "subject" ? "להתחלה ←" : "סיום ←") : "הבאה ←", "next",
    function () { go(1); }));
  box.appendChild(note_box(q));
  box.appendChild(hint([kbd("1"), "–", kbd("4"), " בחירה · ", kbd("Enter"), " בדיקה · ", kbd("Enter"),
                        " שוב או ", kbd("←"), " לשאלה הבאה, גם בלי לענות (דילוג) · ", kbd("→"), " לשאלה הקודמת · ",
                        kbd("F"), " סימון השאלה · ", kbd("N"), " הערה אישית · ", kbd("Ctrl+Z"), " ביטול התשובה האחרונה"]));
  // Last, and held at the window's foot (practice.css), so that the buttons
  // stand in one place whatever the question's length and its feedback.
  box.appendChild(actions);
  if (focus_heading) heading.focus();
}

function flag_button(q) {
  const on = !!(data.marks[q.id] && data.marks[q.id].flag);
  const b = button("btn ghost flag", on ? "★ מסומנת" : "☆ סימון השאלה", "flag", function () {
    const now_on = !(data.marks[q.id] && data.marks[q.id].flag);
    set_mark(q.id, { flag: now_on });
    b.textContent = now_on ? "★ מסומנת" : "☆ סימון השאלה";
    b.setAttribute("aria-pressed", now_on ? "true" : "false");
  });
  b.setAttribute("aria-pressed", on ? "true" : "false");
  return b;
}

// The learner's own note on the question, kept as it is typed.
function note_box(q) {
  const note = data.marks[q.id] ? data.marks[q.id].note : "";
  const box = el("details", "note");
  box.open = note !== "";
  box.appendChild(el("summary", null, "הערה אישית"));
  const label = el("label", "visually-hidden", "הערה אישית לשאלה");
  label.htmlFor = "note-text";
  box.appendChild(label);
  const text = el("textarea");
  text.id = "note-text";
  text.rows = 3;
  text.maxLength = NOTE_MAX;
  text.value = note;
  const counter = el("p", "note-count");
  counter.id = "note-count";
  const count = function () {
    counter.textContent = text.value.length + " / " + NOTE_MAX + " תווים" +
      (text.value.length >= NOTE_MAX ? " — הגעתם לאורך המרבי של הערה" : "");
    counter.classList.toggle("full", text.value.length >= NOTE_MAX);
  };
  count();
  text.setAttribute("aria-describedby", "note-count");
  text.addEventListener("input", function () {
    set_mark(q.id, { note: text.value });
    count();
  });
  box.appendChild(text);
  box.appendChild(counter);
  return box;
}

function practice_options() { return $("question").querySelector(".options"); }

function choose(i, move_focus) {
  if (current.checked || !list[data.settings.index]) return;
  current.choice = i;
  mark_choice(practice_options(), i, move_focus);
  $("check").disabled = false;
}

function check_answer() {
  if (current.checked || current.choice < 0 || !records_ready()) return;
  const q = list[data.settings.index];
  current.checked = true;
  const retry = in_showing.has(q.id);
  in_showing.add(q.id);
  current.answered = record_answer({ q: q, choice: current.choice, at: now(), retry: retry });
  remember_answer(q.id, current.answered.entry.at);
  const right = current.choice === q.answer;
  if (!right && !retry && data.settings.mode === "daily") again_later(q);
  Array.prototype.forEach.call(practice_options().querySelectorAll(".option"), function (b) {
    const j = Number(b.dataset.index);
    b.disabled = true;
    if (j === q.answer) b.classList.add("correct");
    else if (j === current.choice) b.classList.add("wrong");
  });
  const fb = $("feedback");
  fb.className = "feedback " + (right ? "ok" : "bad");
  fb.textContent = "";
  fb.appendChild(el("div", "feedback-title", right ? "תשובה נכונה!" : "לא מדויק. התשובה הנכונה: " + LETTERS[current.order.indexOf(q.answer)] + "."));
  fb.appendChild(el("p", null, q.explanation));
  if (q.source) fb.appendChild(el("p", "source", "מקור: " + q.source));
  fb.hidden = false;
  $("grades").hidden = !right || retry;
  if (right && !retry) label_grades(current.answered.before, current.answered.entry.at);
  $("check").disabled = true;
  $("retry").hidden = false;
  $("undo").hidden = false;
  $("next").focus();
}

// Each grade button says when the question would come back: "טוב · 4 ימים".
function label_grades(before, at) {
  const texts = grade_intervals(before, at);
  GRADES.forEach(function (g) {
    const b = $(g.id);
    if (b) b.textContent = g.name + " · " + texts[g.grade] + " (" + g.key + ")";
  });
}

// Again: the question comes back a few questions on in this queue.
function again_later(q) {
  const at = Math.min(data.settings.index + 1 + AGAIN_GAP, list.length);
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
  let at = data.settings.index + step;
  if (at >= n) {
    // The end of the list: by subject it starts again; the other lists are
    // made afresh, so that what was answered right leaves them.
    rebuild_list(false);
    at = 0;
  }
  const index = Math.max(0, Math.min(at, list.length - 1));
  if (step > 0 && list[index]) in_showing.delete(list[index].id);
  stand_at(index);
  render_question(true);
}

// Takes back the session's latest answer and shows its question again, unanswered.
export function undo_answer() {
  const last = take_back();
  if (!last) return false;
  settle_practice();
  const r = data.answers[last.id];
  const entry = r && r.log.filter(function (e) { return e.at === last.at; }).pop();
  forget_answer(last.id, last.at);
  // The showing begins again unless the answer taken back was a retry in it,
  // and a wrong answer's return later in the daily queue is taken back too.
  if (entry && !entry.retry) in_showing.delete(last.id);
  const copies = list.reduce(function (n, q, i) { return q.id === last.id ? n.concat([i]) : n; }, []);
  if (copies.length > 1) list.splice(copies[copies.length - 1], 1);
  if (data.settings.view !== "practice") nav.show("practice", false);
  let at = list.findIndex(function (q) { return q.id === last.id; });
  if (at < 0) {
    rebuild_list(true);
    at = list.findIndex(function (q) { return q.id === last.id; });
  }
  // A list that lacks the question (another mode, a list made afresh) gets
  // it where the learner stands, so that the answer taken back is the one on screen.
  if (at < 0 && data.by_id[last.id]) {
    at = Math.min(data.settings.index, list.length);
    list.splice(at, 0, data.by_id[last.id]);
  }
  stand_at(at >= 0 ? at : data.settings.index);
  render_question(true);
  const status = $("practice-status");
  const undone = data.by_id[last.id];
  status.textContent = "התשובה לשאלה שעל המסך בוטלה" + (undone ? " (" + data.subject_name[undone.subject] + ")" : "") +
    (can_take_back() ? "; Ctrl+Z שוב מבטל גם את הקודמת." : ".");
  return true;
}

export function practice_key(ev, t) {
  settle_practice();
  const n = parseInt(ev.key, 10);
  const grade = current.checked && !$("grades").hidden && GRADES.find(function (g) { return g.key === ev.key; });
  if (grade) {
    ev.preventDefault();
    grade_and_go(grade.grade);
    return;
  }
  if (n >= 1 && n <= 4 && list[data.settings.index] && String(n) === ev.key) {
    ev.preventDefault();
    choose(current.order[n - 1], true);
    return;
  }
  // Enter belongs to the study loop on the options, the question, the page
  // itself and its own two buttons; on any other button it presses that button.
  const on_option = t && t.classList && t.classList.contains("option");
  const free = on_option || !t || t === document.body || t.id === "q-heading" || t.id === "check" || t.id === "next";
  if (ev.key === "Enter" && free && list[data.settings.index]) {
    ev.preventDefault();
    if (current.checked || (t && t.id === "next")) go(1);
    else {
      if (on_option && current.choice < 0) choose(Number(t.dataset.index), true);
      check_answer();
    }
  } else if (ev.key === "ArrowLeft" && list[data.settings.index]) {
    // Forward, whether answered or skipped.
    ev.preventDefault();
    go(1);
  } else if (ev.key === "ArrowRight" && data.settings.index > 0) {
    ev.preventDefault();
    go(-1);
  } else if (ev.code === "KeyF" && $("flag")) {
    ev.preventDefault();
    $("flag").click();
  } else if (ev.code === "KeyN" && $("note-text")) {
    ev.preventDefault();
    $("note-text").closest("details").open = true;
    $("note-text").focus();
  }
}

export function wire_practice(navigation) {
  nav = navigation;
  const sel = $("subject-filter");
  const all = el("option", null, "כל הנושאים (" + count_text(data.bank.questions.length, QUESTIONS) + ")");
  all.value = "all";
  sel.appendChild(all);
  const size = subject_size(data.bank);
  data.bank.subjects.forEach(function (s) {
    const o = el("option", null, s.name + " (" + count_text(size[s.id] || 0, QUESTIONS) + ")");
    o.value = s.id;
    sel.appendChild(o);
  });
  sel.value = data.settings.subject;
  sel.addEventListener("change", function () { nav.practice("subject", sel.value); });
  const mode = $("mode-select");
  show_list_option();
  mode.value = data.settings.mode;
  mode.addEventListener("change", function () { nav.practice(mode.value); });
  const order = $("order-select");
  order.value = data.settings.order;
  order.addEventListener("change", function () { set_order(order.value); });
}

// Practice shown: its question, when it waited, and the side summary.
export function render_practice() {
  settle_practice();
  render_mini();
}

// The side summary beside practice: a bar and the first answers' accuracy per subject.
export function render_mini() {
  const mini = $("mini"), all = data.totals.all, size = subject_size(data.bank);
  mini.textContent = "";
  if (!data.records_in) {
    $("mini-total").textContent = READING_PROGRESS;
    return;
  }
  data.bank.subjects.forEach(function (s) {
    const t = data.totals.subject[s.id], total = size[s.id] || 0;
    const item = el("li");
    const head = el("div", "mini-head");
    head.appendChild(el("span", null, s.name));
    head.appendChild(el("span", null, t.seen + "/" + total + " · " + accuracy_text(t)));
    item.appendChild(head);
    item.appendChild(bar(t, total));
    mini.appendChild(item);
  });
  $("mini-total").textContent = "נענו " + all.seen + " מתוך " + data.bank.questions.length +
    " · דיוק בתשובה הראשונה " + accuracy_text(all);
}
