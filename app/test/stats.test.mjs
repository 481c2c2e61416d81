// Progress figures and the daily history, over records made with the page's own functions.
import { test } from "node:test";
import assert from "node:assert/strict";

import { tally, percent, history } from "../src/stats.js";
import { with_answer, merge_stores } from "../src/records.js";
import { day_of } from "../src/clock.js";

const DAY = 86400000;
const t0 = new Date(2026, 2, 2, 10, 0, 0).getTime();
const subjects = [{ id: "a" }, { id: "b" }];
const questions = [{ id: "a-1", subject: "a", answer: 1 }, { id: "a-2", subject: "a", answer: 0 }, { id: "b-1", subject: "b", answer: 2 }];
const by_id = Object.fromEntries(questions.map((q) => [q.id, q]));

function answers() {
  let a1 = with_answer(undefined, "a-1", 0, t0 - 20 * DAY);  // outside the chart
  a1 = with_answer(a1, "a-1", 1, t0 - DAY);
  a1 = with_answer(a1, "a-1", 1, t0);
  return { "a-1": a1, "b-1": with_answer(undefined, "b-1", 0, t0), "gone-1": with_answer(undefined, "gone-1", 0, t0) };
}

test("totals count the latest answer of each question the bank has", () => {
  assert.deepEqual(tally(questions, answers(), null), { total: 3, answered: 2, correct: 1 });
  assert.deepEqual(tally(questions, answers(), "a"), { total: 2, answered: 1, correct: 1 });
  assert.deepEqual(tally(questions, {}, "b"), { total: 1, answered: 0, correct: 0 });
  assert.deepEqual([percent(1, 3), percent(2, 3), percent(0, 0)], [33, 67, 0]);
});

test("the history counts every logged answer by day and subject, oldest day first", () => {
  const h = history(subjects, by_id, answers(), day_of(t0), 14);
  assert.equal(h.a.length, 14);
  assert.deepEqual(h.a[13], { ok: 1, bad: 0 });
  assert.deepEqual(h.a[12], { ok: 1, bad: 0 });
  assert.deepEqual(h.b[13], { ok: 0, bad: 1 });
  const total = (rows) => rows.reduce((n, d) => n + d.ok + d.bad, 0);
  assert.equal(total(h.a), 2);  // the answer 20 days ago is outside
  // Seen from a day later, everything moves one column towards the start.
  assert.deepEqual(history(subjects, by_id, answers(), day_of(t0) + 1, 14).a[12], { ok: 1, bad: 0 });
});

test("records: a new answer is always the latest, and merging the two stores loses nothing", () => {
  const a = with_answer(undefined, "a-1", 0, t0);
  const b = with_answer(a, "a-1", 1, t0 - 5000);  // the clock went back
  assert.equal(b.at, t0 + 1);
  assert.equal(b.choice, 1);
  assert.equal(b.attempts, 2);
  const local = { "a-1": b };
  const rows = [with_answer(undefined, "a-1", 2, t0 - DAY), with_answer(undefined, "b-1", 2, t0), { id: "bad" }];
  const m = merge_stores(local, rows);
  assert.deepEqual(m.answers["a-1"].log.map((e) => e.choice), [2, 0, 1]);
  assert.equal(m.answers["a-1"].choice, 1);
  assert.deepEqual(Object.keys(m.answers).sort(), ["a-1", "b-1"]);
  // The database lacks the merged a-1; it has b-1 as it is.
  assert.deepEqual(m.to_db.map((r) => r.id), ["a-1"]);
});
