// The page as the learner meets it, started from the bank's index (texts read
// from their block when first needed, the rest after the first frame) and
// from its blocks alone: what it shows once started is the same, for a whole
// bank and for one whose blocks are damaged or disagree with the index.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Window } from "happy-dom";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

import { build_page } from "../build.mjs";

const BANK = JSON.parse(readFileSync(fileURLToPath(new URL("../../tests/shell/page_fixtures/study_bank.json", import.meta.url)), "utf8"));
const MORNING = new Date(2026, 2, 2, 10, 0, 0).getTime();
const INDEX = /<script type="application\/json" id="question-index">[^<]*<\/script>\n/;
const block = (html, n) => new RegExp('(<script type="application/json" id="question-bank-' + n + '">)([^<]*)(</script>)').exec(html);

function until(check, what) {
  const end = Date.now() + 5000;
  return new Promise(function (resolve, reject) {
    (function poll() {
      if (check()) resolve();
      else if (Date.now() > end) reject(new Error("timed out waiting for " + what));
      else setTimeout(poll, 5);
    })();
  });
}

// Opens `html` on `storage` with the clock at MORNING and a fixed sequence of
// random numbers; resolves to the window once the page has read its records,
// or once it has asked to be loaded again (w.reloads), which happy-dom cannot
// do for a written document: the test then opens it again in a window of
// that name, as a reload keeps it.
async function open(html, storage = {}, name = "") {
  const w = new Window({ url: "https://page.example/", width: 1280, height: 860,
                         settings: { enableJavaScriptEvaluation: true, suppressInsecureJavaScriptEnvironmentWarning: true } });
  const errors = [];
  w.name = name;
  w.reloads = 0;
  w.location.reload = () => { w.reloads++; };
  w.Date.now = () => MORNING;
  let seed = 7;
  w.Math.random = () => { seed = (seed * 16807) % 2147483647; return seed / 2147483647; };
  for (const k of Object.keys(storage)) w.localStorage.setItem(k, storage[k]);
  w.addEventListener("error", (ev) => errors.push(String(ev.error || ev.message)));
  w.console.error = (...a) => errors.push(a.join(" "));
  w.document.write(html);
  await until(() => w.reloads || (w.quillora_study && !w.quillora_study.busy()), "the page's start");
  w.errors = errors;
  return w;
}

function storage_of(w) {
  const out = {};
  for (let i = 0; i < w.localStorage.length; i++) out[w.localStorage.key(i)] = w.localStorage.getItem(w.localStorage.key(i));
  return out;
}

// What the page shows and keeps once started, on a copy of `storage`, and
// how many times it was loaded again on the way.
async function shown(html, storage) {
  let reloads = 0, w = await open(html, storage);
  while (w.reloads) {
    assert.equal(reloads++, 0, "loaded again more than once");
    const name = w.name, kept = storage_of(w);
    await w.happyDOM.close();
    w = await open(html, kept, name);
  }
  try {
    return { main: w.document.getElementById("main").innerHTML, kept: storage_of(w), errors: w.errors, reloads, name: w.name };
  } finally {
    await w.happyDOM.close();
  }
}

test("started from the index or from the blocks alone, the page shows and keeps the same", async () => {
  const html = await build_page({ bank: structuredClone(BANK), version: "2.3.4", backend_origin: "https://api.example" });
  assert.match(html, INDEX);
  const without_index = html.replace(INDEX, "");

  // A learner who left in practice on a question of the second block, with answers given.
  const w = await open(html);
  w.document.getElementById("tab-practice").click();
  for (let i = 0; i < 55; i++) w.document.getElementById("next") ? w.document.getElementById("next").click() : null;
  const options = w.document.querySelectorAll("#question .option");
  assert.equal(options.length, 4);
  options[0].click();
  w.document.getElementById("check").click();
  const meta = w.document.querySelector("#question .q-meta").textContent;
  assert.match(meta, /שאלה 5\d מתוך 60/);
  const left_in_practice = storage_of(w);
  await w.happyDOM.close();

  // A block the engine cannot parse; a question whose right answer the block gives otherwise than the index.
  const b1 = block(html, 1);
  const unreadable = html.replace(b1[0], b1[1] + b1[2].slice(0, -3) + b1[3]);
  const edited = JSON.parse(b1[2]);
  edited.questions[2].answer = (edited.questions[2].answer + 1) % 4;
  const disagreeing = html.replace(b1[0], () => b1[1] + JSON.stringify(edited) + b1[3]);

  for (const [what, page, storage] of [["a whole bank, first start", html, {}],
                                       ["a whole bank, left in practice", html, left_in_practice],
                                       ["a block that cannot be read", unreadable, left_in_practice],
                                       ["a block that disagrees with the index", disagreeing, left_in_practice]]) {
    const from_index = await shown(page, storage);
    const from_blocks = await shown(page.replace(INDEX, ""), storage);
    assert.deepEqual(from_index.errors, [], what);
    assert.equal(from_index.reloads, page === html ? 0 : 1, what);
    assert.equal(from_blocks.reloads, 0, what);
    assert.deepEqual(Object.assign({}, from_index, { reloads: 0 }), from_blocks, what);
    if (page === unreadable) assert.match(from_index.main, /מאגר השאלות פגום ואי אפשר לקרוא אותו\./);
    if (page === disagreeing) assert.match(from_index.main, /מתוך 60/, what);
  }
  assert.notEqual(without_index, html);
});
