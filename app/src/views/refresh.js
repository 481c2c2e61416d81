// Drawing the views again after the records changed. Only what is on screen
// is drawn: a hidden view is drawn when it is shown (tabs.js).

import { app } from "../state.js";
import { render_progress, render_mini } from "./progress.js";
import { render_home } from "./home.js";
import { render_exam } from "./exam.js";

// The figures that follow every answer, in the view on screen.
export function render_side() {
  const view = app.settings.view;
  if (view === "progress") render_progress();
  else if (view === "home") render_home();
  else if (view === "practice") render_mini();
}

export function render_all() {
  render_side();
  if (app.settings.view === "exam") render_exam(false);
}
