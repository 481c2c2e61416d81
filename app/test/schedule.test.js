import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { with_log } from "../src/records.js";
import { daily_queue, day_of, day_span, GRADE, is_due, preview, replay, review, DEFAULT_NEW_PER_DAY } from "../src/schedule.js";
import { forget_zone } from "../src/clock.js";

const HOUR = 3600000, DAY = 24 * HOUR;
const START = new Date(2026, 2, 2, 9).getTime();

function rng(seed) {
  return () => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 4294967296);
}

// A learner who knows each question with a chance that grows with the
// answers right so far, works through the daily queue every day for 60 days
// and meets again, within the session, each question answered wrong.
function simulate(days, bank_size) {
  const random = rng(7);
  const questions = Array.from({ length: bank_size }, (_, i) => ({ id: "q" + i, answer: i % 4 }));
  const records = {};
  const per_day = [];
  for (let d = 0; d < days; d++) {
    let now = START + d * DAY;
    const queue = daily_queue(questions, records, now, DEFAULT_NEW_PER_DAY);
    const seen_today = { fresh: queue.filter((q) => !records[q.id]).length, shown: 0, again_back: 0, again: 0 };
    const again = new Set();
    for (let i = 0; i < queue.length && i < 2000; i++) {
      const q = queue[i];
      now += 20000;
      const r = records[q.id];
      const rights = r ? r.log.filter((e) => e.choice === q.answer).length : 0;
      const right = random() < Math.min(0.95, 0.5 + 0.1 * rights);
      const entry = { at: now, choice: right ? q.answer : (q.answer + 1) % 4 };
      const card = review(r && r.card, now, right ? GRADE.good : GRADE.again);
      records[q.id] = with_log(q.id, (r ? r.log : []).concat([entry]), 0, card, q.answer);
      seen_today.shown++;
      if (again.has(q.id)) seen_today.again_back++;
      if (!right) {
        seen_today.again++;
        again.add(q.id);
        // The page puts it back a few questions on; it must then be due.
        assert.ok(card.due - now <= 15 * 60000, "Again comes back within minutes");
        queue.splice(Math.min(queue.length, i + 4), 0, q);
      }
    }
    // Whatever stays due at the end of the session is what Again left in learning.
    per_day.push(seen_today);
  }
  return { questions, records, per_day };
}

describe("a simulated learner's 60 days", () => {
  const { questions, records, per_day } = simulate(60, 1500);

  test("new questions enter the queue up to the daily number", () => {
    assert.equal(per_day[0].fresh, DEFAULT_NEW_PER_DAY, "a new learner's queue is not empty");
    assert.ok(per_day.every((d) => d.fresh === DEFAULT_NEW_PER_DAY), "20 new a day while the bank has them");
    assert.equal(Object.keys(records).length, 60 * DEFAULT_NEW_PER_DAY);
  });
  test("every wrong answer comes back within the session", () => {
    for (const d of per_day) assert.ok(d.again_back >= d.again - 2 && (d.again === 0 || d.again_back > 0), JSON.stringify(d));
    assert.ok(per_day.reduce((s, d) => s + d.again, 0) > 50, "the learner did make mistakes");
  });
  test("intervals grow for what is known and reviews stay a day's work", () => {
    const known = Object.values(records).filter((r) => r.log.length >= 3 && r.log.every((e) => e.choice === questions[+r.id.slice(1)].answer));
    assert.ok(known.length > 10);
    const end = START + 60 * DAY;
    for (const r of known) assert.ok(r.card.due - r.log[r.log.length - 1].at > 7 * DAY, "a question answered right three times waits over a week");
    // Were cards kept in learning or intervals not growing, nearly every begun question would be due each day.
    const reviews = per_day.slice(30).map((d, i) => (d.shown - d.fresh) / ((31 + i) * DEFAULT_NEW_PER_DAY));
    assert.ok(Math.max(...reviews) < 0.4, "reviews a day per question begun: " + reviews.map((x) => x.toFixed(2)).join(","));
    const due_at_end = Object.values(records).filter((r) => is_due(r.card, end)).length;
    assert.ok(due_at_end < Object.keys(records).length / 2);
  });
  test("the kept card is the one its log gives", () => {
    for (const r of Object.values(records).slice(0, 200)) assert.deepEqual(replay(r.log, questions[+r.id.slice(1)].answer), r.card);
  });
});

describe("grades and the queue", () => {
  test("Easy waits longer than Good, and Good longer than Hard", () => {
    let card = review(null, START, GRADE.good);
    card = review(card, card.due, GRADE.good);
    card = review(card, card.due, GRADE.good);
    const p = preview(card, card.due);
    assert.ok(p[GRADE.hard] < p[GRADE.good] && p[GRADE.good] < p[GRADE.easy], JSON.stringify(p));
  });
  test("a day's span holds exactly the times of its day, in time zones with summer time too", () => {
    const saved = process.env.TZ;
    try {
      for (const zone of ["UTC", "Asia/Jerusalem", "America/New_York", "Australia/Lord_Howe"]) {
        process.env.TZ = zone;
        forget_zone();
        // The weeks around both changes of the clock in either hemisphere.
        for (const [y, m] of [[2026, 2], [2026, 3], [2026, 9], [2026, 10]]) {
          for (let t = new Date(y, m, 1).getTime(); t < new Date(y, m + 1, 1).getTime(); t += 5 * HOUR + 17 * 60000) {
            const span = day_span(t);
            assert.equal(day_of(span.start), day_of(t), zone + " " + new Date(t).toISOString());
            assert.equal(day_of(span.start - 1), day_of(t) - 1, zone + " " + new Date(t).toISOString());
            assert.equal(day_of(span.end), day_of(t) + 1, zone + " " + new Date(t).toISOString());
            assert.equal(day_of(span.end - 1), day_of(t), zone + " " + new Date(t).toISOString());
            assert.ok(span.start <= t && t < span.end);
          }
        }
      }
    } finally {
      if (saved === undefined) delete process.env.TZ; else process.env.TZ = saved;
      forget_zone();
    }
  });
  test("forgetting the zone tells whether the computer's zone has changed since", () => {
    const saved = process.env.TZ;
    try {
      process.env.TZ = "UTC";
      forget_zone(START);
      assert.equal(forget_zone(START), false, "the same zone");
      process.env.TZ = "Asia/Jerusalem";
      assert.equal(forget_zone(START), true, "another zone");
      assert.equal(forget_zone(START), false, "and then the same again");
    } finally {
      if (saved === undefined) delete process.env.TZ; else process.env.TZ = saved;
      forget_zone();
    }
  });
  test("the day of a time is its local calendar day, through every change of the clock", () => {
    const saved = process.env.TZ;
    try {
      // Zones whose changes fall on the half hour (St John's) or move the clock by half an hour (Lord Howe).
      for (const zone of ["America/St_Johns", "Australia/Lord_Howe", "Asia/Jerusalem", "Asia/Kathmandu"]) {
        process.env.TZ = zone;
        forget_zone();
        for (let t = Date.UTC(2026, 0, 1); t < Date.UTC(2027, 0, 1); t += 7 * 60000) {
          const local = new Date(t);
          const want = Math.floor(Date.UTC(local.getFullYear(), local.getMonth(), local.getDate()) / DAY);
          if (day_of(t) !== want) assert.fail(zone + " " + local.toISOString() + ": " + day_of(t) + " is not " + want);
        }
      }
    } finally {
      if (saved === undefined) delete process.env.TZ; else process.env.TZ = saved;
      forget_zone();
    }
  });
  test("retries leave the card alone; a corrected answer key changes it", () => {
    const log = [{ at: START, choice: 1 }, { at: START + 5000, choice: 2, retry: true }, { at: START + DAY, choice: 2 }];
    assert.deepEqual(replay(log, 2), replay([log[0], log[2]], 2));
    assert.notDeepEqual(replay(log, 2), replay(log, 1));
  });
  test("due first by how long overdue, then new ones in the bank's order, fewer when some were begun today", () => {
    const qs = ["a", "b", "c", "d", "e", "f"].map((id) => ({ id, answer: 0 }));
    const now = START + 10 * DAY;
    const card = (due) => ({ ...review(null, START, GRADE.good), due, state: 2 });
    const records = {
      a: with_log("a", [{ at: START, choice: 0 }], 1, card(now - DAY), 0),
      b: with_log("b", [{ at: START, choice: 0 }], 1, card(now - 3 * DAY), 0),
      c: with_log("c", [{ at: START, choice: 0 }], 1, card(now + 3 * DAY), 0),
      d: with_log("d", [{ at: now - HOUR, choice: 0 }], 1, card(now + 3 * DAY), 0),
    };
    assert.deepEqual(daily_queue(qs, records, now, 2).map((q) => q.id), ["b", "a", "e"]);
    assert.deepEqual(daily_queue(qs, records, now, 0).map((q) => q.id), ["b", "a"]);
    assert.equal(day_of(now), day_of(now - HOUR));
  });
});
