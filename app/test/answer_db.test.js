// The database half of the answer store, on fake-indexeddb: the layouts that
// learners' computers hold are opened and merged without losing an answer,
// and a start cut off half-way loses nothing and finishes the next time.
import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";
import { IDBFactory, IDBKeyRange } from "fake-indexeddb";
import { db_clear, db_forget_answer, db_put_answer, db_put_records, db_put_summaries, open_db, read_mirror,
         db_whole_row, settle_cards, sync } from "../src/answer_store.js";
import { card_key } from "../src/errata.js";
import { answered, regraded, without_answer } from "../src/answer_rules.js";
import { merge, same_whole, summary, whole_of, with_log } from "../src/records.js";

globalThis.IDBKeyRange = IDBKeyRange;
beforeEach(() => { globalThis.indexedDB = new IDBFactory(); });

const DAY = 86400000;
const T = Date.UTC(2026, 2, 2, 8);
const ANSWER = 1;
// Every question's answer is 1, but "gone-1", which the bank no longer has.
const answer_of = (id) => (id === "gone-1" ? undefined : ANSWER);

function request(req) {
  return new Promise((resolve, reject) => { req.onsuccess = () => resolve(req.result); req.onerror = () => reject(req.error); });
}
function complete(tx) {
  return new Promise((resolve, reject) => { tx.oncomplete = resolve; tx.onerror = () => reject(tx.error); });
}
async function open_raw(version, upgrade) {
  const req = indexedDB.open("quillora", version);
  req.onupgradeneeded = () => upgrade(req.result);
  const db = await request(req);
  return db;
}
function drain(gen) { let s; do s = gen.next(); while (!s.done); return s.value; }
function memory_storage() {
  const map = new Map();
  return { map, get length() { return map.size; }, key: (i) => [...map.keys()][i] ?? null,
           getItem: (k) => (map.has(k) ? map.get(k) : null), setItem: (k, v) => map.set(k, String(v)),
           removeItem: (k) => map.delete(k) };
}

// A history of `per` answers to each of `count` questions, a day apart, the
// first two of each wrong: {id: [{at, choice}]}.
function history(count, per, prefix = "q") {
  const out = {};
  for (let q = 0; q < count; q++) {
    out[prefix + q] = [];
    for (let k = 0; k < per; k++) out[prefix + q].push({ at: T - (per - k) * DAY + q * 1000, choice: k < 2 ? 0 : ANSWER });
  }
  return out;
}
function earlier_record(id, log) {
  const last = log[log.length - 1];
  return { id, choice: last.choice, at: last.at, attempts: log.length, log };
}

// The earlier page's database: version 1, whole records in "answers".
async function seed_version_1(logs, extra = []) {
  const db = await open_raw(1, (d) => d.createObjectStore("answers", { keyPath: "id" }));
  const tx = db.transaction("answers", "readwrite");
  for (const id of Object.keys(logs)) tx.objectStore("answers").put(earlier_record(id, logs[id]));
  for (const r of extra) tx.objectStore("answers").put(r);
  await complete(tx);
  db.close();
}

// Every answer the database alone gives back, as a start on an empty localStorage reads it.
async function answers_in_db() {
  const db = await open_db();
  const records = {};
  await sync(db, memory_storage(), records, answer_of);
  db.close();
  return records;
}
function answer_pairs(records) {
  const out = {};
  for (const id of Object.keys(records).sort()) out[id] = records[id].log.map((e) => [e.at, e.choice]);
  return out;
}
function pairs_of(logs) {
  const out = {};
  for (const id of Object.keys(logs).sort()) out[id] = logs[id].map((e) => [e.at, e.choice]);
  return out;
}
// The answers in the database's stores as they are, read without the page's code writing anything.
async function stored_answers() {
  const db = await open_db();
  const tx = db.transaction(["log", "earlier"], "readonly");
  const [rows, earlier] = await Promise.all([request(tx.objectStore("log").getAll()), request(tx.objectStore("earlier").getAll())]);
  db.close();
  const logs = {};
  for (const r of earlier) logs[r.id] = (r.log || [{ at: r.at, choice: r.choice }]).map((e) => ({ at: e.at, choice: e.choice }));
  for (const r of rows) (logs[r.id] ||= []).push({ at: r.at, choice: r.choice });
  const out = {};
  for (const id of Object.keys(logs)) out[id] = merge(with_log(id, logs[id].slice(0, 1), 1, null, null), with_log(id, logs[id], 1, null, null));
  return out;
}
async function whole_row() {
  const db = await open_db();
  const row = await request(db.transaction("whole", "readonly").objectStore("whole").get("answers"));
  db.close();
  return row;
}
// The whole store's summary is that of every summary in "answers".
async function assert_whole_exact(what) {
  const db = await open_db();
  const tx = db.transaction(["answers", "whole"], "readonly");
  const [rows, whole] = await Promise.all([request(tx.objectStore("answers").getAll()),
                                           request(tx.objectStore("whole").get("answers"))]);
  db.close();
  assert.ok(whole, what);
  assert.deepEqual(whole, whole_of(rows.map((r) => [r.id, r])), what);
}
// The stores a start's transactions used.
function watched(db) {
  const used = [];
  return { used, transaction(stores, mode) { used.push([mode, [].concat(stores).join(",")]); return db.transaction(stores, mode); } };
}
async function count_rows(store) {
  const db = await open_db();
  const n = await request(db.transaction(store, "readonly").objectStore(store).count());
  db.close();
  return n;
}

describe("the first start after the update from the earlier page", () => {
  test("reads every answer in place, writes only what the database lacked, and a later start reads summaries alone", async () => {
    const logs = history(40, 5);
    // The earlier page's copy in localStorage: the first three answers of each
    // record, and one record that only it holds.
    const storage = memory_storage();
    const map = {};
    for (const id of Object.keys(logs)) map[id] = earlier_record(id, logs[id].slice(0, 3));
    map.only_local = earlier_record("only_local", [{ at: T - DAY, choice: 2 }]);
    storage.setItem("quillora.progress", JSON.stringify(map));
    // One record from before the log (a count alone), one of a question the bank lacks.
    await seed_version_1(logs, [{ id: "count-only", choice: 0, attempts: 3, at: T - 5 * DAY },
                                earlier_record("gone-1", [{ at: T - 2 * DAY, choice: 3 }])]);

    const records = {};
    await new Promise((r) => setTimeout(r, 0));
    const gen = read_mirror(storage, records, answer_of);
    while (!gen.next().done) { /* reading the copy */ }
    const db = await open_db();
    const changed = await sync(db, storage, records, answer_of);
    db.close();

    const expected = { ...logs, only_local: [{ at: T - DAY, choice: 2 }], "count-only": [{ at: T - 5 * DAY, choice: 0 }],
                       "gone-1": [{ at: T - 2 * DAY, choice: 3 }] };
    const pairs = {};
    for (const id of Object.keys(expected).sort()) pairs[id] = expected[id].map((e) => [e.at, e.choice]);
    assert.deepEqual(answer_pairs(records), pairs);
    assert.equal(records["count-only"].attempts, 3);
    // The earlier page did not keep showings apart: the answer right after a wrong one is a retry.
    assert.deepEqual(records.q0.log.map((e) => !!e.retry), [false, false, false, false, false]);
    // Every record the database held was read and changed; the one only the copy held was written to it.
    assert.equal(changed.length, 42);
    // Nothing was moved: the one answer the database lacked is its only row in "log".
    assert.equal(await count_rows("log"), 1);
    assert.equal(await count_rows("earlier"), 42);
    assert.equal(await count_rows("answers"), 43);

    // The database alone holds every answer, retries as they were told.
    const alone = await answers_in_db();
    assert.deepEqual(answer_pairs(alone), pairs);
    assert.deepEqual(alone.q7.log, records.q7.log);
    // A later start with the same records finds every summary agreeing and reads no log.
    const db2 = await open_db();
    assert.deepEqual(await sync(db2, storage, records, answer_of), []);
    db2.close();
  });

  test("a start cut off at any write loses nothing, and the next start finishes the work", async () => {
    // More records than one write transaction takes, so that the merge writes in several.
    const logs = history(2500, 3);
    const full = {}, map = {};
    for (const id of Object.keys(logs)) {
      full[id] = [...logs[id], { at: T + Number(id.slice(1)), choice: ANSWER }];
      map[id] = earlier_record(id, full[id]);
    }
    const start = async (db, storage) => {
      const records = {};
      const gen = read_mirror(storage, records, answer_of);
      while (!gen.next().done) { /* reading the copy */ }
      return sync(db, storage, records, answer_of);
    };
    // The engine stops the page after `cut` write transactions, at each of them in turn, until a start gets through.
    for (let cut = 1; ; cut++) {
      globalThis.indexedDB = new IDBFactory();
      await seed_version_1(logs);
      // The earlier page's copy holds one answer more of each question than its database.
      const storage = memory_storage();
      storage.setItem("quillora.progress", JSON.stringify(map));
      const db = await open_db();
      let writes = 0;
      const cut_off = {
        transaction(stores, mode) {
          if (mode === "readwrite" && ++writes > cut) throw new Error("the page was closed");
          return db.transaction(stores, mode);
        },
      };
      const finished = await start(cut_off, storage).then(() => true, (e) => { assert.match(e.message, /closed/); return false; });
      db.close();
      // What the database holds as it is, with the copy: every answer.
      const held = await stored_answers();
      const both = {};
      for (const id of Object.keys(full)) both[id] = merge(held[id], with_log(id, map[id].log, 1, null, null));
      assert.deepEqual(answer_pairs(both), pairs_of(full), "cut at write " + cut);
      if (!finished) {
        // Cut off, the database holds no whole summary that a later start could trust.
        assert.equal(await whole_row(), undefined, "cut at write " + cut);
        const again = await open_db();
        await start(again, storage);
        again.close();
      }
      // Finished: the database alone holds every answer, and its summaries agree with them.
      const records = await answers_in_db();
      assert.deepEqual(answer_pairs(records), pairs_of(full));
      await assert_whole_exact();
      const later = await open_db();
      assert.deepEqual(await sync(later, storage, records, answer_of), []);
      later.close();
      if (finished) {
        assert.ok(cut > 3, "the merge took " + (cut - 1) + " write transactions");
        break;
      }
    }
  });

  test("an upgrade cut off before the merge leaves the earlier rows to the next start", async () => {
    const logs = history(5, 4);
    await seed_version_1(logs);
    (await open_db()).close();
    assert.equal(await count_rows("earlier"), 5);
    assert.equal(Object.keys(answer_pairs(await answers_in_db())).length, 5);
  });
});

describe("answers after the upgrade, on questions with earlier rows", () => {
  async function started(logs) {
    await seed_version_1(logs);
    const db = await open_db();
    const records = {};
    await sync(db, memory_storage(), records, answer_of);
    return { db, records };
  }

  test("a new answer joins the earlier ones; taking back one of either kind lasts", async () => {
    const { db, records } = await started(history(3, 3));
    const entry = { at: T, choice: 2 };
    const r = merge(records.q1, with_log("q1", [entry], 1, null, null));
    await db_put_answer(db, r, entry, null);
    // Back from the database alone: the earlier three and the new one.
    assert.deepEqual(answer_pairs(await answers_in_db()).q1, [...records.q1.log.map((e) => [e.at, e.choice]), [T, 2]]);

    // Taking back the new answer, then one that only the earlier row holds.
    const without_new = with_log("q1", records.q1.log, 3, null, null);
    await db_forget_answer(db, "q1", entry, without_new);
    const oldest = records.q1.log[0];
    const without_oldest = with_log("q1", records.q1.log.slice(1), 2, null, null);
    await db_forget_answer(db, "q1", oldest, without_oldest);
    // The only answer of q2 taken back: the question has no record left.
    await db_forget_answer(db, "q2", records.q2.log[0], with_log("q2", records.q2.log.slice(1), 2, null, null));
    await db_forget_answer(db, "q2", records.q2.log[1], with_log("q2", records.q2.log.slice(2), 1, null, null));
    await db_forget_answer(db, "q2", records.q2.log[2], null);
    db.close();
    const back = answer_pairs(await answers_in_db());
    assert.deepEqual(back.q1, records.q1.log.slice(1).map((e) => [e.at, e.choice]));
    assert.equal(back.q2, undefined);
    assert.deepEqual(back.q0, records.q0.log.map((e) => [e.at, e.choice]));
  });

  test("a reset empties the earlier rows too", async () => {
    const { db } = await started(history(3, 2));
    await db_clear(db);
    db.close();
    assert.deepEqual(await answers_in_db(), {});
    assert.equal(await count_rows("earlier"), 0);
  });
});

test("today's layout (summaries and one row an answer) opens in the new version with every answer", async () => {
  const db = await open_raw(2, (d) => {
    d.createObjectStore("answers", { keyPath: "id" });
    d.createObjectStore("log", { keyPath: ["id", "at", "choice"] });
  });
  const tx = db.transaction(["answers", "log"], "readwrite");
  // Its summary disagrees with its rows on purpose: the rows decide.
  tx.objectStore("answers").put({ id: "q0", choice: 1, at: T, attempts: 2, n: 2, h: 1, card: null, key: null });
  tx.objectStore("log").put({ id: "q0", at: T - DAY, choice: 0 });
  tx.objectStore("log").put({ id: "q0", at: T, choice: 1, grade: 4 });
  await complete(tx);
  db.close();
  const back = await answers_in_db();
  assert.deepEqual(back.q0.log, [{ at: T - DAY, choice: 0 }, { at: T, choice: 1, grade: 4 }]);
  assert.equal(await count_rows("earlier"), 0);
});

describe("the whole store's summary", () => {
  // Both stores as a finished start leaves them: the database of the earlier
  // page merged, and the localStorage copy of every record.
  async function settled(logs) {
    await seed_version_1(logs);
    const storage = memory_storage();
    const db = await open_db();
    const records = {};
    await sync(db, storage, records, answer_of);
    return { db, storage, records };
  }
  const later_start = async (records) => {
    const db = await open_db();
    const w = watched(db);
    const changed = await sync(w, memory_storage(), records, answer_of);
    db.close();
    return { changed, used: w.used };
  };

  test("a later start whose stores agree reads that one row, after every kind of write", async () => {
    const { db, records } = await settled(history(6, 3));
    assert.deepEqual(await later_start(records), { changed: [], used: [["readonly", "whole,answers"]] });
    // Each write keeps the row in step: an answer, its grade, taking back a new and an earlier answer, the
    // only answer of a record, records put whole (an import) and cards alone.
    const steps = {
      "an answer": async () => {
        const got = answered(records.q1, "q1", ANSWER, { at: T, choice: ANSWER }, ANSWER);
        records.q1 = got.record;
        await db_put_answer(db, got.record, got.entry, null);
        const g = regraded(records.q1, got, 4, ANSWER);
        records.q1 = g.record;
        await db_put_answer(db, g.record, g.entry, g.replaced);
      },
      "an answer taken back": async () => {
        for (const at of [T, records.q1.log[0].at]) {
          const w = without_answer(records.q1, at, ANSWER);
          records.q1 = w.record;
          await db_forget_answer(db, "q1", w.gone, w.record);
        }
      },
      "a record's only answer taken back": async () => {
        const got = answered(undefined, "new-1", ANSWER, { at: T, choice: 0 }, ANSWER);
        await db_put_answer(db, got.record, got.entry, null);
        await db_forget_answer(db, "new-1", got.entry, null);
      },
      "records put whole": async () => {
        const r = merge(records.q2, with_log("q2", [{ at: T + 5, choice: 2 }], 1, null, null));
        const fresh = with_log("file-1", [{ at: T + 6, choice: 1 }], 1, null, null);
        records.q2 = r;
        records["file-1"] = fresh;
        await db_put_records(db, [r, fresh]);
      },
      "cards alone": async () => {
        records.q3 = { ...records.q3, card: null, key: null };
        await db_put_summaries(db, [records.q3]);
      },
    };
    for (const [what, step] of Object.entries(steps)) {
      await step();
      await assert_whole_exact(what);
      assert.deepEqual(await later_start(records), { changed: [], used: [["readonly", "whole,answers"]] }, what);
    }
    await db_clear(db);
    db.close();
    await assert_whole_exact("a reset");
    assert.deepEqual((await later_start({})).used, [["readonly", "whole,answers"]]);
  });

  test("the row read as the database opened stands in for reading it, and a copy that moved on since is compared", async () => {
    const { db, records } = await settled(history(4, 3));
    db.close();
    const start = async (row_of) => {
      const opened = await open_db();
      const w = watched(opened);
      const changed = await sync(w, memory_storage(), records, answer_of, { whole_row: row_of(opened) });
      opened.close();
      return { changed, used: w.used.map((u) => u[1]) };
    };
    assert.deepEqual(await start(db_whole_row), { changed: [], used: [] });
    // An answer given in this page before the comparison, which the database does not have yet.
    records.q0 = answered(records.q0, "q0", ANSWER, { at: T, choice: ANSWER }, ANSWER).record;
    const moved = await start(db_whole_row);
    assert.deepEqual(moved.changed, ["q0"]);
    assert.ok(moved.used.includes("answers,earlier"), "compared record by record: " + moved.used);
    assert.deepEqual(await start(db_whole_row), { changed: [], used: [] }, "and written, so the next start agrees");
  });

  test("stores that differ are compared record by record, and agree after", async () => {
    const cases = {
      "the copy lacks an answer the database holds": (records) => {
        records.q0 = with_log("q0", records.q0.log.slice(1), 2, null, null);
      },
      "the database lacks an answer the copy holds": (records) => {
        records.q1 = merge(records.q1, with_log("q1", [{ at: T, choice: 3 }], 1, null, null));
      },
      "the database lacks a record the copy holds": (records) => {
        records.only_here = with_log("only_here", [{ at: T, choice: 2 }], 1, null, null);
      },
      "the copy lacks a record": (records) => { delete records.q2; },
    };
    // Stores emptied by something other than the page, which left the whole row as it was.
    const emptied = async () => {
      const db = await open_db();
      const tx = db.transaction(["answers", "log", "earlier"], "readwrite");
      for (const store of ["answers", "log", "earlier"]) tx.objectStore(store).clear();
      await complete(tx);
      db.close();
    };
    for (const [what, change] of [...Object.entries(cases), ["the database emptied behind the page's back", null]]) {
      globalThis.indexedDB = new IDBFactory();
      const { db, records } = await settled(history(4, 3));
      db.close();
      if (!change) {
        await emptied();
        const got = await later_start(records);
        assert.ok(got.used.length > 1, what);
        await assert_whole_exact(what);
        assert.deepEqual(answer_pairs(await answers_in_db()), answer_pairs(records), what);
        continue;
      }
      const mine = structuredClone(records);
      change(mine);
      // Every answer of either store.
      const union = {};
      for (const id of new Set([...Object.keys(records), ...Object.keys(mine)])) union[id] = merge(records[id], mine[id]);
      const wanted = answer_pairs(union);
      assert.ok(!same_whole(await whole_row(), whole_of(Object.keys(mine).map((id) => [id, summary(mine[id].log)]))), what);
      const got = await later_start(mine);
      assert.ok(got.used.length > 1, what);
      assert.deepEqual(answer_pairs(mine), wanted, what);
      await assert_whole_exact(what);
      assert.deepEqual(answer_pairs(await answers_in_db()), wanted, what);
      assert.deepEqual(await later_start(mine), { changed: [], used: [["readonly", "whole,answers"]] }, what);
    }
  });

  test("today's layout opens in the new version, earlier rows without a summary included", async () => {
    // Version 3 as a first start cut off left it: q0 has its summary and a row since, q1 only its earlier row.
    const db = await open_raw(3, (d) => {
      d.createObjectStore("answers", { keyPath: "id" });
      d.createObjectStore("log", { keyPath: ["id", "at", "choice"] });
      d.createObjectStore("earlier", { keyPath: "id" });
    });
    const tx = db.transaction(["answers", "log", "earlier"], "readwrite");
    tx.objectStore("earlier").put(earlier_record("q0", [{ at: T - 2 * DAY, choice: 0 }]));
    tx.objectStore("earlier").put(earlier_record("q1", [{ at: T - 3 * DAY, choice: 1 }, { at: T - DAY, choice: 2 }]));
    tx.objectStore("log").put({ id: "q0", at: T, choice: 1 });
    tx.objectStore("answers").put({ id: "q0", choice: 1, at: T, attempts: 2, n: 2, h: 0, card: null, key: null });
    await complete(tx);
    db.close();
    const records = {};
    const w = watched(await open_db());
    await sync(w, memory_storage(), records, answer_of);
    assert.deepEqual(answer_pairs(records), { q0: [[T - 2 * DAY, 0], [T, 1]], q1: [[T - 3 * DAY, 1], [T - DAY, 2]] });
    await assert_whole_exact();
    assert.deepEqual((await later_start(records)).used, [["readonly", "whole,answers"]]);
  });
});

test("an answer given while the start reads a record's rows is kept in the merged record", async () => {
  // The copy lacks each question's last answer, so that the few records are read one by one.
  const logs = history(3, 3);
  await seed_version_1(logs);
  const first = await open_db();
  await sync(first, memory_storage(), {}, answer_of);
  first.close();
  const records = {};
  for (const id of Object.keys(logs)) records[id] = with_log(id, logs[id].slice(0, 2), 2, null, null);
  const extra = { at: T + 1, choice: 2 };
  const db = await open_db();
  let reads = 0;
  const answering = {
    transaction(stores, mode) {
      const tx = db.transaction(stores, mode);
      // The learner answers q1 just as its rows are asked for (the records are read in the order of their ids).
      if (String(stores) === "log,earlier" && ++reads === 2) {
        records.q1 = with_log("q1", [...records.q1.log, extra], records.q1.attempts + 1, null, null);
      }
      return tx;
    },
  };
  await sync(answering, memory_storage(), records, answer_of);
  db.close();
  assert.deepEqual(answer_pairs(records).q1, [...logs.q1, extra].map((e) => [e.at, e.choice]));
});

test("a card worked out to none comes back from the database as worked out", async () => {
  // Every answer came before the question's correction: its card is none, under the corrected key.
  const since = T + DAY;
  const key = card_key(ANSWER, since);
  const r = with_log("q0", history(1, 3).q0, 3, null, key);
  let db = await open_db();
  await db_put_records(db, [r]);
  db.close();
  db = await open_db();
  const records = {};
  await sync(db, memory_storage(), records, answer_of);
  db.close();
  assert.deepEqual([records.q0.card, records.q0.key], [null, key]);
  const changed = [];
  drain(settle_cards(records, answer_of, (x) => changed.push(x.id), () => key, () => since));
  assert.deepEqual(changed, [], "nothing is worked out again");
});
