// The exam simulation: {ids, choices, index, left_ms, minutes, started_at,
// finished_at}, kept in localStorage. Time runs while the page is open, also
// on other tabs; a page that is closed and opened again resumes with the time
// that was left.

import { valid_choice, valid_time } from "./records.js";

export function shuffled(a, random) {
  const rnd = random || Math.random;
  a = a.slice();
  for (let i = a.length - 1; i > 0; i--) {
    const j = Math.floor(rnd() * (i + 1));
    const t = a[i]; a[i] = a[j]; a[j] = t;
  }
  return a;
}

// Draws `count` question ids in turn from each subject, so that every subject
// is represented as evenly as the bank allows.
export function draw_exam(subjects, questions, count, random) {
  const pools = shuffled(subjects, random).map(function (s) {
    return shuffled(questions.filter(function (q) { return q.subject === s.id; }), random);
  });
  const ids = [];
  while (ids.length < count && pools.some(function (p) { return p.length; })) {
    pools.forEach(function (p) { if (p.length && ids.length < count) ids.push(p.pop().id); });
  }
  return ids;
}

export function new_exam(bank, at, random) {
  return { ids: draw_exam(bank.subjects, bank.questions, bank.exam.questions, random), choices: {}, index: 0,
           left_ms: bank.exam.minutes * 60000, minutes: bank.exam.minutes, started_at: at, finished_at: null };
}

export function exam_running(exam) { return !!exam && exam.finished_at === null; }

export function answered_count(exam) {
  return exam.ids.filter(function (id) { return valid_choice(exam.choices[id]); }).length;
}

// A stored exam in its current shape, without questions the bank no longer
// has; null when nothing usable is stored.
export function read_exam(e, by_id, default_minutes) {
  if (!e || typeof e !== "object" || !Array.isArray(e.ids)) return null;
  const ids = e.ids.filter(function (id) { return typeof id === "string" && by_id[id]; });
  if (!ids.length || !valid_time(e.left_ms) || !valid_time(e.started_at)) return null;
  const choices = {};
  ids.forEach(function (id) {
    if (e.choices && valid_choice(e.choices[id])) choices[id] = e.choices[id];
  });
  return { ids: ids, choices: choices, index: Number.isInteger(e.index) && e.index >= 0 && e.index < ids.length ? e.index : 0,
           left_ms: e.left_ms, minutes: Number.isInteger(e.minutes) ? e.minutes : default_minutes,
           started_at: e.started_at, finished_at: valid_time(e.finished_at) ? e.finished_at : null };
}

// Takes the time from `last` to `t` off the exam's clock; a clock that went
// back takes nothing. Returns the time to count from next.
export function run_clock(exam, last, t) {
  if (t > last) exam.left_ms = Math.max(0, exam.left_ms - (t - last));
  return t;
}

// The answers an exam gives the learner's records when it ends: [{id, choice}].
export function exam_answers(exam) {
  return exam.ids.filter(function (id) { return valid_choice(exam.choices[id]); })
    .map(function (id) { return { id: id, choice: exam.choices[id] }; });
}

// {right, total, per: {subject: {right, total}}, wrong: [{q, choice}]}: an
// unanswered question counts as wrong, with choice -1.
export function exam_results(exam, by_id, subjects) {
  const per = {};
  subjects.forEach(function (s) { per[s.id] = { right: 0, total: 0 }; });
  const wrong = [];
  exam.ids.forEach(function (id) {
    const q = by_id[id];
    const c = exam.choices[id];
    if (!per[q.subject]) per[q.subject] = { right: 0, total: 0 };
    per[q.subject].total++;
    if (c === q.answer) per[q.subject].right++;
    else wrong.push({ q: q, choice: valid_choice(c) ? c : -1 });
  });
  return { right: exam.ids.length - wrong.length, total: exam.ids.length, per: per, wrong: wrong };
}
