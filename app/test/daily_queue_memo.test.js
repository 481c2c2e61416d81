// The daily queue the views share (views/queue.js) and the cards' retention
// kept between weak-spot rankings: each must give what working it out afresh
// gives, however the records and the clock moved in between.
import assert from "node:assert/strict";
import { test } from "node:test";
import { with_log } from "../src/records.js";
import { review, daily_queue, GRADE, LEARN_AHEAD_MS } from "../src/schedule.js";
import { new_totals, set_record } from "../src/stats.js";
import { queue_of, queue_length } from "../src/views/queue.js";
import { weak_spots, new_retention_memo } from "../src/weak_spots.js";

const MIN = 60000, HOUR = 60 * MIN, DAY = 24 * HOUR;
const START = new Date(2026, 5, 10, 9).getTime();

const bank = { subjects: [{ id: "a", name: "א" }, { id: "b", name: "ב" }], questions: [] };
for (let i = 0; i < 12; i++) bank.questions.push({ id: "q" + i, subject: i % 2 ? "b" : "a", answer: 0 });

// A record of answers at the given times, right when choice 0.
function record(id, answers) {
  let card = null;
  const log = answers.map(([at, choice]) => ({ at, choice }));
  for (const e of log) card = review(card, e.at, e.choice === 0 ? GRADE.good : GRADE.again);
  return with_log(id, log, log.length, card, 0);
}

test("the shared queue and the kept retention agree with a fresh working out at every step", () => {
  const records = {
    q0: record("q0", [[START - 30 * DAY, 0], [START - 20 * DAY, 0]]),
    q1: record("q1", [[START - 3 * DAY, 1]]),
    q2: record("q2", [[START - 40 * MIN, 1]]),
    q3: record("q3", [[START - 2 * DAY, 0], [START - DAY, 0]]),
  };
  const totals = new_totals(bank);
  for (const r of Object.values(records)) set_record(totals, r);
  const memo = new_retention_memo();
  let t = START, per_day = 3;
  const steps = [
    ["as it starts", () => {}],
    ["a second later", () => { t += 1000; }],
    ["a card in learning due in two hours", () => {
      records.q4 = record("q4", [[t, 1]]);
      records.q4.card = Object.assign({}, records.q4.card, { due: t + 2 * HOUR });
      set_record(totals, records.q4);
    }],
    ["past that card's due less the time taken early", () => { t = records.q4.card.due - LEARN_AHEAD_MS + 1; }],
    ["a card replaced in its record", () => { records.q1.card = review(records.q1.card, t, GRADE.easy); }],
    ["fewer new questions a day", () => { per_day = 1; }],
    ["a record taken away", () => { delete records.q1; }],
    ["the next day", () => { t += DAY; }],
    ["a day and a half on, across whole days since the reviews", () => { t += 1.5 * DAY; }],
    ["a month on", () => { t += 30 * DAY; }],
  ];
  const queues = [];
  for (const [name, change] of steps) {
    change();
    const want = daily_queue(bank.questions, records, t, per_day).map((q) => q.id);
    assert.deepEqual(queue_of(bank.questions, records, t, per_day).map((q) => q.id), want, name);
    assert.equal(queue_length(bank.questions, records, t, per_day), want.length, name);
    assert.deepEqual(weak_spots(bank, totals, records, t, memo), weak_spots(bank, totals, records, t), name);
    queues.push(want.join());
  }
  assert.ok(new Set(queues).size >= 4, "the steps changed the queue: " + queues.join(" | "));
});

test("a list taken from the shared queue may be changed without changing the queue", () => {
  const records = { q0: record("q0", [[START - 5 * DAY, 1]]) };
  const first = queue_of(bank.questions, records, START, 20);
  first.splice(0, first.length);
  assert.deepEqual(queue_of(bank.questions, records, START, 20).map((q) => q.id),
                   daily_queue(bank.questions, records, START, 20).map((q) => q.id));
});
