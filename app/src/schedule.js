// Spaced repetition with FSRS (ts-fsrs). Each answered question has a card;
// the first answer of each showing reviews it: a wrong answer is Again, a
// right one Good unless the learner graded it Hard or Easy. Retries in the
// same showing leave the card as it is. A card in learning (new, or after
// Again) comes back after minutes, within the session; a reviewed one after
// days.
import { BasicLearningStepsStrategy, createEmptyCard, dateDiffInDays, fsrs, Rating, S_MIN, State } from "ts-fsrs";
import { day_of, DAY_MS } from "./clock.js";
import { counted, since_of } from "./errata.js";

export { day_of };

export const GRADE = { again: Rating.Again, hard: Rating.Hard, good: Rating.Good, easy: Rating.Easy };
export const DEFAULT_NEW_PER_DAY = 20;
export const MAX_NEW_PER_DAY = 500;
// A card in learning that falls due this soon is shown now rather than left out of the session.
export const LEARN_AHEAD_MS = 20 * 60 * 1000;

const scheduler = fsrs({ enable_fuzz: false, enable_short_term: true });

export function grade_of(entry, answer) {
  if (entry.choice !== answer) return GRADE.again;
  return entry.grade === 2 ? GRADE.hard : entry.grade === 4 ? GRADE.easy : GRADE.good;
}

// Cards are kept as plain numbers: {due, stability, difficulty, elapsed,
// scheduled, steps, reps, lapses, state, last} (times in ms since 1970).
function plain(card) {
  return { due: card.due.getTime(), stability: card.stability, difficulty: card.difficulty,
           elapsed: card.elapsed_days, scheduled: card.scheduled_days, steps: card.learning_steps,
           reps: card.reps, lapses: card.lapses, state: card.state,
           last: card.last_review ? card.last_review.getTime() : null };
}
function live(p) {
  return { due: new Date(p.due), stability: p.stability, difficulty: p.difficulty, elapsed_days: p.elapsed,
           scheduled_days: p.scheduled, learning_steps: p.steps, reps: p.reps, lapses: p.lapses, state: p.state,
           last_review: p.last === null ? undefined : new Date(p.last) };
}

export function valid_card(p) {
  if (!p || typeof p !== "object") return false;
  const numbers = ["due", "stability", "difficulty", "elapsed", "scheduled", "steps", "reps", "lapses"];
  return numbers.every((k) => typeof p[k] === "number" && Number.isFinite(p[k]) && p[k] >= 0) &&
    [State.New, State.Learning, State.Review, State.Relearning].includes(p.state) &&
    (p.last === null || (typeof p.last === "number" && Number.isFinite(p.last)));
}

// The card after one review at time at (ms) with a grade; card null is a new one.
export function review(card, at, grade) {
  const start = card ? live(card) : createEmptyCard(new Date(at));
  const when = new Date(Math.max(at, card && card.last !== null ? card.last : at));
  return plain(scheduler.next(start, when, grade).card);
}

// The card that a whole log gives: its first answers, one by one, from the
// time they count (since, errata.js). Null when there is none.
export function replay(log, answer, since) { return replay_from(null, log, answer, since); }

// A whole log is replayed at a start (a year's answers for every question),
// where a scheduler object, Date objects and card copies per answer cost
// several microseconds each. replay_from gives the same card as review()
// answer by answer, to the last bit: the library still works out the memory
// state, the intervals and the learning steps, and only the bookkeeping that
// review() leaves to it (reps, lapses, the state an answer moves the card to,
// the elapsed days and the due time) is done here on plain numbers.

// A time as a Date keeps it: whole milliseconds, and NaN beyond the range a
// Date can hold.
function as_date(t) { return Math.abs(t) <= 8.64e15 ? Math.trunc(t) + 0 : NaN; }

// The whole UTC days between two times as the library counts them, by
// their calendar dates. From 1970 on that is the difference of their day
// numbers: the division cannot round up to the next day anywhere in a
// Date's range (below 2^27 days, half a double's spacing is less than a
// millisecond's share of a day). Earlier times go to the library, whose
// dates read years 0 to 99 as 1900 to 1999.
function days_between(last, when) {
  if (last >= 0 && when >= 0) return Math.floor(when / DAY_MS) - Math.floor(last / DAY_MS);
  return dateDiffInDays(new Date(last), new Date(when));
}

// The library's learning steps for a card's state and step, kept for the
// few small steps that cards take; any other step is asked afresh.
const STEPS_KEPT = 4;
const steps_kept = [[], [], [], []];
function steps_at(state, step) {
  const row = steps_kept[state];
  if (!row || !Number.isInteger(step) || step >= STEPS_KEPT) return BasicLearningStepsStrategy(scheduler.parameters, state, step);
  return row[step] || (row[step] = BasicLearningStepsStrategy(scheduler.parameters, state, step));
}

// Hard's stability, which Good and Easy need beside their own to keep the
// intervals in order: what next_state gives for Hard, without the difficulty
// it would work out too, for a memory state that it takes as it is.
function hard_stability(memory, days, r) {
  if (days > 0 && memory.difficulty >= 1 && memory.stability >= S_MIN) {
    return scheduler.next_recall_stability(memory.difficulty, memory.stability, r, Rating.Hard);
  }
  return scheduler.next_state(memory, days, Rating.Hard, r).stability;
}

// The card that the counted answers of a log give after card (null: none
// yet): replay(log) is replay_from(null, log), and a card made from a log's
// first answers goes on through the rest alone.
export function replay_from(card, log, answer, since) {
  let due = 0, stability = 0, difficulty = 0, elapsed = 0, scheduled = 0, steps = 0, reps = 0, lapses = 0;
  let state = -1, last = null;
  if (card) {
    ({ due, stability, difficulty, elapsed, scheduled, steps, reps, lapses, state, last } = card);
  }
  // next_state reads this and keeps nothing of it.
  const memory = { difficulty: 0, stability: 0 };
  const entries = counted(log, since);
  for (let i = 0; i < entries.length; i++) {
    const e = entries[i];
    if (e.retry) continue;
    const grade = grade_of(e, answer);
    const at = e.at;
    if (state === -1) {
      due = as_date(at); stability = 0; difficulty = 0; elapsed = 0; scheduled = 0;
      steps = 0; reps = 0; lapses = 0; state = State.New; last = null;
    }
    const when = as_date(Math.max(at, last !== null ? last : at));
    const days = state !== State.New && last !== null ? days_between(last, when) : 0;
    memory.difficulty = difficulty;
    memory.stability = stability;
    let next;
    if (state === State.Review) {
      const r = scheduler.forgetting_curve(days, stability);
      if (grade === Rating.Again) {
        next = scheduler.next_state(memory, days, grade, r);
        lapses += 1;
      } else {
        // The intervals of Hard, Good and Easy are kept in that order, a day apart at least.
        const hard = grade === Rating.Hard ? scheduler.next_state(memory, days, grade, r) : null;
        const good = scheduler.next_state(memory, days, Rating.Good, r);
        let hard_days = scheduler.next_interval(hard ? hard.stability : hard_stability(memory, days, r), days);
        let good_days = scheduler.next_interval(good.stability, days);
        hard_days = Math.min(hard_days, good_days);
        good_days = Math.max(good_days, hard_days + 1);
        let interval = grade === Rating.Hard ? hard_days : good_days;
        next = grade === Rating.Hard ? hard : good;
        if (grade === Rating.Easy) {
          next = scheduler.next_state(memory, days, Rating.Easy, r);
          interval = Math.max(scheduler.next_interval(next.stability, days), good_days + 1);
        }
        ({ difficulty, stability } = next);
        elapsed = days; scheduled = interval; steps = 0; state = State.Review;
        due = as_date(when + interval * DAY_MS);
        reps += 1; last = when;
        continue;
      }
    } else {
      next = scheduler.next_state(memory, days, grade);
    }
    // New, learning and relearning cards, and a reviewed card answered wrong, follow the learning steps.
    const to_state = state === State.New ? State.Learning : state === State.Review ? State.Relearning : state;
    const step = steps_at(state, steps || 0)[grade];
    const minutes = Math.max(0, step?.scheduled_minutes ?? 0);
    const next_step = Math.max(0, step?.next_step ?? 0);
    ({ difficulty, stability } = next);
    if (minutes > 0 && minutes < 1440) {
      steps = next_step; scheduled = 0; state = to_state;
      due = as_date(when + Math.round(minutes) * 60 * 1000);
    } else {
      state = State.Review;
      if (minutes >= 1440) {
        steps = next_step; scheduled = Math.floor(minutes / 1440);
        due = as_date(when + Math.round(minutes) * 60 * 1000);
      } else {
        steps = 0;
        scheduled = scheduler.next_interval(stability, days);
        due = as_date(when + scheduled * DAY_MS);
      }
    }
    elapsed = days; reps += 1; last = when;
  }
  if (state === -1) return card;
  return { due, stability, difficulty, elapsed, scheduled, steps, reps, lapses, state, last };
}

// The first millisecond of now's local day and of the next: the same days
// as day_of, found once for a whole queue instead of a time-zone lookup per
// card, which at a few thousand cards took most of the queue's time.
export function day_span(now) {
  const d = new Date(now);
  d.setHours(0, 0, 0, 0);
  const start = d.getTime();
  d.setHours(24, 0, 0, 0);
  return { start, end: d.getTime() };
}

function due_in(card, now, day_end) {
  if (card.state === State.Learning || card.state === State.Relearning) return card.due <= now + LEARN_AHEAD_MS;
  return card.due < day_end;
}

// Whether the card is due in the session that runs at time now.
export function is_due(card, now) { return due_in(card, now, day_span(now).end); }

// When the next review would fall after each right grade, for the grade
// buttons: {2: ms, 3: ms, 4: ms}.
export function preview(card, at) {
  const start = card ? live(card) : createEmptyCard(new Date(at));
  const all = scheduler.repeat(start, new Date(Math.max(at, card && card.last !== null ? card.last : at)));
  return { [GRADE.hard]: all[GRADE.hard].card.due.getTime(), [GRADE.good]: all[GRADE.good].card.due.getTime(),
           [GRADE.easy]: all[GRADE.easy].card.due.getTime() };
}

// How likely the card's answer is still known at time at, from 0 to 1: FSRS's
// retrievability, from the whole days since the last review as ts-fsrs
// counts them, without making a card object per call (the weak spots ask it
// of every card).
export function retained(card, at) {
  if (!card || card.state === State.New || card.last === null) return 0;
  const days = Math.max(0, Math.floor((at - card.last) / DAY_MS));
  return scheduler.forgetting_curve(days, +card.stability.toFixed(8));
}

// The daily queue: the questions due now, the longest overdue first (then
// in the bank's order), followed by questions never answered, in the bank's
// order, up to new_per_day less those first answered today.
// records: id -> record (records.js) with its card; questions: the bank's;
// errata: the corrections (errata.js), after which a corrected question
// answered only before its correction is new again.
export function daily_queue(questions, records, now, new_per_day, errata = {}) {
  const today = day_span(now);
  const due = [];
  const fresh = [];
  let new_today = 0;
  questions.forEach((q, i) => {
    const r = records[q.id];
    const since = since_of(errata, q.id);
    const first = r && (since ? r.log.find((e) => e.at >= since) : r.log[0]);
    if (!first) { fresh.push(q); return; }
    if (first.at >= today.start && first.at < today.end) new_today++;
    if (r.card && due_in(r.card, now, today.end)) due.push({ q, due: r.card.due, i });
  });
  due.sort((a, b) => a.due - b.due || a.i - b.i);
  const room = Math.max(0, new_per_day - new_today);
  return due.map((x) => x.q).concat(fresh.slice(0, room));
}

export function valid_new_per_day(n) { return Number.isInteger(n) && n >= 0 && n <= MAX_NEW_PER_DAY; }
