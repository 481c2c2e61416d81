/*
 * Builds the JavaScript that page tests run inside the study page. The clock script replaces
 * Date.now, and the helper script wraps the IndexedDB entry points and then publishes window.__t,
 * whose functions press keys, change selects, click buttons and read the document. Both replace
 * built-ins that the page uses, so they have to run before the page's own scripts. The settled
 * expression calls into window.__t, so it works only once the helper script has run.
 */
#include "tests/support/page_script.h"

namespace quillora::test {

// start_js is pasted into the script as source, so it must be a JavaScript expression that gives
// milliseconds, with no semicolon at its end. The page evaluates it once, when the script runs.
// Only Date.now is replaced: new Date() without arguments still gives the engine's own time.
std::string page_clock(const std::string& start_js) {
    // base and off live in the closure, so the clock moves only through add and days, and both
    // return the new time. Running the script again, as on a reload, starts off at 0 and drops the
    // time added before. A day is a fixed 86400000 ms, so days(2) adds 172800000, and the local
    // hour shifts when a daylight-saving change lies between.
    return "(function () {\n"
           "  var base = " + start_js + ", off = 0;\n"
           "  Date.now = function () { return base + off; };\n"
           "  window.__clock = { add: function (ms) { off += ms; return base + off; },\n"
           "                     days: function (n) { off += n * 86400000; return base + off; } };\n"
           "})();\n";
}

// JavaScript counts months from 0, so the first 2 is March and the second is the day. It is an
// expression without a semicolon, ready to be passed to page_clock.
const char* MORNING = "new Date(2026, 2, 2, 10, 0, 0).getTime()";

// Gives a boolean, so it can be polled. Counts of [0, 0] are equal but still give false, because
// the page has not opened its database yet; [3, 2] is false and [3, 3] is true unless the page
// says it is busy.
const char* SETTLED = "__t.settled()";

// bank() keeps its first result, so later changes to the page's blocks go unseen. With options
// shown in the order 2, 0, 3, 1, key_of(0) gives "2", and an index not shown gives "0". A wrong
// answer is (answer + 1) % 4, which takes four options for granted: 3 turns into 0. order() on
// question 3 of 5 clicks back twice, reads five ids with four clicks forward, then clicks back
// twice to question 3.
const char* PAGE_HELPERS = R"JS(
// Counts the database openings and transactions that the page (or a test)
// starts, and those that have ended.
(function () {
  var started = 0, ended = 0, end = function () { ended++; };
  var open = IDBFactory.prototype.open, transaction = IDBDatabase.prototype.transaction;
  // Each listener is added before the page's own handlers, so it counts the
  // end before the page goes on from it.
  IDBFactory.prototype.open = function () {
    var req = open.apply(this, arguments);
    started++;
    req.addEventListener("success", end);
    req.addEventListener("error", end);
    return req;
  };
  IDBDatabase.prototype.transaction = function () {
    var tx = transaction.apply(this, arguments);
    started++;
    tx.addEventListener("complete", end);
    tx.addEventListener("abort", end);
    return tx;
  };
  window.__db_work = function () { return [started, ended]; };
})();
window.__t = {
  // The page has read its database and written back what it merged, and no
  // database work is under way: each step of such work is started in the
  // same task as the one before it ends, so none is missed between two asks.
  settled: function () {
    var t = window.__db_work(), page = window.quillora_study;
    return t[0] > 0 && t[0] === t[1] && !(page && page.busy && page.busy());
  },
  // The bank as the page reads it: its blocks joined in order, the first one's
  // fields with every block's questions.
  bank: function () {
    if (this._bank) return this._bank;
    var rank = function (id) { return id === "question-bank" ? -1 : Number(id.slice("question-bank-".length)); };
    var blocks = Array.prototype.slice.call(document.querySelectorAll('script[type="application/json"][id^="question-bank"]'));
    blocks.sort(function (a, b) { return rank(a.id) - rank(b.id); });
    var bank = null;
    blocks.forEach(function (b) {
      var part = JSON.parse(b.textContent);
      if (!bank) { bank = part; bank.questions = (part.questions || []).slice(); }
      else bank.questions = bank.questions.concat(part.questions || []);
    });
    this._bank = bank;
    return bank;
  },
  q: function (id) { return this.bank().questions.filter(function (q) { return q.id === id; })[0]; },
  by_text: function (text) { return this.bank().questions.filter(function (q) { return q.text === text; })[0]; },
  // A key pressed where the focus is, as the page's listeners receive it.
  key: function (k, extra) {
    var o = { key: k, bubbles: true, cancelable: true };
    Object.keys(extra || {}).forEach(function (x) { o[x] = extra[x]; });
    (document.activeElement || document.body).dispatchEvent(new KeyboardEvent("keydown", o));
  },
  heading: function () { var h = document.querySelector("#question .q-text"); return h ? h.textContent : null; },
  current: function () { var q = this.by_text(this.heading()); return q ? q.id : null; },
  position: function () {
    var m = document.querySelector("#question .q-meta");
    var found = m && /שאלה (\d+) מתוך (\d+)/.exec(m.textContent);
    return found ? [Number(found[1]), Number(found[2])] : null;
  },
  mode: function (mode, subject) {
    var s = document.getElementById("mode-select");
    s.value = mode;
    s.dispatchEvent(new Event("change"));
    if (subject) {
      var f = document.getElementById("subject-filter");
      f.value = subject;
      f.dispatchEvent(new Event("change"));
    }
  },
  // The number key that chooses the option with the bank's index i, as the
  // options of the question on screen are shown.
  key_of: function (i) {
    var shown = Array.prototype.map.call(document.querySelectorAll("#question .option"), function (b) { return Number(b.dataset.index); });
    return String(shown.indexOf(i) + 1);
  },
  // The bank's index of the option chosen on screen, or -1.
  chosen: function (where) {
    var b = document.querySelector((where || "#question") + ' .option[aria-checked="true"]');
    return b ? Number(b.dataset.index) : -1;
  },
  // Answers the question on screen with the keys, right or wrong, and moves on.
  answer: function (right) {
    var q = this.q(this.current());
    this.key(this.key_of(right ? q.answer : (q.answer + 1) % 4));
    this.key("Enter");
    this.key("Enter");
    return q.id;
  },
  to: function (id) {
    for (var i = 0; i < 100 && this.current() !== id; i++) document.getElementById("next").click();
    return this.current() === id;
  },
  // The ids of the list in its order, walked with the buttons; the list is
  // left on the question it opened on, as practice keeps each list's place.
  order: function (mode) {
    this.mode(mode);
    var ids = [];
    var p = this.position();
    if (!p) return ids;
    var prev = document.getElementById("prev");
    for (var k = 1; k < p[0]; k++) prev.click();
    for (var i = 0; i < p[1]; i++) {
      ids.push(this.current());
      if (i + 1 < p[1]) document.getElementById("next").click();
    }
    for (var j = p[1]; j > p[0]; j--) document.getElementById("prev").click();
    return ids;
  },
  // The progress view's figures: the view is drawn when it is shown, so it
  // is shown for the reading and the view before it shown again.
  stats: function () {
    var back = document.querySelector("[role=tab][aria-selected=true]");
    document.getElementById("tab-progress").click();
    var out = Array.prototype.map.call(document.querySelectorAll("#stats .stat-value"), function (e) { return e.textContent; });
    if (back) back.click();
    return out;
  },
  exam: function () { return JSON.parse(localStorage.getItem("quillora.exam")); },
  text: function (id) { var e = document.getElementById(id); return e ? e.textContent : null; }
};
)JS";

}  // namespace quillora::test
