// Where the learner is weakest: each subject's first-answer accuracy and
// what FSRS says is still retained, ranked weakest first, and the accuracy
// week by week against the exam's pass mark.

import { accuracy } from "./stats.js";
import { retained } from "./schedule.js";
import { DAY_MS } from "./clock.js";

export const TREND_WEEKS = 8;
// Fewer first answers than this and a subject's accuracy says little; it is
// ranked, but marked as based on few answers.
export const FEW_ANSWERS = 5;

// A card's retention for each question, kept between calls of weak_spots
// (memo: a Map from new_retention_memo): schedule.js retained counts the whole
// days since the card's last review, so its figure holds while the card's
// state, last review and stability are the same and the time stays within
// the same whole day since that review. At 10,000 cards working every figure
// out takes about 11 ms.
export function new_retention_memo() { return new Map(); }

function retention_of(memo, id, card, at) {
  if (!memo) return retained(card, at);
  const m = memo.get(id);
  if (m && m.state === card.state && m.last === card.last && m.stability === card.stability &&
      at >= m.from && at < m.until) return m.value;
  let from = -Infinity, until = Infinity;
  if (card.last !== null) {
    const days = Math.floor((at - card.last) / DAY_MS);
    if (days >= 1) from = card.last + days * DAY_MS;
    until = card.last + Math.max(1, days + 1) * DAY_MS;
  }
  const value = retained(card, at);
  memo.set(id, { state: card.state, last: card.last, stability: card.stability, from, until, value });
  return value;
}

// [{id, name, seen, size, first, accuracy, retention, mistakes, score, few}],
// weakest first. retention: the mean retrievability (percent) of the
// subject's answered cards now, null when none has a card. score: the lower
// of accuracy and retention, the figure the ranking goes by. Subjects not
// yet answered come last, in the bank's order. memo: optional, as above.
export function weak_spots(bank, totals, records, now, memo = null) {
  const size = {}, sum = {}, cards = {};
  for (const q of bank.questions) {
    size[q.subject] = (size[q.subject] || 0) + 1;
    const r = records[q.id];
    const f = totals.of[q.id];
    if (!r || !r.card || !f || !f.first) continue;
    sum[q.subject] = (sum[q.subject] || 0) + retention_of(memo, q.id, r.card, now);
    cards[q.subject] = (cards[q.subject] || 0) + 1;
  }
  const rows = bank.subjects.map((s, i) => {
    const t = totals.subject[s.id];
    const acc = accuracy(t);
    const retention = cards[s.id] ? Math.round((100 * sum[s.id]) / cards[s.id]) : null;
    const known = [acc, retention].filter((x) => x !== null);
    return { id: s.id, name: s.name, seen: t.seen, size: size[s.id] || 0, first: t.first, accuracy: acc, retention,
             mistakes: t.mistakes, score: known.length ? Math.min(...known) : null, few: t.first < FEW_ANSWERS, order: i };
  });
  return rows.sort((a, b) => {
    if ((a.score === null) !== (b.score === null)) return a.score === null ? 1 : -1;
    if (a.score === null) return a.order - b.order;
    return a.score - b.score || b.mistakes - a.mistakes || a.order - b.order;
  });
}

// The first-answer accuracy of each of the last `weeks` weeks of seven days
// ending today, oldest first: [{first, right, accuracy, above}], above:
// whether it reached the pass mark (null without a pass mark or answers).
// per_day: stats.js totals' days (day -> subject -> {first, right}).
export function weekly_trend(totals, today, weeks, pass_mark) {
  const out = [];
  for (let w = weeks - 1; w >= 0; w--) {
    let first = 0, right = 0;
    for (let d = today - 7 * w - 6; d <= today - 7 * w; d++) {
      const slot = totals.days.get(d);
      if (!slot) continue;
      for (const id of Object.keys(slot)) { first += slot[id].first; right += slot[id].right; }
    }
    const acc = first ? Math.round((100 * right) / first) : null;
    out.push({ first, right, accuracy: acc,
               above: acc === null || typeof pass_mark !== "number" ? null : acc >= pass_mark });
  }
  return out;
}

// How the trend stands against the pass mark: "above", "below" or null,
// by the latest two weeks with answers taken together.
export function trend_verdict(trend, pass_mark) {
  if (typeof pass_mark !== "number") return null;
  const recent = trend.filter((w) => w.first).slice(-2);
  if (!recent.length) return null;
  const first = recent.reduce((n, w) => n + w.first, 0), right = recent.reduce((n, w) => n + w.right, 0);
  return right * 100 >= pass_mark * first ? "above" : "below";
}
