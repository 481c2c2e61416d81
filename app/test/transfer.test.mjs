// Progress files: what the page writes reads back the same, a file is merged
// into what is there without losing anything, and a bad file is refused whole.
import { test } from "node:test";
import assert from "node:assert/strict";

import { export_text, export_file_name, read_progress_file, merge_file, IMPORT_MAX_BYTES } from "../src/transfer.js";
import { with_answer } from "../src/records.js";

const DAY = 86400000;
const t0 = new Date(2026, 2, 2, 10, 0, 0).getTime();

function history() {
  let a = with_answer(undefined, "eth-1", 0, t0);
  a = with_answer(a, "eth-1", 1, t0 + DAY);
  return { "eth-1": a, "civ-2": with_answer(undefined, "civ-2", 3, t0 + 5) };
}

test("an exported file reads back as the records it was made from", () => {
  const answers = history();
  const text = export_text(answers, "1.0.7", t0);
  const data = JSON.parse(text);
  assert.equal(data.format, "quillora-progress");
  assert.equal(data.version, 1);
  assert.equal(data.app_version, "1.0.7");
  assert.equal(data.exported_at, new Date(t0).toISOString());
  assert.deepEqual(read_progress_file(text), answers);
  assert.equal(export_file_name(t0), "quillora-progress-2026-03-02.json");
});

test("importing merges record by record and removes nothing", () => {
  const here = history();
  const there = { "eth-1": with_answer(here["eth-1"], "eth-1", 2, t0 + 2 * DAY), "tor-1": with_answer(undefined, "tor-1", 0, t0) };
  const merged = structuredClone(here);
  const changed = merge_file(merged, read_progress_file(export_text(there, "1.0.7", t0)));
  assert.deepEqual(changed.map((r) => r.id).sort(), ["eth-1", "tor-1"]);
  assert.deepEqual(Object.keys(merged).sort(), ["civ-2", "eth-1", "tor-1"]);
  assert.deepEqual(merged["eth-1"].log.map((e) => e.choice), [0, 1, 2]);
  assert.equal(merged["eth-1"].choice, 2);
  // The same file again changes nothing.
  assert.deepEqual(merge_file(merged, read_progress_file(export_text(there, "1.0.7", t0))), []);
  // A file older than what is here adds nothing and takes nothing away.
  const older = { "eth-1": with_answer(undefined, "eth-1", 0, t0) };
  assert.deepEqual(merge_file(merged, older), []);
  assert.equal(merged["eth-1"].choice, 2);
});

test("a bad file is refused with the reason", () => {
  const good = JSON.parse(export_text(history(), "1.0.7", t0));
  const file = (change) => { const d = structuredClone(good); change(d); return JSON.stringify(d); };
  const cases = [
    ["", "הקובץ ריק."],
    ["   \n", "הקובץ ריק."],
    ["x".repeat(IMPORT_MAX_BYTES + 1), "הקובץ גדול מדי לקובץ התקדמות."],
    ["{\"format\": ", "הקובץ אינו קובץ התקדמות של Quillora: תוכנו אינו JSON תקין."],
    ["[1, 2]", "הקובץ אינו קובץ התקדמות של Quillora."],
    [file((d) => { d.format = "other"; }), "הקובץ אינו קובץ התקדמות של Quillora."],
    [file((d) => { d.version = 2; }), "הקובץ נשמר בגרסה אחרת של התוכנה, שאינה נתמכת כאן."],
    [file((d) => { d.answers = []; }), "הקובץ פגום: חסרות בו התשובות."],
    [file((d) => { delete d.answers; }), "הקובץ פגום: חסרות בו התשובות."],
    [file((d) => { d.answers["civ-2"].choice = 4; }), "הקובץ פגום: הרשומה של השאלה \"civ-2\" אינה תקינה."],
    [file((d) => { d.answers["civ-2"].id = "eth-1"; }), "הקובץ פגום: הרשומה של השאלה \"civ-2\" אינה תקינה."],
    [file((d) => { d.answers["eth-1"].attempts = 0; }), "הקובץ פגום: הרשומה של השאלה \"eth-1\" אינה תקינה."],
    [file((d) => { d.answers["eth-1"].log[1].at = -1; }), "הקובץ פגום: הרשומה של השאלה \"eth-1\" אינה תקינה."],
    [file((d) => { d.answers["eth-1"].log = "x"; }), "הקובץ פגום: הרשומה של השאלה \"eth-1\" אינה תקינה."],
  ];
  for (const [text, message] of cases) {
    const got = read_progress_file(text);
    assert.ok(got instanceof Error, text.slice(0, 60));
    assert.equal(got.message, message, text.slice(0, 60));
  }
  // Records of the format before the log existed are taken.
  assert.ok(!(read_progress_file(file((d) => { delete d.answers["civ-2"].log; })) instanceof Error));
});
