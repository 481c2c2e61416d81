// Lays out each hidden view once, soon after the page's start, so
// that the engine's first-time work for a view (realizing its fonts, shaping
// its text, its first layout) is done before the learner opens it rather
// than when they do: the first opening of a view cost about twice a later one.
// Each view is warmed in its own task, invisible and outside the flow.

import { $ } from "../dom.js";
import { app, VIEWS } from "../state.js";
import { render_progress, render_mini } from "./progress.js";
import { render_exam } from "./exam.js";

const PAUSE_MS = 50;

// What draws a view's content; practice is drawn at start already, its
// side summary only when shown.
const DRAW = {
  practice: render_mini,
  exam: function () { render_exam(false); },
  progress: render_progress,
};

export function warm_hidden_views() {
  const todo = VIEWS.filter(function (v) { return DRAW[v] && v !== app.settings.view; });
  function next() {
    const v = todo.shift();
    if (!v) return;
    const view = $("view-" + v);
    // Opened by the learner meanwhile: it has had its first layout.
    if (!view.hidden) { setTimeout(next, PAUSE_MS); return; }
    const started = performance.now();
    DRAW[v]();
    const drawn = performance.now();
    view.classList.add("warming");
    void view.offsetHeight;
    view.classList.remove("warming");
    try {
      performance.measure("quillora:warm draw " + v, { start: started, end: drawn });
      performance.measure("quillora:warm layout " + v, { start: drawn, end: performance.now() });
    } catch (e) { /* not measured */ }
    setTimeout(next, PAUSE_MS);
  }
  setTimeout(next, PAUSE_MS);
}
