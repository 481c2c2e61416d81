// Working out every card from its whole log, as the first start after an
// update does: the answer-by-answer chain through review() against
// replay(), on a year of answers (by default 300,000 over 10,000 questions,
// between 9:00 and 22:00, three in four right, some graded Hard or Easy,
// some wrong answers retried within the minute). Prints the milliseconds of
// each (median of the runs) and exits 1 when any card differs.
//
//   node bench/page/replay_bench.mjs [--cards 10000] [--answers 300000] [--runs 5]
import { parseArgs } from "node:util";
import { grade_of, replay, review } from "../../app/src/schedule.js";

const { values } = parseArgs({ options: {
  cards: { type: "string", default: "10000" },
  answers: { type: "string", default: "300000" },
  runs: { type: "string", default: "5" },
} });
const cards = Number(values.cards), answers = Number(values.answers), runs = Number(values.runs);
if (!(cards >= 1 && answers >= 1 && runs >= 1)) {
  console.error("replay_bench: --cards, --answers and --runs take whole numbers of at least 1");
  process.exit(2);
}

function prng(seed) {
  return () => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 4294967296);
}

const DAY = 86400000, HOUR = 3600000;

function make_logs() {
  const rnd = prng(answers + cards);
  const days = Math.max(1, Math.min(365, Math.round(answers / 200)));
  const first_day = new Date(2026, 0, 1).getTime();
  const logs = Array.from({ length: cards }, () => []);
  for (let k = 0; k < answers; k++) {
    const at = first_day + Math.floor(rnd() * days) * DAY + 9 * HOUR + Math.floor(rnd() * 13 * HOUR);
    const right = rnd() < 0.75;
    const graded = rnd();
    const entry = { at, choice: right ? 0 : 1 + Math.floor(rnd() * 3) };
    if (right && graded < 0.05) entry.grade = 2;
    else if (right && graded < 0.1) entry.grade = 4;
    const log = logs[Math.floor(rnd() * cards)];
    log.push(entry);
    if (!right && rnd() < 0.3) { log.push({ at: at + 20000, choice: 0, retry: true }); k++; }
  }
  for (const log of logs) log.sort((a, b) => a.at - b.at);
  return logs;
}

function chain(log) {
  let card = null;
  for (const e of log) if (!e.retry) card = review(card, e.at, grade_of(e, 0));
  return card;
}

function time(fn, logs) {
  const out = new Array(logs.length);
  const start = performance.now();
  for (let i = 0; i < logs.length; i++) out[i] = fn(logs[i], 0);
  return { ms: performance.now() - start, out };
}

function median(xs) { const s = xs.slice().sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; }

// Copied whole, as the page has them when read from storage: each log's answers together in memory.
const logs = structuredClone(make_logs());
const total = logs.reduce((n, log) => n + log.length, 0);
const before = [], after = [];
let differ = 0;
for (let r = 0; r < runs; r++) {
  const a = time(chain, logs);
  const b = time(replay, logs);
  before.push(a.ms);
  after.push(b.ms);
  if (r === 0) {
    for (let i = 0; i < logs.length; i++) {
      const x = a.out[i], y = b.out[i];
      if ((x === null) !== (y === null) || (x && Object.keys(x).some((k) => !Object.is(x[k], y[k])))) differ++;
    }
  }
}
const b = median(before), a = median(after);
console.log(`cards ${cards}, answers ${total}, runs ${runs}`);
console.log(`  answer-by-answer review(): ${b.toFixed(0)} ms (${(b * 1000 / total).toFixed(2)} µs an answer)`);
console.log(`  replay():                  ${a.toFixed(0)} ms (${(a * 1000 / total).toFixed(2)} µs an answer), ${(b / a).toFixed(1)}× faster`);
console.log(`  cards that differ: ${differ}`);
if (differ) process.exit(1);
