// What the page holds while it runs, kept in step with the engine's
// storage: each change goes to what the page holds (state.js), to storage
// through answer_store.js (which alone knows its names and transactions),
// and is announced to whoever shows it (on_change). The rules of what an
// answer does are answer_rules.js's. Start-up reads and merges the records
// in slices that never hold the page long; an answer writes its own
// question's data only.

import { app, answer_of, key_of, since, read_settings } from "./state.js";
import { answered, regraded, settle_merged, without_answer, with_card } from "./answer_rules.js";
import { new_totals, set_record, clear_record, set_errata, kept_figures, restoring_figures } from "./stats.js";
import { read_errata, meet_revisions, untold_corrections, all_told } from "./errata.js";
import { read_exam } from "./exam.js";
import { marks_of, merge_marks, with_mark } from "./marks.js";
import { merge_history, read_history } from "./exam_history.js";
import { now, mark_span } from "./clock.js";
import { run_clock, end_part, begin_part } from "./exam.js";
import { merge_file } from "./transfer.js";
import { merge_file_errata } from "./errata.js";
import { SLICE_MS, clear_records, db_clear, db_keep_figures, db_whole_row, db_forget_answer, db_put_answer, db_put_records, db_put_summaries, forget_mirror, in_slices, next_task,
         open_db, read_mirror, read_saved, retire_earlier, settle_cards, summary_of, sync, write_mirror,
         write_saved } from "./answer_store.js";

let db = null;
let busy = 0;
let earlier_left = false;
let note_listener = function () {};

let change_listeners = [];

// Who is told what changed: fn(kind), kind one of "answer" (one answer given
// or taken back), "records" (records read, merged, imported or an exam's
// answers), "reset", "exam", "history", "marks".
export function on_change(fn) { change_listeners.push(fn); }

function announce(kind) { change_listeners.forEach(function (fn) { fn(kind); }); }

// Where the store's messages for the learner go (a failed write, the database missing).
export function on_storage_note(fn) { note_listener = fn; }

function note_storage(text) {
  app.storage_note = text;
  note_listener(text);
}

// Whether the start's reading and merging, or an import, is still under way.
export function store_busy() { return busy > 0; }

// The records are in once the localStorage copy has been read: until then an
// answer would be laid over a record not yet read, so answers wait for it.
let loaded = null;
let records_in = false;
export function records_ready() { return records_in; }
export function when_loaded() { return loaded || Promise.resolve(); }

function working(promise) {
  busy++;
  return promise.finally(function () { busy--; });
}

// The figures are kept for the next start (stats.js kept_figures) once the
// start has merged the stores, and after that once the answers have stopped
// for KEEP_FIGURES_MS and as the page goes away: not while the learner is
// answering, as putting every question's figures together takes a task of
// several milliseconds. A start whose kept figures do not hold counts the
// records itself, so figures kept late or not at all cost that start time,
// never a wrong figure.
const KEEP_FIGURES_MS = 20000;
let figures_kept = false;
let keep_timer = 0;
let started_up = false;

function figures_changed() {
  figures_kept = false;
  if (!started_up) return;
  clearTimeout(keep_timer);
  keep_timer = setTimeout(keep_figures, KEEP_FIGURES_MS);
}

function count_record(r) {
  set_record(app.totals, r);
  figures_changed();
}

function uncount_record(id) {
  clear_record(app.totals, id);
  figures_changed();
}

// Keeps the figures as they now stand in the database, unless they are kept
// already, the records are not read yet or there is no database.
export function keep_figures() {
  clearTimeout(keep_timer);
  keep_timer = 0;
  if (figures_kept || !records_in || !db) return Promise.resolve();
  figures_kept = true;
  return db_keep_figures(db, kept_figures(app.totals, summary_of)).catch(function () { figures_kept = false; });
}

// Counts every record again, as after the computer's zone has changed: the
// running totals take a record out by its days as they are now worked out.
// In one task, so that no answer falls between the old totals and the new;
// false, and nothing done, while the start or an import is still counting.
export function recount_figures() {
  if (!records_in || busy) return false;
  const t = new_totals(app.bank);
  set_errata(t, app.errata);
  for (const id of Object.keys(app.answers)) set_record(t, app.answers[id]);
  app.totals = t;
  figures_changed();
  announce("records");
  return true;
}

// The page's own spans, for whoever measures it (performance.measure).
function measured(name, promise) {
  const start = performance.now();
  return promise.finally(function () {
    mark_span(name, start);
  });
}

// The settings and the exam, as the last run left them; the records follow in load_records.
export function load_local() {
  app.settings = read_settings(read_saved(localStorage, "settings"), app.subject_name);
  app.exam = read_exam(read_saved(localStorage, "exam"), app.by_id, app.bank.exam.minutes, now());
  app.exams = read_history(read_saved(localStorage, "exams"));
  app.marks = marks_of(read_saved(localStorage, "marks"));
  const met = meet_revisions(read_errata(read_saved(localStorage, "errata")), app.bank.questions, now());
  app.errata = met.errata;
  if (met.raised.length) save_errata();
  set_errata(app.totals, app.errata);
}

// Whether the corrections as the page holds them are stored: the first start
// after an update meets them while the earlier page's map may fill the
// quota, and they are stored again once that map has gone; met anew at the
// next start, they would count that start's time as each correction's, and
// the answers given in between would stop counting.
let errata_stored = true;

export function save_errata() {
  errata_stored = write_saved(localStorage, "errata", app.errata);
  if (!errata_stored) note_storage("לא ניתן לשמור באחסון המקומי את רשימת השאלות שתוקנו.");
}

// The corrected questions the learner answered before and has not been told
// of, once the records are in: [id]. They are marked told at once, so that
// the page says it once.
export function take_corrections() {
  const ids = untold_corrections(app.errata, app.bank.questions, app.answers);
  if (Object.keys(app.errata).some(function (id) { return !app.errata[id].told; })) {
    app.errata = all_told(app.errata);
    save_errata();
  }
  return ids;
}

// The finished exams' results; false when the storage refused them.
export function save_history() {
  announce("history");
  if (write_saved(localStorage, "exams", app.exams)) return true;
  note_storage("לא ניתן לשמור את תוצאות המבחנים באחסון המקומי.");
  return false;
}

export function save_marks() {
  announce("marks");
  if (!write_saved(localStorage, "marks", app.marks)) note_storage("לא ניתן לשמור את הסימונים וההערות באחסון המקומי.");
}

// A change to one question's flag or note ({flag} or {note}), kept at once.
export function set_mark(id, change) {
  app.marks = with_mark(app.marks, id, change, now());
  save_marks();
  return app.marks[id];
}

// A progress file's marks added to the learner's; how many changed.
export function merge_in_marks(got) {
  const m = merge_marks(app.marks, got);
  if (m.changed) {
    app.marks = m.marks;
    save_marks();
  }
  return m.changed;
}

// A finished exam's result, or a file's results (each exam once), added to the list.
export function add_result(r) {
  app.exams.push(r);
  return save_history();
}

// How many of the file's results were new.
export function merge_in_results(list) {
  const exams = merge_history(app.exams, list);
  const added = exams.length - app.exams.length;
  if (!added) return 0;
  app.exams = exams;
  save_history();
  return added;
}

// The exam in progress (or the last finished one, or none), kept at once.
export function set_exam(exam) {
  app.exam = exam;
  save_exam();
}

export function save_settings() { write_saved(localStorage, "settings", app.settings); }

export function save_exam() {
  write_saved(localStorage, "exam", app.exam);
  announce("exam");
}

function mirror(r) {
  if (!write_mirror(localStorage, r)) note_storage("לא ניתן לשמור את ההתקדמות באחסון המקומי; היא נשמרת במסד הנתונים המקומי.");
}

function db_failed() { note_storage("שמירת התשובות במסד הנתונים המקומי נכשלה; הן נשמרו באחסון המקומי."); }

function* count_all(records) {
  for (const id of Object.keys(records)) {
    set_record(app.totals, records[id]);
    yield;
  }
  figures_kept = false;
}

// The localStorage copy (the earlier page's map included), each record's
// card worked out where it is missing, and the figures: all in slices.
// The database is opened as the copy starts to be read, so that the engine
// opens it meanwhile; sync_db merges it in once the copy is in.
let opening = null;
let whole_row = null;

// A copy longer than the first slice waits this long at most for the
// database to give the figures the last run kept, when it holds more
// answers than are counted in a few milliseconds (WAIT_FROM_ANSWERS): the
// database is usually open long before such a copy has been read, and
// counting the longest histories takes about as long. A shorter one takes
// them only if they are there already.
const KEPT_WAIT_MS = 30;
const WAIT_FROM_ANSWERS = 50000;

function kept_figures_within(ms) {
  return new Promise(function (resolve) {
    const timer = setTimeout(function () { resolve(null); }, ms);
    whole_row.then(function (row) { clearTimeout(timer); resolve(row[2] || null); },
                   function () { clearTimeout(timer); resolve(null); });
  });
}

function answers_in(records) {
  let n = 0;
  for (const id of Object.keys(records)) n += records[id].log.length;
  return n;
}

// The records read become the page's, with their figures: those kept when
// they hold for these records, else counted. Whether there were any.
function* taking(records, kept) {
  const any = Object.keys(records).length > 0;
  if (any) {
    app.answers = records;
    const counting = performance.now();
    if (yield* restoring_figures(app.totals, kept, records, summary_of)) figures_kept = true;
    else yield* count_all(records);
    mark_span("figures", counting);
  }
  records_in = true;
  return any;
}

// The first slice is read at once, before the first view is drawn: a copy
// read within it (most learners' are) is in that view, counted, and is not
// announced. A longer one is taken once the kept figures have come, and
// the views are drawn anew with it.
export function load_records() {
  opening = measured("open", open_db());
  opening.catch(function () { /* sync_db says so */ });
  whole_row = opening.then(db_whole_row);
  whole_row.catch(function () { /* sync_db reads it again */ });
  let first_slice = true;
  loaded = working(measured("load", in_slices((function* () {
    const records = {};
    earlier_left = yield* read_mirror(localStorage, records, answer_of);
    yield* settle_cards(records, answer_of, earlier_left ? function () {} : mirror, key_of, since);
    // Read within the first slice: taken at once, and in the first view unless counting outlasted the slice.
    if (first_slice) return { redraw: (yield* taking(records, null)) && !first_slice };
    return { records: records };
  })(), SLICE_MS, true).then(function (read) {
    if (!read.records) return read.redraw;
    const wait = answers_in(read.records) >= WAIT_FROM_ANSWERS ? KEPT_WAIT_MS : 0;
    return kept_figures_within(wait).then(function (kept) { return in_slices(taking(read.records, kept), SLICE_MS, true); });
  }).then(function (redraw) {
    // The views are drawn anew in a task of their own, not in the last slice's.
    if (redraw) return next_task().then(function () { announce("records"); });
  })));
  first_slice = false;
  return loaded;
}

// Merges the database with the localStorage copy record by record, writes
// back to each what it lacked, and then retires the earlier page's map.
// Resolves to the ids whose records changed.
export function sync_db() {
  const opened = opening || measured("open", open_db());
  const row = opening ? whole_row : null;
  opening = whole_row = null;
  // In a task of its own, after the views were drawn with the copy's records.
  return working(measured("merge", next_task().then(function () { return opened; }).then(function (opened) {
    db = opened;
    db.onversionchange = function () { db.close(); db = null; };
    return measured("compare", sync(db, localStorage, app.answers, answer_of, {
      key_of: key_of,
      settle: function (r, before) { settle_merged(r, before, answer_of(r.id), key_of(r.id), since(r.id)); },
      copy: !earlier_left,
      whole_row: row && row.catch(function () { return db_whole_row(db); }),
    }));
  }).then(function (changed) {
    return in_slices((function* () {
      const fix = [];
      yield* settle_cards(app.answers, answer_of, function (r) { fix.push(r); }, key_of, since);
      for (const id of changed) { count_record(app.answers[id]); yield; }
      for (const r of fix) { count_record(r); if (!earlier_left) mirror(r); yield; }
      return { changed: changed, fix: fix };
    })());
  }).then(function (got) {
    // Their answers are in both stores already: only the cards are new.
    const done = got.fix.length ? db_put_summaries(db, got.fix) : Promise.resolve();
    return done.then(function () {
      return earlier_left ? measured("retire", in_slices(retire_earlier(localStorage, app.answers))) : true;
    }).then(function (ok) {
      if (!ok) note_storage("לא ניתן לשמור את ההתקדמות באחסון המקומי; היא נשמרת במסד הנתונים המקומי.");
      earlier_left = false;
      if (!errata_stored) save_errata();
      const ids = got.changed.concat(got.fix.map(function (r) { return r.id; }));
      if (ids.length) announce("records");
      return ids;
    });
  }).catch(function () {
    db = null;
    note_storage("מסד הנתונים המקומי אינו זמין; ההתקדמות נשמרת באחסון המקומי בלבד.");
    return [];
  }).then(function (ids) {
    // The merged records' figures are kept for the next start, in a task of their own.
    started_up = true;
    if (figures_kept) return ids;
    return next_task().then(keep_figures).then(function () { return ids; });
  })));
}

// Writes one answer's log entry and its record's summary to the database,
// and the record's copy (`replaced`: the entry a grade rewrote).
function write_answer(r, entry, replaced) {
  mirror(r);
  if (!db) return Promise.resolve();
  return db_put_answer(db, r, entry, replaced).catch(db_failed);
}

function add_answer(a) {
  const got = answered(app.answers[a.q.id], a.q.id, a.q.answer, a, key_of(a.q.id), since(a.q.id));
  app.answers[a.q.id] = got.record;
  count_record(got.record);
  write_answer(got.record, got.entry, null);
  return got;
}

// Adds one answer {q, choice, at, retry} to its record (answer_rules.js); the
// figures and both stores take this record only. Returns {record, entry,
// before}, which a grade given afterwards needs.
export function record_answer(a) {
  const got = add_answer(a);
  announce("answer");
  return got;
}

// Several answers at once (the exam's, when it ends).
export function record_answers(list) {
  return when_loaded().then(function () {
    list.forEach(function (a) { add_answer(a); });
    announce("records");
  });
}

// The learner's grade of a right first answer: 2 Hard, 3 Good, 4 Easy;
// `got` is what record_answer returned for it.
export function regrade(got, grade) {
  const g = regraded(app.answers[got.record.id], got, grade, answer_of(got.record.id));
  if (!g) return;
  app.answers[g.record.id] = g.record;
  write_answer(g.record, g.entry, g.replaced);
}

// Records merged in from a progress file: the figures and both stores take
// the records that changed.
export function put_records(list) {
  return working(in_slices((function* () {
    for (const r of list) {
      with_card(r, answer_of(r.id), key_of(r.id), since(r.id));
      count_record(r);
      mirror(r);
      yield;
    }
  })()).then(function () {
    announce("records");
    return db ? db_put_records(db, list).catch(db_failed) : null;
  }));
}

// Takes one answer out of its question's record, from the figures and both
// stores: the database loses that log entry and takes the new summary; the
// record goes when it was its only answer.
export function forget_answer(id, at) {
  const r = app.answers[id];
  const w = r && without_answer(r, at, answer_of(id), key_of(id), since(id));
  if (!w) return Promise.resolve();
  if (w.record) {
    app.answers[id] = w.record;
    count_record(w.record);
    mirror(w.record);
  } else {
    delete app.answers[id];
    uncount_record(id);
    forget_mirror(localStorage, id);
  }
  announce("answer");
  if (!db) return Promise.resolve();
  return db_forget_answer(db, id, w.gone, w.record).catch(function () {
    note_storage("ביטול התשובה במסד הנתונים המקומי נכשל; נסו שוב.");
  });
}

// Empties the page's own records and exam; the self-test's names stay.
export function reset_progress() {
  app.answers = {};
  app.totals = new_totals(app.bank);
  set_errata(app.totals, app.errata);
  figures_changed();
  app.exam = null;
  app.exams = [];
  clear_records(localStorage);
  const done = db ? db_clear(db) : Promise.resolve();
  return done.then(function () { note_storage("ההתקדמות אופסה."); },
                   function () { note_storage("איפוס מסד הנתונים המקומי נכשל; נסו שוב."); })
    .then(function () { announce("reset"); });
}

// ---- What the views are handed, and the changes they ask for ---------------
// The views never write what the page holds: they are handed it as values
// (page_data), and each change they make is one of the operations below,
// which keeps it and announces it.

function frozen_settings(s) {
  if (Object.isFrozen(s)) return s;
  Object.freeze(s.positions);
  Object.freeze(s.list.ids);
  Object.freeze(s.list);
  return Object.freeze(s);
}

function frozen_exam(e) {
  if (!e || Object.isFrozen(e)) return e;
  [e.ids, e.choices, e.marked].forEach(Object.freeze);
  e.parts.forEach(function (p) { Object.freeze(p.ids); Object.freeze(p); });
  Object.freeze(e.parts);
  return Object.freeze(e);
}

// What the page holds, for the views to show. The settings and the exam come
// frozen, so that no view can change them behind the store's back, unsaved.
export function page_data() {
  app.settings = frozen_settings(app.settings);
  app.exam = frozen_exam(app.exam);
  return Object.freeze({ bank: app.bank, by_id: app.by_id, subject_name: app.subject_name, answers: app.answers,
                         totals: app.totals, marks: app.marks, settings: app.settings, exam: app.exam, exams: app.exams,
                         errata: app.errata, storage_note: app.storage_note, records_in: records_in });
}

// Some settings changed ({view}, {index, positions}, {daily_goal}...), kept at once.
export function change_settings(change) {
  app.settings = frozen_settings(Object.assign({}, app.settings, change));
  save_settings();
  announce("settings");
  return app.settings;
}

// The exam in progress changed by `how` (exam.js's steps, which change the exam
// they are given) on a copy, which then takes its place and is kept.
function change_exam(how) {
  if (!app.exam) return undefined;
  const copy = JSON.parse(JSON.stringify(app.exam));
  const got = how(copy);
  set_exam(copy);
  return got;
}

export function choose_in_exam(id, choice) { change_exam(function (e) { e.choices[id] = choice; }); }

export function move_in_exam(index) { change_exam(function (e) { e.index = index; }); }

export function toggle_exam_mark(id) {
  change_exam(function (e) {
    if (e.marked[id]) delete e.marked[id];
    else e.marked[id] = true;
  });
}

export function begin_exam_part(at) { change_exam(function (e) { begin_part(e, at); }); }

// The learner ends the part on screen early.
export function end_exam_part(at) { change_exam(function (e) { end_part(e, at, false); }); }

// Ends the parts whose time ran out by `t`; returns their names ([] for none,
// and then nothing is written).
export function run_exam_clock(t) {
  if (!app.exam) return [];
  const probe = JSON.parse(JSON.stringify(app.exam));
  const ran_out = run_clock(probe, t);
  if (ran_out.length) set_exam(probe);
  return ran_out;
}

// A progress file (transfer.js's reading of it) merged into what is kept:
// its marks, its exams' results, its records and its corrected questions.
// Resolves to {marks_changed, exams_added, with_new}.
export function merge_in_file(got) {
  const marks_changed = merge_in_marks(got.marks);
  const exams_added = merge_in_results(got.exams);
  return when_loaded().then(function () {
    const changed = merge_file(app.answers, got, answer_of);
    const with_new = changed.length;
    // Answers the file gave a question before its correction do not count:
    // those questions' cards and figures are worked out again too.
    const e = merge_file_errata(app.errata, got.errata, got.answers, app.bank.questions);
    if (e.changed.length) {
      app.errata = e.errata;
      save_errata();
      set_errata(app.totals, app.errata);
      e.changed.forEach(function (id) {
        if (app.answers[id] && changed.indexOf(app.answers[id]) < 0) changed.push(app.answers[id]);
      });
    }
    return put_records(changed).then(function () {
      return { marks_changed: marks_changed, exams_added: exams_added, with_new: with_new };
    });
  });
}
