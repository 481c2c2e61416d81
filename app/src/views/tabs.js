// The four views and the tabs that switch between them.

import { $ } from "../dom.js";
import { app, VIEWS } from "../state.js";
import { save_settings } from "../store.js";
import { render_progress, render_mini } from "./progress.js";
import { render_home } from "./home.js";
import { render_exam } from "./exam.js";
import { exam_running } from "../exam.js";
import { mark_span } from "../clock.js";

export function show_view(name, focus_tab) {
  const started = performance.now();
  // Practice gives feedback, so it stays closed while an exam runs.
  if (name === "practice" && exam_running(app.exam)) name = "exam";
  app.settings.view = name;
  save_settings();
  VIEWS.forEach(function (v) {
    const tab = $("tab-" + v);
    const on = v === name;
    tab.setAttribute("aria-selected", on ? "true" : "false");
    tab.tabIndex = on ? 0 : -1;
    $("view-" + v).hidden = !on;
    if (on && focus_tab) tab.focus();
  });
  $("main").classList.toggle("with-aside", name === "practice");
  if (name === "progress") render_progress();
  if (name === "home") render_home();
  if (name === "exam") render_exam(false);
  if (name === "practice") render_mini();
  mark_span("show " + name, started);
}

// Left moves to the next tab, as the page reads from right to left.
export function wire_tabs() {
  VIEWS.forEach(function (v, i) {
    const tab = $("tab-" + v);
    tab.addEventListener("click", function () { show_view(v, false); });
    tab.addEventListener("keydown", function (ev) {
      const step = ev.key === "ArrowLeft" ? 1 : ev.key === "ArrowRight" ? -1 : 0;
      if (!step) return;
      ev.preventDefault();
      let to = (i + step + VIEWS.length) % VIEWS.length;
      if ($("tab-" + VIEWS[to]).disabled) to = (to + step + VIEWS.length) % VIEWS.length;
      show_view(VIEWS[to], true);
    });
  });
}
