// The bank's rules (check_bank, which the build runs), the page's lenient
// reading (read_bank), the blocks the bank travels in, and the schema
// beside the sample bank agreeing with both.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import Ajv from "ajv";

import { check_bank, read_bank, join_blocks, split_blocks, block_order, bank_index, indexed_bank } from "../src/bank.js";

const here = new URL(".", import.meta.url);
const load = (path) => JSON.parse(readFileSync(new URL(path, here), "utf8"));
const fixture = (name) => load("fixtures/" + name);
const validate = new Ajv({ allErrors: true }).compile(load("../bank/schema.json"));
const good = () => fixture("bank_good.json");

test("the shipped sample bank keeps every rule and matches the schema", () => {
  const bank = load("../bank/sample.json");
  assert.deepEqual(check_bank(bank), []);
  assert.equal(validate(bank), true, JSON.stringify(validate.errors));
  assert.ok(bank.questions.length >= 60 && bank.subjects.length >= 6);
  assert.equal(bank.sample, true);
  // The answers are spread over the four places, not always the same one.
  assert.equal(new Set(bank.questions.map((q) => q.answer)).size, 4);
});

// Each fixture breaks one rule; `schema` says whether the schema alone sees
// it (some rules need the whole bank: repeats, references, counts).
test("banks that break a rule are refused, naming the question and the rule", () => {
  const cases = [
    ["bank_repeated_id.json", "question id a-1 given twice", true],
    ["bank_three_options.json", "question a-1 does not have exactly four options", false],
    ["bank_five_options.json", "question b-1 does not have exactly four options", false],
    ["bank_answer_out_of_range.json", "question a-1 has no answer from 0 to 3", false],
    ["bank_answer_as_text.json", "question a-1 has no answer from 0 to 3", false],
    ["bank_unused_subject.json", "subject c has no question", true],
    ["bank_unknown_subject.json", "question a-2 names no known subject", true],
    ["bank_blank_explanation.json", "question a-2 has no explanation", false],
    ["bank_empty_option.json", "question a-1 has an empty option", false],
    ["bank_missing_text.json", "question b-1 has no text", false],
    ["bank_empty_subject_name.json", "subject b has no name", false],
    ["bank_exam_too_long.json", "the exam's question count is not from 1 to the number of questions", true],
    ["bank_no_exam.json", "no exam settings", false],
  ];
  assert.deepEqual(check_bank(good()), []);
  assert.equal(validate(good()), true);
  for (const [file, problem, schema_accepts] of cases) {
    const bank = fixture(file);
    assert.deepEqual(check_bank(bank), [problem], file);
    assert.equal(validate(bank), schema_accepts, file);
  }
});

test("further rules: an empty source, the sample flag, no bank at all", () => {
  const cases = [
    [(b) => { b.questions[0].source = " "; }, "question a-1 has an empty source"],
    [(b) => { b.sample = "yes"; }, "sample is not true or false"],
    [(b) => { b.subjects = []; b.questions = []; }, null],
    [(b) => { b.exam = { questions: 1, minutes: 0 }; }, "the exam has no time limit in whole minutes"],
    [(b) => { b.exam.pass_mark = 0; }, "the exam's pass mark is not a percentage from 1 to 100"],
  ];
  for (const [change, problem] of cases) {
    const bank = good();
    change(bank);
    const got = check_bank(bank);
    if (problem) assert.deepEqual(got, [problem]);
    else assert.deepEqual(got, ["no subjects", "no questions", "the exam's question count is not from 1 to the number of questions"]);
    assert.equal(validate(bank), false, problem);
  }
  assert.deepEqual(check_bank([]), ["the bank is not an object"]);
  const with_source = good();
  with_source.questions[0].source = "ספר החוקים";
  assert.deepEqual(check_bank(with_source), []);
  assert.equal(validate(with_source), true);
});

test("a question's revision: a whole number from 1 up, 1 when absent", () => {
  for (const revision of [0, -1, 1.5, "2", null]) {
    const bank = good();
    bank.questions[0].revision = revision;
    assert.deepEqual(check_bank(bank), ["question a-1 has a revision that is not a whole number from 1 up"], String(revision));
    assert.equal(validate(bank), false, String(revision));
    // The page leaves the question out rather than guess which form it is.
    assert.deepEqual(read_bank(bank).questions.map((q) => q.id), good().questions.slice(1).map((q) => q.id));
  }
  const bank = good();
  bank.questions[0].revision = 3;
  assert.deepEqual(check_bank(bank), []);
  assert.equal(validate(bank), true);
  assert.deepEqual(read_bank(bank).questions.map((q) => q.revision), [3].concat(bank.questions.slice(1).map(() => 1)));
});

test("an exam in parts: accepted in the schema's form, its faults named", () => {
  const parted = (parts, pass_mark) => Object.assign(good(), { exam: pass_mark === undefined ? { parts } : { parts, pass_mark } });
  const ok = parted([{ name: "חלק א", questions: 1, minutes: 3, subjects: ["a"] }, { name: "חלק ב", questions: 1, minutes: 2 }], 60);
  assert.deepEqual(check_bank(ok), []);
  assert.equal(validate(ok), true);
  // The page runs it, for now, as one exam of all the parts' questions and minutes.
  assert.deepEqual(read_bank(ok).exam, { questions: 2, minutes: 5, pass_mark: 60,
    parts: [{ name: "חלק א", questions: 1, minutes: 3, subjects: ["a"] }, { name: "חלק ב", questions: 1, minutes: 2, subjects: null }] });
  const cases = [
    [parted([{ name: "א", questions: 1, minutes: 3 }]), ["the exam's pass mark is not a percentage from 1 to 100"]],
    [parted([{ name: "א", questions: 1, minutes: 3 }], 101), ["the exam's pass mark is not a percentage from 1 to 100"]],
    [parted([], 60), ["the exam's parts are not a list of parts"]],
    [parted([{ name: " ", questions: 0, minutes: 3 }], 60),
      ["the exam's part 1 has no name", "the exam's part 1 has no question count from 1 up"]],
    [parted([{ name: "א", questions: 1, minutes: 3, subjects: ["x"] }], 60),
      ["the exam's part 1 names no known subject \"x\"", "the exam's part 1 asks for more questions than its subjects have"]],
    [parted([{ name: "א", questions: 3, minutes: 3, subjects: ["a"] }], 60),
      ["the exam's part 1 asks for more questions than its subjects have"]],
    [parted([{ name: "א", questions: 3, minutes: 3 }, { name: "ב", questions: 1, minutes: 3 }], 60),
      ["the exam's parts ask for more questions than the bank has"]],
  ];
  for (const [bank, problems] of cases) assert.deepEqual(check_bank(bank), problems, JSON.stringify(bank.exam));
  // Both forms at once is neither.
  const both = Object.assign(good(), { exam: { questions: 1, minutes: 1, parts: ok.exam.parts, pass_mark: 60 } });
  assert.equal(validate(both), false);
  assert.deepEqual(check_bank(both), ["the exam gives its parts and also a question count or time of its own"]);
});

test("the page leaves out what breaks a rule and keeps the rest", () => {
  const bank = good();
  bank.questions.push({ id: "a-1", subject: "a", text: "again", options: ["1", "2", "3", "4"], answer: 0, explanation: "x" });
  bank.questions.push({ id: "z-1", subject: "nowhere", text: "t", options: ["1", "2", "3", "4"], answer: 0, explanation: "x" });
  bank.questions.push({ id: "a-9", subject: "a", text: "t", options: ["1", "2", "3"], answer: 0, explanation: "x" });
  bank.subjects.push({ id: "c", name: "unused" });
  bank.exam = { questions: 99, minutes: "ten" };
  const read = read_bank(bank);
  assert.deepEqual(read.questions.map((q) => q.id), good().questions.map((q) => q.id));
  assert.deepEqual(read.subjects.map((s) => s.id), ["a", "b"]);
  assert.equal(read.exam.questions, read.questions.length);
  assert.equal(read.exam.minutes, 30);
  assert.equal(read.error, "");
  assert.equal(read_bank({ subjects: [], questions: [] }).error, "אין במאגר השאלות שאלות תקינות.");
  assert.equal(read_bank(null).error, "מאגר השאלות ריק.");
});

test("blocks: split by fifty, joined back in id order", () => {
  const bank = good();
  const q = bank.questions[0];
  bank.questions = Array.from({ length: 120 }, (_, i) => Object.assign({}, q, { id: "q-" + i }));
  const blocks = split_blocks(bank, 50);
  assert.deepEqual(blocks.map((b) => b.questions.length), [50, 50, 20]);
  assert.deepEqual(Object.keys(blocks[1]), ["questions"]);
  assert.deepEqual(join_blocks(blocks.map((b) => JSON.stringify(b))), bank);
  // A bank without questions is still one block, so the page finds its fields.
  assert.equal(split_blocks({ subjects: [] }, 50).length, 1);

  const ids = ["question-bank-10", "question-bank-2", "other", "question-bank-0", "question-bank-01", "question-bank", "question-bank-1"];
  assert.deepEqual(block_order(ids), ["question-bank", "question-bank-0", "question-bank-1", "question-bank-2", "question-bank-10"]);
  assert.throws(() => join_blocks([]), /no question-bank block/);
  assert.throws(() => join_blocks(["{\"subjects\": ["]), SyntaxError);
  assert.throws(() => join_blocks(["{}", "{\"questions\": 3}"]), /not a list/);
});

// A bank of 120 questions in blocks of 50, with its index, as the build
// writes them; `asked` counts the texts of each block the reading asks for.
function indexed_page() {
  const bank = good();
  bank.questions = Array.from({ length: 120 }, (_, i) => Object.assign({}, bank.questions[i % bank.questions.length], {
    id: "q-" + i, text: "question " + i, revision: i === 7 ? 3 : undefined, source: i === 8 ? "a source" : undefined }));
  const blocks = split_blocks(bank, 50);
  const page = { bank, index: bank_index(blocks), texts: blocks.map((b) => JSON.stringify(b)), asked: [0, 0, 0] };
  page.read = (index_text = JSON.stringify(page.index)) =>
    indexed_bank(index_text, page.texts.length, (b) => { page.asked[b]++; return page.texts[b]; });
  return page;
}
const fields = (q) => ({ id: q.id, subject: q.subject, text: q.text, options: q.options, answer: q.answer,
                         explanation: q.explanation, source: q.source, revision: q.revision });
const to_the_end = (steps) => { for (;;) { const step = steps.next(); if (step.done) return step.value; } };

test("the index gives the bank at once and each block's texts when first asked for, the same as reading every block", () => {
  const page = indexed_page();
  const quick = page.read();
  const full = read_bank(page.bank);
  assert.deepEqual(Object.assign({}, quick.bank, { questions: null }), Object.assign({}, full, { questions: null }));
  assert.deepEqual(page.index.revisions, { "q-7": 3 });

  // Only the block a question is in is read for its texts, once.
  assert.deepEqual(page.asked, [1, 0, 0]);
  assert.equal(quick.bank.questions[60].text, "question 60");
  assert.equal(quick.bank.questions[61].text, "question 61");
  assert.deepEqual(page.asked, [1, 1, 0]);
  assert.equal(to_the_end(quick.rest), false);
  assert.deepEqual(page.asked, [1, 1, 1]);
  assert.deepEqual(quick.bank.questions.map(fields), full.questions.map(fields));
});

test("a block that cannot be read or that disagrees with the index sends the page back to reading every block", () => {
  const edit = (n, change) => (t) => { const b = JSON.parse(t[n]); change(b.questions); t[n] = JSON.stringify(b); };
  const cases = [
    ["not JSON", (t) => { t[1] = t[1].slice(0, -2); }],
    ["another id", (t) => { t[2] = t[2].replace('"q-100"', '"q-x"'); }],
    ["another answer", edit(1, (qs) => { qs[3].answer = (qs[3].answer + 1) % 4; })],
    ["another subject", edit(1, (qs) => { qs[3].subject = qs[3].subject === "a" ? "b" : "a"; })],
    ["another revision", edit(2, (qs) => { qs[0].revision = 2; })],
    ["no text", edit(1, (qs) => { qs[0].text = " "; })],
    ["three options", edit(1, (qs) => { qs[0].options.pop(); })],
    ["a question short", edit(2, (qs) => { qs.pop(); })],
  ];
  for (const [what, damage] of cases) {
    const page = indexed_page();
    damage(page.texts);
    const quick = page.read();
    assert.ok(quick, what);
    assert.equal(quick.bank.questions[0].text, "question 0", what);
    assert.equal(to_the_end(quick.rest), true, what);
  }
  // A damaged block's questions read as empty until the page reads the bank again.
  const page = indexed_page();
  page.texts[1] = "{";
  const q = page.read().bank.questions[50];
  assert.deepEqual(fields(q), { id: "q-50", subject: q.subject, text: "", options: ["", "", "", ""], answer: q.answer,
                                explanation: "", source: "", revision: 1 });
});

test("an index that is not as the build writes it is not used", () => {
  const cases = [
    ["not JSON", (p) => { p.index_text = "{"; }],
    ["first block not JSON", (p) => { p.texts[0] = "["; }],
    ["a block too few", (p) => { p.index.blocks.pop(); }],
    ["counts past the questions", (p) => { p.index.blocks[2] = 21; }],
    ["an id too many", (p) => { p.index.ids.push("q-x"); }],
    ["a repeated id", (p) => { p.index.ids[5] = "q-4"; }],
    ["an unknown subject", (p) => { p.index.subjects[5] = 9; }],
    ["a subject not by its place", (p) => { p.index.subjects[5] = "length"; }],
    ["an answer of 4", (p) => { p.index.answers = p.index.answers.slice(0, 5) + "4" + p.index.answers.slice(6); }],
    ["a revision of 0", (p) => { p.index.revisions["q-5"] = 0; }],
    ["no questions", (p) => { p.index = { ids: [], subjects: [], answers: "", revisions: {}, blocks: [0, 0, 0] }; }],
  ];
  for (const [what, spoil] of cases) {
    const p = indexed_page();
    p.index_text = null;
    spoil(p);
    assert.equal(p.read(p.index_text === null ? JSON.stringify(p.index) : p.index_text), null, what);
  }
});
