// The learner's answer records: their shape, checks, merging, the move from
// the earlier shape, and the compact text that the localStorage copy keeps.
//
// A record is {id, choice, at, attempts, log, card, key}:
// - log: every answer, oldest first, as {at, choice} plus, when it applies,
//   "retry": true (an answer after the first in the same showing of the
//   question, which does not count as knowing it) and "grade": 2 or 4 (the
//   learner graded a right answer Hard or Easy; a right first answer is Good
//   and a wrong one Again unless stated);
// - choice, at: the latest answer; attempts: how many answers there were
//   (at least the log's length: records from before the log kept only a count);
// - card: the scheduler's state after the log (schedule.js), or null until it
//   has been worked out; key: the bank's answer that the card was worked out
//   with, so that a corrected answer key is noticed and the card redone.

export const RETRY_WINDOW_MS = 2 * 60 * 1000;

export function nonempty(v) { return typeof v === "string" && v.trim() !== ""; }
export function valid_choice(c) { return Number.isInteger(c) && c >= 0 && c <= 3; }
export function valid_time(t) { return typeof t === "number" && Number.isFinite(t) && t >= 0; }

export function valid_entry(e) {
  return !!e && typeof e === "object" && valid_time(e.at) && valid_choice(e.choice) &&
    (e.retry === undefined || typeof e.retry === "boolean") &&
    (e.grade === undefined || e.grade === 2 || e.grade === 4);
}

// A record as either shape keeps it; the card is checked where it is used.
export function valid_record(r) {
  if (!r || typeof r !== "object" || !nonempty(r.id)) return false;
  if (!valid_choice(r.choice) || !Number.isInteger(r.attempts) || r.attempts < 1 || !valid_time(r.at)) return false;
  if (r.log === undefined) return true;
  return Array.isArray(r.log) && r.log.every(valid_entry);
}

function clean_entry(e) {
  const out = { at: e.at, choice: e.choice };
  if (e.retry) out.retry = true;
  if (e.grade === 2 || e.grade === 4) out.grade = e.grade;
  return out;
}

function by_time(a, b) { return a.at - b.at || a.choice - b.choice; }

// The union of two logs, oldest first; an answer in both (same time, same
// choice) is kept once, with what either side knew of it.
export function merge_logs(a, b) {
  const all = a.concat(b).map(clean_entry).sort(by_time);
  const out = [];
  for (const e of all) {
    const last = out[out.length - 1];
    if (last && last.at === e.at && last.choice === e.choice) {
      if (e.retry) last.retry = true;
      if (e.grade && !last.grade) last.grade = e.grade;
    } else {
      out.push(e);
    }
  }
  return out;
}

// The record with its latest answer taken from its log.
export function with_log(id, log, attempts, card, key) {
  const last = log[log.length - 1];
  return { id, choice: last.choice, at: last.at, attempts: Math.max(attempts || 0, log.length), log,
           card: card || null, key: key === undefined ? null : key };
}

// A record in the earlier shape ({id, choice, attempts, at, log of {at,
// choice}}, or without a log) in the current one. That page did not keep
// showings apart: an answer that followed a wrong one of the same question
// within RETRY_WINDOW_MS was a retry ("ניסיון נוסף" or going back) and is
// marked so.
export function from_earlier(r, answer) {
  const log = merge_logs(Array.isArray(r.log) && r.log.length ? r.log : [{ at: r.at, choice: r.choice }], []);
  const known = log.some((e) => e.retry || e.grade);
  if (!known && valid_choice(answer)) {
    for (let i = 1; i < log.length; i++) {
      const before = log[i - 1];
      if (before.choice !== answer && log[i].at - before.at <= RETRY_WINDOW_MS) log[i].retry = true;
    }
  }
  return with_log(r.id, log, r.attempts, null, null);
}

function same_entry(a, b) {
  return a.at === b.at && a.choice === b.choice && a.retry === b.retry && a.grade === b.grade;
}
function is_clean(e) {
  return (e.retry === undefined || e.retry === true) && (e.grade === undefined || e.grade === 2 || e.grade === 4) &&
    Object.keys(e).length === 2 + (e.retry ? 1 : 0) + (e.grade ? 1 : 0);
}

// Whether merging `part` into `log` gives `log` itself: its answers clean,
// in order, each once, with `part` its first answers as they are. That is the
// usual case at a start (a copy holding the first of the database's answers),
// and finding it spares sorting both.
function holds_as_prefix(log, part) {
  if (part.length > log.length) return false;
  for (let i = 0; i < log.length; i++) {
    const e = log[i];
    if (!is_clean(e) || (i < part.length && !same_entry(part[i], e))) return false;
    if (i && by_time(log[i - 1], e) >= 0) return false;
  }
  return true;
}

// Two records of one question made into one that loses neither's answers.
// The card (or its key alone: a card worked out to none) is kept only when one
// side already holds every answer; else it is worked out again.
export function merge(a, b) {
  if (!a) return b;
  if (!b) return a;
  const log = holds_as_prefix(b.log, a.log) ? b.log : holds_as_prefix(a.log, b.log) ? a.log : merge_logs(a.log, b.log);
  const attempts = Math.max(a.attempts, b.attempts);
  const whole = [a, b].find((r) => r.log.length === log.length && (r.card || r.key !== null));
  return with_log(a.id, log, attempts, whole ? whole.card : null, whole ? whole.key : null);
}

// ---- summary: how two copies of a record are told apart without their logs

// FNV-1a of a text, 32 bits.
export function hash32(text) {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193);
  return h >>> 0;
}
const FNV_PRIME = 0x01000193;
const COLON = 58, ZERO = 48;
const digits = new Uint8Array(16);

// hash32 of the text "<at>:<choice>:<retry 0/1>:<grade or 0>", which the
// stored summaries were made with; worked out from the numbers without
// making the text, as every start hashes every answer.
function entry_hash(e) {
  const at = e.at, choice = e.choice, grade = e.grade || 0;
  if (!Number.isSafeInteger(at) || at < 0 || !(choice >= 0 && choice <= 9 && choice % 1 === 0) ||
      !(grade >= 0 && grade <= 9 && grade % 1 === 0)) {
    return hash32(e.at + ":" + e.choice + ":" + (e.retry ? 1 : 0) + ":" + (e.grade || 0));
  }
  let n = 0, v = at;
  do { digits[n++] = ZERO + (v % 10); v = Math.floor(v / 10); } while (v > 0);
  let h = 0x811c9dc5;
  while (n) h = Math.imul(h ^ digits[--n], FNV_PRIME);
  h = Math.imul(h ^ COLON, FNV_PRIME);
  h = Math.imul(h ^ (ZERO + choice), FNV_PRIME);
  h = Math.imul(h ^ COLON, FNV_PRIME);
  h = Math.imul(h ^ (e.retry ? ZERO + 1 : ZERO), FNV_PRIME);
  h = Math.imul(h ^ COLON, FNV_PRIME);
  h = Math.imul(h ^ (ZERO + grade), FNV_PRIME);
  return h >>> 0;
}

// {n, h}: the log's length and an order-free hash of its answers, which an
// answer updates in place (add_to_summary) without reading the log again.
export function summary(log) {
  let h = 0;
  for (const e of log) h = (h + entry_hash(e)) >>> 0;
  return { n: log.length, h };
}
export function add_to_summary(s, e) { return { n: s.n + 1, h: (s.h + entry_hash(e)) >>> 0 }; }
export function remove_from_summary(s, e) { return { n: s.n - 1, h: (s.h - entry_hash(e)) >>> 0 }; }
export function same_summary(a, b) { return !!a && !!b && a.n === b.n && a.h === b.h; }

// ---- the whole store's summary: whether two stores hold the same records
// without comparing them record by record. Each record's summary is hashed
// with its id in two independent 32-bit lanes and the lanes are added up, so
// that the sum is order-free and one record's change is taken out and put in
// again without the others: {records, answers, a, b}. Two stores that agree
// on it hold the same records with the same answers (a chance difference in
// both lanes at once is about one in 2^64).

function lane_a(id, n, h) {
  let x = 0x811c9dc5;
  for (let i = 0; i < id.length; i++) x = Math.imul(x ^ id.charCodeAt(i), 0x01000193);
  x = Math.imul(x ^ n, 0x01000193);
  x = Math.imul(x ^ h, 0x01000193);
  return x >>> 0;
}
function lane_b(id, n, h) {
  let x = 0x9747b28c ^ id.length;
  for (let i = 0; i < id.length; i++) x = Math.imul(x ^ id.charCodeAt(i), 0x5bd1e995) ^ (x >>> 15);
  x = Math.imul(x ^ n, 0x5bd1e995) ^ (x >>> 13);
  x = Math.imul(x ^ h, 0x5bd1e995);
  x = Math.imul(x ^ (x >>> 16), 0x85ebca6b);
  x = Math.imul(x ^ (x >>> 13), 0xc2b2ae35);
  return (x ^ (x >>> 16)) >>> 0;
}

export function empty_whole() { return { records: 0, answers: 0, a: 0, b: 0 }; }

// The whole summary with record `id` of summary s ({n, h}) put in (sign 1) or taken out (-1).
export function whole_with(w, id, s, sign = 1) {
  const n = s.n >>> 0, h = s.h >>> 0;
  return { records: w.records + sign, answers: w.answers + sign * n,
           a: (w.a + sign * lane_a(id, n, h)) >>> 0, b: (w.b + sign * lane_b(id, n, h)) >>> 0 };
}

// Puts record `id` of summary n, h into w in place: for a sum made of many records at once.
export function add_to_whole(w, id, n, h) {
  n >>>= 0;
  h >>>= 0;
  w.records++;
  w.answers += n;
  w.a = (w.a + lane_a(id, n, h)) >>> 0;
  w.b = (w.b + lane_b(id, n, h)) >>> 0;
}

// The whole summary of summaries given as [id, {n, h}] pairs.
export function whole_of(pairs) {
  const w = empty_whole();
  for (const [id, s] of pairs) add_to_whole(w, id, s.n, s.h);
  return w;
}

export function same_whole(x, y) {
  return !!x && !!y && x.records === y.records && x.answers === y.answers && x.a === y.a && x.b === y.b;
}

// ---- the compact log text of the localStorage copy
// Each answer is its time after the one before (the first: after 1970), in
// milliseconds in base 36, then one letter from À (U+00C0) on for the rest:
// choice * 6 + grade * 2 + retry, where grade is 0 (as by default), 1 (Hard)
// or 2 (Easy). About 7 characters an answer.

const CODE_BASE = 0xc0;

export function encode_log(log) {
  let out = "";
  let prev = 0;
  for (const e of log) {
    const grade = e.grade === 2 ? 1 : e.grade === 4 ? 2 : 0;
    out += (e.at - prev).toString(36) + String.fromCharCode(CODE_BASE + e.choice * 6 + grade * 2 + (e.retry ? 1 : 0));
    prev = e.at;
  }
  return out;
}

// The log of a compact text; throws on anything that is not one. The
// digits are read as they come (every start reads every answer), and an
// answer with neither retry nor grade, most of them, is made in one piece.
export function decode_log(text) {
  if (typeof text !== "string") throw new Error("not a log text");
  const log = [];
  let prev = 0, delta = 0, digits_seen = 0;
  for (let i = 0, n = text.length; i < n; i++) {
    const c = text.charCodeAt(i);
    if (c < CODE_BASE) {
      const d = c >= 48 && c <= 57 ? c - 48 : c >= 97 && c <= 122 ? c - 87 : -1;
      if (d < 0) throw new Error("bad log text");
      delta = delta * 36 + d;
      digits_seen++;
      continue;
    }
    const code = c - CODE_BASE;
    if (code >= 24 || !digits_seen || delta > Number.MAX_SAFE_INTEGER) throw new Error("bad log text");
    const at = prev + delta;
    const choice = (code / 6) | 0, rest = code - choice * 6;
    if (rest === 0) {
      log.push({ at, choice });
    } else {
      const e = { at, choice };
      if (rest & 1) e.retry = true;
      if (rest >> 1) e.grade = rest >> 1 === 1 ? 2 : 4;
      log.push(e);
    }
    prev = at;
    delta = 0;
    digits_seen = 0;
  }
  if (digits_seen) throw new Error("bad log text");
  return log;
}
