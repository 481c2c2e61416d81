// The script that the self-test starts in the page. It runs under the page's
// own content policy, so its two requests show what the page itself can reach.
#include <nlohmann/json.hpp>

#include "selftest.h"

namespace quillora {

namespace {

// Each step awaits the one before and guards itself, so that one failing step
// is recorded and the next still runs. The record appears in __qz_st only at
// the end. The whole text is one expression that yields null at once; the
// driver polls for the record instead of waiting on the promise.
constexpr const char* PROBE_BODY = R"JS(
  const err = (e) => "ERR " + String(e);
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  (async function () {
    const rec = {};
    try {
      rec.title = document.title;
      rec.secure = window.isSecureContext;
      rec.subtle = !!(window.crypto && window.crypto.subtle);
    } catch (e) {}
    try {
      const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode("qz"));
      rec.digest = digest.byteLength;
    } catch (e) { rec.digest = err(e); }
    try {
      rec.prev = localStorage.getItem("qz_selftest");
      localStorage.setItem("qz_selftest", String(Date.now()));
      rec.now = localStorage.getItem("qz_selftest");
    } catch (e) { rec.storage = err(e); }
    try {
      const response = await fetch(BACKEND + "/rest/v1/rpc/disabled_items", {
        method: "POST",
        headers: { "Content-Type": "application/json", "apikey": KEY },
        body: "{}",
      });
      rec.server = response.status;
    } catch (e) { rec.server = err(e); }
    try {
      await fetch(OUTSIDE + "/", { mode: "no-cors" });
      rec.csp = "OPEN";
    } catch (e) { rec.csp = "blocked"; }
    try {
      rec.appver = (typeof APP_VER === "undefined") ? null : APP_VER;
    } catch (e) { rec.appver = err(e); }
    try {
      for (let i = 0; i < 20 && !(window.quillora && window.quillora.update_status); i++) await pause(250);
      if (window.quillora) {
        const status = await window.quillora.update_status();
        rec.bridge = status.state;
      } else {
        rec.bridge = "missing";
      }
    } catch (e) { rec.bridge = err(e); }
    try {
      rec.idb = await new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject("timeout"), 8000);
        const settle = (fn) => (value) => { clearTimeout(timer); fn(value); };
        const guarded = (fn) => () => { try { fn(); } catch (e) { settle(reject)(e); } };
        const open = indexedDB.open("qz_selftest", 1);
        open.onupgradeneeded = guarded(() => { open.result.createObjectStore("kv"); });
        open.onerror = () => settle(reject)(open.error);
        open.onsuccess = guarded(() => {
          const db = open.result;
          const tx = db.transaction("kv", "readwrite");
          const store = tx.objectStore("kv");
          let prev = null;
          const read = store.get("m");
          read.onsuccess = guarded(() => {
            prev = read.result;
            store.put(String(Date.now()), "m");
          });
          tx.oncomplete = guarded(() => {
            db.close();
            const before = localStorage.getItem("qz_selftest_idb");
            localStorage.setItem("qz_selftest_idb", "1");
            settle(resolve)({
              ok: true,
              prev: (prev === undefined || prev === null || prev === "") ? null : prev,
              expected: !!before,
            });
          });
          tx.onerror = () => settle(reject)(tx.error);
          tx.onabort = () => settle(reject)(tx.error);
        });
      });
    } catch (e) { rec.idb = { ok: false, err: String(e) }; }
    try {
      window.__qz_st = rec;
    } catch (e) {}
  })();
  return null;
)JS";

}  // namespace

std::string probe_script(const std::string& backend, const std::string& key, const std::string& outside) {
    // The settings arrive as JSON string literals, which are valid JavaScript
    // string literals: no setting can change the script's code.
    auto literal = [](const std::string& s) {
        return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    return "(function () {\n  const BACKEND = " + literal(backend) + ", KEY = " + literal(key) +
           ", OUTSIDE = " + literal(outside) + ";" + PROBE_BODY + "})()";
}

}  // namespace quillora
