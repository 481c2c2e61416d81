// The study page at a publisher's scale: generated banks and answer
// histories, measured in WebKitGTK through page_driver. See README.md.
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { bank_blocks } from "../../app/build.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const top = path.resolve(here, "../..");

function parse_args(argv) {
  const o = { build: path.join(top, "build"), runs: 3, repeats: 5, cases: null, page: null, keep: false };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(a + " needs a value");
      return argv[++i];
    };
    if (a === "--build") o.build = path.resolve(value());
    else if (a === "--runs") o.runs = Number(value());
    else if (a === "--repeats") o.repeats = Number(value());
    else if (a === "--cases") o.cases = value();
    else if (a === "--page") o.page = path.resolve(value());
    else if (a === "--keep") o.keep = true;
    else if (a === "--timeline") o.timeline = true;
    else throw new Error("unknown option " + a + " (see bench/page/README.md)");
  }
  if (!Number.isInteger(o.runs) || o.runs < 1) throw new Error("--runs takes a whole number from 1");
  if (!Number.isInteger(o.repeats) || o.repeats < 1) throw new Error("--repeats takes a whole number from 1");
  return o;
}

const DEFAULT_CASES = "60:0,60:20000,3000:0,3000:20000,3000:100000,3000:300000,10000:0,10000:300000";

// ---- banks --------------------------------------------------------------

const BLOCK = /<script type="application\/json" id="question-bank">([\s\S]*?)<\/script>/;
// A page built with an index has it and its blocks in place of the one block.
const INDEXED = /<script type="application\/json" id="question-(?:index|bank-\d+)">[\s\S]*?<\/script>\n?/g;

// The sample bank: app/bank/sample.json when the page is built from its
// sources, else the block inside the configured page.
function sample_bank(page_html) {
  const file = path.join(top, "app/bank/sample.json");
  if (fs.existsSync(file)) return JSON.parse(fs.readFileSync(file, "utf8"));
  const m = BLOCK.exec(page_html);
  if (!m) throw new Error("the page has no question-bank block");
  return JSON.parse(m[1]);
}

// n questions made from the sample's, in turn, so that their texts have the
// sample's lengths; the subjects are the sample's, repeated under new ids up
// to one subject for every 250 questions.
function make_bank(sample, n) {
  if (n <= sample.questions.length) return sample;
  const groups = Math.max(1, Math.ceil(n / 250 / sample.subjects.length));
  const subjects = [];
  for (let g = 0; g < groups; g++)
    for (const s of sample.subjects) subjects.push({ id: g ? s.id + "-" + g : s.id, name: g ? s.name + " " + (g + 1) : s.name });
  const questions = [];
  for (let i = 0; i < n; i++) {
    const q = sample.questions[i % sample.questions.length];
    const g = Math.floor(i / sample.questions.length) % groups;
    questions.push({ ...q, id: "g" + i, subject: g ? q.subject + "-" + g : q.subject, text: "(" + (i + 1) + ") " + q.text });
  }
  const exam = { ...sample.exam };
  return { ...sample, subjects, questions, exam };
}

function bank_json(bank) {
  return JSON.stringify(bank, null, 1).replace(/<\//g, "<\\/");
}

// The version and the backend that the configured page was built with, as
// the page build's options: its APP_VER and its policy's one connect-src origin.
function page_settings(html) {
  const version = /var APP_VER = "([0-9.]+)"/.exec(html);
  const policy = /connect-src ([^;"]+)/.exec(html);
  const origin = policy && policy[1].trim().split(/\s+/).find((o) => /^https?:\/\//.test(o));
  if (!version || !origin) throw new Error("the configured page names no APP_VER or no backend in its policy");
  return ["--version", version[1], "--backend-origin", origin];
}

// The page for a bank: through the page build when there is one, else the
// configured page with its bank block (or its index and blocks) replaced.
function make_page(bank, template, out_html, work) {
  const build = path.join(top, "app/build.mjs");
  if (fs.existsSync(build) && !template.from_file) {
    const bank_file = path.join(work, path.basename(out_html, ".html") + ".json");
    fs.writeFileSync(bank_file, JSON.stringify(bank));
    execFileSync(process.execPath, [build, "--bank", bank_file, "--out", out_html, ...page_settings(template.html)],
                 { stdio: ["ignore", "ignore", "inherit"] });
    return;
  }
  let html;
  if (BLOCK.test(template.html)) {
    html = template.html.replace(BLOCK, () => '<script type="application/json" id="question-bank">\n' + bank_json(bank) + "\n</script>");
  } else {
    // The first of the index and its blocks takes the bank's, the others go.
    let first = true;
    html = template.html.replace(INDEXED, () => (first ? ((first = false), bank_blocks(bank) + "\n") : ""));
    if (first) throw new Error("the page has no bank block to replace: " + template.path);
  }
  fs.writeFileSync(out_html, html);
}

// The engine's floor for a page: the same file with its one script (the
// element that is not a bank block) replaced by a comment of the same
// length, so that the engine parses and lays out the same bytes and runs
// nothing of the page's.
export function floor_page(html) {
  const found = [...html.matchAll(/<script>[\s\S]*?<\/script>/g)];
  if (found.length !== 1) throw new Error("the page has " + found.length + " scripts of its own, not one");
  const m = found[0];
  const comment = "<!--" + " ".repeat(m[0].length - 7) + "-->";
  return html.slice(0, m.index) + comment + html.slice(m.index + m[0].length);
}

// ---- histories ----------------------------------------------------------

function prng(seed) {
  return function () {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const DAY = 86400000;

// count answers over the days before today (at most a year, about 200 a day
// when fewer would fill it), between 9:00 and 22:00, three in four right, as
// records in the shape that today's page keeps: {id, choice, attempts, at, log}.
function make_history(bank, count, today_ms) {
  const rnd = prng(count + bank.questions.length);
  const days = Math.max(1, Math.min(365, Math.round(count / 200)));
  const logs = new Map();
  const midnight = new Date(today_ms);
  midnight.setHours(0, 0, 0, 0);
  let left = count;
  for (let d = days; d >= 1; d--) {
    const share = d === 1 ? left : Math.min(left, Math.round((count / days) * (0.5 + rnd())));
    left -= share;
    const start = midnight.getTime() - d * DAY + 9 * 3600000;
    const times = [];
    for (let k = 0; k < share; k++) times.push(start + Math.floor(rnd() * 13 * 3600000));
    times.sort((a, b) => a - b);
    for (const at of times) {
      const q = bank.questions[Math.floor(rnd() * bank.questions.length)];
      const choice = rnd() < 0.75 ? q.answer : (q.answer + 1 + Math.floor(rnd() * 3)) % 4;
      if (!logs.has(q.id)) logs.set(q.id, []);
      const log = logs.get(q.id);
      const last = log.length ? log[log.length - 1][0] : 0;
      log.push([Math.max(at, last + 1), choice]);
    }
  }
  return [...logs.entries()];
}

// A page of the same origin as the study page that writes the history into
// the engine's storage as today's page keeps it: every record in IndexedDB
// and, in localStorage, as many of the earliest answers as the engine's quota
// takes (today's page stops adding to that copy once it is full).
function seed_page(history) {
  return `<!doctype html><meta charset="utf-8"><title>seed</title>
<script>var HISTORY = ${JSON.stringify(history)};</script>
<script>
(async function () {
  function record(id, log) {
    var last = log[log.length - 1];
    return { id: id, choice: last[1], attempts: log.length, at: last[0],
             log: log.map(function (e) { return { at: e[0], choice: e[1] }; }) };
  }
  var db = await new Promise(function (ok, bad) {
    var req = indexedDB.open("quillora", 1);
    req.onupgradeneeded = function () { req.result.createObjectStore("answers", { keyPath: "id" }); };
    req.onsuccess = function () { ok(req.result); };
    req.onerror = function () { bad(req.error); };
  });
  await new Promise(function (ok, bad) {
    var tx = db.transaction("answers", "readwrite");
    HISTORY.forEach(function (h) { tx.objectStore("answers").put(record(h[0], h[1])); });
    tx.oncomplete = ok;
    tx.onerror = function () { bad(tx.error); };
  });
  function mirror(cut) {
    var map = {}, n = 0;
    HISTORY.forEach(function (h) {
      var log = h[1].filter(function (e) { return e[0] <= cut; });
      if (log.length) { map[h[0]] = record(h[0], log); n += log.length; }
    });
    return { text: JSON.stringify(map), answers: n };
  }
  function fits(m) {
    try { localStorage.setItem("quillora.progress", m.text); return true; }
    catch (e) { localStorage.removeItem("quillora.progress"); return false; }
  }
  var m = mirror(Infinity);
  if (!fits(m)) {
    var times = [];
    HISTORY.forEach(function (h) { h[1].forEach(function (e) { times.push(e[0]); }); });
    times.sort(function (a, b) { return a - b; });
    var lo = 0, hi = times.length - 1, best = { text: "{}", answers: 0 };
    while (lo <= hi) {
      var mid = (lo + hi) >> 1, t = mirror(times[mid]);
      if (fits(t)) { best = t; lo = mid + 1; } else hi = mid - 1;
    }
    m = best;
    fits(m);
  }
  var total = HISTORY.reduce(function (s, h) { return s + h[1].length; }, 0);
  window.__bench = { done: true, result: { records: HISTORY.length, answers: total, mirror_answers: m.answers,
                                           mirror_chars: m.text.length } };
})().catch(function (e) { window.__bench = { done: true, result: { error: String(e) } }; });
</script>`;
}

// ---- runs ---------------------------------------------------------------

function drive(driver, url, storage, script, limit_s) {
  const r = spawnSync(driver, [url, storage, script, String(limit_s)], { encoding: "utf8", maxBuffer: 64 << 20 });
  const line = (r.stdout || "").split("\n").find((l) => l.startsWith("result: "));
  if (r.status !== 0 || !line) throw new Error("page_driver failed (" + r.status + "): " + (r.stderr || "").trim().slice(-400));
  const result = JSON.parse(line.slice(8));
  return result;
}

function median(list) {
  if (!list.length) return NaN;
  const s = [...list].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}
function fmt(v) { return Number.isFinite(v) ? (v >= 100 ? v.toFixed(0) : v.toFixed(1)) : "—"; }

function main() {
  const o = parse_args(process.argv.slice(2));
  const driver = path.join(o.build, "bench/page_driver");
  if (!fs.existsSync(driver)) throw new Error("no " + driver + ": build the target page_driver first");
  const template_path = o.page || path.join(o.build, "app/index.html");
  const template = { path: template_path, html: fs.readFileSync(template_path, "utf8"), from_file: !!o.page };
  const sample = sample_bank(template.html);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "quillora-page-bench-"));
  const pages = path.join(work, "pages");
  fs.mkdirSync(pages);
  const measure = path.join(here, "measure.js");
  const empty_script = path.join(work, "none.js");
  fs.writeFileSync(empty_script, "");
  const today = Date.now();
  const cases = (o.cases || DEFAULT_CASES).split(",").map((c) => c.split(":").map(Number));
  const rows = [];
  floors.clear();
  console.log("page: " + template_path + (fs.existsSync(path.join(top, "app/build.mjs")) && !o.page ? " (built from app/src)" : ""));
  console.log("runs per case: " + o.runs + "; interactions per later start: " + o.repeats + " × progress view and daily queue, " +
              2 * o.repeats + " × answer and next question\n");

  for (const [n, count] of cases) {
    const bank = make_bank(sample, n);
    const page = path.join(pages, "bank-" + n + ".html");
    if (!fs.existsSync(page)) make_page(bank, template, page, work);
    const seeded = path.join(work, "seeded-" + n + "-" + count);
    fs.mkdirSync(seeded);
    let seed_info = null;
    if (count) {
      const seed = path.join(pages, "seed-" + n + "-" + count + ".html");
      fs.writeFileSync(seed, seed_page(make_history(bank, count, today)));
      seed_info = drive(driver, pathToFileURL(seed).href, seeded, empty_script, 600);
      if (seed_info.error) throw new Error("seeding failed: " + seed_info.error);
      fs.rmSync(seed);
    }
    // Each bank's floor once, on empty storage.
    const floor = [];
    if (!floors.has(n)) {
      const floor_file = path.join(pages, "floor-" + n + ".html");
      fs.writeFileSync(floor_file, floor_page(fs.readFileSync(page, "utf8")));
      for (let r = 0; r < o.runs; r++) {
        const storage = path.join(work, "floor-run");
        fs.rmSync(storage, { recursive: true, force: true });
        fs.mkdirSync(storage);
        floor.push(drive(driver, pathToFileURL(floor_file).href + "#floor", storage, measure, 120).startup.ready);
      }
      floors.set(n, median(floor));
    }
    const first = [], later = [];
    for (let r = 0; r < o.runs; r++) {
      const storage = path.join(work, "run");
      fs.rmSync(storage, { recursive: true, force: true });
      fs.cpSync(seeded, storage, { recursive: true });
      // The first start after the update finds today's storage; the second what the first left.
      first.push(drive(driver, pathToFileURL(page).href + "#no-interactions", storage, measure, 600));
      later.push(drive(driver, pathToFileURL(page).href + "#repeats=" + o.repeats, storage, measure, 600 + 10 * o.repeats));
    }
    const row = { n, questions: bank.questions.length, count, mb: fs.statSync(page).size / 1e6, seed: seed_info, first, later };
    rows.push(row);
    print_row(row, o.timeline);
  }
  if (!print_summary(rows)) {
    console.log("no figure: no case gave both a ready time and its floor");
    process.exitCode = 1;
  }
  if (o.keep) console.log("\nfiles kept in " + work);
  else fs.rmSync(work, { recursive: true, force: true });
}

function pick(runs, f) { return median(runs.map(f)); }

// Each bank size's floor: the median ready time of its page without its script.
const floors = new Map();

let header_done = false;
function print_row(row, timeline) {
  const cols = ["questions", "answers", "page MB", "mirror", "1st ready", "1st settled", "1st task",
                "ready", "settled", "parse task", "task", ">50ms", "answer", "next", "progress", "daily"];
  if (!header_done) {
    console.log(cols.map((c) => c.padStart(12)).join(""));
    header_done = true;
  }
  const all = (name) => row.later.flatMap((r) => r.interactions[name] || []);
  const inter = (name) => { const a = all(name); return a.length ? fmt(median(a)) + "/" + fmt(Math.max(...a)) : "—"; };
  const spread = (name) => {
    const a = all(name).sort((x, y) => x - y);
    return a.length ? name + " " + a.length + "× median " + fmt(median(a)) + ", p95 " + fmt(a[Math.min(a.length - 1, Math.ceil(0.95 * a.length) - 1)]) +
      ", max " + fmt(a[a.length - 1]) : null;
  };
  const cells = [String(row.questions), String(row.count), row.mb.toFixed(1),
    row.seed ? String(row.seed.mirror_answers) : "—",
    fmt(pick(row.first, (r) => r.startup.ready)), fmt(pick(row.first, (r) => r.startup.settled)),
    fmt(pick(row.first, (r) => r.startup.longest_task)),
    fmt(pick(row.later, (r) => r.startup.ready)), fmt(pick(row.later, (r) => r.startup.settled)),
    fmt(pick(row.later, (r) => r.startup.longest_before)), fmt(pick(row.later, (r) => r.startup.longest_task)), fmt(pick(row.later, (r) => r.startup.tasks_over_50)),
    inter("answer"), inter("next question"), inter("progress view"), inter("daily queue")];
  console.log(cells.map((c) => c.padStart(12)).join(""));
  for (const [which, runs] of [["first start after the update", row.first], ["later starts", row.later]]) {
    const spans = {};
    for (const r of runs) {
      for (const [name, ms] of Object.entries(r.startup.spans || {})) (spans[name] = spans[name] || []).push(ms);
    }
    const named = Object.keys(spans).filter((k) => !k.startsWith("warm"))
      .map((k) => k + " " + fmt(median(spans[k])) + " (max " + fmt(Math.max(...spans[k])) + ")");
    if (named.length) console.log("    page spans, " + which + " (ms, each of many tasks): " + named.join(", "));
  }
  const views = {};
  for (const r of row.later) {
    for (const [name, list] of Object.entries(r.view_spans || {})) views[name] = (views[name] || []).concat(list);
  }
  const shown = Object.keys(views).map((k) => k + " " + fmt(median(views[k])) + "/" + fmt(Math.max(...views[k])));
  if (shown.length) console.log("    the page's own drawing of a view shown (median/max ms): " + shown.join(", "));
  const longs = row.later.flatMap((r) => (r.startup.long_tasks || []).map((t) =>
    t.at + "+" + t.ms + (t.during.length ? " (" + t.during.join(", ") + ")" : " (no page span)")));
  if (longs.length) console.log("    tasks over 50 ms in the later starts (start+length ms, what ran): " + longs.join("; "));
  if (timeline) {
    for (const r of row.later) {
      console.log("    later start, spans from navigation start (start+length ms): ready " + r.startup.ready + ", settled " +
                  r.startup.settled + "; " + (r.startup.timeline || []).map((s) => s[0] + " " + s[1] + "+" + s[2]).join(", "));
    }
  }
  const spreads = ["answer", "next question", "progress view", "daily queue"].map(spread).filter(Boolean);
  if (spreads.length) console.log("    interactions (ms to the next frame): " + spreads.join("; "));
  const notes = new Set(row.first.concat(row.later).flatMap((r) => r.notes));
  for (const note of notes) console.log("    note: " + note);
  console.log("    shown: " + (row.later[0].shown || "—") + "; answers kept after the update: " +
              row.first.map((r) => (r.answers_kept === undefined ? "—" : r.answers_kept)).join(", "));
}

function print_summary(rows) {
  console.log("\nTimes in ms from navigation start (medians over the runs); interactions median/max to the next frame.");
  console.log("parse task: the longest task begun before DOMContentLoaded (parsing, the page's script and first view);");
  console.log("task, 1st task: the longest after it (storage work, the rest of the bank) until settled; >50ms: tasks over");
  console.log("50 ms after DOMContentLoaded.");
  console.log("mirror: answers that today's localStorage copy held when the history was written.");
  console.log("floor: the same page with its script replaced by a comment of the same length (ready = first frame after");
  console.log("DOMContentLoaded), on empty storage: what the engine takes for a file of this size.");
  // Ready on empty storage where the cases have it, else the later start of the smallest history.
  const ready = (n) => {
    const mine = rows.filter((x) => x.n === n).sort((a, b) => a.count - b.count)[0];
    return mine ? pick(mine.later, (x) => x.startup.ready) : NaN;
  };
  const base = ready(60);
  console.log("\n" + ["questions", "ready", "floor", "× floor", "× sample"].map((c) => c.padStart(12)).join(""));
  let figures = 0;
  for (const n of [...new Set(rows.map((r) => r.n))].sort((a, b) => a - b)) {
    const r = ready(n), f = floors.get(n);
    if (Number.isFinite(r) && Number.isFinite(f)) figures++;
    console.log([String(rows.find((x) => x.n === n).questions), fmt(r), fmt(f), Number.isFinite(r / f) ? (r / f).toFixed(2) : "—",
                 Number.isFinite(r / base) ? (r / base).toFixed(2) : "—"].map((c) => c.padStart(12)).join(""));
  }
  return figures;
}

try {
  main();
} catch (e) {
  console.error("page_bench: " + e.message);
  process.exit(1);
}
