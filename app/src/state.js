// What the page holds while it runs, shared by the store and the views:
// the bank and its lookups, the learner's records, the settings, the exam.

import { read_bank } from "./bank.js";
import { DEFAULT_NEW_PER_DAY, valid_new_per_day } from "./schedule.js";
import { new_totals } from "./stats.js";

export const VIEWS = ["home", "practice", "exam", "progress"];
export const MODES = ["subject", "mistakes", "daily"];

export const app = {
  bank: read_bank(null),
  by_id: {},
  subject_name: {},
  // id -> record (records.js), and the running totals of the figures (stats.js) that follow them.
  answers: {},
  totals: new_totals(read_bank(null)),
  settings: { view: "home", mode: "subject", subject: "all", index: 0, new_per_day: DEFAULT_NEW_PER_DAY },
  exam: null,
  exams: [],
  storage_note: "",
};

export function set_bank(bank) {
  app.bank = bank;
  app.by_id = {};
  bank.questions.forEach(function (q) { app.by_id[q.id] = q; });
  app.subject_name = {};
  bank.subjects.forEach(function (s) { app.subject_name[s.id] = s.name; });
  app.totals = new_totals(bank);
}

// The bank's right answer of a question, undefined for one it does not have.
export function answer_of(id) { const q = app.by_id[id]; return q ? q.answer : undefined; }

// Stored settings laid over the defaults, each only when it still makes sense.
export function read_settings(s, subject_name) {
  const out = { view: "home", mode: "subject", subject: "all", index: 0, new_per_day: DEFAULT_NEW_PER_DAY };
  if (!s || typeof s !== "object") return out;
  if (VIEWS.indexOf(s.view) >= 0) out.view = s.view;
  if (MODES.indexOf(s.mode) >= 0) out.mode = s.mode;
  if (s.subject === "all" || subject_name[s.subject]) out.subject = s.subject;
  if (Number.isInteger(s.index) && s.index >= 0) out.index = s.index;
  if (valid_new_per_day(s.new_per_day)) out.new_per_day = s.new_per_day;
  return out;
}
