// The update banner. The window offers window.quillora once the engine has
// set it up, which may be after this script runs; without it there is simply
// no banner. A staged update ("ready") offers a restart; one to download by
// hand ("manual") offers a link, but only to an https address.

import { el } from "./dom.js";

export const BRIDGE_POLL_MS = 250;
export const BRIDGE_POLL_TRIES = 40;
export const UPDATE_RECHECK_MS = 5 * 60 * 1000;

// The bridge's answer as an object, whether it came as JSON text or as a value.
export function as_record(answer) {
  if (typeof answer === "string") {
    try { answer = JSON.parse(answer); } catch (e) { return null; }
  }
  return answer && typeof answer === "object" ? answer : null;
}

export function safe_url(text) {
  if (typeof text !== "string") return null;
  try {
    const u = new URL(text);
    return u.protocol === "https:" ? u.href : null;
  } catch (e) {
    return null;
  }
}

function text_of(v) { return typeof v === "string" ? v : ""; }

// What the banner shows for an answer: null for nothing, else {state,
// version, notes, current, url, key}; `dismissed` is the key of one the
// learner put off.
export function banner_model(status, dismissed) {
  const st = as_record(status);
  const version = st ? text_of(st.version) : "";
  const url = st && st.state === "manual" ? safe_url(st.url) : null;
  const show = st && version && (st.state === "ready" || (st.state === "manual" && url));
  if (!show || dismissed === st.state + " " + version) return null;
  return { state: st.state, version: version, notes: text_of(st.notes).trim(), current: text_of(st.current), url: url,
           key: st.state + " " + version, shown: JSON.stringify(st) };
}

// ---- In the page --------------------------------------------------------

let bridge = null;
let dismissed = "";
let shown = "";

function find_bridge() {
  const b = window.quillora;
  return b && typeof b.update_status === "function" ? b : null;
}

function render_banner(status) {
  const banner = document.getElementById("update-banner");
  const m = banner_model(status, dismissed);
  if (!m) {
    banner.hidden = true;
    banner.textContent = "";
    shown = "";
    return;
  }
  // A repeated answer leaves the banner as it is, with any message in it.
  if (m.shown === shown) return;
  shown = m.shown;
  banner.textContent = "";
  const body = el("div", "banner-text");
  body.appendChild(el("div", "banner-title", m.state === "ready" ? "גרסה " + m.version + " מוכנה" : "גרסה " + m.version + " זמינה להורדה"));
  if (m.notes) body.appendChild(el("p", "banner-notes", m.notes));
  if (m.current) body.appendChild(el("div", "banner-current", "הגרסה המותקנת: " + m.current));
  banner.appendChild(body);

  const actions = el("div", "banner-actions");
  const msg = el("span", "banner-msg");
  msg.setAttribute("role", "status");
  if (m.state === "ready") {
    const restart = el("button", "btn primary", "הפעלה מחדש ועדכון");
    restart.type = "button";
    restart.id = "restart";
    restart.addEventListener("click", function () { ask_restart(restart, msg); });
    actions.appendChild(restart);
  } else {
    const link = el("a", "btn primary", "להורדת הגרסה");
    link.href = m.url;
    link.id = "download";
    link.rel = "noopener noreferrer";
    actions.appendChild(link);
  }
  const later = el("button", "btn ghost", "לא עכשיו");
  later.type = "button";
  later.addEventListener("click", function () {
    dismissed = m.key;
    render_banner(status);
  });
  actions.appendChild(later);
  actions.appendChild(msg);
  banner.appendChild(actions);
  banner.hidden = false;
}

function ask_restart(button, msg) {
  button.disabled = true;
  msg.textContent = "";
  Promise.resolve().then(function () { return bridge.restart_now(); }).then(function (ok) {
    if (ok === true || ok === "true") {
      msg.textContent = "האפליקציה נסגרת ותיפתח מחדש בגרסה החדשה…";
    } else {
      button.disabled = false;
      msg.textContent = "לא ניתן להפעיל מחדש כרגע.";
      check_update();
    }
  }, function () {
    button.disabled = false;
    msg.textContent = "לא ניתן להפעיל מחדש כרגע.";
  });
}

function check_update() {
  if (!bridge) return;
  Promise.resolve().then(function () { return bridge.update_status(); })
    .then(render_banner, function () { /* keep what is shown; the next check tries again */ });
}

export function wait_for_bridge(tries_left) {
  bridge = find_bridge();
  if (bridge) {
    check_update();
    setInterval(check_update, UPDATE_RECHECK_MS);
  } else if (tries_left > 0) {
    setTimeout(function () { wait_for_bridge(tries_left - 1); }, BRIDGE_POLL_MS);
  }
}
