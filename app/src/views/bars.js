// The subjects' bars and accuracy, which the progress view and practice's
// side summary both show.

import { el } from "../dom.js";
import { accuracy, percent } from "../stats.js";

const sizes = new WeakMap();

// How many questions each subject of the bank has (counted once for a bank, which never changes).
export function subject_size(bank) {
  let n = sizes.get(bank);
  if (n) return n;
  n = {};
  bank.questions.forEach(function (q) { n[q.subject] = (n[q.subject] || 0) + 1; });
  sizes.set(bank, n);
  return n;
}

// A subject's bar: the questions answered and not among the mistakes, the
// mistakes, and the rest not yet answered.
export function bar(t, total) {
  const b = el("div", "bar");
  const good = t.seen - t.mistakes;
  b.setAttribute("role", "img");
  b.setAttribute("aria-label", good + " נענו ואינן בטעויות, " + t.mistakes + " בטעויות, " + (total - t.seen) +
                 " טרם נענו, מתוך " + total);
  const ok = el("div", "bar-ok");
  ok.style.width = percent(good, total) + "%";
  const bad = el("div", "bar-bad");
  bad.style.width = percent(t.mistakes, total) + "%";
  b.appendChild(ok);
  b.appendChild(bad);
  return b;
}

export function accuracy_text(t) { const a = accuracy(t); return a === null ? "—" : a + "%"; }

