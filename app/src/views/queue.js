// The daily queue (schedule.js daily_queue) kept between the views that show
// it: the start view's card, practice's list and the progress view's figure
// take the same queue, and it is worked out again only when it may have
// changed. At 10,000 questions working it out takes about 11 ms; finding
// that it still holds, 2.
//
// It may change when a record, its card or its log is another than before
// (a record's card is replaced, never changed in place), when the records,
// the questions, the corrections or the number of new questions per day are
// others, on another day, and when the time reaches a card's due less
// LEARN_AHEAD_MS, from which a card in learning is taken early. A card due
// later today is in the queue already; taking every card's due as a moment
// of change may work the queue out again sooner than needed, never later.

import { daily_queue, day_span, LEARN_AHEAD_MS } from "../schedule.js";

let memo = null;
const NO_ERRATA = Object.freeze({});

// Each question's record, card, log and log's length, four to a question.
function held(questions, records) {
  const held = new Array(4 * questions.length);
  for (let i = 0, j = 0; i < questions.length; i++, j += 4) {
    const r = records[questions[i].id];
    held[j] = r;
    held[j + 1] = r && r.card;
    held[j + 2] = r && r.log;
    held[j + 3] = r ? r.log.length : 0;
  }
  return held;
}

function same_records(m, questions, records) {
  const held = m.held;
  for (let i = 0, j = 0; i < questions.length; i++, j += 4) {
    const r = records[questions[i].id];
    if (r !== held[j]) return false;
    if (r && (r.card !== held[j + 1] || r.log !== held[j + 2] || r.log.length !== held[j + 3])) return false;
  }
  return true;
}

// The first moment after now at which a card's due less LEARN_AHEAD_MS is reached.
function next_change(questions, records, now) {
  let next = Infinity;
  for (const q of questions) {
    const r = records[q.id];
    const t = r && r.card ? r.card.due - LEARN_AHEAD_MS : Infinity;
    if (t > now && t < next) next = t;
  }
  return next;
}

function still_holds(m, questions, records, now, new_per_day, errata) {
  return !!m && m.questions === questions && m.records === records && m.errata === errata &&
    m.new_per_day === new_per_day && now >= m.from && now < m.until && now < m.day_end &&
    same_records(m, questions, records);
}

// daily_queue's list for these arguments, a copy the caller may change.
export function queue_of(questions, records, now, new_per_day, errata = NO_ERRATA) {
  if (!still_holds(memo, questions, records, now, new_per_day, errata)) {
    memo = { questions, records, errata, new_per_day, from: now, day_end: day_span(now).end,
             until: next_change(questions, records, now), held: held(questions, records),
             queue: daily_queue(questions, records, now, new_per_day, errata) };
  }
  return memo.queue.slice();
}

// How many the queue holds, without a copy.
export function queue_length(questions, records, now, new_per_day, errata = NO_ERRATA) {
  if (!still_holds(memo, questions, records, now, new_per_day, errata)) queue_of(questions, records, now, new_per_day, errata);
  return memo.queue.length;
}
