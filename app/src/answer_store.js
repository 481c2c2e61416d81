// Everything the page keeps in the engine's storage: this module alone knows
// its names, opens its transactions and moves the earlier page's layout on.
// It offers operations (read and write the settings, the exam, the results,
// the marks and the zoom; put an answer, forget one, put whole records,
// clear), and the work of reading and merging the answer records in slices
// that never hold the page long. The names are what learners' computers
// hold: never rename them.
//
// localStorage: "quillora.settings", "quillora.exam", "quillora.exams",
// "quillora.marks" and "quillora.zoom" (app/README.md gives their content).
//
// localStorage: one key per answered question, "quillora.r:<id>", holding
// {"a": attempts, "k": key, "c": card, "l": the compact log, "s": [n, h], its
// summary} (records.js), about 7 characters an answer, so that 300,000
// answers take about 2 MiB of the engine's 5 MiB. An answer rewrites its own
// question's key only.
// IndexedDB "quillora" (version 4): the store "answers" holds one summary per
// question, {id, choice, at, attempts, n, h, card, key} (n and h tell whether
// it holds the same answers as the localStorage copy without reading the
// logs), the store "log" one entry per answer, {id, at, choice, retry?,
// grade?}, keyed by [id, at, choice], and the store "earlier" the earlier
// page's whole records as it left them, whose answers count as the record's
// besides its rows in "log", and the store "whole" one row that sums up every
// summary. Either store alone restores every answer; a start whose stores
// agree on the whole row reads no more, any other merges them record by record.
//
// The earlier page kept the map of all records under "quillora.progress" and
// whole records with their logs in version 1 of "answers"; the map is read,
// merged in, and removed only after every record it held has been written
// again; the database's records stay where they are (upgrade, below).
import { add_to_summary, decode_log, empty_whole, encode_log, from_earlier, merge, merge_logs, nonempty, remove_from_summary,
         same_summary, same_whole, summary, valid_entry, valid_record, whole_of, whole_with, with_log } from "./records.js";
import { replay, valid_card } from "./schedule.js";
import { mark_span } from "./clock.js";

const LS_EARLIER = "quillora.progress";
const LS_RECORD = "quillora.r:";
const LS_SAVED = { settings: "quillora.settings", exam: "quillora.exam", exams: "quillora.exams", marks: "quillora.marks",
                   zoom: "quillora.zoom", errata: "quillora.errata" };
const DB_NAME = "quillora";
const DB_VERSION = 4;
const DB_RECORDS = "answers";
const DB_LOG = "log";
const DB_EARLIER = "earlier";
const DB_WHOLE = "whole";
const WHOLE_KEY = "answers";
// The figures a run kept for the next start (stats.js kept_figures), beside the whole summary:
// a history long enough to be worth them fills the localStorage quota with its copy.
const FIGURES_KEY = "figures";
export const SLICE_MS = 8;

// ---- the page's other saved values -----------------------------------------

// What the last run saved under `what` ("settings", "exam", "exams", "marks"),
// null when nothing or nothing readable is there.
export function read_saved(storage, what) {
  try {
    const text = storage.getItem(LS_SAVED[what]);
    return text ? JSON.parse(text) : null;
  } catch (e) {
    return null;
  }
}

// Saves `value` under `what`, or removes it for null; false when the engine refused.
export function write_saved(storage, what, value) {
  try {
    if (value === null) storage.removeItem(LS_SAVED[what]);
    else storage.setItem(LS_SAVED[what], JSON.stringify(value));
    return true;
  } catch (e) {
    return false;
  }
}

// The zoom's stored text (a number in percent), null when none or unreadable.
export function read_zoom(storage) {
  try { return storage.getItem(LS_SAVED.zoom); } catch (e) { return null; }
}

export function write_zoom(storage, percent) {
  try { storage.setItem(LS_SAVED.zoom, String(percent)); } catch (e) { /* it applies to this run only */ }
}

// ---- running long work in slices ----------------------------------------

// Runs the steps of a generator, giving the event loop back whenever a
// slice has taken SLICE_MS, so that no task of it holds the page long. The
// first slice runs in a later task, or at once when asked (`at_once`).
export function in_slices(steps, budget_ms = SLICE_MS, at_once = false) {
  return new Promise((resolve, reject) => {
    const channel = typeof MessageChannel === "function" ? new MessageChannel() : null;
    const later = channel ? () => channel.port2.postMessage(0) : () => setTimeout(slice, 0);
    function slice() {
      const end = performance.now() + budget_ms;
      try {
        for (;;) {
          const step = steps.next();
          if (step.done) {
            if (channel) channel.port1.close();
            resolve(step.value);
            return;
          }
          if (performance.now() >= end) break;
        }
      } catch (e) {
        if (channel) channel.port1.close();
        reject(e);
        return;
      }
      later();
    }
    if (channel) channel.port1.onmessage = slice;
    if (at_once) slice();
    else later();
  });
}

// A promise resolved in a task of its own, after the tasks already waiting:
// a message, which the engine does not hold back as it holds timers set
// from timers (4 ms each).
export function next_task() {
  return new Promise((resolve) => {
    if (typeof MessageChannel !== "function") { setTimeout(resolve, 0); return; }
    const channel = new MessageChannel();
    channel.port1.onmessage = () => { channel.port1.close(); resolve(); };
    channel.port2.postMessage(0);
  });
}

// ---- the localStorage copy ------------------------------------------------

// The summaries of the logs this run has hashed or read (logs are never
// changed in place: an answer makes a new one), so that no start hashes a
// log twice. The copy keeps its log's summary beside it ("s": [n, h], written
// with it), and a start then compares it with the database's without hashing.
const summaries = new WeakMap();
export function summary_of(log) {
  let s = summaries.get(log);
  if (!s) summaries.set(log, (s = summary(log)));
  return s;
}

export function mirror_text(r) {
  const s = summary_of(r.log);
  return JSON.stringify({ a: r.attempts, k: r.key, c: r.card, l: encode_log(r.log), s: [s.n, s.h] });
}

// The record of a localStorage value, or null when it is not one.
export function from_mirror_text(id, text) {
  try {
    const m = JSON.parse(text);
    if (!m || typeof m !== "object" || !Number.isInteger(m.a) || m.a < 1) return null;
    const log = decode_log(m.l);
    if (!log.length) return null;
    if (Array.isArray(m.s) && m.s[0] === log.length && Number.isInteger(m.s[1]) && m.s[1] >= 0 && m.s[1] < 2 ** 32) {
      summaries.set(log, { n: m.s[0], h: m.s[1] });
    }
    // A key with no card ("c": null) is a card worked out to none: every answer came before the
    // question's correction. A card that is not one has its key dropped, so that it is worked out again.
    const card = valid_card(m.c) ? m.c : null;
    return with_log(id, log, m.a, card, (card || m.c === null) && Number.isInteger(m.k) ? m.k : null);
  } catch (e) {
    return null;
  }
}

// Writes one record's copy; false when the engine refused it (its quota).
export function write_mirror(storage, r) {
  try {
    storage.setItem(LS_RECORD + r.id, mirror_text(r));
    return true;
  } catch (e) {
    return false;
  }
}

export function forget_mirror(storage, id) {
  try { storage.removeItem(LS_RECORD + id); } catch (e) { /* the database decides the next start */ }
}

// Removes every record's copy, the earlier page's map, the exam and the
// results; the settings, marks and zoom stay, and so do names the page does
// not own (the self-test's).
export function clear_records(storage) {
  try {
    for (let i = storage.length - 1; i >= 0; i--) {
      const k = storage.key(i);
      if (k && k.startsWith(LS_RECORD)) storage.removeItem(k);
    }
    storage.removeItem(LS_EARLIER);
    storage.removeItem(LS_SAVED.exam);
    storage.removeItem(LS_SAVED.exams);
  } catch (e) { /* the copy is rebuilt on the next answer */ }
}

// Reads every record of the localStorage copy into records (id -> record),
// the earlier page's map included; yields between records. Returns whether
// that map was there. answer_of(id) gives the bank's answer, or undefined.
export function* read_mirror(storage, records, answer_of) {
  const keys = [];
  for (let i = 0; i < storage.length; i++) {
    const k = storage.key(i);
    if (k && k.startsWith(LS_RECORD)) keys.push(k);
  }
  for (const k of keys) {
    const id = k.slice(LS_RECORD.length);
    const r = nonempty(id) ? from_mirror_text(id, storage.getItem(k)) : null;
    if (r) records[id] = merge(records[id], r);
    yield;
  }
  let earlier = null;
  try {
    const text = storage.getItem(LS_EARLIER);
    earlier = text ? JSON.parse(text) : null;
  } catch (e) {
    earlier = null;
  }
  if (!earlier || typeof earlier !== "object") return false;
  for (const id of Object.keys(earlier)) {
    const r = earlier[id];
    if (valid_record(r) && r.id === id) records[id] = merge(records[id], from_earlier(r, answer_of(id)));
    yield;
  }
  return true;
}

// Gives every record whose card was not worked out, or was worked out with
// another key (another answer, or before a correction: key_of, since_of),
// its card from the log (none when no answer counts, which its key then
// says); yields after each, and calls changed(r) for each record it changed.
export function* settle_cards(records, answer_of, changed, key_of = answer_of, since_of = () => 0) {
  for (const id of Object.keys(records)) {
    const r = records[id];
    const answer = answer_of(id);
    const key = key_of(id);
    if (answer === undefined || r.key === key) continue;
    r.card = replay(r.log, answer, since_of(id));
    r.key = key;
    changed(r);
    yield;
  }
}

// ---- IndexedDB ------------------------------------------------------------

function request(req) {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

export function db_summary(r) {
  const s = summary_of(r.log);
  held.set(r.id, s);
  return { id: r.id, choice: r.choice, at: r.at, attempts: r.attempts, n: s.n, h: s.h, card: r.card, key: r.key };
}

function log_row(id, e) { return { id, ...e }; }

// The earlier page's whole records ({id, choice, attempts, at, log}) stay
// where they are: the upgrade renames their store to "earlier" and moves
// nothing, since writing an answer's row costs the engine about 80 µs and
// 300,000 of them took over 20 s. A record's answers in the database are then
// its "earlier" row's log together with its rows in "log" (the answers since),
// and its summary in "answers" covers both. Version 3, so that a page of the
// version 2 layout, which knows no "earlier", cannot open it and overlook them.
// Version 4 adds "whole", the one row that sums up every summary in
// "answers" (see sync): a page of version 3 would write without keeping it
// in step, so it cannot open the database either. The row is made by the
// first start that has compared every record, never by the upgrade.
function upgrade(db, tx, old_version) {
  if (old_version === 1) tx.objectStore(DB_RECORDS).name = DB_EARLIER;
  else if (old_version < 3) db.createObjectStore(DB_EARLIER, { keyPath: "id" });
  if (old_version <= 1) db.createObjectStore(DB_RECORDS, { keyPath: "id" });
  if (old_version < 2) db.createObjectStore(DB_LOG, { keyPath: ["id", "at", "choice"] });
  if (old_version < 4) db.createObjectStore(DB_WHOLE);
}

export function open_db() {
  return new Promise((resolve, reject) => {
    if (typeof indexedDB === "undefined") { reject(new Error("IndexedDB is not available")); return; }
    const req = indexedDB.open(DB_NAME, DB_VERSION);
    req.onupgradeneeded = (ev) => upgrade(req.result, req.transaction, ev.oldVersion);
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
    req.onblocked = () => reject(new Error("IndexedDB open blocked"));
  });
}

function done(tx) {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error || new Error("transaction aborted"));
  });
}

// The whole store's summary, kept in step with the summaries that a write
// transaction `tx` changes: changes are [id, {n, h}, or null when the record
// goes]. Called before the transaction's own puts, so that each record's
// summary as it was is read first; the row is adjusted only where it exists
// (the first start that compares every record makes it).
function keep_whole(tx, changes) {
  const whole = tx.objectStore(DB_WHOLE), records = tx.objectStore(DB_RECORDS);
  let w = null, left = changes.length;
  whole.get(WHOLE_KEY).onsuccess = (ev) => { w = ev.target.result || null; };
  for (const [id, after] of changes) {
    records.get(id).onsuccess = (ev) => {
      if (w) {
        const before = ev.target.result;
        if (before) w = whole_with(w, id, before, -1);
        if (after) w = whole_with(w, id, after);
      }
      if (--left === 0 && w) whole.put(w, WHOLE_KEY);
    };
  }
}

// Makes the whole store's summary again from every summary in "answers", in
// one transaction, so that it is exact whatever came before.
function db_make_whole(db) {
  const tx = db.transaction([DB_RECORDS, DB_WHOLE], "readwrite");
  tx.objectStore(DB_RECORDS).getAll().onsuccess = (ev) => {
    const rows = ev.target.result.filter((row) => row && nonempty(row.id));
    tx.objectStore(DB_WHOLE).put(whole_of(rows.map((row) => [row.id, row])), WHOLE_KEY);
  };
  return done(tx);
}

// How many log entries one transaction of db_put_records writes, so that
// each task that queues them stays short.
export const PUT_CHUNK = 2000;

// Writes records' summaries and log entries to the database, in transactions
// of about PUT_CHUNK entries, one after the other. rows_of(r) gives the
// entries to write: all of them unless the database is known to hold the rest.
// The whole store's summary is kept in step, or, with drop_whole (a start
// that makes it again once every record is written), removed.
export async function db_put_records(db, list, rows_of = (r) => r.log, drop_whole = false) {
  for (let i = 0; i < list.length;) {
    const tx = db.transaction([DB_RECORDS, DB_LOG, DB_WHOLE], "readwrite");
    const records = tx.objectStore(DB_RECORDS), log = tx.objectStore(DB_LOG);
    const rows_now = [];
    let n = 0;
    for (; i < list.length && n < PUT_CHUNK; i++) {
      const r = list[i];
      const rows = rows_of(r);
      rows_now.push(db_summary(r));
      for (const e of rows) log.put(log_row(r.id, e));
      n += rows.length + 1;
    }
    if (drop_whole) tx.objectStore(DB_WHOLE).delete(WHOLE_KEY);
    else keep_whole(tx, rows_now.map((row) => [row.id, row]));
    for (const row of rows_now) records.put(row);
    await done(tx);
  }
}

// Records' summaries only (their cards changed, their answers did not), in
// transactions of PUT_CHUNK records.
export async function db_put_summaries(db, list) {
  for (let i = 0; i < list.length; i += PUT_CHUNK) {
    const tx = db.transaction([DB_RECORDS, DB_WHOLE], "readwrite");
    const records = tx.objectStore(DB_RECORDS);
    const rows = list.slice(i, i + PUT_CHUNK).map(db_summary);
    keep_whole(tx, rows.map((row) => [row.id, row]));
    for (const row of rows) records.put(row);
    await done(tx);
  }
}

// What the database holds of each record, as far as this run wrote or read
// it: id -> {n, h}. An answer then updates its record's summary in place
// instead of hashing the record's whole log again.
const held = new Map();
// The ids that have a row in "earlier", as the start found them.
const in_earlier = new Set();

function summary_after(r, entry, replaced) {
  const s = held.get(r.id);
  const next = s && (replaced ? add_to_summary(remove_from_summary(s, replaced), entry) : add_to_summary(s, entry));
  // Whatever this run did not see (or a summary gone astray) is worked out once from the log.
  return next && next.n === r.log.length ? next : summary_of(r.log);
}

function summary_row(r, s) {
  return { id: r.id, choice: r.choice, at: r.at, attempts: r.attempts, n: s.n, h: s.h, card: r.card, key: r.key };
}

// One answer: its log entry and the record's summary (`replaced`: the entry
// it takes the place of, when a grade rewrote it).
export function db_put_answer(db, r, entry, replaced) {
  const s = summary_after(r, entry, replaced);
  const tx = db.transaction([DB_RECORDS, DB_LOG, DB_WHOLE], "readwrite");
  keep_whole(tx, [[r.id, s]]);
  tx.objectStore(DB_LOG).put(log_row(r.id, entry));
  tx.objectStore(DB_RECORDS).put(summary_row(r, s));
  held.set(r.id, s);
  return done(tx);
}

// An "earlier" row without the answer `gone`; null when that was its only one.
function earlier_without(row, gone) {
  const log = Array.isArray(row.log) && row.log.length ? row.log : [{ at: row.at, choice: row.choice }];
  const rest = log.filter((e) => !(e.at === gone.at && e.choice === gone.choice));
  if (rest.length === log.length) return row;
  if (!rest.length) return null;
  const last = rest[rest.length - 1];
  return { ...row, log: rest, choice: last.choice, at: last.at, attempts: Math.max(1, row.attempts - 1) };
}

// Takes one answer (`gone`) out: its log row goes (and the answer from the
// record's "earlier" row, where it was one of those), and the record's
// summary takes `after`, the record without it (the whole record goes when null).
// A start whose stores agreed did not list the "earlier" rows: the row is looked for every time.
export function db_forget_answer(db, id, gone, after) {
  const tx = db.transaction([DB_RECORDS, DB_LOG, DB_EARLIER, DB_WHOLE], "readwrite");
  const s = after && (held.has(id) ? remove_from_summary(held.get(id), gone) : summary_of(after.log));
  const sure = after && (s.n === after.log.length ? s : summary_of(after.log));
  keep_whole(tx, [[id, sure]]);
  tx.objectStore(DB_LOG).delete([id, gone.at, gone.choice]);
  const earlier = tx.objectStore(DB_EARLIER);
  earlier.get(id).onsuccess = (ev) => {
    const row = ev.target.result;
    if (!row) return;
    const kept = after ? earlier_without(row, gone) : null;
    if (!kept) earlier.delete(id);
    else if (kept !== row) earlier.put(kept);
  };
  if (after) {
    tx.objectStore(DB_RECORDS).put(summary_row(after, sure));
    held.set(id, sure);
  } else {
    tx.objectStore(DB_RECORDS).delete(id);
    held.delete(id);
  }
  return done(tx);
}

// Empties the stores; the whole store's summary is then that of nothing.
export function db_clear(db) {
  const tx = db.transaction([DB_RECORDS, DB_LOG, DB_EARLIER, DB_WHOLE], "readwrite");
  tx.objectStore(DB_RECORDS).clear();
  tx.objectStore(DB_LOG).clear();
  tx.objectStore(DB_EARLIER).clear();
  tx.objectStore(DB_WHOLE).put(empty_whole(), WHOLE_KEY);
  tx.objectStore(DB_WHOLE).delete(FIGURES_KEY);
  held.clear();
  in_earlier.clear();
  return done(tx);
}

function log_entry({ at, choice, retry, grade }) {
  return { at, choice, ...(retry ? { retry } : {}), ...(grade ? { grade } : {}) };
}

// A record's answers in the database, in the shape of with_log's arguments:
// its "earlier" row's (retries told from their timing, as from_earlier does)
// and its rows in "log".
function db_answers(id, earlier_row, rows, answer) {
  const from_rows = rows.filter(valid_entry).map(log_entry);
  if (!earlier_row || !valid_record(earlier_row) || earlier_row.id !== id) return { log: from_rows, attempts: 0 };
  const r = from_earlier(earlier_row, answer);
  return { log: from_rows.length ? merge_logs(r.log, from_rows) : r.log, attempts: r.attempts };
}

function db_rows_of(db, id) {
  const tx = db.transaction([DB_LOG, DB_EARLIER], "readonly");
  const rows = request(tx.objectStore(DB_LOG).getAll(IDBKeyRange.bound([id], [id, []])));
  const earlier = request(tx.objectStore(DB_EARLIER).get(id));
  return Promise.all([rows, earlier]);
}

// How many rows one read of a whole store takes, so that each result stays
// small: the page takes a result in one task, and 5,000 of the earlier page's
// rows with their logs held it for over 100 ms.
export const READ_CHUNK = 1000;
// Above this many records to read, the whole stores are read in chunks rather than record by record.
const READ_WHOLE_FROM = 32;

// The rows of the ids wanted (a Set), read from a whole store in chunks in
// key order, each row given to take(row).
async function db_read_whole(db, store, wanted, take) {
  let after = null;
  for (;;) {
    const range = after === null ? null : IDBKeyRange.lowerBound(after, true);
    const rows = await request(db.transaction(store, "readonly").objectStore(store).getAll(range, READ_CHUNK));
    for (const row of rows) if (row && wanted.has(row.id)) take(row);
    if (rows.length < READ_CHUNK) return;
    const last = rows[rows.length - 1];
    after = store === DB_LOG ? [last.id, last.at, last.choice] : last.id;
  }
}

// The database's answers of the ids wanted: id -> log.
async function db_logs_of(db, wanted, answer_of) {
  const rows = new Map(), earlier = new Map();
  await db_read_whole(db, DB_LOG, wanted, (row) => {
    let list = rows.get(row.id);
    if (!list) rows.set(row.id, (list = []));
    list.push(row);
  });
  const from_earlier_too = new Set([...wanted].filter((id) => in_earlier.has(id)));
  if (from_earlier_too.size) await db_read_whole(db, DB_EARLIER, from_earlier_too, (row) => earlier.set(row.id, row));
  const out = new Map();
  for (const id of wanted) out.set(id, db_answers(id, earlier.get(id), rows.get(id) || [], answer_of(id)));
  return out;
}

const entry_key = (e) => e.at + ":" + e.choice + ":" + (e.retry ? 1 : 0) + ":" + (e.grade || 0);

// The entries of log that the database, holding `theirs`, lacks as they are
// (a retry or grade it does not know of included).
function lacking(log, theirs) {
  if (log === theirs) return [];
  if (!theirs.length) return log;
  const have = new Set(theirs.map(entry_key));
  return log.filter((e) => !have.has(entry_key(e)));
}

// The whole summary's row, how many summaries there are and the figures
// kept (undefined when none), read in one transaction: a start asks for
// them as soon as the database is open, so that they are there once the
// copy has been read (nothing is written to the database before the merge).
export function db_whole_row(db) {
  const tx = db.transaction([DB_WHOLE, DB_RECORDS], "readonly");
  const whole = tx.objectStore(DB_WHOLE);
  return Promise.all([request(whole.get(WHOLE_KEY)), request(tx.objectStore(DB_RECORDS).count()), request(whole.get(FIGURES_KEY))]);
}

// Keeps the figures for the next start (stats.js kept_figures). As the page
// goes away the connection may be closing already: the figures are then not
// kept, and the next start counts.
export function db_keep_figures(db, figures) {
  try {
    const tx = db.transaction(DB_WHOLE, "readwrite");
    tx.objectStore(DB_WHOLE).put(figures, FIGURES_KEY);
    return done(tx);
  } catch (e) {
    return Promise.reject(e);
  }
}

// Merges the database into records and writes back to each store what it
// lacked. When the database's whole summary ("whole") agrees with that of
// records, the stores hold the same answers and nothing more is read: one
// row instead of a summary per question. Otherwise records whose summaries
// agree are not read further; only those
// that differ (or have none yet, as after the upgrade from the earlier
// page) have their answers read (record by record when they are few, the
// whole stores in chunks when they are many), and the database is given
// their summaries and only the log entries it lacked. Options: key_of(id),
// the key a card is worked out with; settle(merged, before), which gives a
// merged record its card before it is written; and copy, false while the
// earlier page's map is still there (the localStorage copy is then written
// whole once it has gone); whole_row, what db_whole_row gave when the
// database was opened. Returns the ids that changed.
export async function sync(db, storage, records, answer_of,
                           { key_of = answer_of, settle = () => {}, copy = true, whole_row = null } = {}) {
  let slice_end = performance.now() + SLICE_MS;
  const slice = async () => {
    if (performance.now() < slice_end) return;
    await next_task();
    slice_end = performance.now() + SLICE_MS;
  };
  // While the earlier page's map is there the first start has not finished: every record is compared.
  if (copy) {
    // With the row, how many summaries there are: a database whose stores were emptied by
    // anything but this page (which keeps the row in step) is then compared record by record.
    const row = whole_row || db_whole_row(db);
    row.catch(() => { /* awaited below */ });
    let mine = empty_whole();
    const ids = Object.keys(records);
    for (let i = 0; i < ids.length; i++) {
      // A record takes a microsecond or so: the clock is looked at every few hundred.
      if (i % 256 === 0) await slice();
      mine = whole_with(mine, ids[i], summary_of(records[ids[i]].log));
    }
    const [whole, count] = await row;
    if (same_whole(whole, mine) && whole.records === count) return [];
  }
  const reading = performance.now();
  const read = db.transaction([DB_RECORDS, DB_EARLIER], "readonly");
  const [summaries, earlier_ids] = await Promise.all([request(read.objectStore(DB_RECORDS).getAll()),
                                                      request(read.objectStore(DB_EARLIER).getAllKeys())]);
  in_earlier.clear();
  for (const id of earlier_ids) if (nonempty(id)) in_earlier.add(id);
  const seen = new Set();
  const differ = [];
  const to_db = [], changed = [];
  const rows_for = new Map();
  for (const s of summaries) {
    await slice();
    if (!s || !nonempty(s.id)) continue;
    seen.add(s.id);
    const mine = records[s.id];
    if (mine && same_summary(summary_of(mine.log), s)) {
      held.set(s.id, { n: s.n, h: s.h });
      if (!mine.card && valid_card(s.card) && s.key === key_of(s.id)) { mine.card = s.card; mine.key = s.key; }
      continue;
    }
    differ.push(s);
  }
  // Rows of "earlier" without a summary yet: the first start after the upgrade, or one that did not finish.
  for (const id of in_earlier) if (!seen.has(id)) { seen.add(id); differ.push({ id, n: -1 }); }
  const read_all = differ.length > READ_WHOLE_FROM ? await db_logs_of(db, new Set(differ.map((s) => s.id)), answer_of) : null;
  mark_span("read database", reading);
  const merging = performance.now();
  for (const s of differ) {
    await slice();
    let got;
    if (read_all) got = read_all.get(s.id);
    else {
      const [rows, earlier_row] = await db_rows_of(db, s.id);
      got = db_answers(s.id, earlier_row, rows, answer_of(s.id));
    }
    // Taken after the read, so that an answer given meanwhile is in it.
    const mine = records[s.id];
    const log = got.log;
    if (!log.length) { if (mine) to_db.push(mine); continue; }
    const card = valid_card(s.card) ? s.card : null;
    const theirs = with_log(s.id, log, Math.max(Number.isInteger(s.attempts) ? s.attempts : 0, got.attempts), card,
                            (card || s.card === null) && Number.isInteger(s.key) ? s.key : null);
    const merged = merge(mine, theirs);
    settle(merged, mine);
    records[s.id] = merged;
    changed.push(s.id);
    if (copy && (!mine || !same_summary(summary_of(merged.log), summary_of(mine.log)))) write_mirror(storage, merged);
    const now_held = summary_of(merged.log);
    if (!same_summary(now_held, s)) {
      to_db.push(merged);
      rows_for.set(s.id, lacking(merged.log, log));
    } else {
      held.set(s.id, now_held);
    }
  }
  for (const id of Object.keys(records)) if (!seen.has(id)) to_db.push(records[id]);
  // The whole summary goes first and is made again once every record is written: a start
  // cut off before then leaves none, and the next one compares every record again.
  mark_span("merge records", merging);
  const writing = performance.now();
  await db_put_records(db, to_db, (r) => rows_for.get(r.id) || r.log, true);
  await db_make_whole(db);
  mark_span("write database", writing);
  return changed;
}

// Once the database holds every record, the earlier map goes first (it may
// fill most of the quota by itself) and every record is written in the new
// layout. False when a write was refused; the database still holds them all.
// A generator: yields after each record.
export function* retire_earlier(storage, records) {
  try {
    storage.removeItem(LS_EARLIER);
  } catch (e) {
    return false;
  }
  let ok = true;
  for (const id of Object.keys(records)) {
    ok = write_mirror(storage, records[id]) && ok;
    yield;
  }
  return ok;
}
