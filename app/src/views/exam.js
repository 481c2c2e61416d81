// The exam view: the start, the questions under a countdown with no feedback,
// and the results per subject with each wrong answer explained.

import { $, el, button, kbd, hint } from "../dom.js";
import { app } from "../state.js";
import { now, clock_text } from "../clock.js";
import { valid_choice } from "../records.js";
import { percent } from "../stats.js";
import { new_exam, exam_running, answered_count, run_clock, exam_answers, exam_results } from "../exam.js";
import { save_exam, record_answers } from "../store.js";
import { option_group, mark_choice, LETTERS } from "./options.js";
import { count_text, QUESTIONS, MINUTES, RIGHT_ANSWERS } from "../plural.js";
import { render_home } from "./home.js";
import { render_side } from "./refresh.js";
import { start_practice } from "./practice.js";

const LOW_TIME_MS = 5 * 60000;

let exam_timer = 0;
let last_tick = 0;

export function start_exam() {
  app.exam = new_exam(app.bank, now());
  save_exam();
  run_timer();
  render_exam(true);
  render_home();
}

export function run_timer() {
  last_tick = now();
  clearInterval(exam_timer);
  exam_timer = setInterval(tick, 1000);
}

// Moves the countdown to the page's clock.
export function tick() {
  const exam = app.exam;
  if (!exam_running(exam)) { clearInterval(exam_timer); return; }
  last_tick = run_clock(exam, last_tick, now());
  if (exam.left_ms <= 0) { finish_exam(); return; }
  save_exam();
  const c = $("exam-clock");
  if (c) {
    c.textContent = clock_text(exam.left_ms);
    c.classList.toggle("low", exam.left_ms < LOW_TIME_MS);
  }
}

function finish_exam() {
  const exam = app.exam;
  if (!exam_running(exam)) return;
  clearInterval(exam_timer);
  const at = now();
  exam.finished_at = at;
  save_exam();
  record_answers(exam_answers(exam).map(function (a) { return { q: app.by_id[a.id], choice: a.choice, at: at }; }));
  render_exam(true);
  render_side();
}

function exam_choose(i, move_focus) {
  const exam = app.exam;
  if (!exam_running(exam)) return;
  exam.choices[exam.ids[exam.index]] = i;
  save_exam();
  mark_choice($("exam").querySelector(".options"), i, move_focus);
  $("exam-progress").textContent = "נענו " + answered_count(exam) + " מתוך " + exam.ids.length;
}

function exam_go(step) {
  const exam = app.exam;
  const at = exam.index + step;
  if (at < 0) return;
  if (at >= exam.ids.length) { $("exam-finish").focus(); return; }
  exam.index = at;
  save_exam();
  render_exam(true);
}

function ask_finish() {
  const left = app.exam.ids.length - answered_count(app.exam);
  $("finish-text").textContent = left
    ? "לא עניתם על " + count_text(left, QUESTIONS) + "; " + (left === 1 ? "היא תיחשב שגויה" : "הן ייחשבו שגויות") + ". התוצאות יוצגו מיד."
    : "עניתם על כל השאלות. התוצאות יוצגו מיד.";
  $("finish-dialog").showModal();
  $("finish-cancel").focus();
}

export function wire_finish_dialog() {
  const finish = $("finish-dialog");
  $("finish-cancel").addEventListener("click", function () { finish.close(); });
  $("finish-confirm").addEventListener("click", function () { finish.close(); finish_exam(); });
}

export function render_exam(focus) {
  const exam = app.exam, bank = app.bank;
  const box = $("exam");
  box.textContent = "";
  if (bank.error) { box.appendChild(el("h2", "q-text", bank.error)); return; }
  if (!exam) {
    box.appendChild(el("h2", null, "מבחן לדוגמה"));
    box.appendChild(el("p", "lead", count_text(bank.exam.questions, QUESTIONS) + " מכל הנושאים, " + count_text(bank.exam.minutes, MINUTES) +
      ". בזמן המבחן אין משוב; בסופו יוצגו הציון בכל נושא וההסבר לכל תשובה שגויה. " +
      "אפשר לסגור את התוכנה באמצע ולהמשיך אחר כך מאותה נקודה, עם הזמן שנותר."));
    const actions = el("div", "actions");
    actions.appendChild(button("btn primary", "התחלת המבחן", "exam-start", start_exam));
    box.appendChild(actions);
    if (focus) $("exam-start").focus();
    return;
  }
  if (!exam_running(exam)) { render_results(box, focus); return; }

  const q = app.by_id[exam.ids[exam.index]];
  const head = el("div", "exam-head");
  const clock = el("span", "clock", clock_text(exam.left_ms));
  clock.id = "exam-clock";
  clock.setAttribute("role", "timer");
  clock.setAttribute("aria-label", "הזמן שנותר");
  head.appendChild(clock);
  head.appendChild(el("span", null, "שאלה " + (exam.index + 1) + " מתוך " + exam.ids.length));
  const progress = el("span", "hint", "נענו " + answered_count(exam) + " מתוך " + exam.ids.length);
  progress.id = "exam-progress";
  progress.style.margin = "0";
  head.appendChild(progress);
  head.appendChild(el("span", "spacer"));
  head.appendChild(button("btn", "סיום המבחן", "exam-finish", ask_finish));
  box.appendChild(head);

  const meta = el("div", "q-meta");
  meta.appendChild(el("span", "chip", app.subject_name[q.subject]));
  box.appendChild(meta);
  const heading = el("h2", "q-text", q.text);
  heading.id = "q-heading-exam";
  heading.tabIndex = -1;
  box.appendChild(heading);
  const chosen = valid_choice(exam.choices[q.id]) ? exam.choices[q.id] : -1;
  const group = option_group(q, chosen, exam_choose);
  group.setAttribute("aria-labelledby", "q-heading-exam");
  box.appendChild(group);

  const actions = el("div", "actions");
  actions.appendChild(el("span", "spacer"));
  const back = button("btn ghost", "→ הקודמת", "exam-prev", function () { exam_go(-1); });
  back.disabled = exam.index === 0;
  actions.appendChild(back);
  const next = button("btn", "הבאה ←", "exam-next", function () { exam_go(1); });
  next.disabled = exam.index === exam.ids.length - 1;
  actions.appendChild(next);
  box.appendChild(actions);
  box.appendChild(hint([kbd("1"), "–", kbd("4"), " בחירה · ", kbd("Enter"), " או ", kbd("←"), " לשאלה הבאה · ",
                        kbd("→"), " לקודמת. התשובות נבדקות בסוף המבחן."]));
  if (focus) heading.focus();
}

function render_results(box, focus) {
  const r = exam_results(app.exam, app.by_id, app.bank.subjects);
  const title = el("h2", null, "תוצאות המבחן");
  title.id = "exam-title";
  title.tabIndex = -1;
  box.appendChild(title);
  const score = el("div", "score", percent(r.right, r.total) + "%");
  score.id = "exam-score";
  box.appendChild(score);
  box.appendChild(el("p", "lead", count_text(r.right, RIGHT_ANSWERS) + " מתוך " + r.total + "."));

  const table = el("table", "score-table");
  const thead = el("thead");
  const hr = el("tr");
  ["נושא", "נכונות", "ציון"].forEach(function (h) { hr.appendChild(el("th", null, h)); });
  thead.appendChild(hr);
  table.appendChild(thead);
  const tbody = el("tbody");
  tbody.id = "exam-scores";
  app.bank.subjects.forEach(function (s) {
    const p = r.per[s.id];
    if (!p.total) return;
    const tr = el("tr");
    tr.dataset.subject = s.id;
    tr.appendChild(el("td", null, s.name));
    tr.appendChild(el("td", null, p.right + " מתוך " + p.total));
    tr.appendChild(el("td", null, percent(p.right, p.total) + "%"));
    tbody.appendChild(tr);
  });
  table.appendChild(tbody);
  box.appendChild(table);

  if (r.wrong.length) {
    box.appendChild(el("h3", null, "התשובות השגויות וההסברים"));
    const ul = el("ul", "wrong-list");
    ul.id = "exam-wrong";
    ul.style.marginTop = "10px";
    r.wrong.forEach(function (w) {
      const li = el("li", "wrong-item");
      li.dataset.id = w.q.id;
      li.appendChild(el("span", "chip", app.subject_name[w.q.subject]));
      li.appendChild(el("div", "q", w.q.text));
      li.appendChild(el("p", "yours", w.choice >= 0 ? "התשובה שלכם: " + LETTERS[w.choice] + ". " + w.q.options[w.choice] : "לא עניתם על שאלה זו."));
      li.appendChild(el("p", "right", "התשובה הנכונה: " + LETTERS[w.q.answer] + ". " + w.q.options[w.q.answer]));
      li.appendChild(el("p", null, w.q.explanation));
      if (w.q.source) li.appendChild(el("p", "source", "מקור: " + w.q.source));
      ul.appendChild(li);
    });
    box.appendChild(ul);
  }
  const actions = el("div", "actions");
  actions.appendChild(button("btn primary", "מבחן חדש", "exam-new", start_exam));
  actions.appendChild(button("btn", "לחזרה על הטעויות", "exam-mistakes", function () { start_practice("mistakes"); }));
  box.appendChild(actions);
  if (focus) title.focus();
}

export function exam_key(ev, t) {
  const exam = app.exam;
  const n = parseInt(ev.key, 10);
  if (n >= 1 && n <= 4 && String(n) === ev.key) {
    ev.preventDefault();
    exam_choose(n - 1, true);
    return;
  }
  const on_option = t && t.classList && t.classList.contains("option");
  const free = on_option || !t || t === document.body || t.id === "q-heading-exam" || t.id === "exam-next";
  if (ev.key === "Enter" && free) {
    ev.preventDefault();
    if (on_option && exam.choices[exam.ids[exam.index]] === undefined) exam_choose(Number(t.dataset.index), false);
    exam_go(1);
  } else if (ev.key === "ArrowLeft") {
    ev.preventDefault();
    exam_go(1);
  } else if (ev.key === "ArrowRight") {
    ev.preventDefault();
    exam_go(-1);
  }
}
