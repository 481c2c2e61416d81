import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { arrange, option_order, position_in, position_key, random_source, read_positions, longest_right,
         shuffled } from "../src/order.js";
import { bank_warnings, check_bank } from "../src/bank.js";

const qs = ["a", "b", "c", "d", "e", "f"].map((id) => ({ id }));
const ids = (list) => list.map((q) => q.id);

describe("practice order", () => {
  test("bank order as is; unanswered first keeps the bank's order in each part", () => {
    const answered = (id) => id === "a" || id === "d";
    assert.deepEqual(ids(arrange(qs, "bank", answered, 1)), ["a", "b", "c", "d", "e", "f"]);
    assert.deepEqual(ids(arrange(qs, "unanswered", answered, 1)), ["b", "c", "e", "f", "a", "d"]);
  });
  test("a random order is a permutation that its seed repeats and another seed changes", () => {
    const one = ids(arrange(qs, "random", () => false, 7));
    assert.deepEqual([...one].sort(), ids(qs));
    assert.deepEqual(ids(arrange(qs, "random", () => false, 7)), one);
    const others = [8, 9, 10, 11].map((seed) => ids(arrange(qs, "random", () => false, seed)).join());
    assert.ok(others.some((o) => o !== one.join()), "four other seeds all gave " + one);
  });
  test("options: every permutation of four turns up, each about as often", () => {
    const seen = {};
    const random = random_source(12345);
    const N = 24000;
    for (let i = 0; i < N; i++) {
      const o = option_order(4, random);
      assert.deepEqual([...o].sort(), [0, 1, 2, 3]);
      seen[o.join()] = (seen[o.join()] || 0) + 1;
    }
    assert.equal(Object.keys(seen).length, 24);
    for (const k of Object.keys(seen)) assert.ok(seen[k] > 800 && seen[k] < 1200, k + ": " + seen[k]);
  });
  test("the right answer lands on each shown place about a quarter of the time", () => {
    const random = random_source(99);
    const at = [0, 0, 0, 0];
    for (let i = 0; i < 8000; i++) at[option_order(4, random).indexOf(2)]++;
    for (const n of at) assert.ok(n > 1800 && n < 2200, String(at));
  });
  test("shuffling leaves the list it was given alone", () => {
    const list = [1, 2, 3];
    shuffled(list, () => 0);
    assert.deepEqual(list, [1, 2, 3]);
  });
});

describe("practice position", () => {
  test("each subject and mode is a list of its own", () => {
    assert.deepEqual([position_key("subject", "all"), position_key("subject", "civ"), position_key("mistakes", "civ"),
                      position_key("flagged", "all")], ["subject:all", "subject:civ", "mistakes", "flagged"]);
  });
  test("opens on the question last shown, else at the same place, else at the start", () => {
    const cases = [
      [{ id: "d", index: 1 }, 3],   // the question moved: follow it
      [{ id: "gone", index: 4 }, 4], // it left the list: the same place
      [{ id: "gone", index: 9 }, 0], // past the end
      [{ index: 2 }, 2],
      [null, 0],
      ["junk", 0],
    ];
    for (const [pos, want] of cases) assert.equal(position_in(qs, pos), want, JSON.stringify(pos));
  });
  test("stored positions keep only what makes sense", () => {
    assert.deepEqual(read_positions({ "subject:all": { id: "a", index: 3 }, daily: { index: -1 }, x: 5,
                                      mistakes: { id: 7, index: 2 } }),
                     { "subject:all": { id: "a", index: 3 }, mistakes: { index: 2 } });
    assert.deepEqual(read_positions([1]), {});
  });
});

describe("longest right answer", () => {
  const q = (options, answer) => ({ id: String(Math.random()), subject: "s", text: "t", explanation: "e", options, answer });
  test("counts only a right answer longer than each other option", () => {
    const list = [q(["aaaa", "b", "c", "d"], 0), q(["aaaa", "bbbb", "c", "d"], 0), q(["a", "bb", "c", "d"], 0)];
    assert.deepEqual(longest_right(list), { longest: 1, total: 3 });
  });
  test("the bank check warns above a third, and a warning does not stop the build", () => {
    const bank = (n_longest, n) => ({
      subjects: [{ id: "s", name: "S" }], exam: { questions: 1, minutes: 1 },
      questions: Array.from({ length: n }, (_, i) => ({ id: "q" + i, subject: "s", text: "t", explanation: "e",
        options: i < n_longest ? ["long one", "b", "c", "d"] : ["a", "long one", "c", "d"], answer: 0 })),
    });
    assert.deepEqual(bank_warnings(bank(3, 9)), []);
    const w = bank_warnings(bank(4, 9));
    assert.equal(w.length, 1);
    assert.match(w[0], /longest option in 4 of 9 questions \(44%/);
    assert.deepEqual(check_bank(bank(9, 9)), []);
  });
});
