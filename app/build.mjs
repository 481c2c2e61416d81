// Builds the study page: bundles app/src/main.js and its styles, checks the
// question bank, and writes one self-contained HTML file with the script, the
// styles and the bank inline, the version and the backend filled in, and a
// content policy that lets only that script and that style sheet run.
//
//   node app/build.mjs [--bank FILE] [--out FILE] [--version X.Y.Z] [--backend-origin URL]
//
// The defaults: the sample bank, build/app/index.html, the project version in
// CMakeLists.txt and the backend placeholder in cmake/Settings.cmake.

import { createHash } from "node:crypto";
import { readFileSync, writeFileSync, renameSync, mkdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { parseArgs } from "node:util";
import * as esbuild from "esbuild";

import { check_bank, bank_warnings, split_blocks, bank_index, BLOCK_PREFIX, BLOCK_QUESTIONS, INDEX_ID } from "./src/bank.js";
import { MODES, home_modes } from "./src/modes.js";

const APP = dirname(fileURLToPath(import.meta.url));
const ROOT = resolve(APP, "..");

export class BuildError extends Error {}

function read_text(path, what) {
  try {
    return readFileSync(path, "utf8");
  } catch (e) {
    throw new BuildError("cannot read " + what + " " + path + ": " + e.message);
  }
}

function default_version() {
  const m = /project\(quillora VERSION ([0-9.]+)/.exec(read_text(join(ROOT, "CMakeLists.txt"), "the project file"));
  if (!m) throw new BuildError("CMakeLists.txt names no project VERSION; pass --version");
  return m[1];
}

function default_backend() {
  const m = /set\(_placeholder_BACKEND_ORIGIN "([^"]+)"\)/.exec(read_text(join(ROOT, "cmake", "Settings.cmake"), "the settings"));
  if (!m) throw new BuildError("cmake/Settings.cmake names no backend origin; pass --backend-origin");
  return m[1];
}

export function check_version(v) {
  if (!/^[0-9]+(\.[0-9]+){0,3}$/.test(v)) throw new BuildError("the version " + JSON.stringify(v) + " is not one to four groups of digits joined by full stops");
  return v;
}

// The backend goes into the content policy as the one origin the page may
// reach: a bare http(s) origin, nothing that could add a directive.
export function check_origin(o) {
  let u = null;
  try { u = new URL(o); } catch (e) { /* refused below */ }
  if (!u || (u.protocol !== "https:" && u.protocol !== "http:") || u.origin !== o) {
    throw new BuildError("the backend origin " + JSON.stringify(o) + " is not an http(s) origin such as https://backend.example");
  }
  return o;
}

// The bank file, held to the page's rules; stops on the first file that breaks one.
export function load_bank(path) {
  let bank;
  try {
    bank = JSON.parse(read_text(path, "the bank"));
  } catch (e) {
    if (e instanceof BuildError) throw e;
    throw new BuildError("the bank " + path + " is not valid JSON: " + e.message);
  }
  const problems = check_bank(bank);
  if (problems.length) {
    throw new BuildError("the bank " + path + " breaks the page's rules:\n  " + problems.join("\n  "));
  }
  bank_warnings(bank).forEach(function (w) { process.stderr.write("app/build.mjs: warning: the bank " + path + ": " + w + "\n"); });
  return bank;
}

// JSON that no text inside can end the script element early: "<" only ever
// stands in strings, where \u003c means the same.
export function script_json(value) { return JSON.stringify(value).replace(/</g, "\\u003c"); }

// The bank's blocks, after the index the page starts from (bank.js bank_index).
export function bank_blocks(bank) {
  const blocks = split_blocks(bank, BLOCK_QUESTIONS);
  return ['<script type="application/json" id="' + INDEX_ID + '">' + script_json(bank_index(blocks)) + "</script>"].concat(
    blocks.map(function (block, i) {
      return '<script type="application/json" id="' + BLOCK_PREFIX + "-" + i + '">' + script_json(block) + "</script>";
    })).join("\n");
}

function csp_hash(text) { return "sha256-" + createHash("sha256").update(text, "utf8").digest("base64"); }

async function bundle(entry, loader_options) {
  const out = await esbuild.build(Object.assign({
    absWorkingDir: ROOT,
    entryPoints: [entry],
    bundle: true,
    write: false,
    charset: "utf8",
    legalComments: "none",
    logLevel: "silent",
  }, loader_options));
  return out.outputFiles[0].text;
}

function html_text(s) { return s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;"); }

// Practice's mode menu and the start view's cards, from the modes' table.
export function mode_options() {
  return MODES.map(function (m) {
    const hidden = m.menu === "while_chosen" ? ' id="mode-' + html_text(m.id) + '" hidden' : "";
    return '          <option value="' + html_text(m.id) + '"' + hidden + ">" + html_text(m.label) + "</option>";
  }).join("\n");
}

export function mode_cards() {
  return home_modes().map(function (m) {
    const h = m.home;
    const lines = ['        <div class="card">', "          <h3>" + html_text(h.title) + "</h3>"];
    if (h.count_id) lines.push('          <div class="big" id="' + h.count_id + '"></div>');
    if (h.text_id) lines.push('          <p id="' + h.text_id + '"></p>');
    if (h.text) lines.push("          <p>" + html_text(h.text) + "</p>");
    if (h.per_day) {
      lines.push('          <label class="per-day" for="new-per-day">שאלות חדשות ביום',
                 '            <input type="number" id="new-per-day" min="0" max="500" step="1" inputmode="numeric"></label>',
                 '          <span class="status-line" id="new-per-day-note" role="status"></span>');
    }
    lines.push('          <button class="btn' + (h.primary ? " primary" : "") + '" id="' + h.button_id + '" type="button">' +
               html_text(h.button) + "</button>", "        </div>");
    return lines.join("\n");
  }).join("\n");
}

function refuse_closing(text, tag, what) {
  if (new RegExp("</" + tag, "i").test(text)) throw new BuildError(what + " holds </" + tag + ", which would end it early");
}

// The page's text for the given bank and settings.
export async function build_page(options) {
  const version = check_version(options.version);
  const origin = check_origin(options.backend_origin);
  const bank = typeof options.bank === "string" ? load_bank(options.bank) : options.bank;
  const src = join(APP, "src");
  // Strict mode, as the modules were written for: a write to a frozen object
  // throws instead of being dropped without a word.
  const script = '"use strict";\nvar APP_VER = ' + JSON.stringify(version) + ";\n" +
    await bundle(join(src, "main.js"), { format: "iife", target: "safari15", platform: "browser" });
  const style = await bundle(join(src, "styles", "main.css"), { target: "safari15" });
  refuse_closing(script, "script", "the script");
  refuse_closing(style, "style", "the style sheet");
  const template = read_text(join(src, "index.template.html"), "the template");
  const fill = {
    "@QUILLORA_BACKEND_ORIGIN@": origin,
    "{{script_hash}}": csp_hash(script),
    "{{style_hash}}": csp_hash(style),
    "{{style}}": style,
    "{{bank}}": bank_blocks(bank),
    "{{mode_options}}": mode_options(),
    "{{mode_cards}}": mode_cards(),
    "{{script}}": script,
  };
  let missing = Object.keys(fill).filter(function (k) { return template.split(k).length !== 2; });
  if (missing.length) throw new BuildError("the template must hold each of " + missing.join(", ") + " once");
  // One pass over the template, so that nothing filled in is read as a placeholder.
  return template.replace(/@QUILLORA_BACKEND_ORIGIN@|\{\{[a-z_]+\}\}/g, function (k) { return fill[k]; });
}

function write_atomically(path, text) {
  mkdirSync(dirname(path), { recursive: true });
  const tmp = path + ".part";
  writeFileSync(tmp, text);
  renameSync(tmp, path);
}

async function main(argv) {
  const { values } = parseArgs({
    args: argv,
    options: {
      bank: { type: "string", default: join(APP, "bank", "sample.json") },
      out: { type: "string", default: join(ROOT, "build", "app", "index.html") },
      version: { type: "string" },
      "backend-origin": { type: "string" },
    },
  });
  const html = await build_page({
    bank: values.bank,
    version: values.version || default_version(),
    backend_origin: values["backend-origin"] || default_backend(),
  });
  write_atomically(resolve(values.out), html);
}

if (process.argv[1] && import.meta.url === pathToFileURL(resolve(process.argv[1])).href) {
  main(process.argv.slice(2)).catch(function (e) {
    process.stderr.write("app/build.mjs: " + (e instanceof BuildError || e.code === "ERR_PARSE_ARGS_UNKNOWN_OPTION" ? e.message : e.stack) + "\n");
    process.exit(1);
  });
}
