// Drawing the views again after the records changed.

import { render_progress } from "./progress.js";
import { render_home } from "./home.js";
import { render_exam } from "./exam.js";

// The figures that follow every answer: the progress view, the side summary and the start view.
export function render_side() {
  render_progress();
  render_home();
}

export function render_all() {
  render_side();
  render_exam(false);
}
