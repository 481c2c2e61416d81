// The start view: the daily queue, the mistakes, the subjects and the exam.

import { $ } from "../dom.js";
import { app } from "../state.js";
import { now, day_of, clock_text } from "../clock.js";
import { due_queue, mistakes } from "../schedule.js";
import { tally } from "../stats.js";
import { exam_running, answered_count } from "../exam.js";
import { start_practice } from "./practice.js";
import { show_view } from "./tabs.js";
import { render_exam } from "./exam.js";
import { count_text, prefixed, QUESTIONS, MINUTES, SUBJECTS } from "../plural.js";

export function render_home() {
  const bank = app.bank, exam = app.exam;
  const due = due_queue(bank.questions, app.answers, day_of(now())).length;
  const wrong = mistakes(bank.questions, app.answers).length;
  const all = tally(bank.questions, app.answers, null);
  $("home-lead").textContent = all.answered
    ? "עניתם על " + all.answered + " מתוך " + all.total + " השאלות במאגר, " + (all.correct === 1 ? "אחת מהן נכון." : all.correct + " מהן נכון.")
    : "במאגר " + count_text(all.total, QUESTIONS) + " " + prefixed("ב", count_text(bank.subjects.length, SUBJECTS)) + ". בחרו דרך להתחיל.";
  $("home-due").textContent = String(due);
  $("home-due-text").textContent = due === 1 ? "שאלה אחת לחזרה היום." : due
    ? "שאלות לחזרה היום." : "אין שאלות לחזרה היום. שאלות שתענו עליהן יחזרו לכאן במרווחים שהולכים וגדלים.";
  $("home-daily").disabled = !due;
  $("home-practice-text").textContent = bank.subjects.map(function (s) { return s.name; }).join(" · ");
  $("home-mistakes-count").textContent = String(wrong);
  $("home-mistakes").disabled = !wrong;
  let text, label;
  if (exam_running(exam)) {
    text = "מבחן פתוח: נענו " + answered_count(exam) + " מתוך " + exam.ids.length + ", נותרו " + clock_text(exam.left_ms) + " דקות.";
    label = "להמשך המבחן";
  } else {
    text = count_text(bank.exam.questions, QUESTIONS) + " מכל הנושאים, " + count_text(bank.exam.minutes, MINUTES) + ". התוצאות וההסברים בסוף.";
    label = exam ? "לתוצאות המבחן האחרון" : "למבחן";
  }
  $("home-exam-text").textContent = text;
  $("home-exam").textContent = label;
}

export function wire_home() {
  $("home-daily").addEventListener("click", function () { start_practice("daily"); });
  $("home-practice").addEventListener("click", function () { start_practice("subject"); });
  $("home-mistakes").addEventListener("click", function () { start_practice("mistakes"); });
  $("home-exam").addEventListener("click", function () { show_view("exam", false); render_exam(true); });
}
