// The exam: drawn evenly from the subjects, its clock run from the page's
// clock, resumed from what was stored, and scored per subject.
import { test } from "node:test";
import assert from "node:assert/strict";

import { draw_exam, new_exam, run_clock, read_exam, exam_results, exam_answers, answered_count, exam_running }
  from "../src/exam.js";

const subjects = [{ id: "a" }, { id: "b" }, { id: "c" }];
const questions = [];
for (const [s, n] of [["a", 5], ["b", 2], ["c", 5]]) {
  for (let i = 0; i < n; i++) questions.push({ id: s + "-" + i, subject: s, answer: i % 4 });
}
const by_id = Object.fromEntries(questions.map((q) => [q.id, q]));
const bank = { subjects, questions, exam: { questions: 8, minutes: 10 } };

// A fixed sequence in place of Math.random, so that a draw repeats.
function seeded(seed) {
  let x = seed;
  return () => { x = (x * 1103515245 + 12345) % 2147483648; return x / 2147483648; };
}

test("the draw takes subjects in turn, so each is as even as the bank allows", () => {
  for (let seed = 1; seed < 20; seed++) {
    const ids = draw_exam(subjects, questions, 8, seeded(seed));
    assert.equal(new Set(ids).size, 8);
    const per = { a: 0, b: 0, c: 0 };
    ids.forEach((id) => per[by_id[id].subject]++);
    // b has only two; the other six split evenly between a and c.
    assert.deepEqual(per, { a: 3, b: 2, c: 3 }, "seed " + seed);
  }
  assert.equal(draw_exam(subjects, questions, 50, seeded(3)).length, questions.length);
});

test("time runs from the page's clock and never backwards", () => {
  const exam = new_exam(bank, 1000, seeded(1));
  assert.equal(exam.left_ms, 10 * 60000);
  assert.ok(exam_running(exam));
  let last = run_clock(exam, 1000, 61000);
  assert.equal(exam.left_ms, 9 * 60000);
  last = run_clock(exam, last, 30000);  // the clock went back: nothing is taken
  assert.equal(exam.left_ms, 9 * 60000);
  assert.equal(last, 30000);
  run_clock(exam, last, 30000 + 60 * 60000);
  assert.equal(exam.left_ms, 0);
});

test("a stored exam resumes with the time that was left, without what the bank lost", () => {
  const stored = { ids: ["a-0", "gone-1", "b-1", "c-2"], choices: { "a-0": 1, "b-1": 7, "gone-1": 0, "c-2": 3 },
                   index: 2, left_ms: 123456, minutes: 10, started_at: 5, finished_at: null };
  const exam = read_exam(JSON.parse(JSON.stringify(stored)), by_id, 30);
  assert.deepEqual(exam, { ids: ["a-0", "b-1", "c-2"], choices: { "a-0": 1, "c-2": 3 }, index: 2, left_ms: 123456,
                           minutes: 10, started_at: 5, finished_at: null });
  assert.equal(answered_count(exam), 2);
  const cases = [
    [null, null], ["text", null], [{ ids: "a-0" }, null], [Object.assign({}, stored, { ids: ["gone"] }), null],
    [Object.assign({}, stored, { left_ms: -1 }), null], [Object.assign({}, stored, { started_at: "now" }), null],
  ];
  for (const [raw, want] of cases) assert.equal(read_exam(raw, by_id, 30), want, JSON.stringify(raw));
  const odd = read_exam(Object.assign({}, stored, { index: 9, minutes: "x", finished_at: "soon" }), by_id, 30);
  assert.deepEqual([odd.index, odd.minutes, odd.finished_at], [0, 30, null]);
});

test("results count an unanswered question as wrong, per subject", () => {
  const exam = { ids: ["a-0", "a-1", "b-1", "c-2"], choices: { "a-0": 0, "a-1": 0, "c-2": 2 }, index: 0,
                 left_ms: 0, minutes: 10, started_at: 0, finished_at: 9 };
  const r = exam_results(exam, by_id, subjects);
  assert.equal(r.right, 2);
  assert.equal(r.total, 4);
  assert.deepEqual(r.per, { a: { right: 1, total: 2 }, b: { right: 0, total: 1 }, c: { right: 1, total: 1 } });
  assert.deepEqual(r.wrong.map((w) => [w.q.id, w.choice]), [["a-1", 0], ["b-1", -1]]);
  assert.deepEqual(exam_answers(exam), [{ id: "a-0", choice: 0 }, { id: "a-1", choice: 0 }, { id: "c-2", choice: 2 }]);
  assert.equal(exam_running(exam), false);
});
