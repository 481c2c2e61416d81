// Practice: by subject, the mistakes, or the daily queue; one question at a
// time, checked on request, with its explanation.

import { $, el, button, kbd, hint } from "../dom.js";
import { app } from "../state.js";
import { now, day_of } from "../clock.js";
import { due_queue, mistakes } from "../schedule.js";
import { tally } from "../stats.js";
import { is_correct } from "../records.js";
import { save_settings, record_answers } from "../store.js";
import { option_group, mark_choice, LETTERS } from "./options.js";
import { show_view } from "./tabs.js";
import { render_side } from "./refresh.js";

const MODE_NAMES = { subject: "לפי נושא", mistakes: "חזרה על טעויות", daily: "חזרה יומית" };

let list = [];
let current = { choice: -1, checked: false };

export function current_question() { return list[app.settings.index]; }

// True while the learner has not begun on the question on screen, so that it may be redrawn.
export function untouched() { return current.choice < 0 && !current.checked; }

function build_list() {
  const s = app.settings, questions = app.bank.questions;
  if (s.mode === "mistakes") return mistakes(questions, app.answers);
  if (s.mode === "daily") return due_queue(questions, app.answers, day_of(now()));
  return questions.filter(function (q) { return s.subject === "all" || q.subject === s.subject; });
}

export function rebuild_list(keep_index) {
  list = build_list();
  if (!keep_index || app.settings.index >= list.length) app.settings.index = 0;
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
      ? "שאלה שעונים עליה נכון חוזרת אחרי מרווח שהולך וגדל; שאלה שעונים עליה לא נכון חוזרת כבר למחרת."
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
  current = { choice: -1, checked: false };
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
    const ok = is_correct(prev, app.by_id);
    meta.appendChild(el("span", "prev-result " + (ok ? "ok" : "bad"),
      ok ? "✓ ענית נכון בעבר" : "✗ בפעם הקודמת התשובה הייתה שגויה"));
  }
  box.appendChild(meta);

  const heading = el("h2", "q-text", q.text);
  heading.id = "q-heading";
  heading.tabIndex = -1;
  box.appendChild(heading);
  box.appendChild(option_group(q, -1, choose));

  const feedback = el("div", "feedback");
  feedback.id = "feedback";
  feedback.hidden = true;
  feedback.setAttribute("role", "status");
  box.appendChild(feedback);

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
  if (current.checked || current.choice < 0) return;
  const q = list[app.settings.index];
  current.checked = true;
  record_answers([{ q: q, choice: current.choice, at: now() }]);
  const right = current.choice === q.answer;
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
  $("check").disabled = true;
  $("retry").hidden = false;
  render_side();
  $("next").focus();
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
  save_settings();
  render_question(true);
}

export function practice_key(ev, t) {
  const n = parseInt(ev.key, 10);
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
    const o = el("option", null, s.name + " (" + tally(app.bank.questions, app.answers, s.id).total + ")");
    o.value = s.id;
    sel.appendChild(o);
  });
  sel.value = app.settings.subject;
  sel.addEventListener("change", function () { start_practice("subject", sel.value); });
  const mode = $("mode-select");
  mode.value = app.settings.mode;
  mode.addEventListener("change", function () { start_practice(mode.value); });
}
