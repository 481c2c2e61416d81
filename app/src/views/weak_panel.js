// The progress view's weak spots: the subjects ranked weakest first by
// first-answer accuracy and by what FSRS says is retained, one step to
// practise a subject or its mistakes, and the accuracy week by week against
// the exam's pass mark.

import { $, el, button, svg } from "../dom.js";
import { now, day_of } from "../clock.js";
import { mistakes } from "../stats.js";
import { weak_spots, weekly_trend, trend_verdict, new_retention_memo, TREND_WEEKS } from "../weak_spots.js";
import { draw_keyed } from "./keyed.js";

function pct(v) { return v === null ? "—" : v + "%"; }

// The cards' retention between openings (weak_spots.js).
const retention = new_retention_memo();
// What the panel was last drawn from: the buttons take the mistakes from it when pressed.
let shown = null;

function mistakes_of(subject) {
  return mistakes(shown.totals, shown.bank.questions).filter(function (q) { return q.subject === subject; })
    .map(function (q) { return q.id; });
}

function table_of(box) {
  let body = box.querySelector("#weak-rows");
  if (body) return body;
  box.textContent = "";
  const table = el("table", "score-table weak-table");
  const head = el("tr");
  ["נושא", "דיוק בתשובה הראשונה", "נשמר בזיכרון (FSRS)", "טעויות", ""].forEach(function (h) { head.appendChild(el("th", null, h)); });
  const thead = el("thead");
  thead.appendChild(head);
  table.appendChild(thead);
  body = el("tbody");
  body.id = "weak-rows";
  table.appendChild(body);
  box.appendChild(table);
  box.appendChild(el("p", "hint", "הדירוג לפי הנמוך מבין שני המדדים: הדיוק בתשובה הראשונה, ומה שהחזרה המרווחת מעריכה שעוד זכור היום. " +
    "נושא שטרם עניתם בו מופיע בסוף."));
  return body;
}

function weak_row(r, weakest, go) {
  const tr = el("tr", weakest ? "weakest" : "");
  tr.dataset.subject = r.id;
  const name = el("td", null, r.name);
  if (weakest) name.appendChild(el("span", "chip weak-chip", "החלש ביותר"));
  tr.appendChild(name);
  tr.appendChild(el("td", null, pct(r.accuracy) + (r.first ? " (" + r.first + ")" : "") + (r.score !== null && r.few ? " · מעט תשובות" : "")));
  tr.appendChild(el("td", null, pct(r.retention)));
  tr.appendChild(el("td", null, String(r.mistakes)));
  const act = el("td", "weak-actions");
  act.appendChild(button("btn small", "לתרגול", null, function () { go.subject(r.id); }));
  const m = button("btn small", "לטעויות", null, function () { go.mistakes("הטעויות ב" + r.name, mistakes_of(r.id)); });
  m.disabled = !r.mistakes;
  act.appendChild(m);
  tr.appendChild(act);
  return tr;
}

// data: what the page holds (store.js page_data); go: {subject(id),
// mistakes(name, ids)}, what the buttons open.
export function render_weak(data, go) {
  const box = $("weak");
  if (!box) return;
  shown = data;
  const t = now();
  const rows = weak_spots(data.bank, data.totals, data.answers, t, retention);
  const weakest = rows.length && rows[0].score !== null ? rows[0].id : null;
  draw_keyed(table_of(box), rows, function (r) { return r.id; }, function (r) {
    return [r.id === weakest, r.name, r.accuracy, r.first, r.few, r.score, r.retention, r.mistakes].join("|");
  }, function (r) { return weak_row(r, r.id === weakest, go); });
  render_trend($("weak-trend"), data, t);
}

// What the trend was last drawn from.
let trend_drawn = "";

function render_trend(box, data, t) {
  if (!box) return;
  const pass = typeof data.bank.exam.pass_mark === "number" ? data.bank.exam.pass_mark : null;
  const trend = weekly_trend(data.totals, day_of(t), TREND_WEEKS, pass);
  const key = pass + "|" + trend.map(function (w) { return w.first + ":" + w.right; }).join(",");
  if (key === trend_drawn && box.firstChild) return;
  trend_drawn = key;
  box.textContent = "";
  const W = 320, H = 90, step = W / TREND_WEEKS, col = step * 0.6;
  const pic = svg("svg", { viewBox: "0 0 " + W + " " + (H + 2), role: "img", "class": "trend" });
  // Oldest on the right, as the page reads.
  trend.forEach(function (w, i) {
    const x = W - (i + 1) * step + (step - col) / 2;
    const h = w.accuracy === null ? 0 : (H * w.accuracy) / 100;
    pic.appendChild(svg("rect", { x: x, y: H - h, width: col, height: Math.max(h, 1),
                                  "class": w.accuracy === null ? "c-base" : w.above === false ? "c-bad" : "c-ok" }));
  });
  if (pass !== null) {
    const y = H - (H * pass) / 100;
    pic.appendChild(svg("line", { x1: 0, x2: W, y1: y, y2: y, "class": "pass-line" }));
  }
  const said = trend.map(function (w, i) {
    return (i === trend.length - 1 ? "השבוע" : "לפני " + (trend.length - 1 - i) + " שבועות") + ": " + pct(w.accuracy);
  }).join(", ");
  pic.setAttribute("aria-label", "הדיוק בכל שבוע" + (pass !== null ? " מול ציון המעבר " + pass + "%" : "") + ": " + said);
  box.appendChild(pic);
  const axis = el("div", "chart-axis");
  axis.appendChild(el("span", null, "לפני " + (TREND_WEEKS - 1) + " שבועות"));
  if (pass !== null) axis.appendChild(el("span", null, "קו: ציון המעבר " + pass + "%"));
  axis.appendChild(el("span", null, "השבוע"));
  box.appendChild(axis);
  const verdict = trend_verdict(trend, pass);
  const line = el("p", "weak-verdict " + (verdict || ""));
  line.id = "weak-verdict";
  line.textContent = verdict === "above" ? "בשבועיים האחרונים הדיוק שלכם בתשובה הראשונה בציון המעבר או מעליו."
    : verdict === "below" ? "בשבועיים האחרונים הדיוק שלכם בתשובה הראשונה מתחת לציון המעבר (" + pass + "%)."
    : pass === null ? "למאגר הזה אין ציון מעבר." : "עוד אין תשובות בשבועיים האחרונים.";
  box.appendChild(line);
}
