// The answer store. IndexedDB holds the records; localStorage keeps a mirror
// so the page shows progress at once and survives either store being emptied.
// On every start the two are merged record by record and the result written
// back to each. The names here are what learners' computers hold: never
// rename them.

import { app, read_settings } from "./state.js";
import { records_of, merge_stores, with_answer } from "./records.js";
import { read_exam } from "./exam.js";
import { LS_MARKS, marks_of } from "./marks.js";
import { without_answer } from "./undo.js";

export const LS_PROGRESS = "quillora.progress";
export const LS_SETTINGS = "quillora.settings";
export const LS_EXAM = "quillora.exam";
export const DB_NAME = "quillora";
export const DB_STORE = "answers";

let db = null;
let note_listener = function () {};

// Where the store's messages for the learner go (a failed write, the database missing).
export function on_storage_note(fn) { note_listener = fn; }

function note_storage(text) {
  app.storage_note = text;
  note_listener(text);
}

export function read_json(key) {
  try {
    const text = localStorage.getItem(key);
    return text ? JSON.parse(text) : null;
  } catch (e) {
    return null;
  }
}

export function write_json(key, value) {
  try {
    localStorage.setItem(key, JSON.stringify(value));
    return true;
  } catch (e) {
    return false;
  }
}

// The mirror's records, the settings and the exam, as the last run left them.
export function load_local() {
  app.answers = records_of(read_json(LS_PROGRESS));
  app.settings = read_settings(read_json(LS_SETTINGS), app.subject_name);
  app.exam = read_exam(read_json(LS_EXAM), app.by_id, app.bank.exam.minutes);
  app.marks = marks_of(read_json(LS_MARKS));
}

export function save_marks() {
  if (!write_json(LS_MARKS, app.marks)) note_storage("לא ניתן לשמור את הסימונים וההערות באחסון המקומי.");
}

export function save_settings() { write_json(LS_SETTINGS, app.settings); }

export function save_mirror() {
  if (!write_json(LS_PROGRESS, app.answers)) note_storage("לא ניתן לשמור את ההתקדמות באחסון המקומי.");
}

export function save_exam() {
  if (app.exam) write_json(LS_EXAM, app.exam);
  else try { localStorage.removeItem(LS_EXAM); } catch (e) { /* nothing to keep */ }
}

function open_db() {
  return new Promise(function (resolve, reject) {
    if (!window.indexedDB) { reject(new Error("IndexedDB is not available")); return; }
    const req = indexedDB.open(DB_NAME, 1);
    req.onupgradeneeded = function () {
      if (!req.result.objectStoreNames.contains(DB_STORE)) req.result.createObjectStore(DB_STORE, { keyPath: "id" });
    };
    req.onsuccess = function () { resolve(req.result); };
    req.onerror = function () { reject(req.error); };
    req.onblocked = function () { reject(new Error("IndexedDB open blocked")); };
  });
}

function db_run(mode, work) {
  return new Promise(function (resolve, reject) {
    if (!db) { reject(new Error("no database")); return; }
    const tx = db.transaction(DB_STORE, mode);
    const result = work(tx.objectStore(DB_STORE));
    tx.oncomplete = function () { resolve(result && "result" in result ? result.result : undefined); };
    tx.onerror = function () { reject(tx.error); };
    tx.onabort = function () { reject(tx.error || new Error("transaction aborted")); };
  });
}

export function db_put(records) {
  if (!db || !records.length) return Promise.resolve();
  return db_run("readwrite", function (store) { records.forEach(function (r) { store.put(r); }); })
    .catch(function () { note_storage("שמירת התשובות במסד הנתונים המקומי נכשלה; הן נשמרו באחסון המקומי."); });
}

// Merges the database with the mirror record by record, and writes the
// merged record back wherever a side lacked some of it.
export function sync_db() {
  return open_db().then(function (opened) {
    db = opened;
    db.onversionchange = function () { db.close(); db = null; };
    return db_run("readonly", function (store) { return store.getAll(); });
  }).then(function (rows) {
    const m = merge_stores(app.answers, rows);
    app.answers = m.answers;
    save_mirror();
    return m.to_db.length ? db_run("readwrite", function (store) { m.to_db.forEach(function (r) { store.put(r); }); }) : null;
  }).catch(function () {
    db = null;
    note_storage("מסד הנתונים המקומי אינו זמין; ההתקדמות נשמרת באחסון המקומי בלבד.");
  });
}

// Adds answers [{q, choice, at}] to the learner's records, in both stores.
export function record_answers(list) {
  const changed = list.map(function (a) {
    const r = with_answer(app.answers[a.q.id], a.q.id, a.choice, a.at);
    app.answers[a.q.id] = r;
    return r;
  });
  save_mirror();
  return db_put(changed);
}

// Takes one answer out of its question's record, in both stores; the
// record goes when it was its only answer.
export function forget_answer(id, at) {
  const r = app.answers[id];
  if (!r) return Promise.resolve();
  const after = without_answer(r, at);
  if (after) app.answers[id] = after;
  else delete app.answers[id];
  save_mirror();
  if (!db) return Promise.resolve();
  return db_run("readwrite", function (store) { if (after) store.put(after); else store.delete(id); })
    .catch(function () { note_storage("ביטול התשובה במסד הנתונים המקומי נכשל; נסו שוב."); });
}

// Empties the page's own records and exam; the self-test's names stay.
export function reset_progress() {
  app.answers = {};
  app.exam = null;
  try {
    localStorage.removeItem(LS_PROGRESS);
    localStorage.removeItem(LS_EXAM);
  } catch (e) { /* the mirror is rebuilt on the next answer */ }
  const done = db ? db_run("readwrite", function (store) { store.clear(); }) : Promise.resolve();
  return done.then(function () { note_storage("ההתקדמות אופסה."); },
                   function () { note_storage("איפוס מסד הנתונים המקומי נכשל; נסו שוב."); });
}
