// The page build: one file with the script, styles and bank inline, a policy
// whose digests match what is inline, and a bank that breaks a rule stopping
// the build with the question and the rule, leaving the last page in place.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

import { build_page, check_origin, check_version, BuildError } from "../build.mjs";
import { join_blocks, block_order } from "../src/bank.js";

const app = fileURLToPath(new URL("..", import.meta.url));
const sample = join(app, "bank", "sample.json");
// A bank whose size stays put (60 questions: two blocks), so that the sample
// bank can grow without these tests changing; the engine's page tests run it too.
const study = join(app, "..", "tests", "shell", "page_fixtures", "study_bank.json");
const settings = { bank: study, version: "2.3.4", backend_origin: "https://api.example" };
const digest = (text) => "sha256-" + createHash("sha256").update(text, "utf8").digest("base64");

function inline(html, tag) {
  const found = [...html.matchAll(new RegExp("<" + tag + "(\\s[^>]*)?>([\\s\\S]*?)</" + tag + ">", "g"))];
  return found.map((m) => ({ attrs: m[1] || "", body: m[2] }));
}

test("the page carries its script, style and bank inline, and the policy names their digests", async () => {
  const html = await build_page(settings);
  const policy = /http-equiv="Content-Security-Policy" content="([^"]*)"/.exec(html)[1];
  const scripts = inline(html, "script").filter((s) => !/type="application\/json"/.test(s.attrs));
  const styles = inline(html, "style");
  assert.equal(scripts.length, 1);
  assert.equal(styles.length, 1);
  assert.match(policy, new RegExp("script-src '" + digest(scripts[0].body).replace(/[+/]/g, "\\$&") + "';"));
  assert.match(policy, new RegExp("style-src '" + digest(styles[0].body).replace(/[+/]/g, "\\$&") + "';"));
  assert.match(policy, /connect-src https:\/\/api\.example;/);
  assert.doesNotMatch(html, /unsafe-inline|@QUILLORA_|\{\{/);
  // The script runs in strict mode: its first statement is the directive.
  assert.match(scripts[0].body, /^"use strict";\nvar APP_VER = "2\.3\.4";\n/);

  const blocks = {};
  for (const m of html.matchAll(/<script type="application\/json" id="([^"]+)">([^<]*)<\/script>/g)) blocks[m[1]] = m[2];
  const bank = JSON.parse(readFileSync(study, "utf8"));
  const count = bank.questions.length;
  assert.deepEqual(Object.keys(blocks), ["question-index"].concat(Array.from({ length: Math.ceil(count / 50) }, (_, i) => "question-bank-" + i)));
  assert.deepEqual(join_blocks(block_order(Object.keys(blocks)).map((id) => blocks[id])), bank);
  const index = JSON.parse(blocks["question-index"]);
  const subjects = bank.subjects.map((s) => s.id);
  assert.deepEqual(index, { ids: bank.questions.map((q) => q.id), subjects: bank.questions.map((q) => subjects.indexOf(q.subject)),
                            answers: bank.questions.map((q) => q.answer).join(""), revisions: {}, blocks: [50, count - 50] });
});

test("text in the bank cannot end its block or reach the markup", async () => {
  const bank = JSON.parse(readFileSync(study, "utf8"));
  bank.questions[0].text = "</script><script>window.__pwned = 1</script><!--";
  const html = await build_page(Object.assign({}, settings, { bank }));
  assert.equal(html.split("__pwned").length, 2);
  assert.equal(inline(html, "script").length, Math.ceil(bank.questions.length / 50) + 2);
  const first = /id="question-bank-0">([^<]*)</.exec(html)[1];
  assert.equal(JSON.parse(first).questions[0].text, bank.questions[0].text);
});

test("bad settings are refused before anything is built", () => {
  for (const v of ["1.0.7", "2", "1.2.3.4"]) assert.equal(check_version(v), v);
  for (const v of ["", "1.0.7-beta", "1..2", "1.2.3.4.5", "v1"]) assert.throws(() => check_version(v), BuildError, v);
  for (const o of ["https://api.example", "http://127.0.0.1:8080"]) assert.equal(check_origin(o), o);
  for (const o of ["api.example", "https://api.example/", "https://api.example/x", "https://a.example; script-src *",
                   "ftp://api.example", "https://api.example 'unsafe-inline'"]) {
    assert.throws(() => check_origin(o), BuildError, o);
  }
});

test("the command stops on a bank that breaks a rule and keeps the page it made before", () => {
  const dir = mkdtempSync(join(tmpdir(), "quillora-build-"));
  try {
    const out = join(dir, "index.html");
    const run = (bank) => spawnSync(process.execPath, [join(app, "build.mjs"), "--bank", bank, "--out", out,
                                                       "--version", "1.0.7", "--backend-origin", "https://api.example"],
                                    { encoding: "utf8" });
    const made = run(sample);
    assert.equal(made.status, 0, made.stderr);
    const before = readFileSync(out, "utf8");
    assert.match(before, /APP_VER = "1\.0\.7"/);

    const bad = JSON.parse(readFileSync(sample, "utf8"));
    bad.questions[3].answer = 4;
    bad.questions[7].id = bad.questions[6].id;
    writeFileSync(join(dir, "bad.json"), JSON.stringify(bad));
    const refused = run(join(dir, "bad.json"));
    assert.equal(refused.status, 1);
    assert.match(refused.stderr, new RegExp("question " + bad.questions[3].id + " has no answer from 0 to 3"));
    assert.match(refused.stderr, new RegExp("question id " + bad.questions[6].id + " given twice"));
    assert.equal(readFileSync(out, "utf8"), before);

    writeFileSync(join(dir, "broken.json"), "{\"subjects\": [");
    const broken = run(join(dir, "broken.json"));
    assert.equal(broken.status, 1);
    assert.match(broken.stderr, /is not valid JSON/);
    const missing = run(join(dir, "none.json"));
    assert.equal(missing.status, 1);
    assert.match(missing.stderr, /cannot read the bank/);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
