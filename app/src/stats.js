// The figures the page shows, kept as running totals: a question's answers
// are added when its record is read and taken out and added again when it
// changes, so an answer costs its own question's log, not the history's.
//
// What counts: a showing of a question is its first answer and the retries
// after it (records.js). Accuracy is the share of first answers that were
// right; retries never count. A question is a mistake once an answer to it
// was wrong, until it is answered right in a later showing or on a later day.
import { day_of } from "./schedule.js";
import { card_key } from "./errata.js";
import { zone_print } from "./clock.js";
import { add_to_whole, empty_whole, hash32, same_whole } from "./records.js";

// Answers given before a question's correction (errata.js) count nowhere.
// Adds (sign 1) or takes out (-1) a record's first answers of each day in
// t.days as it walks the log, and returns what the record counts for:
// {first, right, mistake} and what it was counted with (the record, its
// answer and since), so that its answers are taken out by walking the same
// log again (logs are never changed in place) instead of keeping a list of
// days for every record, which every start would make for every record.
function count(t, subject, record, answer, since, sign) {
  const log = record.log;
  let first = 0, right_first = 0, mistake = false;
  let showing = 0, wrong_showing = -1, wrong_day = -1, last_day = NaN, cell = null;
  // An indexed loop: every start runs this over every answer of the history.
  for (let i = 0, n = log.length; i < n; i++) {
    const e = log[i];
    if (e.at < since) continue;
    const day = day_of(e.at);
    const right = e.choice === answer;
    if (!e.retry) {
      showing++;
      first++;
      if (right) right_first++;
      if (day !== last_day) {
        let slot = t.days.get(day);
        if (!slot) t.days.set(day, (slot = {}));
        cell = slot[subject] || (slot[subject] = { first: 0, right: 0 });
        last_day = day;
      }
      cell.first += sign;
      if (right) cell.right += sign;
    }
    if (!right) {
      mistake = true;
      wrong_showing = showing;
      wrong_day = day;
    } else if (mistake && (showing > wrong_showing || day > wrong_day)) {
      mistake = false;
    }
  }
  return { first, right: right_first, mistake, record, answer, since };
}

function blank() { return { seen: 0, first: 0, right: 0, mistakes: 0 }; }

// A question is seen once an answer to it counts.

// bank: {subjects, questions}. Totals for every subject and for all;
// of: id -> what count() gave for the record as it is counted.
export function new_totals(bank) {
  const t = { all: blank(), subject: {}, days: new Map(), of: {}, by_id: {}, since: new Map() };
  for (const s of bank.subjects) t.subject[s.id] = blank();
  for (const q of bank.questions) t.by_id[q.id] = q;
  return t;
}

function add_to(all, subject, f, sign = 1) {
  for (const part of [all, subject]) {
    part.seen += sign;
    part.first += sign * f.first;
    part.right += sign * f.right;
    if (f.mistake) part.mistakes += sign;
  }
}

function apply(t, q, f, sign) {
  if (f.first) add_to(t.all, t.subject[q.subject], f, sign);
}

// Takes a record's answers out of the totals as they were counted.
function take_out(t, q, old) {
  apply(t, q, old, -1);
  count(t, q.subject, old.record, old.answer, old.since, -1);
}

// Puts a record's answers into the totals, in place of what it had before.
// Records of questions that the bank does not have count nowhere.
export function set_record(t, record) {
  const q = t.by_id[record.id];
  if (!q) return;
  const old = t.of[record.id];
  if (old) take_out(t, q, old);
  const f = count(t, q.subject, record, q.answer, since_in(t, record.id), 1);
  t.of[record.id] = f;
  apply(t, q, f, 1);
}

// ---- the figures kept from one start to the next
// Counting every answer of a long history takes most of a later start, and
// gives what the last run already had. The figures are kept (kept_figures,
// a plain value for the database) beside the records, and a start takes
// them (restore_figures) only when they were counted from the records it has
// read: the same records with the same answers (their logs' summaries), each
// counted with the same answer, correction and subject, in a zone that puts
// every answer on the same day. Anything else, or a text that is not one,
// and the start counts the records itself. Only the figures come from it:
// the records are always those read.
// {v, whole, zone: [first answer's time, last answer's time, zone_print] or
// null, of: [id, first, right, mistake 0 or 1, ...], days: [day, subject, first, right, ...]}
const FIGURES_VERSION = 1;

// The records' print as the figures count them: each record's id and log
// summary, with its key (answer and correction) and subject hashed into the
// summary, summed as the database's whole summary is; and the times of the
// first and last answers, over which the zone is checked.
function new_print() { return { whole: empty_whole(), lo: Infinity, hi: -Infinity }; }

function subject_codes(t) {
  const codes = {};
  for (const id of Object.keys(t.subject)) codes[id] = hash32(id);
  return codes;
}

function print_in(p, id, s, key, subject_code, log) {
  let x = Math.imul(s.h ^ (key >>> 0), 0x01000193);
  x = Math.imul(x ^ Math.floor(key / 4294967296), 0x01000193);
  add_to_whole(p.whole, id, s.n, Math.imul(x ^ subject_code, 0x01000193));
  if (log.length) {
    if (log[0].at < p.lo) p.lo = log[0].at;
    if (log[log.length - 1].at > p.hi) p.hi = log[log.length - 1].at;
  }
}

// The totals as restore_figures takes them; summary_of(log) gives a log's {n, h}.
export function kept_figures(t, summary_of) {
  const of = [], codes = subject_codes(t), print = new_print();
  for (const id of Object.keys(t.of)) {
    const f = t.of[id];
    of.push(id, f.first, f.right, f.mistake ? 1 : 0);
    print_in(print, id, summary_of(f.record.log), card_key(f.answer, f.since), codes[t.by_id[id].subject], f.record.log);
  }
  const days = [];
  for (const [day, slot] of t.days) {
    for (const subject of Object.keys(slot)) if (slot[subject].first) days.push(day, subject, slot[subject].first, slot[subject].right);
  }
  const zone = print.lo <= print.hi ? [print.lo, print.hi, zone_print(print.lo, print.hi)] : null;
  return { v: FIGURES_VERSION, whole: print.whole, zone, of, days };
}

function whole_number(x) { return Number.isInteger(x) && x >= 0; }

// Puts the kept figures into fresh totals t when they were counted from
// these records (id -> record) as this bank and these corrections count
// them; false, with t left as it was, when they were not or are not
// figures at all, or when t counted a record meanwhile. A generator that
// yields every RESTORE_STEP records, so that a start takes it in slices.
const RESTORE_STEP = 1000;

export function restore_figures(t, kept, records, summary_of) {
  const steps = restoring_figures(t, kept, records, summary_of);
  let step;
  do step = steps.next(); while (!step.done);
  return step.value;
}

export function* restoring_figures(t, kept, records, summary_of) {
  if (!kept || typeof kept !== "object" || Object.keys(t.of).length) return false;
  if (kept.v !== FIGURES_VERSION || !Array.isArray(kept.of) || !Array.isArray(kept.days) ||
      kept.of.length % 4 || kept.days.length % 4) return false;
  const codes = subject_codes(t), print = new_print();
  let step = 0;
  for (const id of Object.keys(records)) {
    const q = t.by_id[id];
    if (q) print_in(print, id, summary_of(records[id].log), card_key(q.answer, since_in(t, id)), codes[q.subject], records[id].log);
    if (++step % RESTORE_STEP === 0) yield;
  }
  if (!same_whole(print.whole, kept.whole) || kept.of.length / 4 !== print.whole.records) return false;
  if (print.lo <= print.hi) {
    const z = kept.zone;
    if (!Array.isArray(z) || z[0] !== print.lo || z[1] !== print.hi || z[2] !== zone_print(print.lo, print.hi)) return false;
  }
  const of = {}, days = new Map();
  const all = blank(), subject = {};
  for (const id of Object.keys(t.subject)) subject[id] = blank();
  for (let i = 0; i < kept.of.length; i += 4) {
    const id = kept.of[i], first = kept.of[i + 1], right = kept.of[i + 2], mistake = kept.of[i + 3];
    const q = t.by_id[id], r = records[id];
    if (!q || !r || of[id] || !whole_number(first) || !whole_number(right) || right > first || (mistake !== 0 && mistake !== 1)) {
      return false;
    }
    of[id] = { first, right, mistake: mistake === 1, record: r, answer: q.answer, since: since_in(t, id) };
    if (first) add_to(all, subject[q.subject], of[id]);
    if (++step % RESTORE_STEP === 0) yield;
  }
  for (let i = 0; i < kept.days.length; i += 4) {
    const day = kept.days[i], subject_id = kept.days[i + 1], first = kept.days[i + 2], right = kept.days[i + 3];
    if (!Number.isInteger(day) || !subject[subject_id] || !whole_number(first) || !whole_number(right) || right > first) return false;
    let slot = days.get(day);
    if (!slot) days.set(day, (slot = {}));
    if (slot[subject_id]) return false;
    slot[subject_id] = { first, right };
  }
  if (Object.keys(t.of).length) return false;
  t.of = of;
  t.days = days;
  Object.assign(t.all, all);
  for (const id of Object.keys(subject)) Object.assign(t.subject[id], subject[id]);
  return true;
}

// The corrections (errata.js) the totals count by; the records they touch
// are set again after. Kept as each corrected question's time from which
// its answers count (errata.js since_of), in a Map: every start looks it up
// for every record, and a miss on the corrections' object is slow.
export function set_errata(t, errata) {
  t.since = new Map();
  for (const id of Object.keys(errata)) if (errata[id]) t.since.set(id, errata[id].from);
}

function since_in(t, id) { return t.since.has(id) ? t.since.get(id) : 0; }

export function clear_record(t, id) {
  const q = t.by_id[id], old = t.of[id];
  if (!q || !old) return;
  take_out(t, q, old);
  delete t.of[id];
}

export function is_mistake(t, id) { return !!(t.of[id] && t.of[id].mistake); }

export function mistakes(t, questions) { return questions.filter((q) => is_mistake(t, q.id)); }

export function percent(part, whole) { return whole ? Math.round((100 * part) / whole) : 0; }

// Whole percent, or null when nothing was counted.
export function accuracy(part) { return part.first ? Math.round((100 * part.right) / part.first) : null; }
