// What the page holds while it runs, shared by the store and the views:
// the bank and its lookups, the learner's records, the settings, the exam.

import { read_bank } from "./bank.js";

export const VIEWS = ["home", "practice", "exam", "progress"];
export const MODES = ["subject", "mistakes", "daily"];

export const app = {
  bank: read_bank(null),
  by_id: {},
  subject_name: {},
  answers: {},
  settings: { view: "home", mode: "subject", subject: "all", index: 0 },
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

// Stored settings laid over the defaults, each only when it still makes sense.
export function read_settings(s, subject_name) {
  const out = { view: "home", mode: "subject", subject: "all", index: 0 };
  if (!s || typeof s !== "object") return out;
  if (VIEWS.indexOf(s.view) >= 0) out.view = s.view;
  if (MODES.indexOf(s.mode) >= 0) out.mode = s.mode;
  if (s.subject === "all" || subject_name[s.subject]) out.subject = s.subject;
  if (Number.isInteger(s.index) && s.index >= 0) out.index = s.index;
  return out;
}
