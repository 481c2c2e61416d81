import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { with_log } from "../src/records.js";
import { day_of } from "../src/schedule.js";
import { accuracy, clear_record, is_mistake, mistakes, new_totals, set_record } from "../src/stats.js";

const DAY = 86400000;
const T = new Date(2026, 2, 2, 10).getTime();
const bank = {
  subjects: [{ id: "eth" }, { id: "civ" }],
  questions: [{ id: "e1", subject: "eth", answer: 1 }, { id: "e2", subject: "eth", answer: 0 },
              { id: "c1", subject: "civ", answer: 2 }],
};
const rec = (id, log) => with_log(id, log, 0, null, null);
// The first answers and the right ones of each of the last `days` days up to
// today, oldest first, as the totals keep them per day and subject.
function by_day(t, today, days, subject) {
  const out = [];
  for (let d = today - days + 1; d <= today; d++) {
    let first = 0, right = 0;
    for (const [id, s] of Object.entries(t.days.get(d) || {})) {
      if (subject && id !== subject) continue;
      first += s.first;
      right += s.right;
    }
    out.push({ day: d, first, right });
  }
  return out;
}
const wrong = (at, extra) => ({ at, choice: 3, ...extra });
const right = (id, at, extra) => ({ at, choice: bank.questions.find((q) => q.id === id).answer, ...extra });

describe("what the figures count", () => {
  test("a retry in the same showing counts neither as an answer right nor against the mistake", () => {
    const t = new_totals(bank);
    set_record(t, rec("e1", [wrong(T), right("e1", T + 5000, { retry: true })]));
    assert.deepEqual(t.all, { seen: 1, first: 1, right: 0, mistakes: 1 });
    assert.equal(accuracy(t.subject.eth), 0);
    assert.ok(is_mistake(t, "e1"));
  });
  test("a question leaves the mistakes only when answered right in a later showing or on a later day", () => {
    const cases = [
      ["retry the same day", [wrong(T), right("e1", T + 1000, { retry: true })], true],
      ["later showing the same day", [wrong(T), right("e1", T + 60000)], false],
      ["retry the next day", [wrong(T), right("e1", T + DAY, { retry: true })], false],
      ["wrong again after being right", [wrong(T), right("e1", T + DAY), wrong(T + 2 * DAY)], true],
      ["right, then a wrong retry", [right("e1", T), wrong(T + 1000, { retry: true })], true],
      ["only right", [right("e1", T)], false],
    ];
    for (const [name, log, expected] of cases) {
      const t = new_totals(bank);
      set_record(t, rec("e1", log));
      assert.equal(is_mistake(t, "e1"), expected, name);
      assert.equal(t.all.mistakes, expected ? 1 : 0, name);
    }
  });
  test("accuracy is first answers right, per subject, per day", () => {
    const t = new_totals(bank);
    set_record(t, rec("e1", [wrong(T), right("e1", T + 1, { retry: true }), right("e1", T + DAY)]));
    set_record(t, rec("e2", [right("e2", T)]));
    set_record(t, rec("c1", [wrong(T + DAY), wrong(T + DAY + 1, { retry: true })]));
    set_record(t, rec("gone", [wrong(T)])); // a question the bank no longer has counts nowhere
    assert.deepEqual(t.all, { seen: 3, first: 4, right: 2, mistakes: 1 });
    assert.equal(accuracy(t.subject.eth), 67);
    assert.equal(accuracy(t.subject.civ), 0);
    assert.equal(accuracy({ first: 0, right: 0 }), null);
    const today = day_of(T + DAY);
    assert.deepEqual(by_day(t, today, 3, null).map((d) => [d.first, d.right]), [[0, 0], [2, 1], [2, 1]]);
    assert.deepEqual(by_day(t, today, 2, "civ").map((d) => [d.first, d.right]), [[0, 0], [1, 0]]);
    assert.deepEqual(mistakes(t, bank.questions).map((q) => q.id), ["c1"]);
  });
  test("running totals equal totals made afresh after every change", () => {
    const t = new_totals(bank);
    const logs = { e1: [], e2: [], c1: [] };
    let at = T;
    for (let i = 0; i < 200; i++) {
      const id = ["e1", "e2", "c1"][(i * 7) % 3];
      at += (i % 5) * 40000 + (i % 11 === 0 ? DAY : 1);
      logs[id] = logs[id].concat([{ at, choice: (i * 3) % 4, ...(i % 4 === 1 ? { retry: true } : {}) }]);
      set_record(t, rec(id, logs[id]));
      if (i === 100) { clear_record(t, "e2"); logs.e2 = []; }
    }
    const fresh = new_totals(bank);
    for (const id of Object.keys(logs)) if (logs[id].length) set_record(fresh, rec(id, logs[id]));
    assert.deepEqual(t.all, fresh.all);
    assert.deepEqual(t.subject, fresh.subject);
    assert.deepEqual(by_day(t, day_of(at), 30, null), by_day(fresh, day_of(at), 30, null));
  });
});
