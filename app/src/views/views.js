// The page's views and the navigation between them. This module alone knows
// every view: each is one row of VIEWS, and no view imports another. A view
// that needs to move elsewhere (the start view opening practice, an exam's
// results opening the mistakes, Ctrl+Z showing practice) asks through the
// `nav` it was wired with. The store announces what changed (store.js
// on_change); each view lists the changes it shows and is told of them.
// A view is handed what it shows as values (store.js page_data) before it
// draws and after every change, and changes nothing itself: each change is
// one of the store's operations.

import { $ } from "../dom.js";
import { exam_running } from "../exam.js";
import { mark_span } from "../clock.js";
import { on_change, page_data, change_settings } from "../store.js";
import * as home from "./home.js";
import * as practice from "./practice.js";
import * as exam from "./exam.js";
import * as progress from "./progress.js";
import * as search from "./search.js";
import { warm_hidden_views } from "./warm.js";
import { mistakes_list_name } from "./exam_archive.js";
import { exam_mistakes } from "../exam_history.js";

// name: its tab "tab-<name>" and its section "view-<name>", in the tabs' order.
// needs: what it is handed of the page's data (store.js page_data), by take(data).
// draw(focus): draws it when it is shown.
// shows: the changes it shows: "answer" (one answer given or taken back),
//   "records" (records read, merged or imported), "reset", "exam" (the exam
//   started, moved on or ended), "clock" (the exam's clock), "history",
//   "marks", "day" (midnight passed).
// changed(kind, on_screen): what it does on one of them; without it the view
//   is drawn again when it is on screen, and left for its next showing when not.
// key(ev, target): its keys while it is on screen; false when it has none now.
// warm: whether it is laid out once ahead of its first showing (warm.js).
export const VIEWS = [
  { name: "home", take: home.take, draw: home.render_home, warm: false,
    needs: ["bank", "by_id", "answers", "totals", "marks", "settings", "exam", "errata", "records_in"],
    shows: ["answer", "records", "reset", "exam", "clock", "day"],
    // The exam's card follows the exam and its clock even while hidden.
    changed: function (kind, on_screen) {
      if (on_screen && kind !== "clock") home.render_home(kind === "records");
      else if (kind === "exam" || kind === "clock") home.render_home_exam();
    } },
  { name: "practice", take: practice.take, draw: practice.render_practice, warm: true, key: practice.practice_key,
    needs: ["bank", "by_id", "subject_name", "answers", "totals", "marks", "settings", "errata", "records_in"],
    shows: ["answer", "records", "reset", "day"],
    changed: practice.records_changed },
  { name: "exam", take: exam.take, draw: exam.render_exam, warm: true,
    needs: ["bank", "by_id", "subject_name", "exam", "exams"],
    key: function (ev, t) { return exam_running(page_data().exam) && exam.exam_key(ev, t); },
    shows: [] },
  { name: "progress", take: progress.take, draw: progress.render_progress, warm: true,
    needs: ["bank", "by_id", "subject_name", "answers", "totals", "marks", "settings", "errata", "exams", "storage_note",
            "records_in"],
    shows: ["answer", "records", "reset", "history", "day"], changed: progress.records_changed },
  { name: "search", take: search.take, draw: search.render_search, warm: false, needs: ["bank", "subject_name", "marks"],
    shows: ["marks", "reset"] },
];

const NAMES = VIEWS.map(function (v) { return v.name; });

export function view_named(name) { return VIEWS.find(function (v) { return v.name === name; }); }

export function shown_view() { return view_named(page_data().settings.view); }

// What a view is handed: the fields of the page's data that it names.
export function data_for(view, data) {
  const out = {};
  view.needs.forEach(function (k) { out[k] = data[k]; });
  return Object.freeze(out);
}

// Hands every view the page's data as it now stands.
function hand_data() {
  const data = page_data();
  VIEWS.forEach(function (v) { v.take(data_for(v, data)); });
}

// Draws a view on the data as it stands (a note of the storage's, say, is announced to no view).
function draw_view(v, focus) {
  v.take(data_for(v, page_data()));
  v.draw(focus);
}

// Shows one view and draws it; focus_tab moves the focus to its tab,
// focus_content into the view (the exam's first control, for one).
export function show_view(name, focus_tab, focus_content) {
  const started = performance.now();
  // Practice gives feedback, so it stays closed while an exam runs.
  if (name === "practice" && exam_running(page_data().exam)) name = "exam";
  change_settings({ view: name });
  NAMES.forEach(function (v) {
    const tab = $("tab-" + v);
    const on = v === name;
    tab.setAttribute("aria-selected", on ? "true" : "false");
    tab.tabIndex = on ? 0 : -1;
    $("view-" + v).hidden = !on;
    if (on && focus_tab) tab.focus();
  });
  $("main").classList.toggle("with-aside", name === "practice");
  draw_view(view_named(name), !!focus_content);
  mark_span("show " + name, started);
}

// While an exam runs, practice's tab is closed.
function lock_practice() {
  const running = exam_running(page_data().exam);
  const tab = $("tab-practice");
  tab.disabled = running;
  tab.title = running ? "התרגול סגור בזמן המבחן" : "";
}

// Hands every view the data after a change, and tells every view that shows `kind` of it.
export function tell_views(kind) {
  hand_data();
  if (kind === "exam" || kind === "clock") lock_practice();
  const on = page_data().settings.view;
  VIEWS.forEach(function (v) {
    if (v.shows.indexOf(kind) < 0) return;
    if (v.changed) v.changed(kind, v.name === on);
    else if (v.name === on) draw_view(v, false);
  });
}

// What the views may ask of the navigation.
export const nav = Object.freeze({
  show: show_view,
  practice: function (mode, subject) {
    practice.start_practice(mode, subject);
    show_view("practice", false);
    practice.render_question(true);
  },
  // A list of chosen questions under a name, opened on at_id when given.
  practise_list: function (name, ids, at_id) {
    practice.choose_list(name, ids, at_id);
    nav.practice("list");
  },
  // An archived exam's mistakes (exam_history.js), by today's answers.
  practise_exam: function (r) { nav.practise_list(mistakes_list_name(r), exam_mistakes(r, page_data().by_id)); },
  // Something that no store change carries: the exam's clock.
  changed: tell_views,
});

// Left moves to the next tab, as the page reads from right to left.
function wire_tabs() {
  NAMES.forEach(function (v, i) {
    const tab = $("tab-" + v);
    tab.addEventListener("click", function () { show_view(v, false); });
    tab.addEventListener("keydown", function (ev) {
      const step = ev.key === "ArrowLeft" ? 1 : ev.key === "ArrowRight" ? -1 : 0;
      if (!step) return;
      ev.preventDefault();
      let to = (i + step + NAMES.length) % NAMES.length;
      if ($("tab-" + NAMES[to]).disabled) to = (to + step + NAMES.length) % NAMES.length;
      show_view(NAMES[to], true);
    });
  });
}

// Wires every view and draws the one the last run left open.
export function start_views() {
  hand_data();
  on_change(tell_views);
  if (!view_named(page_data().settings.view)) change_settings({ view: "home" });
  practice.wire_practice(nav);
  home.wire_home(nav);
  exam.wire_exam(nav);
  progress.wire_progress(nav);
  search.wire_search(nav);
  wire_tabs();
  practice.defer_practice();
  // An exam whose time ran out while the page was closed opens on its results.
  if (exam_running(page_data().exam)) {
    exam.run_timer();
    exam.tick();
    if (!exam_running(page_data().exam)) change_settings({ view: "exam" });
  }
  lock_practice();
  show_view(page_data().settings.view, false);
}

// The keys of the view on screen.
export function view_key(ev, target) {
  const v = shown_view();
  if (v.key) v.key(ev, target);
}

// Ctrl+Z: takes back the session's latest answer, in practice.
export function undo_key() { return !exam_running(page_data().exam) && practice.undo_answer(nav); }

// What the start left for after the first frame.
export function settle_views() { practice.settle_practice(); }

export function warm_views() {
  const on = page_data().settings.view;
  warm_hidden_views(VIEWS.filter(function (v) { return v.warm && v.name !== on; })
    .map(function (v) { return { name: v.name, draw: function (focus) { draw_view(v, focus); } }; }));
}
