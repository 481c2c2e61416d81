// The figures the page shows, kept as running totals: a question's answers
// are added when its record is read and taken out and added again when it
// changes, so an answer costs its own question's log, not the history's.
//
// What counts: a showing of a question is its first answer and the retries
// after it (records.js). Accuracy is the share of first answers that were
// right; retries never count. A question is a mistake once an answer to it
// was wrong, until it is answered right in a later showing or on a later day.
import { day_of } from "./schedule.js";
import { counted, since_of } from "./errata.js";

// Answers given before a question's correction (errata.js) count nowhere.
// days: the first answers per day, flat, as [day, first, right, day, ...] in
// the log's order (a day may come twice where the clock went back over
// midnight); every start works this out for every record, so it makes no
// object a day.
function facts(record, answer, since) {
  const f = { first: 0, right: 0, mistake: false, days: [] };
  let showing = 0, wrong_showing = -1, wrong_day = -1;
  for (const e of counted(record.log, since)) {
    const day = day_of(e.at);
    const right = e.choice === answer;
    if (!e.retry) {
      showing++;
      f.first++;
      if (right) f.right++;
      const days = f.days, n = days.length;
      if (n && days[n - 3] === day) {
        days[n - 2]++;
        if (right) days[n - 1]++;
      } else {
        days.push(day, 1, right ? 1 : 0);
      }
    }
    if (!right) {
      f.mistake = true;
      wrong_showing = showing;
      wrong_day = day;
    } else if (f.mistake && (showing > wrong_showing || day > wrong_day)) {
      f.mistake = false;
    }
  }
  return f;
}

function blank() { return { seen: 0, first: 0, right: 0, mistakes: 0 }; }

// A question is seen once an answer to it counts.

// bank: {subjects, questions}. Totals for every subject and for all.
export function new_totals(bank) {
  const t = { all: blank(), subject: {}, days: new Map(), of: {}, by_id: {}, errata: {} };
  for (const s of bank.subjects) t.subject[s.id] = blank();
  for (const q of bank.questions) t.by_id[q.id] = q;
  return t;
}

function apply(t, q, f, sign) {
  if (!f.first) return;
  for (const part of [t.all, t.subject[q.subject]]) {
    part.seen += sign;
    part.first += sign * f.first;
    part.right += sign * f.right;
    if (f.mistake) part.mistakes += sign;
  }
  const days = f.days;
  for (let i = 0; i < days.length; i += 3) {
    let slot = t.days.get(days[i]);
    if (!slot) t.days.set(days[i], (slot = {}));
    const s = slot[q.subject] || (slot[q.subject] = { first: 0, right: 0 });
    s.first += sign * days[i + 1];
    s.right += sign * days[i + 2];
  }
}

// Puts a record's answers into the totals, in place of what it had before.
// Records of questions that the bank does not have count nowhere.
export function set_record(t, record) {
  const q = t.by_id[record.id];
  if (!q) return;
  const old = t.of[record.id];
  if (old) apply(t, q, old, -1);
  const f = facts(record, q.answer, since_of(t.errata, record.id));
  t.of[record.id] = f;
  apply(t, q, f, 1);
}

// The corrections (errata.js) the totals count by; the records they touch are set again after.
export function set_errata(t, errata) { t.errata = errata; }

export function clear_record(t, id) {
  const q = t.by_id[id], old = t.of[id];
  if (!q || !old) return;
  apply(t, q, old, -1);
  delete t.of[id];
}

export function is_mistake(t, id) { return !!(t.of[id] && t.of[id].mistake); }

export function mistakes(t, questions) { return questions.filter((q) => is_mistake(t, q.id)); }

export function percent(part, whole) { return whole ? Math.round((100 * part) / whole) : 0; }

// Whole percent, or null when nothing was counted.
export function accuracy(part) { return part.first ? Math.round((100 * part.right) / part.first) : null; }
