// What practice's modes are worked out from (modes.js), out of the page's
// data as the views are handed it (store.js page_data).

import { now } from "../clock.js";
import { since_of } from "../errata.js";
import { queue_of } from "./queue.js";

export function mode_context(d) {
  return { questions: d.bank.questions, subjects: d.bank.subjects, answers: d.answers, totals: d.totals,
           marks: d.marks, subject: d.settings.subject, new_per_day: d.settings.new_per_day, now: now(),
           errata: d.errata, list: d.settings.list, by_id: d.by_id };
}

// The time from which a question's answers count (errata.js).
export function since(d, id) { return since_of(d.errata, id); }

// A mode's list (modes.js) for ctx. The daily queue's is the one the views
// share (queue.js), worked out from the same arguments as the mode's own list.
export function list_of(mode, ctx) {
  if (mode.id === "daily") return queue_of(ctx.questions, ctx.answers, ctx.now, ctx.new_per_day, ctx.errata);
  return mode.list(ctx);
}
