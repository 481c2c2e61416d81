// The question bank: joining the page's bank blocks, reading the bank for the
// page, and the rules a publisher's bank must keep. The build refuses a bank
// that breaks a rule (check_bank); the page, given one anyway, leaves out what
// is broken rather than show it half-broken (read_bank).

// The page carries the bank in <script type="application/json"> blocks whose
// ids begin with this: "question-bank-0", "question-bank-1", ... in order (or
// one block "question-bank", as pages made by hand have it). Small blocks
// keep the engine's HTML parser fast on a bank of thousands of questions.
export const BLOCK_PREFIX = "question-bank";
export const BLOCK_QUESTIONS = 50;
const READ_STEP = 25;

export const ANSWER_COUNT = 4;
export const DEFAULT_EXAM = { questions: 20, minutes: 30 };

import { longest_right } from "./order.js";

// A learner who always picks the longest option should not do well: more
// right answers than this share being the longest option is worth a warning.
export const LONGEST_RIGHT_SHARE = 1 / 3;

export function nonempty(v) { return typeof v === "string" && v.trim() !== ""; }

function is_object(v) { return !!v && typeof v === "object" && !Array.isArray(v); }
function positive_int(v) { return Number.isInteger(v) && v > 0; }
// A question's revision: a publisher who corrects a question raises it, so the
// page can tell answers given to an earlier form apart. Absent means 1.
export function valid_revision(v) { return v === undefined || positive_int(v); }
function valid_pass_mark(v) { return typeof v === "number" && isFinite(v) && v >= 1 && v <= 100; }

// The position of a block in the bank: "question-bank" first, then by number;
// null for an id that names no bank block.
export function block_rank(id) {
  if (id === BLOCK_PREFIX) return -1;
  const m = /^question-bank-(0|[1-9][0-9]*)$/.exec(id);
  return m ? Number(m[1]) : null;
}

// The bank block ids of a page in the order their questions come.
export function block_order(ids) {
  return ids.filter(function (id) { return block_rank(id) !== null; })
    .sort(function (a, b) { return block_rank(a) - block_rank(b); });
}

// Runs a reading's steps to their end, in one go.
function to_the_end(steps) {
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

// One bank from the texts of its blocks, in order: the first block's fields,
// with the questions of every block in turn. Throws on a block that is not
// JSON or not a bank part. The page runs the steps (one per block) in slices.
export function* joining_blocks(texts) {
  if (!texts.length) throw new Error("the page has no question-bank block");
  let bank = null;
  for (let i = 0; i < texts.length; i++) {
    const part = JSON.parse(texts[i]);
    if (!is_object(part)) throw new Error("bank block " + i + " is not a JSON object");
    if (part.questions !== undefined && !Array.isArray(part.questions)) {
      throw new Error("bank block " + i + " has questions that are not a list");
    }
    if (!bank) {
      bank = Object.assign({}, part, { questions: (part.questions || []).slice() });
    } else {
      for (const q of part.questions || []) bank.questions.push(q);
    }
    yield;
  }
  return bank;
}

export function join_blocks(texts) { return to_the_end(joining_blocks(texts)); }

// The bank cut into blocks of at most `size` questions: the first holds the
// bank's other fields too, the rest only {"questions": [...]}.
export function split_blocks(bank, size) {
  const questions = Array.isArray(bank.questions) ? bank.questions : [];
  const head = Object.assign({}, bank);
  delete head.questions;
  const blocks = [];
  for (let at = 0; at === 0 || at < questions.length; at += size) {
    const slice = questions.slice(at, at + size);
    blocks.push(at === 0 ? Object.assign(head, { questions: slice }) : { questions: slice });
  }
  return blocks;
}

// The index the build writes beside the blocks, in the element with this id:
// each question's id, subject (its place in the first block's "subjects"),
// right answer (one digit each) and revision (where above 1), and how many
// questions each block holds. The page starts from it and the first block,
// and reads a question's texts from its block when they are first asked
// for, or soon after the start.
export const INDEX_ID = "question-index";

export function bank_index(blocks) {
  const subjects = {};
  (blocks[0].subjects || []).forEach(function (s, i) { if (is_object(s) && !(s.id in subjects)) subjects[s.id] = i; });
  const index = { ids: [], subjects: [], answers: "", revisions: {}, blocks: [] };
  blocks.forEach(function (b) {
    index.blocks.push(b.questions.length);
    b.questions.forEach(function (q) {
      index.ids.push(q.id);
      index.subjects.push(subjects[q.subject]);
      index.answers += String(q.answer);
      if (q.revision !== undefined && q.revision !== 1) index.revisions[q.id] = q.revision;
    });
  });
  return index;
}

const UNREAD = Object.freeze({ text: "", options: Object.freeze(["", "", "", ""]), explanation: "", source: "" });

// A question of an indexed bank: its id, subject, answer and revision from
// the index, its texts from its block (through `texts_at`) when first asked.
class IndexedQuestion {
  #texts_at;
  #place;
  constructor(id, subject, answer, revision, texts_at, place) {
    this.id = id;
    this.subject = subject;
    this.answer = answer;
    this.revision = revision;
    this.#texts_at = texts_at;
    this.#place = place;
  }
  get text() { return this.#texts_at(this.#place).text; }
  get options() { return this.#texts_at(this.#place).options; }
  get explanation() { return this.#texts_at(this.#place).explanation; }
  get source() { return this.#texts_at(this.#place).source; }
}

// The texts of one block's questions, when the block holds exactly the
// questions the index gives it, each one whole; null otherwise.
function block_texts(part, questions) {
  if (!is_object(part) || !Array.isArray(part.questions) || part.questions.length !== questions.length) return null;
  const out = [];
  for (let i = 0; i < questions.length; i++) {
    const q = part.questions[i], e = questions[i];
    if (!is_object(q) || q.id !== e.id || q.subject !== e.subject || q.answer !== e.answer ||
        (q.revision === undefined ? 1 : q.revision) !== e.revision) return null;
    if (!nonempty(q.text) || !nonempty(q.explanation) || !Array.isArray(q.options) ||
        q.options.length !== ANSWER_COUNT || !q.options.every(nonempty)) return null;
    out.push({ text: q.text, options: q.options, explanation: q.explanation, source: nonempty(q.source) ? q.source : "" });
  }
  return out;
}

function index_ok(index, count) {
  return is_object(index) && Array.isArray(index.ids) && Array.isArray(index.subjects) && typeof index.answers === "string" &&
    is_object(index.revisions) && Array.isArray(index.blocks) && index.blocks.length === count && index.ids.length > 0 &&
    index.subjects.length === index.ids.length && index.answers.length === index.ids.length &&
    index.blocks.every(function (n) { return Number.isInteger(n) && n >= 0; }) &&
    index.blocks.reduce(function (a, n) { return a + n; }, 0) === index.ids.length;
}

// The bank from its index and its `count` blocks, whose texts text_of(b)
// gives, as reading_bank gives it, each question's texts read from its block
// when first asked for. Null when the index or the first block is not as the
// build writes them (the page then reads every block first). `rest` reads
// the blocks not yet read, a step each, and returns true when one of them
// cannot be read or disagrees with the index: the bank is then to be read
// again from its blocks alone.
export function indexed_bank(index_text, count, text_of) {
  let index, head;
  try {
    index = JSON.parse(index_text);
    head = count ? JSON.parse(text_of(0)) : null;
  } catch (e) {
    return null;
  }
  if (!index_ok(index, count) || !is_object(head) || !Array.isArray(head.subjects)) return null;
  const bank = { subjects: [], questions: [], exam: null, sample: head.sample === true, error: "" };
  // The subjects as reading_bank keeps them: each id once, the first time it is given whole.
  const seen = {}, subject_at = [];
  head.subjects.forEach(function (s, i) {
    if (s && nonempty(s.id) && nonempty(s.name) && !seen[s.id]) {
      seen[s.id] = true;
      subject_at[i] = s.id;
      bank.subjects.push({ id: s.id, name: s.name });
    }
  });
  const read = new Array(count).fill(null), starts = [], block_of = new Int32Array(index.ids.length);
  let damaged = false;
  function read_block(b) {
    const questions = bank.questions.slice(starts[b], starts[b] + index.blocks[b]);
    let part = b === 0 ? head : null;
    if (b > 0) {
      try { part = JSON.parse(text_of(b)); } catch (e) { part = null; }
    }
    read[b] = block_texts(part, questions);
    if (!read[b]) {
      damaged = true;
      read[b] = questions.map(function () { return UNREAD; });
    }
    return read[b];
  }
  function texts_at(place) {
    const b = block_of[place];
    return (read[b] || read_block(b))[place - starts[b]];
  }
  const ids = new Set(), used = new Set();
  let at = 0;
  for (let b = 0; b < count; b++) {
    starts.push(at);
    block_of.fill(b, at, at + index.blocks[b]);
    at += index.blocks[b];
  }
  for (let k = 0; k < index.ids.length; k++) {
    const at_subject = index.subjects[k], answer = index.answers.charCodeAt(k) - 48, id = index.ids[k];
    const subject = Number.isInteger(at_subject) ? subject_at[at_subject] : undefined;
    const revision = Object.prototype.hasOwnProperty.call(index.revisions, id) ? index.revisions[id] : 1;
    if (!nonempty(id) || ids.has(id) || subject === undefined || !(answer >= 0 && answer < ANSWER_COUNT) || !positive_int(revision)) return null;
    ids.add(id);
    used.add(subject);
    bank.questions.push(new IndexedQuestion(id, subject, answer, revision, texts_at, k));
  }
  bank.subjects = bank.subjects.filter(function (s) { return used.has(s.id); });
  bank.exam = exam_settings(head.exam, bank.questions.length);
  return {
    bank: bank,
    rest: (function* () {
      for (let b = 0; b < count; b++) {
        if (!read[b]) read_block(b);
        yield;
      }
      return damaged;
    })(),
  };
}

// The exam's parts as the page runs them. Today's form {"questions", "minutes"}
// is one part; {"parts": [...], "pass_mark"} is run, for now, as one exam of
// the parts' questions and minutes together.
function exam_settings(raw, question_count) {
  const exam = is_object(raw) ? raw : {};
  let questions, minutes, parts = null;
  if (Array.isArray(exam.parts)) {
    parts = exam.parts.filter(function (p) {
      return is_object(p) && nonempty(p.name) && positive_int(p.questions) && positive_int(p.minutes);
    }).map(function (p) {
      return { name: p.name, questions: p.questions, minutes: p.minutes,
               subjects: Array.isArray(p.subjects) ? p.subjects.filter(nonempty) : null };
    });
    questions = parts.reduce(function (n, p) { return n + p.questions; }, 0) || DEFAULT_EXAM.questions;
    minutes = parts.reduce(function (n, p) { return n + p.minutes; }, 0) || DEFAULT_EXAM.minutes;
  } else {
    questions = positive_int(exam.questions) ? exam.questions : DEFAULT_EXAM.questions;
    minutes = positive_int(exam.minutes) ? exam.minutes : DEFAULT_EXAM.minutes;
  }
  return { questions: Math.min(questions, question_count), minutes: minutes, parts: parts,
           pass_mark: valid_pass_mark(exam.pass_mark) ? exam.pass_mark : null };
}

function question_ok(q, subjects, ids) {
  if (!q || !nonempty(q.id) || ids.has(q.id) || !subjects[q.subject] || !nonempty(q.text) || !nonempty(q.explanation)) return false;
  if (!Array.isArray(q.options) || q.options.length !== ANSWER_COUNT || !q.options.every(nonempty)) return false;
  if (!valid_revision(q.revision)) return false;
  return Number.isInteger(q.answer) && q.answer >= 0 && q.answer < ANSWER_COUNT;
}

// The bank as the page uses it: {subjects, questions, exam, sample, error},
// keeping what keeps the rules. "error" is the message for the learner when
// nothing usable is left. The steps come READ_STEP questions at a time.
export function* reading_bank(raw) {
  const bank = { subjects: [], questions: [], exam: exam_settings(null, 0), sample: false, error: "" };
  if (!is_object(raw)) { bank.error = "מאגר השאלות ריק."; return bank; }
  const seen = {};
  (Array.isArray(raw.subjects) ? raw.subjects : []).forEach(function (s) {
    if (s && nonempty(s.id) && nonempty(s.name) && !seen[s.id]) {
      seen[s.id] = true;
      bank.subjects.push({ id: s.id, name: s.name });
    }
  });
  const ids = new Set(), used = new Set();
  const questions = Array.isArray(raw.questions) ? raw.questions : [];
  for (let i = 0; i < questions.length; i++) {
    const q = questions[i];
    if (question_ok(q, seen, ids)) {
      ids.add(q.id);
      used.add(q.subject);
      bank.questions.push({ id: q.id, subject: q.subject, text: q.text, options: q.options.slice(),
                            answer: q.answer, explanation: q.explanation, source: nonempty(q.source) ? q.source : "",
                            revision: q.revision === undefined ? 1 : q.revision });
    }
    if (i % READ_STEP === READ_STEP - 1) yield;
  }
  bank.subjects = bank.subjects.filter(function (s) { return used.has(s.id); });
  bank.exam = exam_settings(raw.exam, bank.questions.length);
  bank.sample = raw.sample === true;
  if (!bank.questions.length) bank.error = "אין במאגר השאלות שאלות תקינות.";
  return bank;
}

export function read_bank(raw) { return to_the_end(reading_bank(raw)); }

function exam_problems(exam, subjects, per_subject, count) {
  const p = [];
  if (!is_object(exam)) return ["no exam settings"];
  if (exam.pass_mark !== undefined && !valid_pass_mark(exam.pass_mark)) {
    p.push("the exam's pass mark is not a percentage from 1 to 100");
  }
  if (exam.parts === undefined) {
    if (!Number.isInteger(exam.questions) || exam.questions < 1 || exam.questions > count) {
      p.push("the exam's question count is not from 1 to the number of questions");
    }
    if (!positive_int(exam.minutes)) p.push("the exam has no time limit in whole minutes");
    return p;
  }
  if (!Array.isArray(exam.parts) || !exam.parts.length) return p.concat(["the exam's parts are not a list of parts"]);
  if (exam.questions !== undefined || exam.minutes !== undefined) {
    p.push("the exam gives its parts and also a question count or time of its own");
  }
  if (exam.pass_mark === undefined) p.push("the exam's pass mark is not a percentage from 1 to 100");
  let total = 0;
  exam.parts.forEach(function (part, i) {
    const name = "the exam's part " + (i + 1);
    if (!is_object(part)) { p.push(name + " is not an object"); return; }
    if (!nonempty(part.name)) p.push(name + " has no name");
    if (!positive_int(part.questions)) p.push(name + " has no question count from 1 up");
    else total += part.questions;
    if (!positive_int(part.minutes)) p.push(name + " has no time limit in whole minutes");
    if (part.subjects === undefined) return;
    if (!Array.isArray(part.subjects) || !part.subjects.length) { p.push(name + " has subjects that are not a list of subject ids"); return; }
    let available = 0;
    part.subjects.forEach(function (s) {
      if (typeof s !== "string" || !subjects[s]) p.push(name + " names no known subject " + JSON.stringify(s));
      else available += per_subject[s] || 0;
    });
    if (positive_int(part.questions) && part.questions > available) {
      p.push(name + " asks for more questions than its subjects have");
    }
  });
  if (total > count) p.push("the exam's parts ask for more questions than the bank has");
  return p;
}

// Every rule the bank breaks, each naming the question (or subject) and the
// rule; empty for a good bank. The build stops on any of them.
export function check_bank(bank) {
  const p = [];
  if (!is_object(bank)) return ["the bank is not an object"];
  const subjects = {}, used = {}, per_subject = {};
  if (!Array.isArray(bank.subjects) || !bank.subjects.length) {
    p.push("no subjects");
  } else {
    bank.subjects.forEach(function (s) {
      if (!is_object(s) || !nonempty(s.id)) { p.push("a subject without an id"); return; }
      if (subjects[s.id]) p.push("subject " + s.id + " given twice");
      subjects[s.id] = true;
      if (!nonempty(s.name)) p.push("subject " + s.id + " has no name");
    });
  }
  const ids = {};
  let count = 0;
  if (!Array.isArray(bank.questions) || !bank.questions.length) {
    p.push("no questions");
  } else {
    count = bank.questions.length;
    bank.questions.forEach(function (q) {
      if (!is_object(q) || !nonempty(q.id)) { p.push("a question without an id"); return; }
      const id = q.id;
      if (ids[id]) p.push("question id " + id + " given twice");
      ids[id] = true;
      if (!nonempty(q.subject) || !subjects[q.subject]) {
        p.push("question " + id + " names no known subject");
      } else {
        used[q.subject] = true;
        per_subject[q.subject] = (per_subject[q.subject] || 0) + 1;
      }
      ["text", "explanation"].forEach(function (key) {
        if (!nonempty(q[key])) p.push("question " + id + " has no " + key);
      });
      if (q.source !== undefined && !nonempty(q.source)) p.push("question " + id + " has an empty source");
      if (!Array.isArray(q.options) || q.options.length !== ANSWER_COUNT) {
        p.push("question " + id + " does not have exactly four options");
      } else {
        q.options.forEach(function (o) { if (!nonempty(o)) p.push("question " + id + " has an empty option"); });
      }
      if (!Number.isInteger(q.answer) || q.answer < 0 || q.answer >= ANSWER_COUNT) {
        p.push("question " + id + " has no answer from 0 to 3");
      }
      if (!valid_revision(q.revision)) p.push("question " + id + " has a revision that is not a whole number from 1 up");
    });
  }
  Object.keys(subjects).sort().forEach(function (s) {
    if (!used[s]) p.push("subject " + s + " has no question");
  });
  exam_problems(bank.exam, subjects, per_subject, count).forEach(function (x) { p.push(x); });
  if (bank.sample !== undefined && typeof bank.sample !== "boolean") p.push("sample is not true or false");
  return p;
}

// What is allowed but weakens the bank as a test, for the publisher to see;
// the build prints these and goes on.
export function bank_warnings(bank) {
  const w = [];
  if (!is_object(bank) || !Array.isArray(bank.questions)) return w;
  const l = longest_right(bank.questions);
  if (l.total && l.longest > l.total * LONGEST_RIGHT_SHARE) {
    w.push("the right answer is the longest option in " + l.longest + " of " + l.total + " questions (" +
           Math.round(100 * l.longest / l.total) + "%, more than a third): a learner who picks the longest option scores that");
  }
  return w;
}
