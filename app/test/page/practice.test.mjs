// Practice in the built page, driven with the keys and buttons: by subject,
// the mistakes, the daily queue over days, each list's place, the orders,
// the options' order, flags and notes, and taking answers back.

import { test } from "node:test";
import assert from "node:assert/strict";
import { with_page, with_long_history, answered_of_bank, BANK, MORNING } from "./harness.mjs";

const civil = BANK.questions.filter((q) => q.subject === "civil").length;

test("practice by subject with the keys", () => with_page({}, async (p) => {
  const state = () => ({ id: p.current(), at: p.position(), chosen: p.chosen(),
                         feedback: p.$("feedback").hidden ? null : p.$("feedback").className,
                         focus: p.doc.activeElement.id || p.doc.activeElement.className });
  p.mode("subject", "civil");
  assert.equal(p.text("hint"), "1–4 בחירה · Enter בדיקה · Enter שוב או ← לשאלה הבאה, גם בלי לענות (דילוג) · → לשאלה הקודמת · " +
                               "F סימון השאלה · N הערה אישית · Ctrl+Z ביטול התשובה האחרונה");
  p.key(p.key_of(1));
  assert.deepEqual(state(), { id: "civ-1", at: [1, civil], chosen: 1, feedback: null, focus: "option" });
  // Ctrl with a digit is not a choice; Enter checks, and the focus waits on "next".
  p.key("3", { ctrlKey: true });
  p.key("Enter");
  assert.deepEqual(state(), { id: "civ-1", at: [1, civil], chosen: 1, feedback: "feedback ok", focus: "next" });
  p.key("Enter");
  assert.deepEqual(state(), { id: "civ-2", at: [2, civil], chosen: -1, feedback: null, focus: "q-heading" });
  // civ-2's answer is its first option: the fourth is wrong.
  p.key(p.key_of(3));
  p.key("Enter");
  assert.deepEqual(state(), { id: "civ-2", at: [2, civil], chosen: 3, feedback: "feedback bad", focus: "next" });
  p.key("ArrowLeft");
  assert.deepEqual(state(), { id: "civ-3", at: [3, civil], chosen: -1, feedback: null, focus: "q-heading" });
  assert.deepEqual(p.stats(), [answered_of_bank(2), "1", "50%", "20"]);
  // The answers are kept at the page's clock, with the bank's index chosen.
  assert.deepEqual(p.exported().answers["civ-1"].log, [{ at: MORNING, choice: 1 }]);
}));

test("the review of mistakes holds what was last answered wrong", () => with_page({}, async (p) => {
  p.mode("subject", "civil");
  assert.deepEqual([p.answer(false), p.answer(false), p.answer(true)], ["civ-1", "civ-2", "civ-3"]);
  // civ-1 answered again, right this time: it leaves the mistakes.
  p.to("civ-1");
  p.answer(true);
  assert.deepEqual(p.order("mistakes"), ["civ-2"]);
  p.click("tab-home");
  assert.equal(p.text("home-mistakes-count"), "1");
  p.mode("mistakes");
  p.answer(true);
  // Past the end the list is made again, and the one mistake was put right.
  assert.equal(p.position(), null);
  assert.equal(p.heading(), "אין כרגע שאלות שעניתם עליהן לא נכון.");
  assert.deepEqual(p.order("mistakes"), []);
  p.click("tab-home");
  assert.equal(p.text("home-mistakes-count"), "0");
  assert.equal(p.$("home-mistakes").disabled, true);
}));

// The daily queue: new questions up to the daily number the learner sets; a
// wrong answer comes back a few questions on; a right one is graded Hard,
// Good (Enter) or Easy (keys 2, 3, 4); the next day brings back what is in
// learning, not what was Easy, with the day's new questions.
test("the daily queue over simulated days", () => with_page({}, async (p) => {
  const q = BANK.questions.slice(0, 6).map((x) => x.id);
  const day = () => {
    const queue = p.order("daily");
    p.click("tab-home");
    return { queue, due: p.text("home-due"), text: p.text("home-due-text"), off: p.$("home-daily").disabled };
  };
  p.click("tab-home");
  assert.deepEqual([p.text("home-due"), p.text("home-due-text"), p.$("home-daily").disabled, p.$("new-per-day").value],
                   ["20", "0 שאלות לחזרה ו־20 שאלות חדשות להיום.", false, "20"]);
  p.change("new-per-day", "3");
  assert.deepEqual([p.$("new-per-day").value, p.text("home-due")], ["3", "3"]);
  p.change("new-per-day", "-1");
  assert.deepEqual([p.$("new-per-day").value, p.text("home-due")], ["3", "3"], "a number out of range is refused");
  assert.match(p.text("new-per-day-note"), /^מספר שלם בין 0/);

  p.click("home-daily");
  const wrong = p.q(p.current());
  p.key(p.key_of((wrong.answer + 1) % 4));
  p.key("Enter");
  assert.deepEqual([wrong.id, p.$("grades").hidden], [q[0], true], "no grades after a wrong answer");
  p.key("Enter");
  const right = p.q(p.current());
  p.key(p.key_of(right.answer));
  p.key("Enter");
  const grades = Array.from(p.doc.querySelectorAll("#grades button")).map((b) => b.textContent);
  assert.deepEqual(grades.concat([p.$("grades").hidden]), ["קשה · 6 דקות (2)", "טוב · 10 דקות (3)", "קל · 8 ימים (4)", false],
                   "each grade says when the new question would come back");
  // The second Easy with its key; the third Good with Enter; the first again, now right.
  p.key("4");
  assert.deepEqual([p.current(), p.position()], [q[2], [3, 4]]);
  p.answer(true);
  assert.deepEqual([p.current(), p.position()], [q[0], [4, 4]]);
  p.answer(true);
  // Four first answers, as the first came back in a later showing; the two in learning are due again.
  assert.deepEqual(p.stats(), [answered_of_bank(3), "3", "75%", "2"]);
  assert.equal(p.exported().answers[q[1]].log[0].grade, 4);

  p.days(1);
  const next = day();
  assert.equal(next.due, "5");
  assert.equal(next.text, "שתי שאלות לחזרה ו־3 שאלות חדשות להיום.");
  assert.deepEqual(next.queue.slice(2), [q[3], q[4], q[5]]);
  assert.deepEqual(next.queue.slice(0, 2).sort(), [q[0], q[2]].sort());
  p.days(30);
  assert.ok(day().queue.includes(q[1]), "a month on, the Easy one is due as well");
}));

test("each list keeps its place across lists and runs", async () => {
  let kept;
  await with_page({}, async (p) => {
    p.mode("subject", "civil");
    assert.deepEqual(p.next(2), ["civ-3", 3]);
    p.mode("subject", "ethics");
    assert.deepEqual(p.where(), ["eth-1", 1], "a list of its own starts at its start");
    p.next(4);
    p.mode("subject", "civil");
    assert.deepEqual(p.where(), ["civ-3", 3], "back where civil was left");
    p.mode("subject", "ethics");
    assert.deepEqual(p.where(), ["eth-5", 5]);
    kept = p.storage();
  });
  await with_page({ storage: kept }, async (p) => {
    p.click("tab-practice");
    assert.deepEqual(p.where(), ["eth-5", 5], "the next run opens where the last one ended");
    p.mode("subject", "civil");
    assert.deepEqual(p.where(), ["civ-3", 3]);
  });
});

test("practice opened or keyed before the start has finished shows the list's kept place", async () => {
  let kept;
  await with_page({}, async (p) => {
    p.mode("subject", "ethics");
    p.next(4);
    p.answer(false);
    p.click("prev");
    p.click("tab-home");
    kept = with_long_history(p.storage());
  });
  // The line on the last answer comes with the records, here read after the
  // first view: a question the learner has begun on is not drawn again when they arrive.
  const cases = [
    { name: "opened at once", act: (p) => p.click("tab-practice"), chosen: -1, last: true },
    { name: "opened and an option keyed at once", act: (p) => { p.click("tab-practice"); p.key(p.key_of(2)); }, chosen: 2, last: false },
    { name: "opened once the page has started", act: null, chosen: -1, last: true },
  ];
  for (const c of cases) {
    let early = null;
    const at_start = c.act && function (p) { c.act(p); early = { where: p.where(), chosen: p.chosen() }; };
    await with_page({ storage: kept, at_start: at_start }, async (p) => {
      assert.equal(p.$("view-practice").hidden, !c.act, c.name);
      if (!c.act) p.click("tab-practice");
      else assert.deepEqual(early, { where: ["eth-5", 5], chosen: c.chosen }, c.name);
      // The records read after the learner began leave the question as it stands.
      assert.deepEqual({ where: p.where(), chosen: p.chosen() }, { where: ["eth-5", 5], chosen: c.chosen }, c.name);
      assert.equal(p.doc.querySelector("#question .q-meta").textContent.includes("בפעם הקודמת התשובה הראשונה הייתה שגויה"),
                   c.last, c.name);
    });
  }
});

test("the bank's order, a random one and unanswered first", () => with_page({}, async (p) => {
  const order = (name) => { p.change("order-select", name); return p.order("subject"); };
  p.mode("subject", "civil");
  const bank = p.order("subject");
  assert.equal(bank[0], "civ-1");
  p.answer(false);
  p.answer(true);
  assert.deepEqual(order("unanswered"), bank.slice(2).concat(bank.slice(0, 2)),
                   "the two answered go last, each part in the bank's order");
  const random1 = order("random"), random2 = order("random");
  assert.deepEqual(random1.slice().sort(), bank.slice().sort());
  assert.notDeepEqual(random1, bank);
  assert.notDeepEqual(random1, random2, "choosing random again deals a new order");
  assert.deepEqual(order("bank"), bank);
}));

test("the options move each showing, and the keys and the feedback follow what is shown", () => with_page({}, async (p) => {
  p.mode("subject", "civil");
  const q = p.q("civ-1"), wrong = (q.answer + 1) % 4;
  const places = new Set();
  for (let i = 0; i < 24; i++) {
    if (!p.$("retry").hidden) p.click("retry");
    const shown = p.shown();
    places.add(shown.indexOf(q.answer));
    p.key(String(shown.indexOf(wrong) + 1));
    p.key("Enter");
    const letter = p.doc.querySelectorAll("#question .option .letter")[shown.indexOf(q.answer)].textContent;
    assert.ok(p.doc.querySelector("#feedback .feedback-title").textContent.includes(": " + letter + "."), "the feedback names the letter shown");
    assert.equal(p.exported().answers["civ-1"].choice, wrong, "the record keeps the bank's index of the option chosen");
  }
  assert.ok(places.size >= 3, "in 24 showings the right answer stood in at least three places");
}));

test("flags and notes make the flagged list, stay across runs and travel in the progress file", async () => {
  let kept, file;
  await with_page({}, async (p) => {
    p.mode("subject", "civil");
    p.to("civ-4");
    p.click("flag");
    p.change("note-text", "סעיף 5 לחוק", "input");
    p.to("civ-2");
    p.click("flag");
    p.to("civ-7");
    p.click("flag");
    p.click("flag");
    assert.deepEqual(p.order("flagged"), ["civ-2", "civ-4"], "flagged twice is not flagged; the bank's order");
    file = p.exported();
    assert.equal(file.marks["civ-4"].note, "סעיף 5 לחוק");
    assert.equal(file.marks["civ-2"].flag, true);
    assert.ok(!("civ-7" in file.marks));
    kept = p.storage();
  });
  await with_page({ storage: kept }, async (p) => {
    p.mode("flagged");
    p.to("civ-4");
    assert.deepEqual([p.order("flagged"), p.$("note-text").value, p.$("flag").getAttribute("aria-pressed")],
                     [["civ-2", "civ-4"], "סעיף 5 לחוק", "true"]);
  });
  // Into fresh storage: bad marks refuse the whole file; a file without
  // marks still loads; the file brings the marks.
  await with_page({}, async (p) => {
    const bad = structuredClone(file);
    bad.marks["civ-2"].flag = "yes";
    assert.equal((await p.import_text(JSON.stringify(bad))).ok, false);
    assert.equal(p.w.localStorage.getItem("quillora.marks"), null);
    const earlier = structuredClone(file);
    delete earlier.marks;
    assert.equal((await p.import_text(JSON.stringify(earlier))).ok, true);
    assert.equal((await p.import_text(JSON.stringify(file))).ok, true);
    assert.deepEqual(p.order("flagged"), ["civ-2", "civ-4"]);
  });
});

test("Ctrl+Z takes back the session's answers, latest first, from anywhere", async () => {
  let kept;
  await with_page({}, async (p) => {
    const state = () => ({ at: p.current(), checked: !p.$("feedback").hidden, stats: [parseInt(p.stats()[0], 10), p.stats()[1]],
                           kept: Object.keys(p.storage()).filter((k) => k.startsWith("quillora.r:")).map((k) => k.slice(11)).sort() });
    p.mode("subject", "civil");
    p.answer(false);
    p.answer(true);
    p.answer(true);
    p.key("z", { ctrlKey: true });
    assert.deepEqual(state(), { at: "civ-3", checked: false, stats: [2, "1"], kept: ["civ-1", "civ-2"] });
    assert.equal(p.text("practice-status"), "התשובה לשאלה שעל המסך בוטלה (" + BANK.subjects.find((x) => x.id === "civil").name +
                 "); Ctrl+Z שוב מבטל גם את הקודמת.");
    p.key("z", { ctrlKey: true });
    assert.deepEqual(state(), { at: "civ-2", checked: false, stats: [1, "0"], kept: ["civ-1"] });
    // The focus on another view's tab: Ctrl+Z still takes back, and practice shows.
    p.click("tab-home");
    p.$("tab-home").focus();
    p.key("z", { ctrlKey: true });
    assert.equal(p.$("view-practice").hidden, false);
    const none = state();
    assert.deepEqual(none, { at: "civ-1", checked: false, stats: [0, "0"], kept: [] });
    assert.match(p.text("practice-status"), /^התשובה לשאלה שעל המסך בוטלה \(.+\)\.$/);
    p.key("z", { ctrlKey: true });
    assert.deepEqual(state(), none, "nothing left to take back");
    kept = p.storage();
  });
  await with_page({ storage: kept }, async (p) => {
    assert.deepEqual([parseInt(p.stats()[0], 10), p.stats()[1]], [0, "0"]);
  });
});

test("a wrong answer taken back in the daily queue takes its return later with it", () => with_page({}, async (p) => {
  p.click("tab-home");
  p.click("home-daily");
  const size = p.position()[1];
  const first = p.answer(false);
  assert.equal(p.position()[1], size + 1, "the wrong answer comes back later in the queue");
  p.key("z", { ctrlKey: true });
  assert.deepEqual([p.current(), p.position()], [first, [1, size]]);
}));

test("the number keys choose with the focus on a clicked tab", () => with_page({}, async (p) => {
  const tab = p.$("tab-practice");
  tab.focus();
  tab.click();
  p.key("3");
  assert.deepEqual([p.doc.activeElement.className, p.chosen() >= 0], ["option", true]);
}));

test("a question's source stands under its explanation", () => with_page({}, async (p) => {
  const q = BANK.questions.find((x) => x.source);
  if (!q) return;
  p.mode("subject", q.subject);
  p.to(q.id);
  p.key(p.key_of((q.answer + 1) % 4));
  p.key("Enter");
  const line = p.doc.querySelector("#feedback .source");
  assert.equal(line.textContent, "מקור: " + q.source);
  assert.equal(line.previousElementSibling.textContent, q.explanation);
}));
