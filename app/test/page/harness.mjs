// The built study page in happy-dom, driven as a learner drives it: the
// page's own script runs in the document, on a clock the test moves, with
// the bank of tests/shell/page_fixtures/study_bank.json (60 questions whose
// ids and subjects the tests count on). happy-dom has no IndexedDB: the page
// then keeps its records in localStorage alone, as it does in an engine
// without a database, unless a test hands it one (`database`, a
// fake-indexeddb factory, which runs on from page to page as the engine's
// does); storage across runs and upgrades is the engine tests'
// (tests/shell/page_*_test.cpp).

import { Window } from "happy-dom";
import { IDBKeyRange } from "fake-indexeddb";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { build_page } from "../../build.mjs";
import { mirror_text } from "../../src/answer_store.js";
import { with_log } from "../../src/records.js";

const BANK_PATH = fileURLToPath(new URL("../../../tests/shell/page_fixtures/study_bank.json", import.meta.url));
export const BANK = JSON.parse(readFileSync(BANK_PATH, "utf8"));
export const MORNING = new Date(2026, 2, 2, 10, 0, 0).getTime();
export const DAY = 86400000;

const pages = new Map();
function page_html(bank) {
  if (!pages.has(bank)) pages.set(bank, build_page({ bank: bank, version: "2.3.4", backend_origin: "https://api.example" }));
  return pages.get(bank);
}

// The study bank with its exam in two parts, each from its own subjects, and a pass mark.
export const PARTS_BANK = Object.assign(structuredClone(BANK), {
  exam: { parts: [{ name: "חלק א'", questions: 6, minutes: 20, subjects: ["civil", "ethics"] },
                  { name: "חלק ב'", questions: 4, minutes: 30 }], pass_mark: 60 },
});

// `storage` with a long history added to the questions of `subject`: as many
// answers as the start cannot read within its first slice, so that the first
// view is drawn before the records are in.
export function with_long_history(storage, subject = "civil", per_question = 5000) {
  const out = Object.assign({}, storage);
  for (const q of BANK.questions.filter((x) => x.subject === subject)) {
    const log = [];
    for (let i = 0; i < per_question; i++) log.push({ at: MORNING - (per_question - i) * 3600000, choice: i % 4 });
    out["quillora.r:" + q.id] = mirror_text(with_log(q.id, log, per_question, null, null));
  }
  return out;
}

function until(check, what, ms = 5000) {
  const end = Date.now() + ms;
  return new Promise(function (resolve, reject) {
    (function poll() {
      if (check()) resolve();
      else if (Date.now() > end) reject(new Error("timed out waiting for " + what));
      else setTimeout(poll, 5);
    })();
  });
}

// Opens the page on `storage` (key -> text, what a run before left) at the
// clock's time `now`; resolves once it has started and read its records.
// `bank`: the bank's file or the bank itself (the study bank unless given).
// `at_start(page)` runs the moment the page has started, before its first
// frame and before it has read its records, as a learner quick off the mark.
// `refuse(key, storage)`: whether the engine refuses a write to localStorage, as a full quota does.
export async function open_page({ storage = {}, now = MORNING, errors = [], bank = BANK_PATH, at_start = null,
                                  database = null, refuse = null } = {}) {
  const w = new Window({ url: "https://page.example/", width: 1280, height: 860,
                         settings: { enableJavaScriptEvaluation: true, suppressInsecureJavaScriptEnvironmentWarning: true } });
  if (database) Object.assign(w, { indexedDB: database, IDBKeyRange: IDBKeyRange });
  const clock = { t: now };
  w.Date.now = function () { return clock.t; };
  for (const k of Object.keys(storage)) w.localStorage.setItem(k, storage[k]);
  if (refuse) {
    const set = w.localStorage.setItem.bind(w.localStorage);
    Object.defineProperty(w.localStorage, "setItem", { value: function (k, v) {
      if (refuse(k, w.localStorage)) throw new w.DOMException("The quota has been exceeded.", "QuotaExceededError");
      set(k, v);
    } });
  }
  w.addEventListener("error", function (ev) { errors.push(String(ev.error || ev.message)); });
  w.console.error = function () { errors.push(Array.from(arguments).join(" ")); };
  if (at_start) {
    let study;
    Object.defineProperty(w, "quillora_study", { configurable: true, get: function () { return study; }, set: function (v) {
      study = v;
      try { at_start(new Page(w, clock, errors)); } catch (e) { errors.push("at_start: " + e); }
    } });
  }
  w.document.write(await page_html(bank));
  try {
    await until(function () { return w.quillora_study && !w.quillora_study.busy(); }, "the page's start");
  } catch (e) {
    // A page that did not start stops here, so that its work does not run on into the tests after.
    await w.happyDOM.close();
    throw e;
  }
  return new Page(w, clock, errors);
}

export async function with_page(options, body) {
  const p = await open_page(options);
  try {
    await body(p);
    if (p.errors.length) throw new Error("the page reported errors: " + p.errors.join("; "));
  } finally {
    await p.close();
  }
}

const questions_by_id = new Map(BANK.questions.map(function (q) { return [q.id, q]; }));
const questions_by_text = new Map(BANK.questions.map(function (q) { return [q.text, q]; }));

export class Page {
  constructor(w, clock, errors) { this.w = w; this.doc = w.document; this.clock = clock; this.errors = errors; }
  $(id) { return this.doc.getElementById(id); }
  text(id) { const e = this.$(id); return e ? e.textContent : null; }
  click(id) { this.$(id).click(); }
  q(id) { return questions_by_id.get(id); }
  // The clock moved on; the page sees it at its next look.
  add(ms) { this.clock.t += ms; }
  days(n) { this.clock.t += n * DAY; }
  // What the page keeps, for the next run.
  storage() {
    const out = {};
    for (let i = 0; i < this.w.localStorage.length; i++) {
      const k = this.w.localStorage.key(i);
      out[k] = this.w.localStorage.getItem(k);
    }
    return out;
  }
  // A key pressed where the focus is, as the page's listeners receive it.
  key(k, extra = {}) {
    const target = this.doc.activeElement || this.doc.body;
    target.dispatchEvent(new this.w.KeyboardEvent("keydown", Object.assign({ key: k, bubbles: true, cancelable: true }, extra)));
  }
  change(id, value, kind = "change") {
    const e = this.$(id);
    e.value = value;
    e.dispatchEvent(new this.w.Event(kind, { bubbles: true }));
  }
  heading() { const h = this.doc.querySelector("#question .q-text"); return h ? h.textContent : null; }
  current() { const q = questions_by_text.get(this.heading()); return q ? q.id : null; }
  position() {
    const m = this.doc.querySelector("#question .q-meta");
    const found = m && /שאלה (\d+) מתוך (\d+)/.exec(m.textContent);
    return found ? [Number(found[1]), Number(found[2])] : null;
  }
  where() { return [this.current(), this.position()[0]]; }
  mode(mode, subject) {
    this.change("mode-select", mode);
    if (subject) this.change("subject-filter", subject);
  }
  // The bank's option indexes in the order the question on screen shows them.
  shown(where = "#question") {
    return Array.from(this.doc.querySelectorAll(where + " .option")).map(function (b) { return Number(b.dataset.index); });
  }
  // The number key that chooses the option with the bank's index i.
  key_of(i) { return String(this.shown().indexOf(i) + 1); }
  chosen(where = "#question") {
    const b = this.doc.querySelector(where + ' .option[aria-checked="true"]');
    return b ? Number(b.dataset.index) : -1;
  }
  // Answers the question on screen with the keys, right or wrong, and moves on.
  answer(right) {
    const q = this.q(this.current());
    this.key(this.key_of(right ? q.answer : (q.answer + 1) % 4));
    this.key("Enter");
    this.key("Enter");
    return q.id;
  }
  next(times = 1) { for (let i = 0; i < times; i++) this.click("next"); return this.where(); }
  to(id) {
    for (let i = 0; i < 100 && this.current() !== id; i++) this.click("next");
    return this.current() === id;
  }
  // The ids of a mode's list in its order, walked with the buttons; the list
  // is left on the question it opened on.
  order(mode) {
    this.mode(mode);
    const ids = [];
    const p = this.position();
    if (!p) return ids;
    for (let k = 1; k < p[0]; k++) this.click("prev");
    for (let i = 0; i < p[1]; i++) {
      ids.push(this.current());
      if (i + 1 < p[1]) this.click("next");
    }
    for (let j = p[1]; j > p[0]; j--) this.click("prev");
    return ids;
  }
  // The progress view's figures, the view before it shown again after.
  stats() {
    const back = this.doc.querySelector("[role=tab][aria-selected=true]");
    this.click("tab-progress");
    const out = Array.from(this.doc.querySelectorAll("#stats .stat-value")).map(function (e) { return e.textContent; });
    if (back) back.click();
    return out;
  }
  exam() { return JSON.parse(this.w.localStorage.getItem("quillora.exam")); }
  // The exam grid's cells as the learner's assistive technology reads them.
  cells() {
    return Array.from(this.doc.querySelectorAll("#exam-grid .cell")).map(function (c) {
      return { label: c.getAttribute("aria-label"), mark: c.querySelector(".cell-mark").textContent,
               current: c.getAttribute("aria-current") === "step" };
    });
  }
  start_exam() { this.click("tab-exam"); this.click("exam-start"); }
  // Lets the page's pending work (promises and timers due now) run.
  settle() { return new Promise((resolve) => setTimeout(resolve, 20)); }
  exported() { return JSON.parse(this.w.quillora_study.export_text()); }
  import_text(text) { return this.w.quillora_study.import_text(text); }
  async close() { await this.w.happyDOM.close(); }
}

// The number of the bank's questions answered, as the progress view shows it.
export function answered_of_bank(n) { return n + " מתוך " + BANK.questions.length; }
