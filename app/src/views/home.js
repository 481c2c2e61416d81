// The start view: the daily queue, the mistakes, the subjects and the exam.

import { $ } from "../dom.js";
import { mode_context, list_of } from "./context.js";
import { now, clock_text } from "../clock.js";
import { valid_new_per_day, MAX_NEW_PER_DAY } from "../schedule.js";
import { accuracy } from "../stats.js";
import { home_modes } from "../modes.js";
import { change_settings } from "../store.js";
import { render_ahead, wire_ahead } from "./ahead.js";
import { exam_running, answered_count, time_left, exam_summary_text, part_waiting } from "../exam.js";
import { count_text, prefixed, QUESTIONS, SUBJECTS } from "../plural.js";
import { READING_PROGRESS } from "./reading.js";

// What the page holds, as the views' table last handed it (store.js page_data).
let data = null;

export function take(d) { data = d; }

// ahead_later: the look ahead is drawn in a task of its own, as when a long
// history has just been read: the start view's figures come first, and
// neither task holds the page long.
let ahead_waiting = false;
export function render_home(ahead_later = false) {
  const bank = data.bank;
  const all = data.totals.all, total = bank.questions.length;
  const acc = accuracy(all);
  // A long history is still being read: no figure is shown before it is in.
  const reading = !data.records_in;
  $("home-lead").textContent = reading ? READING_PROGRESS : all.seen
    ? "עניתם על " + all.seen + " מתוך " + total + " השאלות במאגר; " + acc + "% מהתשובות הראשונות היו נכונות."
    : "במאגר " + count_text(total, QUESTIONS) + " " + prefixed("ב", count_text(bank.subjects.length, SUBJECTS)) + ". בחרו דרך להתחיל.";
  const ctx = mode_context(data);
  home_modes().forEach(function (m) {
    const c = reading && m.home.count_id ? { count: "…", text: "", open: false }
      : m.home.card(ctx, function () { return list_of(m, ctx); });
    if (m.home.count_id) $(m.home.count_id).textContent = c.count;
    if (m.home.text_id) $(m.home.text_id).textContent = c.text;
    $(m.home.button_id).disabled = !c.open;
  });
  const input = $("new-per-day");
  if (document.activeElement !== input) input.value = String(data.settings.new_per_day);
  render_home_exam();
  // The look ahead stays empty until the records are in.
  if (reading) return;
  if (!ahead_later) { render_ahead(data); return; }
  if (ahead_waiting) return;
  ahead_waiting = true;
  setTimeout(function () {
    ahead_waiting = false;
    render_ahead(data);
  }, 0);
}

// The exam's card, which the exam's clock keeps current; while an exam runs
// the practice modes are closed.
export function render_home_exam() {
  const exam = data.exam, running = exam_running(exam);
  let text, label;
  if (running) {
    const parts = exam.parts.length > 1;
    text = part_waiting(exam)
      ? "מבחן פתוח: חלק " + (exam.part + 1) + " מתוך " + exam.parts.length + " ממתין שתתחילו אותו; הזמן שלו, " +
        clock_text(time_left(exam, now())) + ", יתחיל אז."
      : "מבחן פתוח" + (parts ? ", חלק " + (exam.part + 1) + " מתוך " + exam.parts.length : "") + ": נענו " +
        answered_count(exam) + " מתוך " + exam.ids.length + "; הזמן שנותר" + (parts ? " בחלק" : "") + ": " +
        clock_text(time_left(exam, now())) + ".";
    label = "להמשך המבחן";
  } else {
    text = exam_summary_text(data.bank) + " התוצאות וההסברים בסוף.";
    label = exam ? "לתוצאות המבחן האחרון" : "למבחן";
  }
  $("home-exam-text").textContent = text;
  $("home-exam").textContent = label;
  $("home-lock").hidden = !running;
  // render_home opens the modes' buttons by their cards; an exam closes them all.
  if (running) home_modes().forEach(function (m) { $(m.home.button_id).disabled = true; });
}

export function wire_home(nav) {
  home_modes().forEach(function (m) {
    $(m.home.button_id).addEventListener("click", function () { nav.practice(m.id); });
  });
  $("home-exam").addEventListener("click", function () { nav.show("exam", false, true); });
  wire_ahead(function (n) {
    change_settings({ daily_goal: n });
    render_ahead(data);
  }, function () { return data.settings.daily_goal; });
  const input = $("new-per-day");
  input.max = String(MAX_NEW_PER_DAY);
  input.addEventListener("change", function () {
    const n = Number(input.value);
    if (!valid_new_per_day(n)) {
      $("new-per-day-note").textContent = "מספר שלם בין 0 ל־" + MAX_NEW_PER_DAY + ".";
      input.value = String(data.settings.new_per_day);
      return;
    }
    $("new-per-day-note").textContent = "";
    change_settings({ new_per_day: n });
    render_home();
  });
}
