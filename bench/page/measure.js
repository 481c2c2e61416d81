// Runs at document start in the study page under measurement: times the
// page's start-up and a series of interactions, then publishes
// window.__bench = {done: true, result} for page_driver to read.
//
// Start-up: "ready" is the first frame after the page has drawn its views
// (for a page that does not say when, after DOMContentLoaded); "settled" is the end of the page's
// last database work, or of its spans of reading and merging its stores, before it has been
// quiet for QUIET_MS. A heartbeat of
// message-channel tasks runs from document start until settled; a gap
// between two beats is a task (the parser's, the page's or the engine's) that
// held the event loop that long.
//
// Interactions are synthetic events at the element the learner would use;
// each is timed from just before the event to the next frame: a
// requestAnimationFrame callback and one task after it, so that the style,
// layout and paint of that frame are included.
(function () {
  "use strict";
  var QUIET_MS = 500;
  var SETTLE_CAP_MS = 120000;
  // How many rounds of interactions: "#repeats=N" in the page's address, 5 without.
  var REPEATS = Number((/repeats=(\d+)/.exec(location.hash) || [0, 5])[1]);
  var PAUSE_MS = 150;
  var LONG_MS = 50;
  var STORAGE_SPANS = ["quillora:load", "quillora:merge", "quillora:retire"];
  var UNMARKED_MS = 3000;

  var bench = (window.__bench = { done: false, result: null });
  var result = { startup: {}, interactions: {}, notes: [] };

  // ---- heartbeat -----------------------------------------------------------
  // Gaps are kept apart before and after DOMContentLoaded: before it the
  // engine parses the document and runs the page's scripts (a gap that began
  // before it is the parser's task, whatever ran in it); after it come the
  // page's later tasks and its storage work.
  var beat = { last: performance.now(), max: 0, long: 0, running: true, at_max: 0, max_before: 0, after: false, dcl: 0,
               longs: [] };
  var channel = new MessageChannel();
  channel.port1.onmessage = function () {
    var t = performance.now();
    var gap = t - beat.last;
    var after = beat.after && beat.last >= beat.dcl;
    if (!after && gap > beat.max_before) beat.max_before = gap;
    if (after && gap > beat.max) { beat.max = gap; beat.at_max = beat.last; }
    if (after && gap > LONG_MS) { beat.long++; beat.longs.push([beat.last, gap]); }
    beat.last = t;
    if (beat.running) channel.port2.postMessage(0);
  };
  channel.port2.postMessage(0);

  // ---- database work -------------------------------------------------------
  var db = { started: 0, ended: 0, last_end: 0 };
  function ended() { db.ended++; db.last_end = performance.now(); }
  var open = IDBFactory.prototype.open, transaction = IDBDatabase.prototype.transaction;
  IDBFactory.prototype.open = function () {
    var req = open.apply(this, arguments);
    db.started++;
    req.addEventListener("success", ended);
    req.addEventListener("error", ended);
    return req;
  };
  IDBDatabase.prototype.transaction = function () {
    var tx = transaction.apply(this, arguments);
    db.started++;
    tx.addEventListener("complete", ended);
    tx.addEventListener("abort", ended);
    return tx;
  };

  function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
  function next_frame() {
    return new Promise(function (resolve) {
      requestAnimationFrame(function () {
        var c = new MessageChannel();
        c.port1.onmessage = function () { resolve(performance.now()); };
        c.port2.postMessage(0);
      });
    });
  }
  // The first frame after the page has drawn its views: the page marks the
  // end of its start with the span "quillora:first render". A page that marks
  // none (an earlier one, which started inside its script) is drawn in the
  // first frame after DOMContentLoaded.
  function first_frame_drawn() {
    var since = performance.now();
    return new Promise(function (resolve) {
      (function frame() {
        requestAnimationFrame(function () {
          var drawn = performance.getEntriesByName("quillora:first render").length > 0;
          if (!drawn && performance.now() - since < UNMARKED_MS) { frame(); return; }
          if (!drawn) result.notes.push("the page marks no first render: ready is the first frame after DOMContentLoaded");
          var c = new MessageChannel();
          c.port1.onmessage = function () { resolve(drawn ? performance.now() : first_after_dcl); };
          c.port2.postMessage(0);
        });
      })();
      var first_after_dcl = 0;
      requestAnimationFrame(function () {
        var c = new MessageChannel();
        c.port1.onmessage = function () { first_after_dcl = performance.now(); };
        c.port2.postMessage(0);
      });
    });
  }
  function quiet() {
    var since = performance.now();
    return new Promise(function (resolve) {
      (function poll() {
        var t = performance.now();
        var idle = db.started > 0 && db.started === db.ended && t - db.last_end >= QUIET_MS;
        // A page that keeps its own merging going may say when it is done.
        var page = window.quillora_study;
        if (idle && page && typeof page.busy === "function" && page.busy()) idle = false;
        if (idle || t - since > SETTLE_CAP_MS) { resolve(idle); return; }
        setTimeout(poll, 25);
      })();
    });
  }
  function $(id) { return document.getElementById(id); }
  function key(k) {
    var target = document.activeElement || document.body;
    target.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true }));
  }
  function click(id) {
    var e = $(id);
    if (!e) throw new Error("no #" + id);
    if (e.disabled) throw new Error("#" + id + " is disabled");
    e.click();
  }
  // Times one interaction to its next frame; check() tells whether it showed what it should.
  async function timed(name, act, check) {
    await quiet();
    await sleep(PAUSE_MS);
    var t0 = performance.now();
    try {
      act();
    } catch (e) {
      if (result.notes.indexOf(name + ": " + e.message) < 0) result.notes.push(name + ": " + e.message);
      return;
    }
    var t1 = await next_frame();
    if (check && !check()) result.notes.push(name + ": the page did not show the expected result");
    (result.interactions[name] = result.interactions[name] || []).push(+(t1 - t0).toFixed(1));
  }
  function visible(id) { var e = $(id); return !!e && !e.hidden && e.offsetParent !== null; }

  async function run() {
    await new Promise(function (r) {
      if (document.readyState !== "loading") r();
      else document.addEventListener("DOMContentLoaded", r);
    });
    result.startup.dcl = +performance.now().toFixed(1);
    beat.dcl = result.startup.dcl;
    beat.after = true;
    result.startup.ready = +(await first_frame_drawn()).toFixed(1);
    // The engine's floor (the page without its script) does no storage work to wait for.
    if (location.hash.indexOf("floor") >= 0) return;
    var settled = await quiet();
    beat.running = false;
    // The store's own reading and merging may end after its last transaction
    // (it can read what it needs before it has compared it).
    var storage_end = 0;
    performance.getEntriesByType("measure").forEach(function (m) {
      if (STORAGE_SPANS.indexOf(m.name) >= 0) storage_end = Math.max(storage_end, m.startTime + m.duration);
    });
    result.startup.settled = +Math.max(db.last_end, storage_end, result.startup.ready).toFixed(1);
    if (!settled) result.notes.push("storage work did not end within " + SETTLE_CAP_MS + " ms");
    result.startup.longest_task = +beat.max.toFixed(1);
    result.startup.longest_before = +beat.max_before.toFixed(1);
    result.startup.longest_at = +beat.at_max.toFixed(1);
    result.startup.tasks_over_50 = beat.long;
    // Each such task with the page's spans that overlap it, to tell the
    // page's work from the engine's.
    var marks = performance.getEntriesByType("measure").filter(function (m) { return m.name.indexOf("quillora:") === 0; });
    result.startup.long_tasks = beat.longs.map(function (l) {
      var during = marks.filter(function (m) { return m.startTime < l[0] + l[1] && m.startTime + m.duration > l[0]; })
        .map(function (m) { return m.name.slice(9); });
      if (result.startup.dcl > l[0] && result.startup.dcl < l[0] + l[1]) during.unshift("DOMContentLoaded");
      return { at: +l[0].toFixed(0), ms: +l[1].toFixed(0), during: during };
    });
    // The page's own spans (performance.measure "quillora:<name>"), each of many tasks.
    result.startup.spans = {};
    performance.getEntriesByType("measure").forEach(function (m) {
      if (m.name.indexOf("quillora:") === 0) result.startup.spans[m.name.slice(9)] = +m.duration.toFixed(1);
    });
    // The same spans in order, each as [name, start, length], for --timeline.
    result.startup.timeline = marks.map(function (m) { return [m.name.slice(9), +m.startTime.toFixed(0), +m.duration.toFixed(0)]; });
    var total = $("mini-total");
    result.shown = total ? total.textContent : "";

    // What the page holds once settled, counted from its own export: after an
    // update it must be every answer that the history wrote.
    if (window.quillora_study && quillora_study.export_text) {
      var kept = 0, file = JSON.parse(quillora_study.export_text());
      Object.keys(file.answers).forEach(function (k) { kept += (file.answers[k].log || [1]).length; });
      result.answers_kept = kept;
    }
    if (location.hash.indexOf("no-interactions") >= 0) return;
    for (var i = 0; i < REPEATS; i++) {
      click("tab-home");
      await timed("progress view", function () { click("tab-progress"); }, function () { return visible("view-progress"); });
      click("tab-home");
      await timed("daily queue", function () { click("home-daily"); }, function () { return visible("view-practice"); });
      for (var j = 0; j < 2; j++) {
        await timed("answer", function () { key("1"); key("Enter"); }, function () { return visible("feedback"); });
        await timed("next question", function () { key("Enter"); }, function () { return !visible("feedback"); });
      }
    }
  }

  run().then(function () {
    // The page's own part of showing each view (performance.measure "quillora:show <view>").
    result.view_spans = {};
    performance.getEntriesByType("measure").forEach(function (m) {
      if (m.name.indexOf("quillora:show ") !== 0) return;
      (result.view_spans[m.name.slice(14)] = result.view_spans[m.name.slice(14)] || []).push(+m.duration.toFixed(1));
    });
  }, function (e) { result.notes.push("failed: " + (e && e.message || e)); })
    .then(function () { bench.result = result; bench.done = true; });
})();
