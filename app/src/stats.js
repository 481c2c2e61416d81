// Progress figures: totals per subject, and answers per day from the logs.

import { day_of } from "./clock.js";

export const CHART_DAYS = 14;

// {total, answered, correct} over the bank's questions, of one subject or all (subject null).
export function tally(questions, answers, subject) {
  const t = { total: 0, answered: 0, correct: 0 };
  questions.forEach(function (q) {
    if (subject && q.subject !== subject) return;
    t.total++;
    const r = answers[q.id];
    if (r) { t.answered++; if (r.choice === q.answer) t.correct++; }
  });
  return t;
}

export function percent(part, whole) { return whole ? Math.round(100 * part / whole) : 0; }

// Answers per day and subject over the `days` days up to `today`, from the
// logs: {subject: [{ok, bad}, ...]}, the oldest day first.
export function history(subjects, by_id, answers, today, days) {
  const n = days || CHART_DAYS;
  const h = {};
  subjects.forEach(function (s) {
    h[s.id] = [];
    for (let i = 0; i < n; i++) h[s.id].push({ ok: 0, bad: 0 });
  });
  Object.keys(answers).forEach(function (k) {
    const q = by_id[k];
    if (!q || !h[q.subject]) return;
    answers[k].log.forEach(function (e) {
      const ago = today - day_of(e.at);
      if (ago < 0 || ago >= n) return;
      const slot = h[q.subject][n - 1 - ago];
      if (e.choice === q.answer) slot.ok++; else slot.bad++;
    });
  });
  return h;
}
