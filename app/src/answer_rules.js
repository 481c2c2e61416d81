// What an answer does to a question's record and card, as pure functions:
// the store (store.js) applies them to what the page holds and hands the
// result to answer_store.js, and the figures follow through stats.js.
// Each works on its own question's record only, whatever the history's size.

import { with_log } from "./records.js";
import { replay, replay_from, review, grade_of } from "./schedule.js";

// A question's basis: the bank's answer (undefined when the bank lacks the
// question), the key its card is worked out with and the time from which its
// answers count (errata.js); key and since default to a question never corrected.
//
// One more answer to question `id` with the bank's answer `answer`: {choice, at, retry}. The log entry is kept after
// the record's latest (answers never share a time); a showing's first answer
// reviews the card (Again when wrong, Good when right until the learner
// grades it), a retry leaves it. Returns {record, entry, before}: before is
// the card that the answer reviewed, which a later grade starts from.
export function answered(old, id, answer, a, key = answer, since = 0) {
  const entry = { at: old ? Math.max(a.at, old.at + 1) : a.at, choice: a.choice };
  if (a.retry) entry.retry = true;
  const log = old ? old.log.concat([entry]) : [entry];
  const before = old && old.key === key ? old.card : (old ? replay(old.log, answer, since) : null);
  const card = a.retry ? before : review(before, entry.at, grade_of(entry, answer));
  return { record: with_log(id, log, (old ? old.attempts : 0) + 1, card, key), entry: entry, before: before };
}

// The learner's grade of the right first answer `got` (what answered
// returned): 2 Hard, 3 Good, 4 Easy. Returns {record, entry, replaced}: the
// record with that answer's entry graded and its card reviewed anew from the
// card before it, the new entry and the one it replaces; null when the
// record's latest answer is no longer that one, or was a retry.
export function regraded(r, got, grade, answer = r && r.key) {
  const last = r && r.log[r.log.length - 1];
  if (!last || last.at !== got.entry.at || last.retry) return null;
  const entry = { at: last.at, choice: last.choice };
  if (grade !== 3) entry.grade = grade;
  const log = r.log.slice(0, -1).concat([entry]);
  const card = review(got.before, entry.at, grade_of(entry, answer));
  return { record: with_log(r.id, log, r.attempts, card, r.key), entry: entry, replaced: last };
}

// The record without its answer logged at `at`, its card worked out again
// from what is left: {record, gone}, record null when that was its only
// answer; null when it has no such answer.
export function without_answer(r, at, answer, key = answer, since = 0) {
  const i = r.log.map(function (e) { return e.at; }).lastIndexOf(at);
  if (i < 0) return null;
  const gone = r.log[i];
  const log = r.log.slice(0, i).concat(r.log.slice(i + 1));
  if (!log.length) return { record: null, gone: gone };
  return { record: with_card(with_log(r.id, log, Math.max(log.length, r.attempts - 1), null, null), answer, key, since), gone: gone };
}

// The record with its card worked out from its log for the bank's answer
// (no card, and no key, for a question the bank lacks).
export function with_card(r, answer, key = answer, since = 0) {
  r.card = replay(r.log, answer, since);
  r.key = answer === undefined ? null : key;
  return r;
}

function same_entry(a, b) {
  return a.at === b.at && a.choice === b.choice && !a.retry === !b.retry && (a.grade || 0) === (b.grade || 0);
}

// A merged record's card (the record given it in place), when it has none or
// one worked out with another key. When `before`, a record of the same
// question whose card is up to date, holds the first answers of the merged log
// unchanged, its card goes on through the rest alone: the same card as a
// replay of the whole log, for a part of the work (a start merging a year's
// answers into a copy that held their first half).
export function settle_merged(r, before, answer, key = answer, since = 0) {
  if (answer === undefined || r.key === key) return r;
  const k = before && before.card && before.key === key ? before.log.length : 0;
  let go_on = k > 0 && k <= r.log.length;
  for (let i = 0; go_on && i < k; i++) go_on = same_entry(before.log[i], r.log[i]);
  if (!go_on) return with_card(r, answer, key, since);
  r.card = replay_from(before.card, r.log.slice(k), answer, since);
  r.key = key;
  return r;
}
