// Spaced repetition with SM-2, the SuperMemo 2 rule as Wozniak published it:
// each question has an easiness factor EF (from 2.5, never below 1.3) and a
// repetition count n. A response of quality q >= 3 gives the next interval
// I(1) = 1 day, I(2) = 6 days, I(n) = I(n-1) * EF (rounded); a response below
// 3 starts the repetitions again from I(1). After each response
// EF' = EF + (0.1 - (5 - q) * (0.08 + (5 - q) * 0.02)).
// A right answer counts as quality 4 and a wrong one as 2. The schedule is
// replayed from the record's log, so merged records schedule consistently;
// a right answer given before the question was due does not advance it,
// a wrong one always starts it again.

import { day_of } from "./clock.js";

export const SM2_RIGHT = 4;
export const SM2_WRONG = 2;

// {n, ef, interval, due}: due is a day number as day_of gives.
export function schedule(r, question) {
  const st = { n: 0, ef: 2.5, interval: 0, due: null };
  r.log.forEach(function (e) {
    const day = day_of(e.at);
    const right = e.choice === question.answer;
    if (right && st.due !== null && day < st.due) return;
    const quality = right ? SM2_RIGHT : SM2_WRONG;
    if (quality < 3) {
      st.n = 0;
      st.interval = 1;
    } else {
      st.n++;
      st.interval = st.n === 1 ? 1 : st.n === 2 ? 6 : Math.round(st.interval * st.ef);
    }
    st.ef = Math.max(1.3, st.ef + (0.1 - (5 - quality) * (0.08 + (5 - quality) * 0.02)));
    st.due = day + st.interval;
  });
  return st;
}

// The questions due on `today` or earlier: the longest overdue first, then
// the harder (lower EF), then in the bank's order.
export function due_queue(questions, answers, today) {
  const list = [];
  questions.forEach(function (q, i) {
    const r = answers[q.id];
    if (!r) return;
    const st = schedule(r, q);
    if (st.due <= today) list.push({ q: q, due: st.due, ef: st.ef, i: i });
  });
  list.sort(function (a, b) { return a.due - b.due || a.ef - b.ef || a.i - b.i; });
  return list.map(function (x) { return x.q; });
}

// The questions whose latest answer was wrong, in the bank's order.
export function mistakes(questions, answers) {
  return questions.filter(function (q) { return answers[q.id] && answers[q.id].choice !== q.answer; });
}
