// The progress view's charts in the built page: a column a day for each
// subject over the last 14 days, right first answers below wrong ones, the
// heights by the busiest day's count, drawn from answers on a clock the
// test moves.

import { test } from "node:test";
import assert from "node:assert/strict";
import { with_page, BANK } from "./harness.mjs";

// Each colour is one path of rectangles, "M x y h width v height h -width z" a day.
function bars_of(c) {
  const out = [];
  for (const path of c.querySelectorAll("path.c-ok, path.c-bad")) {
    for (const m of path.getAttribute("d").matchAll(/M(\S+) (\S+?)h(\S+?)v(\S+?)h(\S+?)z/g)) {
      out.push({ kind: path.getAttribute("class"), x: Math.round(Number(m[1])), height: Math.round(Number(m[4])) });
    }
  }
  return out;
}

function charts(p) {
  return Array.from(p.doc.querySelectorAll("#charts .chart")).map(function (c) {
    return { subject: c.dataset.subject, label: c.querySelector("svg").getAttribute("aria-label"), bars: bars_of(c) };
  });
}

test("each subject's chart shows its first answers per day, the older day to the right", () => with_page({}, async (p) => {
  p.mode("subject", "ethics");
  p.answer(true);
  p.answer(false);
  p.answer(true);
  p.days(4);
  p.mode("subject", "ethics");
  p.answer(true);
  p.answer(true);
  p.mode("subject", "civil");
  p.answer(false);
  p.click("tab-progress");
  const got = charts(p);
  assert.deepEqual(got.map((c) => c.subject), BANK.subjects.map((s) => s.id), "a chart per subject, in the bank's order");
  const by = Object.fromEntries(got.map((c) => [c.subject, c]));
  assert.equal(by.ethics.label, "אתיקה מקצועית: 4 תשובות ראשונות נכונות ותשובה שגויה אחת ב־14 הימים האחרונים");
  assert.equal(by.civil.label, "סדר דין אזרחי: 0 תשובות ראשונות נכונות ותשובה שגויה אחת ב־14 הימים האחרונים");
  // Four days ago 2 right and 1 wrong, the busiest day (the full 40 high); today 2 right.
  const ok = by.ethics.bars.filter((b) => b.kind === "c-ok"), bad = by.ethics.bars.filter((b) => b.kind === "c-bad");
  assert.deepEqual(ok.map((b) => b.height), [27, 27]);
  assert.deepEqual(bad.map((b) => b.height), [13]);
  assert.equal(Math.abs(ok[0].x - ok[1].x), 40, "four days apart");
  assert.equal(bad[0].x, Math.max(ok[0].x, ok[1].x), "the wrong answer stands on the older day's column");
  for (const c of got) if (c.subject !== "ethics" && c.subject !== "civil") assert.deepEqual(c.bars, [], c.subject);
}));

const PARTS = ["stats", "subjects", "weak", "weak-trend", "charts"];

// What the progress view shows, part by part.
function figures(p) {
  const out = {};
  for (const id of PARTS) out[id] = p.$(id).innerHTML;
  return out;
}

// Empty elements in place of the view's parts, which the view has not drawn into before.
function unseen_parts(p) { for (const id of PARTS) p.$(id).replaceWith(p.$(id).cloneNode(false)); }

// The view keeps what it drew and draws again only what changed, at once when
// opened or a moment after a change while hidden: whichever way, it must show
// what a page drawing everything afresh shows.
test("the progress view drawn again after answers, a grade and a new day shows what a fresh page shows", async () => {
  const steps = [
    { name: "answers, opened at once", act(p) { p.mode("subject", "ethics"); p.answer(true); p.answer(false); } },
    { name: "another subject, opened after the view drew itself while hidden", wait: 400,
      act(p) { p.mode("subject", "civil"); p.answer(false); p.answer(true); } },
    { name: "a grade, which no change announces", act(p) {
      p.mode("subject", "ethics");
      const q = p.q(p.current());
      p.key(p.key_of(q.answer));
      p.key("Enter");
      p.key("4");
    } },
    { name: "a day later, nothing answered", act(p) { p.days(1); } },
    { name: "nine days later, an answer", act(p) { p.days(9); p.mode("subject", "civil"); p.answer(true); } },
  ];
  const seen = [];
  await with_page({}, async (p) => {
    p.click("tab-progress");
    for (const step of steps) {
      p.click("tab-practice");
      step.act(p);
      if (step.wait) await new Promise((resolve) => setTimeout(resolve, step.wait));
      p.click("tab-progress");
      seen.push({ name: step.name, shown: figures(p), storage: p.storage(), now: p.clock.t });
    }
  });
  for (const s of seen) {
    await with_page({ storage: s.storage, now: s.now }, async (fresh) => {
      unseen_parts(fresh);
      fresh.click("tab-progress");
      assert.deepEqual(s.shown, figures(fresh), s.name);
    });
  }
  assert.notDeepEqual(seen[0].shown, seen[seen.length - 1].shown, "the steps changed what the view shows");
});
