import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { card_key } from "../src/errata.js";
import { from_earlier, merge, with_log } from "../src/records.js";
import { GRADE, review } from "../src/schedule.js";
import { from_mirror_text, in_slices, mirror_text, read_mirror, retire_earlier, settle_cards,
         write_mirror } from "../src/answer_store.js";

// The names learners' computers hold; a rename would lose their progress.
const LS_EARLIER = "quillora.progress";
const LS_RECORD = "quillora.r:";

// localStorage as the engine keeps it: a quota of 5 MiB of keys and values.
function fake_storage(quota = 5 * 1024 * 1024) {
  const map = new Map();
  const used = () => [...map].reduce((s, [k, v]) => s + k.length + v.length, 0);
  return {
    map,
    get length() { return map.size; },
    key: (i) => [...map.keys()][i] ?? null,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem(k, v) {
      const before = map.get(k);
      map.set(k, String(v));
      if (used() > quota) {
        if (before === undefined) map.delete(k); else map.set(k, before);
        throw new Error("QuotaExceededError");
      }
    },
    removeItem: (k) => map.delete(k),
  };
}
function drain(gen) { let s; do s = gen.next(); while (!s.done); return s.value; }

const T = Date.UTC(2026, 2, 2, 8);
const ANSWERS = { "eth-1": 1, "civ-2": 0 };
const answer_of = (id) => ANSWERS[id];

describe("moving today's storage", () => {
  test("the earlier map is read whole: logs, counts, records without a log and of removed questions", () => {
    const storage = fake_storage();
    storage.setItem(LS_EARLIER, JSON.stringify({
      "eth-1": { id: "eth-1", choice: 1, attempts: 3, at: T + 60000, log: [{ at: T, choice: 0 }, { at: T + 60000, choice: 1 }] },
      "civ-2": { id: "civ-2", choice: 2, attempts: 5, at: T },
      "gone": { id: "gone", choice: 3, attempts: 1, at: T, log: [{ at: T, choice: 3 }] },
      "bad": { id: "bad", choice: 7, attempts: 1, at: T },
      "wrong-key": { id: "other", choice: 1, attempts: 1, at: T },
    }));
    // A record already in the new layout is merged with its earlier copy.
    write_mirror(storage, with_log("civ-2", [{ at: T + 86400000, choice: 0, grade: 4 }], 1, null, null));
    const records = {};
    assert.equal(drain(read_mirror(storage, records, answer_of)), true);
    assert.deepEqual(Object.keys(records).sort(), ["civ-2", "eth-1", "gone"]);
    assert.deepEqual(records["eth-1"].log, [{ at: T, choice: 0 }, { at: T + 60000, choice: 1, retry: true }]);
    assert.equal(records["eth-1"].attempts, 3);
    assert.deepEqual(records["civ-2"].log, [{ at: T, choice: 2 }, { at: T + 86400000, choice: 0, grade: 4 }]);
    assert.equal(records["civ-2"].attempts, 5);
    assert.equal(records.gone.choice, 3);

    const changed = [];
    drain(settle_cards(records, answer_of, (r) => changed.push(r.id)));
    assert.deepEqual(changed.sort(), ["civ-2", "eth-1"], "a question the bank lacks keeps its record without a card");
    assert.ok(records["eth-1"].card && records["eth-1"].key === 1);

    assert.ok(drain(retire_earlier(storage, records)));
    assert.equal(storage.getItem(LS_EARLIER), null);
    const again = {};
    assert.equal(drain(read_mirror(storage, again, answer_of)), false);
    assert.deepEqual(again, records, "the new layout alone gives back every record");
  });
  test("a corrected answer key gives the card again", () => {
    const r = with_log("eth-1", [{ at: T, choice: 1 }], 1, review(null, T, GRADE.good), 1);
    const changed = [];
    drain(settle_cards({ "eth-1": r }, () => 2, (x) => changed.push(x.id)));
    assert.deepEqual(changed, ["eth-1"]);
    assert.equal(r.key, 2);
    assert.equal(r.card.lapses + r.card.reps, 1);
  });
});

// A question corrected after every answer it has: none of them counts, so
// its worked-out card is none, and its key says that it was worked out.
test("a card worked out to none is worked out once, not again at every start", () => {
  const since = T + 86400000;
  const key_of = () => card_key(1, since);
  const records = { "eth-1": with_log("eth-1", [{ at: T, choice: 0 }, { at: T + 60000, choice: 1 }], 2, null, null) };
  const changed = [];
  drain(settle_cards(records, () => 1, (r) => changed.push(r.id), key_of, () => since));
  assert.deepEqual(changed, ["eth-1"]);
  assert.equal(records["eth-1"].card, null);

  const storage = fake_storage();
  write_mirror(storage, records["eth-1"]);
  const again = {};
  drain(read_mirror(storage, again, () => 1));
  assert.deepEqual(again, records);
  drain(settle_cards(again, () => 1, (r) => changed.push("again " + r.id), key_of, () => since));
  assert.deepEqual(changed, ["eth-1"], "the next start takes it as it was stored");
  // Merged with a copy holding its first answer only, it keeps what it was worked out to.
  assert.deepEqual(merge(with_log("eth-1", [{ at: T, choice: 0 }], 1, null, null), again["eth-1"]), records["eth-1"]);

  // A key beside a card that is not one is no worked-out card: it is worked out again.
  const junk = from_mirror_text("eth-1", JSON.stringify({ a: 1, k: 1, c: { due: "soon" }, l: "1À" }));
  assert.deepEqual([junk.card, junk.key], [null, null]);
});

describe("the localStorage copy", () => {
  test("a value that is not a record is left out, the rest is read", () => {
    const good = with_log("a", [{ at: T, choice: 1 }], 1, review(null, T, GRADE.again), 2);
    assert.deepEqual(from_mirror_text("a", mirror_text(good)), good);
    for (const bad of ["", "{", "null", '{"a":0,"l":"1À"}', '{"a":1,"l":""}', '{"a":1,"l":"x"}', '{"a":1}']) {
      assert.equal(from_mirror_text("a", bad), null, bad);
    }
    const junk = from_mirror_text("a", JSON.stringify({ a: 1, k: 2, c: { due: "soon" }, l: "1À" }));
    assert.equal(junk.card, null, "a card that is not one is worked out again");
    const storage = fake_storage();
    storage.setItem(LS_RECORD + "a", mirror_text(good));
    storage.setItem(LS_RECORD + "b", "{broken");
    storage.setItem("quillora.settings", "{}");
    const records = {};
    drain(read_mirror(storage, records, () => 1));
    assert.deepEqual(Object.keys(records), ["a"]);
  });
  test("300,000 answers on 3,000 questions stay within the 5 MiB quota, and a full quota is reported", () => {
    const storage = fake_storage();
    let at = T - 365 * 86400000;
    for (let q = 0; q < 3000; q++) {
      const log = [];
      for (let i = 0; i < 100; i++) log.push({ at: (at += 1 + ((q * 31 + i * 7) % 50) * 60000), choice: i % 4 });
      const r = with_log("q" + q, log, 100, review(review(null, T, GRADE.good), T + 600000, GRADE.good), 1);
      assert.ok(write_mirror(storage, r), "record " + q);
    }
    const used = [...storage.map].reduce((s, [k, v]) => s + k.length + v.length, 0);
    assert.ok(used < 3 * 1024 * 1024, used + " characters");
    const records = {};
    drain(read_mirror(storage, records, () => 1));
    assert.equal(Object.values(records).reduce((s, r) => s + r.log.length, 0), 300000);

    const full = fake_storage(100);
    assert.equal(write_mirror(full, records.q1), false);
  });
  test("an earlier map that fills the quota is removed before the new layout is written", () => {
    const earlier = {};
    for (let i = 0; i < 40; i++) earlier["q" + i] = { id: "q" + i, choice: 1, attempts: 1, at: T + i, log: [{ at: T + i, choice: 1 }] };
    const old_size = LS_EARLIER.length + JSON.stringify(earlier).length;
    const storage = fake_storage(old_size + 200);
    storage.setItem(LS_EARLIER, JSON.stringify(earlier));
    const records = {};
    drain(read_mirror(storage, records, () => 1));
    assert.ok(drain(retire_earlier(storage, records)));
    assert.equal(storage.length, 40);
    assert.ok([...storage.map].reduce((n, [k, v]) => n + k.length + v.length, 0) > 200, "both would not have fitted");
  });
});

describe("work in slices", () => {
  test("gives the event loop back between slices and passes on a failure", async () => {
    // A competing ping-pong of messages, as the page's other tasks would be queued.
    let turns = 0, beating = true;
    const beat = new MessageChannel();
    beat.port1.onmessage = () => { turns++; if (beating) beat.port2.postMessage(0); };
    beat.port2.postMessage(0);
    function* work() { const end = performance.now() + 60; let n = 0; while (performance.now() < end) { n++; yield; } return n; }
    const n = await in_slices(work(), 5);
    beating = false;
    beat.port1.close();
    assert.ok(n > 0);
    assert.ok(turns >= 3, "other tasks ran " + turns + " times during 60 ms of work");
    function* broken() { yield; throw new Error("no"); }
    await assert.rejects(in_slices(broken()), /no/);
  });
  test("starts in a later task unless asked to start at once", async () => {
    let ran = 0;
    function* steps() { ran++; yield; ran++; return ran; }
    const now = in_slices(steps(), 50, true);
    assert.equal(ran, 2, "a first slice asked for at once has run before the call returns");
    assert.equal(await now, 2);
    const later = in_slices(steps(), 50);
    assert.equal(ran, 2, "by default nothing runs before the call returns");
    assert.equal(await later, 4);
  });
});
