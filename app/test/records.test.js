import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { decode_log, encode_log, from_earlier, merge, merge_logs, same_summary, summary, add_to_summary, valid_record,
         empty_whole, same_whole, whole_of, whole_with,
         with_log, RETRY_WINDOW_MS } from "../src/records.js";

const T = Date.UTC(2026, 2, 2, 8);

describe("compact log text", () => {
  test("keeps every answer, retry and grade", () => {
    const log = [{ at: 0, choice: 0 }, { at: T, choice: 3, retry: true }, { at: T + 1, choice: 2, grade: 2 },
                 { at: T + 86400000, choice: 1, grade: 4, retry: true }, { at: T + 86400000 * 400, choice: 3 }];
    assert.deepEqual(decode_log(encode_log(log)), log);
    assert.deepEqual(decode_log(""), []);
    // Every choice with every grade, with and without retry: each of the 24 letters.
    const every = [];
    for (let choice = 0; choice < 4; choice++) {
      for (const grade of [undefined, 2, 4]) {
        for (const retry of [false, true]) {
          const e = { at: T + every.length * 997, choice };
          if (retry) e.retry = true;
          if (grade) e.grade = grade;
          every.push(e);
        }
      }
    }
    assert.deepEqual(decode_log(encode_log(every)), every);
    assert.equal(new Set([...encode_log(every)].filter((c) => c >= "\u00c0")).size, 24);
  });
  test("refuses what it did not write", () => {
    for (const bad of ["12", "À", "-5À", "1.5À", "zz" + String.fromCharCode(0xc0 + 24), "1 À", 7, "AÀ", "1À2",
                       "zzzzzzzzzzzzÀ", "1ÀÀ"]) {
      assert.throws(() => decode_log(bad), /log text/, JSON.stringify(bad));
    }
  });
  test("300,000 answers over a year fit well within the engine's 5 MiB local storage", () => {
    // 3,000 questions, 100 answers each, about 200 answers a day: the real spacing between one question's answers.
    let chars = 0;
    for (let q = 0; q < 3000; q++) {
      const log = [];
      let at = T - 365 * 86400000 + q * 9973;
      for (let i = 0; i < 100; i++) {
        at += 1 + ((q * 7919 + i * 104729) % (7 * 86400000));
        log.push({ at, choice: (q + i) % 4, ...(i % 9 === 0 ? { retry: true } : {}) });
      }
      chars += encode_log(log).length + 60; // the key and the record's other fields
    }
    assert.ok(chars < 3.5 * 1024 * 1024, chars + " characters");
  });
});

describe("merging", () => {
  test("is the union of both logs, each answer once, with what either knew of it", () => {
    const a = [{ at: 1, choice: 0 }, { at: 5, choice: 2 }];
    const b = [{ at: 5, choice: 2, retry: true }, { at: 3, choice: 1, grade: 4 }, { at: 5, choice: 3 }];
    assert.deepEqual(merge_logs(a, b), [{ at: 1, choice: 0 }, { at: 3, choice: 1, grade: 4 },
                                        { at: 5, choice: 2, retry: true }, { at: 5, choice: 3 }]);
  });
  test("a log whose first answers are the other's gives the union as merging any two does", () => {
    const log = [{ at: 1, choice: 0 }, { at: 2, choice: 1, retry: true }, { at: 4, choice: 2, grade: 4 }, { at: 4, choice: 3 }];
    const cases = [
      ["the first two", log.slice(0, 2)],
      ["all", log],
      ["none", []],
      ["the first two, a retry not known", [log[0], { at: 2, choice: 1 }]],
      ["the first two, a grade more", [log[0], { at: 2, choice: 1, retry: true, grade: 2 }]],
      ["one between", [log[0], { at: 3, choice: 0 }]],
      ["one later", [...log, { at: 9, choice: 1 }]],
      ["the first, with a field no log keeps", [{ at: 1, choice: 0, retry: false }]],
    ];
    const record = (l) => with_log("q", l.map((e) => ({ ...e })), Math.max(1, l.length), null, null);
    for (const [what, part] of cases) {
      const want = merge_logs(log, part);
      if (part.length) assert.deepEqual(merge(record(part), record(log)).log, want, what);
      if (part.length) assert.deepEqual(merge(record(log), record(part)).log, want, what + ", the other way");
    }
    // Out of order or twice in the longer log: sorted and kept once, as merge_logs does.
    const messy = [{ at: 5, choice: 1 }, { at: 2, choice: 0 }, { at: 5, choice: 1 }];
    assert.deepEqual(merge(record([{ at: 5, choice: 1 }]), record(messy)).log, merge_logs(messy, []));
  });
  test("keeps the card only when one side holds every answer", () => {
    const card = { due: 9 };
    const full = with_log("q", [{ at: 1, choice: 0 }, { at: 2, choice: 1 }], 2, card, 1);
    const part = with_log("q", [{ at: 1, choice: 0 }], 1, { due: 1 }, 1);
    const m = merge(part, full);
    assert.equal(m.card, card);
    assert.deepEqual([m.choice, m.at, m.attempts], [1, 2, 2]);
    const other = with_log("q", [{ at: 3, choice: 2 }], 5, { due: 2 }, 1);
    const both = merge(full, other);
    assert.equal(both.card, null);
    assert.deepEqual([both.choice, both.at, both.attempts, both.log.length], [2, 3, 5, 3]);
  });
  test("summaries tell copies apart in any order and follow each answer", () => {
    const log = [{ at: 1, choice: 0 }, { at: 2, choice: 1, retry: true }];
    assert.ok(same_summary(summary(log), summary([log[1], log[0]])));
    assert.ok(!same_summary(summary(log), summary([{ at: 1, choice: 0 }, { at: 2, choice: 1 }])));
    assert.ok(same_summary(add_to_summary(summary(log.slice(0, 1)), log[1]), summary(log)));
  });
  test("the whole summary is order-free, follows each record in and out, and tells which record holds what", () => {
    const logs = { a: [{ at: 1, choice: 0 }, { at: 2, choice: 1 }], b: [{ at: 3, choice: 2 }], c: [{ at: 4, choice: 1 }] };
    const pairs = Object.keys(logs).map((id) => [id, summary(logs[id])]);
    const whole = whole_of(pairs);
    assert.deepEqual([whole.records, whole.answers], [3, 4]);
    assert.ok(same_whole(whole, whole_of([...pairs].reverse())));
    // Put in one by one from nothing, and one record taken out and put in again as it changed.
    const built = pairs.reduce((w, [id, s]) => whole_with(w, id, s), empty_whole());
    assert.ok(same_whole(built, whole));
    const b2 = summary([...logs.b, { at: 5, choice: 0 }]);
    assert.ok(same_whole(whole_with(whole_with(whole, "b", summary(logs.b), -1), "b", b2),
                         whole_of([pairs[0], ["b", b2], pairs[2]])));
    assert.ok(same_whole(whole_with(whole, "c", summary(logs.c), -1), whole_of(pairs.slice(0, 2))));
    // The same answers under other ids, or the two one-answer records' answers swapped, differ.
    const differ = {
      "an id renamed": [pairs[0], pairs[1], ["d", pairs[2][1]]],
      "answers swapped between records": [pairs[0], ["b", summary(logs.c)], ["c", summary(logs.b)]],
      "one answer fewer": [pairs[0], pairs[1]],
      "one answer more": [pairs[0], ["b", b2], pairs[2]],
    };
    for (const [what, list] of Object.entries(differ)) assert.ok(!same_whole(whole, whole_of(list)), what);
    assert.ok(!same_whole(whole, null) && !same_whole(undefined, whole));
  });
});

describe("records of the earlier page", () => {
  test("are checked as that page checked them", () => {
    assert.ok(valid_record({ id: "a", choice: 1, attempts: 3, at: 5 }));
    assert.ok(valid_record({ id: "a", choice: 1, attempts: 1, at: 5, log: [{ at: 5, choice: 1 }] }));
    for (const bad of [null, { id: "", choice: 1, attempts: 1, at: 1 }, { id: "a", choice: 4, attempts: 1, at: 1 },
                       { id: "a", choice: 1, attempts: 0, at: 1 }, { id: "a", choice: 1, attempts: 1, at: -1 },
                       { id: "a", choice: 1, attempts: 1, at: 1, log: [{ at: 1, choice: 9 }] },
                       { id: "a", choice: 1, attempts: 1, at: 1, log: [{ at: 1, choice: 1, grade: 3 }] }]) {
      assert.ok(!valid_record(bad), JSON.stringify(bad));
    }
  });
  test("keep every answer and count; an answer soon after a wrong one was a retry", () => {
    const answer = 2;
    const r = from_earlier({ id: "q", choice: 2, attempts: 6, at: T + 10 * 86400000, log: [
      { at: T + 10 * 86400000, choice: 2 }, { at: T, choice: 0 }, { at: T + 30000, choice: 2 },
      { at: T + 30000 + RETRY_WINDOW_MS + 1, choice: 2 }, { at: T + 30000, choice: 2 }] }, answer);
    assert.deepEqual(r.log, [{ at: T, choice: 0 }, { at: T + 30000, choice: 2, retry: true },
                             { at: T + 30000 + RETRY_WINDOW_MS + 1, choice: 2 }, { at: T + 10 * 86400000, choice: 2 }]);
    assert.deepEqual([r.attempts, r.choice, r.at, r.card], [6, 2, T + 10 * 86400000, null]);
    const bare = from_earlier({ id: "q", choice: 1, attempts: 4, at: T }, answer);
    assert.deepEqual(bare.log, [{ at: T, choice: 1 }]);
    assert.equal(bare.attempts, 4);
  });
});

// The summaries the database holds were made by hashing each answer's text;
// the page now hashes the numbers, and must get the same figures.
test("an answer's hash is that of its text, whatever its time, choice, retry and grade", () => {
  const text_hash = (e) => {
    const text = e.at + ":" + e.choice + ":" + (e.retry ? 1 : 0) + ":" + (e.grade || 0);
    let h = 0x811c9dc5;
    for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193);
    return h >>> 0;
  };
  const entries = [{ at: 0, choice: 0 }, { at: 9, choice: 3, retry: true }, { at: 10, choice: 1, grade: 2 },
                   { at: T, choice: 2, grade: 4, retry: true }, { at: Number.MAX_SAFE_INTEGER, choice: 1 },
                   { at: 1772438400000.5, choice: 2 }, { at: 1e21, choice: 0 }];
  for (const e of entries) assert.deepEqual(summary([e]), { n: 1, h: text_hash(e) }, JSON.stringify(e));
  assert.deepEqual(summary(entries), { n: entries.length, h: entries.reduce((h, e) => (h + text_hash(e)) >>> 0, 0) });
});
