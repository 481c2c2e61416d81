// The study page: reads the bank from the page, loads what the learner has
// stored, wires the views and keys, and then merges the database in.

import { block_order, joining_blocks, reading_bank, read_bank, indexed_bank, BLOCK_PREFIX, INDEX_ID } from "./bank.js";
import { app, set_bank } from "./state.js";
import { now, day_of, forget_zone, mark_span } from "./clock.js";
import { load_local, load_records, sync_db, on_storage_note, store_busy, take_corrections, keep_figures, recount_figures } from "./store.js";
import { show_corrections } from "./views/errata_notice.js";
import { in_slices, SLICE_MS } from "./answer_store.js";
import { load_zoom, zoom_key, on_wheel, apply_layout } from "./zoom.js";
import { wait_for_bridge, BRIDGE_POLL_TRIES } from "./update_banner.js";
import { $ } from "./dom.js";
import { start_views, tell_views, view_key, undo_key, warm_views, settle_views } from "./views/views.js";
import { tick, records_loaded } from "./views/exam.js";
import { export_text, import_text } from "./views/progress.js";

// The page's bank blocks, in their order.
function page_blocks() {
  const blocks = {};
  document.querySelectorAll('script[type="application/json"][id^="' + BLOCK_PREFIX + '"]').forEach(function (s) {
    blocks[s.id] = s;
  });
  return block_order(Object.keys(blocks)).map(function (id) { return blocks[id]; });
}

// The bank from the page's blocks, every block read, as a page without an
// index has it; a bank that cannot be read at all is reported. The steps are
// a block or a few questions each, so that even a large bank is read in
// slices instead of in one long task.
function* reading_page_bank(blocks) {
  let raw;
  try {
    raw = yield* joining_blocks(blocks.map(function (b) { return b.textContent; }));
  } catch (e) {
    const bank = read_bank(null);
    bank.error = "מאגר השאלות פגום ואי אפשר לקרוא אותו.";
    return bank;
  }
  return yield* reading_bank(raw);
}

function typing(t) { return !!t && (t.tagName === "SELECT" || t.tagName === "INPUT" || t.tagName === "TEXTAREA"); }

function on_key(ev) {
  if (zoom_key(ev)) return;
  if ($("reset-dialog").open || $("finish-dialog").open || $("abandon-dialog").open) return;
  const t = ev.target;
  // Ctrl+Z takes back the session's latest answer, wherever the focus is but in a field of text.
  if (ev.ctrlKey && !ev.altKey && !ev.metaKey && !ev.shiftKey && (ev.key === "z" || ev.key === "Z" || ev.code === "KeyZ") &&
      !typing(t)) {
    if (undo_key()) ev.preventDefault();
    return;
  }
  if (ev.altKey || ev.ctrlKey || ev.metaKey) return;
  if (typing(t)) return;
  // A tab clicked with the mouse keeps the focus; its own keys are the arrows
  // and Enter, so the number keys still choose an option.
  if (t && t.closest && t.closest("[role=tablist]") && !/^[1-4]$/.test(ev.key)) return;
  view_key(ev, t);
}

// The header stays at the top (sticky): what gets the focus or is scrolled
// to is kept clear of it, whatever its height at the zoom and width in use.
function keep_clear_of_header() {
  const header = document.querySelector("header.top");
  const style = document.documentElement.style;
  const fit = function () {
    const padding = (header.offsetHeight + 12) + "px";
    if (style.scrollPaddingTop !== padding) style.scrollPaddingTop = padding;
  };
  // The observer's first call comes once the first frame is laid out: asking
  // for the height here would lay out the whole page inside the start's task.
  if (typeof ResizeObserver === "function") new ResizeObserver(fit).observe(header);
  else fit();
  // A focus can come before the observer's call (a busy machine may not have
  // drawn a frame yet); the engine scrolls the focused element into view after
  // the focus events and lays the page out for it anyway, so measuring here
  // costs nothing and the padding is right for that scroll.
  document.addEventListener("focusin", fit, true);
}

function start(bank) {
  set_bank(bank);
  on_storage_note(function (text) {
    const s = $("storage-status");
    if (s) s.textContent = text;
  });
  $("ver").textContent = "v" + globalThis.APP_VER;
  load_zoom();
  load_local();
  read_records();
  const notice = (app.bank.sample ? "אלה שאלות לדוגמה שנכתבו לתרגול בלבד: אינן לקוחות ממבחנים אמיתיים. " : "") +
    "אין לראות בשאלות ובהסברים ייעוץ משפטי.";
  $("home-disclaimer").textContent = notice;
  $("practice-disclaimer").textContent = notice;
  $("practice-sample").hidden = !app.bank.sample;
  document.addEventListener("keydown", on_key);
  document.addEventListener("wheel", on_wheel, { passive: false });
  window.addEventListener("resize", apply_layout);
  keep_clear_of_header();
  window.addEventListener("pagehide", tick);
  window.addEventListener("pagehide", keep_figures);
  start_views();
  // A page left open past midnight shows the new day's queue (in the computer's zone as it is now).
  let shown_day = day_of(now());
  forget_zone(now());
  let zone_moved = false;
  setInterval(function () {
    // Another zone puts answers on other days: the figures are counted again in it.
    if (forget_zone(now())) zone_moved = true;
    if (zone_moved && recount_figures()) zone_moved = false;
    if (day_of(now()) === shown_day) return;
    shown_day = day_of(now());
    tell_views("day");
  }, 60000);
  wait_for_bridge(BRIDGE_POLL_TRIES);
}

// The records come in slices: the localStorage copy, its first slice before
// the first view is drawn (the views say while the rest is read), then the
// database merged in; the store announces each (views.js).
// The hidden views are laid out once the localStorage copy is in, while the
// database is still merged in: that can take many seconds after an update.
function read_records() {
  return load_records().then(function () {
    records_loaded();
    show_corrections(take_corrections(), app.by_id, app.subject_name);
    warm_views();
    return sync_db();
  });
}

// Runs `then` in a task after the first frame has been drawn, or after
// FRAME_WAIT_MS where the engine draws no frames (a window not shown).
const FRAME_WAIT_MS = 100;
function after_first_frame(then) {
  let done = false;
  const once = function () { if (!done) { done = true; then(); } };
  requestAnimationFrame(function () { setTimeout(once, 0); });
  setTimeout(once, FRAME_WAIT_MS);
}

// The window's name carries across one reload that the bank is to be read
// from its blocks alone: a block disagreed with the index, or could not be read.
const WHOLE_BANK = "quillora:whole-bank";

// The page starts once its first view can be drawn, and then reads the
// records and, after the first frame, the rest of the bank's texts. When the
// rest of the bank disagrees with its index, the page starts again and reads
// every block as a page without an index does: what it shows is then what
// that reading gives, a bank that cannot be read reported as such. (The
// store's reading and merging may be cut off at any point: nothing stored
// is lost.)
// window.quillora_study, what the page's tests call (the same functions that
// the buttons use), is there once the page has started. busy() tells whether
// the start's reading of the bank and of the records, or their merging, is
// still under way.
function begin(bank, rest) {
  const started = performance.now();
  start(bank);
  $("main").hidden = false;
  let bank_read = false;
  window.quillora_study = Object.freeze({ export_text: export_text, import_text: import_text, tick: tick,
                                          busy: function () { return !bank_read || store_busy(); } });
  mark_span("first render", started);
  after_first_frame(function () {
    settle_views();
    in_slices(rest).then(function (damaged) {
      if (!damaged) { bank_read = true; return; }
      window.name = WHOLE_BANK;
      location.reload();
    });
  });
}

// The bank as the start reads it, and what is left to read of it after the
// first frame. The bank's index and first block, when the build wrote them,
// give the first view in one step; a page without an index (made by hand)
// reads every block first, a step each.
function* reading_start() {
  const reading = performance.now();
  const whole_bank = window.name === WHOLE_BANK;
  if (whole_bank) window.name = "";
  const index = document.getElementById(INDEX_ID);
  const blocks = page_blocks();
  let read = !whole_bank && index ? indexed_bank(index.textContent, blocks.length, function (b) { return blocks[b].textContent; }) : null;
  if (!read) read = { bank: yield* reading_page_bank(blocks), rest: (function* () { return false; })() };
  mark_span("bank", reading);
  return read;
}

// The bank's first slice is read at once, as the page is parsed: the index
// and first block take a few milliseconds at any size, and the first view is
// then drawn before the engine's first frame, which it would otherwise
// follow by a frame or more. A bank read block by block (a page without an
// index) goes on in the tasks after, and is drawn after its last slice.
in_slices(reading_start(), SLICE_MS, true).then(function (read) {
  begin(read.bank, read.rest);
});
