import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { summary, with_log } from "../src/records.js";
import { day_of } from "../src/schedule.js";
import { forget_zone } from "../src/clock.js";
import { accuracy, clear_record, kept_figures, is_mistake, mistakes, new_totals, restore_figures, set_errata, set_record }
  from "../src/stats.js";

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

describe("the figures kept from one start to the next", () => {
  // Two subjects' records over days, with retries, a mistake left and one
  // taken back, and a question corrected midway (its earlier answers count nowhere).
  const kept_bank = {
    subjects: [{ id: "eth" }, { id: "civ" }],
    questions: [{ id: "e1", subject: "eth", answer: 1 }, { id: "e2", subject: "eth", answer: 0 },
                { id: "c1", subject: "civ", answer: 2 }, { id: "c2", subject: "civ", answer: 3 }],
  };
  const corrected = { c2: { from: T + 2 * DAY } };
  const history = () => ({
    e1: rec("e1", [wrong(T), { at: T + 4000, choice: 1, retry: true }, { at: T + DAY, choice: 1 }, wrong(T + 3 * DAY)]),
    e2: rec("e2", [{ at: T + 600, choice: 0 }, { at: T + 2 * DAY + 5, choice: 0 }]),
    c1: rec("c1", [wrong(T + DAY), { at: T + DAY + 9000, choice: 2, retry: true }]),
    c2: rec("c2", [wrong(T), { at: T + 3 * DAY, choice: 3 }]),
    gone: rec("gone", [wrong(T)]),
  });
  const counted = (records, errata = corrected, b = kept_bank) => {
    const t = new_totals(b);
    set_errata(t, errata);
    for (const id of Object.keys(records)) set_record(t, records[id]);
    return t;
  };
  const restored = (text, records, errata = corrected, b = kept_bank) => {
    const t = new_totals(b);
    set_errata(t, errata);
    return { ok: restore_figures(t, text, records, summary), t };
  };
  // What the views read of the totals; t.days without the days that count nothing.
  const seen = (t) => ({
    all: t.all, subject: t.subject,
    of: Object.fromEntries(Object.entries(t.of).map(([id, f]) => [id, [f.first, f.right, f.mistake]])),
    days: [...t.days].flatMap(([d, slot]) => Object.entries(slot).filter(([, c]) => c.first).map(([s, c]) => [d, s, c.first, c.right]))
      .sort((x, y) => x[0] - y[0] || (x[1] < y[1] ? -1 : 1)),
  });

  test("restored, they are the figures counted, and go on changing as counted ones do", () => {
    const records = history();
    const first = counted(records);
    const { ok, t } = restored(kept_figures(first, summary), records);
    assert.ok(ok);
    assert.deepEqual(seen(t), seen(first));
    assert.ok(t.all.mistakes > 0 && t.days.size > 1, "the fixture counts mistakes over several days");
    // An answer, an answer taken back and a question corrected afterwards, on the restored
    // totals: they take out what the restored figures held, as they would take out counted ones.
    const now_records = { ...records, e1: rec("e1", records.e1.log.concat([{ at: T + 4 * DAY, choice: 1 }])) };
    delete now_records.e2;
    const now_errata = { ...corrected, e1: { from: T + DAY } };
    set_record(t, now_records.e1);
    clear_record(t, "e2");
    set_errata(t, now_errata);
    set_record(t, now_records.e1);
    assert.deepEqual(seen(t), seen(counted(now_records, now_errata)));
  });

  test("they are refused, and the records counted, when anything they were counted from differs", () => {
    const records = history();
    const text = kept_figures(counted(records), summary);
    const edited = (change) => { const k = structuredClone(text); change(k); return k; };
    const other_bank = (change) => { const b = structuredClone(kept_bank); change(b.questions); return b; };
    const cases = [
      ["an answer more in one log", text, { ...records, c1: rec("c1", records.c1.log.concat([wrong(T + 5 * DAY)])) }],
      ["a record more", text, { ...records, c2: records.c2, e9: rec("e9", [wrong(T)]) }, corrected,
       other_bank((qs) => qs.push({ id: "e9", subject: "eth", answer: 0 }))],
      ["a record fewer", text, Object.fromEntries(Object.entries(records).filter(([id]) => id !== "e2"))],
      ["another right answer", text, records, corrected, other_bank((qs) => { qs[0].answer = 3; })],
      ["another correction", text, records, { c2: { from: T + DAY } }],
      ["a question moved to another subject", text, records, corrected, other_bank((qs) => { qs[1].subject = "civ"; })],
      ["another version", edited((k) => { k.v = 2; }), records],
      ["a right count above its first answers", edited((k) => { k.of[2] = k.of[1] + 1; }), records],
      ["a day of a subject the bank lacks", edited((k) => { k.days[1] = "tax"; }), records],
      ["a list cut short", edited((k) => { k.of.pop(); }), records],
      ["not figures", "figures", records],
      ["nothing", undefined, records],
    ];
    for (const [what, kept, recs, errata = corrected, b = kept_bank] of cases) {
      const { ok, t } = restored(kept, recs, errata, b);
      assert.equal(ok, false, what);
      assert.deepEqual([Object.keys(t.of).length, t.all, t.days.size], [0, { seen: 0, first: 0, right: 0, mistakes: 0 }, 0], what);
    }
  });

  test("they are refused in a zone that puts the answers on other days", () => {
    const saved = process.env.TZ;
    try {
      process.env.TZ = "UTC";
      forget_zone();
      const records = { e1: rec("e1", [wrong(Date.UTC(2026, 2, 2, 22, 30)), { at: Date.UTC(2026, 2, 3, 8), choice: 1 }]) };
      const text = kept_figures(counted(records, {}), summary);
      assert.ok(restored(text, records, {}).ok, "the same zone");
      process.env.TZ = "Asia/Jerusalem";
      forget_zone();
      assert.equal(restored(text, records, {}).ok, false, "a zone two hours ahead");
    } finally {
      if (saved === undefined) delete process.env.TZ; else process.env.TZ = saved;
      forget_zone();
    }
  });
});
