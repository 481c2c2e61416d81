#include "bridge_script.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>

namespace quillora::webview {

std::string bridge_nonce() {
    std::random_device rd;
    char buf[17];
    std::snprintf(buf, sizeof buf, "%08x%08x", rd(), rd());
    return buf;
}

std::string bridge_page_script(const std::vector<std::string>& names, const std::string& nonce) {
    return "(() => {\n"
           "  const CALL = 'quillora-call-" + nonce + "', ANSWER = 'quillora-answer-" + nonce + "';\n"
           "  const names = " + nlohmann::json(names).dump() + ";\n"
           "  const waiting = new Map();\n"
           "  let next = 0;\n"
           "  const doc = document, Ev = CustomEvent, parse = JSON.parse, text = JSON.stringify;\n"
           "  doc.addEventListener(ANSWER, (e) => {\n"
           "    let m; try { m = parse(e.detail); } catch (_) { return; }\n"
           "    const w = waiting.get(m.id);\n"
           "    if (!w) return;\n"
           "    waiting.delete(m.id);\n"
           "    if (!m.ok) { w.reject(new Error(m.error)); return; }\n"
           "    let v; try { v = parse(m.value); } catch (err) { w.reject(err); return; }\n"
           "    w.resolve(v);\n"
           "  });\n"
           "  const api = Object.create(null);\n"
           "  for (const name of names) {\n"
           "    api[name] = () => new Promise((resolve, reject) => {\n"
           "      const id = ++next;\n"
           "      waiting.set(id, { resolve, reject });\n"
           "      doc.dispatchEvent(new Ev(CALL, { detail: text({ id, op: name }) }));\n"
           "    });\n"
           "  }\n"
           "  Object.defineProperty(window, 'quillora', { value: Object.freeze(api), enumerable: false, writable: false, configurable: false });\n"
           "})();\n";
}

std::string bridge_world_script(const std::string& handler, const std::string& nonce) {
    return "(() => {\n"
           "  const CALL = 'quillora-call-" + nonce + "', ANSWER = 'quillora-answer-" + nonce + "';\n"
           "  const handler = " + handler + ";\n"
           "  const answer = (m) => document.dispatchEvent(new CustomEvent(ANSWER, { detail: JSON.stringify(m) }));\n"
           "  document.addEventListener(CALL, (e) => {\n"
           "    let m; try { m = JSON.parse(e.detail); } catch (_) { return; }\n"
           "    if (typeof m !== 'object' || m === null || typeof m.op !== 'string') return;\n"
           "    handler.postMessage(m.op).then(\n"
           "      (value) => answer({ id: m.id, ok: true, value }),\n"
           "      (err) => answer({ id: m.id, ok: false, error: String(err && err.message || err) }));\n"
           "  });\n"
           "})();\n";
}

}  // namespace quillora::webview
