// The learner's answer records, one per answered question, keyed by the
// question's id: {id, choice, attempts, at, log}. "choice" and "at" are the
// latest answer, "attempts" how many there were, and "log" every answer as
// {at, choice} (records written before the log existed get it from their last
// answer). Whether an answer was right is worked out from the bank, so a
// corrected answer key never leaves stale marks, and records of questions
// that the bank no longer has are kept, unseen, for a bank that brings them back.

import { nonempty } from "./bank.js";

export function valid_choice(c) { return Number.isInteger(c) && c >= 0 && c <= 3; }
export function valid_time(t) { return typeof t === "number" && isFinite(t) && t >= 0; }

export function valid_record(r) {
  if (!r || typeof r !== "object" || !nonempty(r.id)) return false;
  if (!valid_choice(r.choice) || !Number.isInteger(r.attempts) || r.attempts < 1 || !valid_time(r.at)) return false;
  if (r.log === undefined) return true;
  return Array.isArray(r.log) && r.log.every(function (e) {
    return e && typeof e === "object" && valid_time(e.at) && valid_choice(e.choice);
  });
}

// The record in its current shape: a sorted log without repeats.
export function normal(r) {
  const log = Array.isArray(r.log) && r.log.length ? r.log : [{ at: r.at, choice: r.choice }];
  const seen = {};
  const clean = [];
  log.forEach(function (e) {
    const key = e.at + ":" + e.choice;
    if (!seen[key]) { seen[key] = true; clean.push({ at: e.at, choice: e.choice }); }
  });
  clean.sort(function (a, b) { return a.at - b.at || a.choice - b.choice; });
  return { id: r.id, choice: r.choice, attempts: Math.max(r.attempts, clean.length), at: r.at, log: clean };
}

// Two records of one question made into one that loses neither's answers.
export function merge(a, b) {
  if (!a) return normal(b);
  if (!b) return normal(a);
  const newer = b.at > a.at ? b : a;
  return normal({ id: a.id, choice: newer.choice, at: newer.at,
                  attempts: Math.max(a.attempts, b.attempts),
                  log: normal(a).log.concat(normal(b).log) });
}

export function same(a, b) { return JSON.stringify(a) === JSON.stringify(b); }

// The record after one more answer. A new answer is always later than the one
// before it, even when the clock has not moved on or went back, so that it is
// the latest and is logged.
export function with_answer(old, id, choice, at) {
  const when = old ? Math.max(at, old.at + 1) : at;
  return merge(old, { id: id, choice: choice, attempts: (old ? old.attempts : 0) + 1, at: when,
                      log: [{ at: when, choice: choice }] });
}

// The valid records of a stored map {id: record}, in their current shape.
export function records_of(saved) {
  const out = {};
  if (!saved || typeof saved !== "object") return out;
  Object.keys(saved).forEach(function (k) {
    if (valid_record(saved[k]) && saved[k].id === k) out[k] = normal(saved[k]);
  });
  return out;
}

// The local records merged with the database's rows: the merged map, and the
// records that the database lacks in part or whole.
export function merge_stores(local, rows) {
  const from_db = {};
  (rows || []).forEach(function (r) { if (valid_record(r)) from_db[r.id] = r; });
  const merged = Object.assign({}, local);
  Object.keys(from_db).forEach(function (k) { merged[k] = merge(merged[k], from_db[k]); });
  const to_db = [];
  Object.keys(merged).forEach(function (k) {
    if (!from_db[k] || !same(from_db[k], merged[k])) to_db.push(merged[k]);
  });
  return { answers: merged, to_db: to_db };
}

export function is_correct(r, by_id) { return !!by_id[r.id] && r.choice === by_id[r.id].answer; }
