// Moving progress between computers. The file is {format, version,
// exported_at, app_version, answers}, the answers as the page keeps them.
// Reading one adds it to what is here, record by record as the two stores are
// merged; a file that fails any check changes nothing.

import { valid_record, merge, same } from "./records.js";
import { count_text, QUESTIONS } from "./plural.js";

export const EXPORT_FORMAT = "quillora-progress";
export const EXPORT_VERSION = 1;
export const IMPORT_MAX_BYTES = 5 * 1024 * 1024;

// marks: the learner's flags and notes (marks.js); a reader that does not know them skips them.
export function export_text(answers, app_version, at, marks) {
  return JSON.stringify({ format: EXPORT_FORMAT, version: EXPORT_VERSION, exported_at: new Date(at).toISOString(),
                          app_version: app_version, answers: answers, marks: marks || {} }, null, 1);
}

export function export_file_name(at) {
  const d = new Date(at);
  return "quillora-progress-" + d.getFullYear() + "-" + ("0" + (d.getMonth() + 1)).slice(-2) + "-" +
    ("0" + d.getDate()).slice(-2) + ".json";
}

// The records of a progress file, or an Error with the message for the learner.
export function read_progress_file(text) {
  if (typeof text !== "string" || !text.trim()) return new Error("הקובץ ריק.");
  if (text.length > IMPORT_MAX_BYTES) return new Error("הקובץ גדול מדי לקובץ התקדמות.");
  let data;
  try { data = JSON.parse(text); } catch (e) { return new Error("הקובץ אינו קובץ התקדמות של Quillora: תוכנו אינו JSON תקין."); }
  if (!data || typeof data !== "object" || data.format !== EXPORT_FORMAT) {
    return new Error("הקובץ אינו קובץ התקדמות של Quillora.");
  }
  if (data.version !== EXPORT_VERSION) return new Error("הקובץ נשמר בגרסה אחרת של התוכנה, שאינה נתמכת כאן.");
  if (!data.answers || typeof data.answers !== "object" || Array.isArray(data.answers)) {
    return new Error("הקובץ פגום: חסרות בו התשובות.");
  }
  const keys = Object.keys(data.answers);
  for (let i = 0; i < keys.length; i++) {
    const r = data.answers[keys[i]];
    if (!valid_record(r) || r.id !== keys[i]) return new Error("הקובץ פגום: הרשומה של השאלה \"" + keys[i] + "\" אינה תקינה.");
  }
  return data.answers;
}

// Merges a file's records into `answers` in place; returns the records that changed.
export function merge_file(answers, got) {
  const changed = [];
  Object.keys(got).forEach(function (k) {
    const r = merge(answers[k], got[k]);
    if (!same(r, answers[k])) { answers[k] = r; changed.push(r); }
  });
  return changed;
}

export function refused_message(error) {
  return "הקובץ לא נטען: " + error.message + " ההתקדמות הקיימת לא השתנתה.";
}

export function loaded_message(count, changed) {
  return "הקובץ נטען: " + count_text(count, QUESTIONS) + ", " + (changed === 1 ? "אחת מהן" : "מתוכן " + changed) + " עם תשובות חדשות.";
}
