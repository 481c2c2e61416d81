// Taking back answers given in this session, the latest first (Ctrl+Z).
// Only this session's answers can be taken back: the list is not kept.

import { with_log } from "./records.js";

let given = [];

// An answer just recorded: the question's id and the time the record logged it at.
export function remember_answer(id, at) { given.push({ id: id, at: at }); }

// The latest answer that can still be taken back, removed from the list; null when none.
export function take_back() { return given.length ? given.pop() : null; }

export function can_take_back() { return given.length > 0; }

export function forget_session() { given = []; }

// The record without the answer logged at `at` (its card to be worked out
// again); null when it was the only one; the record itself when it has no such answer.
export function without_answer(r, at) {
  const i = r.log.map(function (e) { return e.at; }).lastIndexOf(at);
  if (i < 0) return r;
  const log = r.log.slice(0, i).concat(r.log.slice(i + 1));
  if (!log.length) return null;
  return with_log(r.id, log, Math.max(log.length, r.attempts - 1), null, null);
}
