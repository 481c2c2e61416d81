// What the page holds while it runs, shared by the store and the views:
// the bank and its lookups, the learner's records, the settings, the exam.

import { read_bank } from "./bank.js";
import { ORDERS, read_positions } from "./order.js";

export const VIEWS = ["home", "practice", "exam", "progress"];
export const MODES = ["subject", "mistakes", "daily", "flagged"];

export const app = {
  bank: read_bank(null),
  by_id: {},
  subject_name: {},
  answers: {},
  marks: {},
  settings: default_settings(),
  exam: null,
  storage_note: "",
};

export function set_bank(bank) {
  app.bank = bank;
  app.by_id = {};
  bank.questions.forEach(function (q) { app.by_id[q.id] = q; });
  app.subject_name = {};
  bank.subjects.forEach(function (s) { app.subject_name[s.id] = s.name; });
}

// index: the place in the list on screen; positions: the place in each list
// (order.js); order and seed: the order of the lists and of a random one.
function default_settings() {
  return { view: "home", mode: "subject", subject: "all", index: 0, order: "bank", seed: 1, positions: {} };
}

// Stored settings laid over the defaults, each only when it still makes sense.
export function read_settings(s, subject_name) {
  const out = default_settings();
  if (!s || typeof s !== "object") return out;
  if (VIEWS.indexOf(s.view) >= 0) out.view = s.view;
  if (MODES.indexOf(s.mode) >= 0) out.mode = s.mode;
  if (s.subject === "all" || subject_name[s.subject]) out.subject = s.subject;
  if (Number.isInteger(s.index) && s.index >= 0) out.index = s.index;
  if (ORDERS.indexOf(s.order) >= 0) out.order = s.order;
  if (Number.isInteger(s.seed) && s.seed >= 0) out.seed = s.seed;
  out.positions = read_positions(s.positions);
  return out;
}
