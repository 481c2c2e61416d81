// Small helpers for building the page's elements. Only views and main use them.

export function $(id) { return document.getElementById(id); }

export function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

export function button(cls, text, id, on_click) {
  const b = el("button", cls, text);
  b.type = "button";
  if (id) b.id = id;
  if (on_click) b.addEventListener("click", on_click);
  return b;
}

const SVG_NS = "http://www.w3.org/2000/svg";

export function svg(tag, attrs) {
  const e = document.createElementNS(SVG_NS, tag);
  Object.keys(attrs).forEach(function (k) { e.setAttribute(k, attrs[k]); });
  return e;
}

export function kbd(text) { return el("kbd", null, text); }

// A line of key hints: texts and <kbd> elements in turn.
export function hint(parts) {
  const p = el("p", "hint");
  p.id = "hint";
  parts.forEach(function (x) { p.appendChild(typeof x === "string" ? document.createTextNode(x) : x); });
  return p;
}
