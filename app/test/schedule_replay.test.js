// replay() must give exactly the card that reviewing the log's answers one
// by one gives (review(), which asks the library for every answer): a
// learner's schedule may not move by a day or a bit of stability.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { GRADE, grade_of, preview, replay, replay_from, review } from "../src/schedule.js";
import { counted } from "../src/errata.js";
import { State } from "ts-fsrs";

const MIN = 60000, HOUR = 60 * MIN, DAY = 24 * HOUR;
const T = Date.UTC(2026, 2, 2, 9);

// The reference: every counted first answer through review(), with each step kept.
function trail(log, answer, since, start = null) {
  const steps = [];
  let card = start;
  for (const e of counted(log, since)) {
    if (e.retry) continue;
    const grade = grade_of(e, answer);
    const after = review(card, e.at, grade);
    steps.push({ before: card, entry: e, grade, after });
    card = after;
  }
  return { card, steps };
}

const right = (at, grade) => (grade ? { at, choice: 0, grade } : { at, choice: 0 });
const wrong = (at) => ({ at, choice: 1 });
const retry = (at, choice = 0) => ({ at, choice, retry: true });
const moved = (from, grade, to) => (s) => (s.before ? s.before.state : State.New) === from && s.grade === grade && s.after.state === to;

// A card as a page may have stored it, beside the ones review() makes.
const stored = (fields) => ({ due: T, stability: 3.2, difficulty: 5.1, elapsed: 0, scheduled: 3, steps: 0,
  reps: 4, lapses: 0, state: State.Review, last: T - 3 * DAY, ...fields });

// Each case says what it is there for, and `shows` checks that the
// reference really passes that way, so that a case cannot quietly stop
// testing what its name says.
const CASES = [
  { name: "one right answer: learning, back in minutes", log: [right(T)],
    shows: (t) => t.steps.some(moved(State.New, GRADE.good, State.Learning)) },
  { name: "one wrong answer", log: [wrong(T)], shows: (t) => t.steps.some(moved(State.New, GRADE.again, State.Learning)) },
  { name: "Hard on a new card stays on its step", log: [right(T, 2), right(T + 6 * MIN, 2)],
    shows: (t) => t.steps.every((s) => s.after.state === State.Learning && s.after.steps === 0) },
  { name: "Easy on a new card goes to review at once", log: [right(T, 4)], shows: (t) => t.steps.some(moved(State.New, GRADE.easy, State.Review)) },
  { name: "two steps of learning, then review", log: [right(T), right(T + 2 * MIN), right(T + 12 * MIN)],
    shows: (t) => t.steps.some(moved(State.Learning, GRADE.good, State.Review)) },
  { name: "same-day retries are left out", log: [wrong(T), retry(T + 20000), retry(T + 40000, 2), right(T + 5 * MIN), right(T + DAY)],
    shows: (t) => t.steps.length === 3 },
  { name: "Again in review: a lapse, relearning, then review again",
    log: [right(T), right(T + 10 * MIN), right(T + 3 * DAY), wrong(T + 12 * DAY), right(T + 12 * DAY + 10 * MIN), right(T + 15 * DAY)],
    shows: (t) => t.steps.some(moved(State.Review, GRADE.again, State.Relearning)) && t.card.lapses === 1 &&
      t.steps.some(moved(State.Relearning, GRADE.good, State.Review)) },
  { name: "Again and Hard while relearning", log: [right(T, 4), wrong(T + 5 * DAY), wrong(T + 5 * DAY + 10 * MIN), right(T + 5 * DAY + 20 * MIN, 2), right(T + 6 * DAY, 2)],
    shows: (t) => t.steps.some(moved(State.Relearning, GRADE.again, State.Relearning)) && t.steps.some(moved(State.Relearning, GRADE.hard, State.Relearning)) },
  { name: "Hard, Good and Easy in review", log: [right(T, 4), right(T + 9 * DAY, 2), right(T + 20 * DAY), right(T + 50 * DAY, 4), right(T + 200 * DAY, 2)],
    shows: (t) => [GRADE.hard, GRADE.good, GRADE.easy].every((g) => t.steps.some(moved(State.Review, g, State.Review))) },
  { name: "Good the day a card went to review: pushed a day past Hard", log: [right(T), right(T + 10 * MIN), right(T + 2 * HOUR)],
    shows: (t) => { const s = t.steps[2]; const p = preview(s.before, s.entry.at);
      return s.before.state === State.Review && p[GRADE.good] - p[GRADE.hard] === DAY && s.after.scheduled === 3; } },
  { name: "years between answers", log: [right(T, 4), right(T + 400 * DAY), right(T + 4000 * DAY, 4), wrong(T + 40000 * DAY), right(T + 90000 * DAY)],
    shows: (t) => t.steps.some((s) => s.after.elapsed > 30000) },
  { name: "the clock going back", log: [right(T), right(T + 10 * MIN), right(T + 5 * DAY), right(T + 2 * DAY), wrong(T + DAY), right(T - 30 * DAY)],
    shows: (t) => t.steps.some((s) => s.before && s.entry.at < s.before.last && s.after.last === s.before.last) },
  { name: "a millisecond across midnight UTC is a day", log: [right(T, 4), right(Date.UTC(2026, 2, 7) - 1), right(Date.UTC(2026, 2, 7))],
    shows: (t) => t.steps[2].after.elapsed === 1 },
  { name: "answers before the correction do not count", log: [wrong(T), right(T + DAY), wrong(T + 2 * DAY), right(T + 3 * DAY)], since: T + 2 * DAY,
    shows: (t) => t.steps.length === 2 && t.card.reps === 2 },
  { name: "a correction after every answer: no card", log: [right(T), right(T + DAY)], since: T + 5 * DAY, shows: (t) => t.card === null },
  { name: "a corrected answer key", log: [right(T), wrong(T + 10 * MIN), right(T + 3 * DAY)], answer: 1,
    shows: (t) => t.steps[0].grade === GRADE.again && t.steps[1].grade === GRADE.good },
  { name: "times at the start of 1970 and between milliseconds", log: [right(0), right(0.75), wrong(10 * MIN + 0.5), right(DAY + 0.999)],
    shows: (t) => t.steps[1].after.last === 0 && Number.isInteger(t.card.due) },
  { name: "a time beyond what a date holds", log: [right(T), right(8.64e15 + DAY), right(8.64e15 + 2 * DAY)],
    shows: (t) => Number.isNaN(t.card.due) },
  { name: "an empty log", log: [], shows: (t) => t.card === null },
  { name: "from a stored review card past its relearning steps", start: stored({ steps: 1 }), log: [wrong(T), right(T + DAY)],
    shows: (t) => t.steps[0].after.state === State.Review && t.steps[0].after.lapses === 1 },
  { name: "from a stored card in learning past its steps", start: stored({ state: State.Learning, steps: 5 }), log: [right(T), right(T + HOUR, 2), wrong(T + 2 * HOUR)],
    shows: (t) => t.steps[0].after.state === State.Review },
  { name: "from a stored relearning card on a fractional step", start: stored({ state: State.Relearning, steps: 0.5, last: T - HOUR }), log: [right(T, 2), right(T + HOUR)],
    shows: (t) => t.steps.length === 2 },
  { name: "from a stored new card never reviewed", start: stored({ state: State.New, stability: 0, difficulty: 0, reps: 0, last: null }), log: [right(T + 10 * DAY)],
    shows: (t) => t.steps[0].after.state === State.Learning && t.card.elapsed === 0 },
  { name: "from a stored card reviewed on a fractional millisecond", start: stored({ last: T - 3 * DAY + 0.5 }), log: [right(T)],
    shows: (t) => t.card.elapsed === 3 },
  { name: "from a stored card reviewed just before 1970", start: stored({ last: -0.5 }), log: [right(10 * HOUR)],
    shows: (t) => t.card.elapsed === 0 },
  { name: "from a stored card reviewed in the first century", start: stored({ last: new Date(T).setUTCFullYear(50) }), log: [right(T)],
    shows: (t) => t.card.elapsed !== Math.floor(T / DAY) - Math.floor(new Date(T).setUTCFullYear(50) / DAY) },
  { name: "the last days a date holds", log: [right(8.64e15 - 3 * DAY - 1, 4), right(8.64e15 - 1)],
    shows: (t) => t.card.elapsed === 3 && Number.isNaN(t.card.due) },
  { name: "from a stored new card that has a review time", start: stored({ state: State.New, stability: 0, difficulty: 0, last: T - 9 * DAY }), log: [right(T)],
    shows: (t) => t.card.elapsed === 0 && t.card.state === State.Learning },
];

describe("replay gives the card that reviewing its answers one by one gives", () => {
  for (const c of CASES) {
    test(c.name, () => {
      const answer = c.answer ?? 0, since = c.since ?? 0, start = c.start ?? null;
      const want = trail(c.log, answer, since, start);
      assert.ok(c.shows(want), "the case goes the way its name says");
      const got = start ? replay_from(start, c.log, answer, since) : replay(c.log, answer, since);
      assert.deepEqual(got, want.card);
      for (const s of want.steps) assert.deepEqual(replay_from(s.before, [s.entry], answer), s.after, JSON.stringify(s.entry));
    });
  }
});

function rng(seed) {
  return () => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 4294967296);
}

// Gaps between answers as a learner makes them: seconds in one sitting,
// minutes in a session, the next days, weeks and years, and now and then a
// clock set back.
const GAPS = [20000, 2 * MIN, 10 * MIN, 3 * HOUR, DAY, 4 * DAY, 30 * DAY, 400 * DAY];
function random_log(random) {
  const log = [];
  let at = T + Math.floor(random() * 400 * DAY);
  const n = 1 + Math.floor(random() * 40);
  for (let k = 0; k < n; k++) {
    const gap = Math.floor(random() * GAPS[Math.floor(random() * GAPS.length)]);
    at = Math.max(0, random() < 0.05 ? at - gap : at + gap);
    const x = random();
    const entry = { at, choice: random() < 0.7 ? 0 : 1 + Math.floor(random() * 3) };
    if (x < 0.1) entry.grade = 2; else if (x < 0.2) entry.grade = 4;
    if (random() < 0.1) entry.retry = true;
    log.push(entry);
  }
  return log;
}

describe("replay against the answer-by-answer chain on random logs", () => {
  test("every field of every card, after every answer, from thousands of seeded logs", () => {
    const random = rng(2026);
    const seen = new Set();
    let pushed_past_hard = 0;
    for (let i = 0; i < 4000; i++) {
      const log = random_log(random);
      const since = random() < 0.2 ? log[Math.floor(random() * log.length)].at : 0;
      const answer = random() < 0.9 ? 0 : 2;
      const want = trail(log, answer, since);
      assert.deepEqual(replay(log, answer, since), want.card, "log " + i);
      for (const s of want.steps) {
        assert.deepEqual(replay_from(s.before, [s.entry], answer), s.after, "log " + i + " at " + s.entry.at);
        seen.add((s.before ? s.before.state : "new") + ">" + s.grade + ">" + s.after.state);
        if (s.before && s.before.state === State.Review && s.grade === GRADE.good && s.after.scheduled > 1) {
          const p = preview(s.before, s.entry.at);
          if (p[GRADE.good] - p[GRADE.hard] === DAY) pushed_past_hard++;
        }
      }
      // A card made from the log's first answers goes on through the rest to the same card.
      const k = Math.floor(random() * (log.length + 1));
      const part = trail(log.slice(0, k), answer, since).card;
      assert.deepEqual(replay_from(part, log.slice(k), answer, since), want.card, "log " + i + " split at " + k);
    }
    // The logs pass every way a card moves: from each state, by each grade.
    const ways = ["new>1>1", "new>2>1", "new>3>1", "new>4>2", "1>1>1", "1>2>1", "1>3>1", "1>3>2", "1>4>2",
      "2>1>3", "2>2>2", "2>3>2", "2>4>2", "3>1>3", "3>2>3", "3>3>2", "3>4>2"];
    assert.deepEqual(ways.filter((w) => !seen.has(w)), []);
    assert.ok(pushed_past_hard > 20, "Good pushed a day past Hard: " + pushed_past_hard);
  });
});
