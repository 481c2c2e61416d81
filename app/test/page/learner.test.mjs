// The learner's tools in the built page: corrected questions reaching stored
// progress, the forecast and the daily goal, weak spots, search with the
// notes and flags, the exam archive, and practice's own fixes (undo out of
// the list, the note's limit, the last time told by its first answer, keys).

import { test } from "node:test";
import assert from "node:assert/strict";
import { IDBFactory } from "fake-indexeddb";
import { with_page, with_long_history, answered_of_bank, BANK, MORNING, DAY } from "./harness.mjs";

const subject_name = (id) => BANK.subjects.find((s) => s.id === id).name;

test("a corrected question's earlier answers stay stored but stop counting; the page says so once", async () => {
  // civ-1 answered right by the old key, twice; the publisher then moves its right answer.
  let kept;
  await with_page({}, async (p) => {
    p.mode("subject", "civil");
    assert.equal(p.answer(true), "civ-1");
    p.add(3 * DAY);
    p.mode("daily");
    p.mode("subject", "civil");
    p.to("civ-1");
    p.answer(true);
    assert.equal(p.stats()[0], answered_of_bank(1));
    kept = p.storage();
  });
  const corrected = structuredClone(BANK);
  const q = corrected.questions.find((x) => x.id === "civ-1");
  q.answer = (q.answer + 1) % 4;
  q.revision = 2;
  await with_page({ storage: kept, bank: corrected, now: MORNING + 5 * DAY }, async (p) => {
    assert.equal(p.$("errata-notice").hidden, false);
    assert.match(p.text("errata-notice"), /שאלה אחת במאגר תוקנה/);
    assert.ok(p.text("errata-notice").includes(q.text.slice(0, 40)), "names the question");
    const [answered, right] = p.stats();
    assert.deepEqual([answered, right], [answered_of_bank(0), "0"], "nothing counts of the answers before the correction");
    assert.ok(p.order("daily").includes("civ-1"), "the card starts again: new in the daily queue");
    assert.equal(p.exported().answers["civ-1"].log.length, 2, "the history keeps both answers");
    p.mode("subject", "civil");
    p.to("civ-1");
    assert.match(p.doc.querySelector("#question .q-meta").textContent, /השאלה תוקנה; התשובות הקודמות אינן נספרות/);
    // The first answer after the correction counts, by the new key.
    p.key(p.key_of(q.answer));
    p.key("Enter");
    p.key("Enter");
    assert.deepEqual(p.stats().slice(0, 2), [answered_of_bank(1), "1"]);
    kept = p.storage();
  });
  await with_page({ storage: kept, bank: corrected, now: MORNING + 6 * DAY }, async (p) => {
    assert.equal(p.$("errata-notice").hidden, true, "told once");
    assert.deepEqual(p.stats().slice(0, 2), [answered_of_bank(1), "1"], "still counted after a restart");
  });
});

test("undo out of a list that lacks the question shows the question it took back", () => with_page({}, async (p) => {
  p.mode("subject", "civil");
  const id = p.answer(false);
  p.mode("flagged");
  assert.equal(p.current(), null, "no flagged questions");
  p.key("z", { ctrlKey: true });
  assert.equal(p.current(), id);
  assert.equal(p.$("feedback").hidden, true);
  assert.match(p.text("practice-status"), /^התשובה לשאלה שעל המסך בוטלה/);
  assert.equal(p.stats()[0], answered_of_bank(0));
}));

test("the note box holds its limit and counts; the last time is told by the first answer; the practice keys", () => with_page({}, async (p) => {
  p.mode("subject", "civil");
  const note = p.$("note-text");
  assert.equal(note.maxLength, 4000);
  p.change("note-text", "x".repeat(4000), "input");
  assert.match(p.text("note-count"), /^4000 \/ 4000 תווים — הגעתם לאורך המרבי/);
  assert.equal(p.exported().marks["civ-1"].note.length, 4000, "kept whole, as the box shows it");
  // Wrong first, right on the retry: the last time was wrong.
  const q = p.q(p.current());
  p.key(p.key_of((q.answer + 1) % 4));
  p.key("Enter");
  p.click("retry");
  p.key(p.key_of(q.answer));
  p.key("Enter");
  p.key("Enter");
  p.key("ArrowRight");
  assert.equal(p.current(), "civ-1");
  assert.match(p.doc.querySelector("#question .prev-result").textContent, /^✗ בפעם הקודמת התשובה הראשונה הייתה שגויה/);
  // ← skips an unanswered question; F flags; N opens the note.
  p.key("ArrowLeft");
  const skipped = p.current();
  p.key("ArrowLeft");
  assert.notEqual(p.current(), skipped, "skipped without an answer");
  assert.equal(p.stats()[0], answered_of_bank(1));
  p.doc.body.dispatchEvent(new p.w.KeyboardEvent("keydown", { key: "f", code: "KeyF", bubbles: true, cancelable: true }));
  assert.equal(p.$("flag").getAttribute("aria-pressed"), "true");
  p.doc.body.dispatchEvent(new p.w.KeyboardEvent("keydown", { key: "n", code: "KeyN", bubbles: true, cancelable: true }));
  assert.equal(p.doc.activeElement, p.$("note-text"));
  assert.equal(p.$("note-text").closest("details").open, true);
}));

test("the start view forecasts the reviews and counts the day's goal and the streak", () => with_page({}, async (p) => {
  p.click("tab-home");
  p.change("daily-goal", "3");
  p.mode("subject", "civil");
  p.answer(true);
  p.answer(true);
  p.answer(false);
  p.click("tab-home");
  // Right first answers are in learning (minutes): due today, like the wrong one.
  assert.equal(p.text("forecast-today"), "3");
  assert.equal(p.text("goal-today"), "3 מתוך 3 — עמדתם ביעד היום");
  assert.match(p.text("goal-streak"), /^רצף לימוד: יום אחד/);
  p.days(1);
  p.mode("daily");
  p.click("tab-home");
  assert.match(p.text("goal-streak"), /^רצף לימוד: יום אחד \(עד אתמול/);
  assert.equal(p.doc.querySelectorAll("#goal-calendar .cal-day.met").length, 1);
  p.change("daily-goal", "0");
  assert.equal(p.$("daily-goal").value, "3", "a goal out of range is refused");
}));

test("the first view shows the stored progress, or says that it is being read, never figures without it", async () => {
  let kept;
  await with_page({}, async (p) => {
    p.mode("subject", "ethics");
    p.answer(true);
    p.answer(false);
    p.click("tab-home");
    kept = p.storage();
  });
  const home = (p) => ({ lead: p.text("home-lead"), mistakes: p.text("home-mistakes-count"),
                         daily: p.$("home-daily").disabled, today: p.text("goal-today") });
  // A short history is in the first view.
  let first = null;
  await with_page({ storage: kept, at_start: (p) => { first = home(p); } }, async (p) => {
    assert.match(first.lead, /^עניתם על 2 מתוך 60 השאלות/);
    assert.equal(first.mistakes, "1");
    assert.deepEqual(home(p), first);
  });
  // A long one is said to be read, with no figure, and shown once it is in.
  await with_page({ storage: with_long_history(kept), at_start: (p) => { first = home(p); } }, async (p) => {
    assert.deepEqual(first, { lead: "קוראים את ההתקדמות השמורה…", mistakes: "…", daily: true, today: "" });
    assert.match(p.text("home-lead"), new RegExp("^עניתם על " + (2 + BANK.questions.filter((q) => q.subject === "civil").length) + " מתוך 60"));
    assert.match(p.text("home-mistakes-count"), /^\d+$/);
    assert.equal(p.$("home-daily").disabled, false);
    assert.match(p.text("goal-today"), /^\d+ מתוך /);
  });
  // The progress view opened first says the same, shows no subject's figures and saves no file.
  const on_progress = with_long_history(Object.assign({}, kept, {
    "quillora.settings": JSON.stringify(Object.assign(JSON.parse(kept["quillora.settings"]), { view: "progress" })) }));
  const progress = (p) => ({ stats: p.text("stats"), subjects: p.doc.querySelectorAll("#subjects > *").length,
                             export: p.$("export").disabled });
  await with_page({ storage: on_progress, at_start: (p) => { first = progress(p); } }, async (p) => {
    assert.deepEqual(first, { stats: "קוראים את ההתקדמות השמורה…", subjects: 0, export: true });
    assert.equal(p.$("export").disabled, false);
    assert.equal(p.doc.querySelectorAll("#subjects > *").length, BANK.subjects.length);
    assert.match(p.text("stats"), new RegExp("^" + (2 + BANK.questions.filter((q) => q.subject === "civil").length) + " מתוך 60"));
  });
});

test("weak spots rank the weakest subject first and open its mistakes in one step", () => with_page({}, async (p) => {
  p.mode("subject", "ethics");
  p.answer(true);
  p.answer(true);
  p.mode("subject", "civil");
  const wrong = [p.answer(false), p.answer(false)];
  p.answer(true);
  p.click("tab-progress");
  const rows = Array.from(p.doc.querySelectorAll("#weak-rows tr"));
  assert.deepEqual(rows.slice(0, 2).map((r) => r.dataset.subject), ["civil", "ethics"]);
  assert.ok(rows[0].classList.contains("weakest"));
  rows[0].querySelectorAll("button")[1].click();
  assert.equal(p.$("view-practice").hidden, false);
  assert.match(p.doc.querySelector("#question .q-meta").textContent, new RegExp("הטעויות ב" + subject_name("civil")));
  assert.deepEqual([p.current(), p.position()], [wrong[0], [1, 2]]);
}));

test("search finds by text, source, note and number, and opens the question among those found", () => with_page({}, async (p) => {
  p.mode("subject", "civil");
  const q = p.q(p.current());
  p.change("note-text", "לזכור את המועד המיוחד", "input");
  p.click("tab-search");
  p.change("search-input", "המיוחד", "input");
  const found = () => Array.from(p.doc.querySelectorAll("#search-results .found")).map((li) => li.dataset.id);
  assert.deepEqual(found(), [q.id]);
  assert.match(p.doc.querySelector("#search-results .found-where").textContent, /בהערה שלכם/);
  const word = BANK.questions[5].text.split(" ").find((w) => w.length > 4);
  p.change("search-input", word, "input");
  assert.ok(found().includes(BANK.questions[5].id));
  p.change("search-input", "6", "input");
  assert.deepEqual(found(), [BANK.questions[5].id], "a number is the bank's question of that number");
  p.doc.querySelector("#search-results .found-open").click();
  assert.deepEqual([p.$("view-practice").hidden, p.current()], [false, BANK.questions[5].id]);
  // The notes and flags: the noted question is listed with its note.
  p.click("tab-search");
  assert.deepEqual(Array.from(p.doc.querySelectorAll("#marked-list .found")).map((li) => li.dataset.id), [q.id]);
  assert.match(p.text("marked-list"), /לזכור את המועד המיוחד/);
}));

function open_archive(p) {
  p.click("tab-progress");
  const box = p.doc.querySelector("#exam-history details.archive");
  box.open = true;
  box.dispatchEvent(new p.w.Event("toggle"));
  return box;
}

test("every finished exam stays reviewable, and its mistakes can be practised", async () => {
  let kept, first;
  await with_page({}, async (p) => {
    const finish = () => {
      p.click("exam-finish");
      p.click("finish-confirm");
    };
    p.start_exam();
    first = p.exam();
    const right = first.ids[0];
    p.key(String(p.shown("#exam").indexOf(p.q(right).answer) + 1));
    finish();
    assert.ok(p.$("exam-score"));
    p.click("exam-new");
    p.click("exam-abandon");
    p.click("abandon-confirm");
    const box = open_archive(p);
    assert.equal(p.doc.querySelectorAll("#exam-history .history-item").length, 1, "a new exam did not take the last one's place");
    const asked = Array.from(box.querySelectorAll(".archive-list > li"));
    assert.deepEqual(asked.map((li) => li.dataset.id), first.ids);
    assert.ok(asked[0].classList.contains("was-right"));
    assert.ok(asked[1].textContent.includes(p.q(first.ids[1]).explanation));
    box.querySelector(".archive-practise").click();
    assert.equal(p.$("view-practice").hidden, false);
    assert.deepEqual([p.current(), p.position()], [first.ids[1], [1, first.ids.length - 1]]);
    kept = p.storage();
  });
  // The publisher then corrects the question answered right: the review says
  // so, and it is among the mistakes to practise by today's key.
  const corrected = structuredClone(BANK);
  const q = corrected.questions.find((x) => x.id === first.ids[0]);
  q.answer = (q.answer + 1) % 4;
  q.revision = 2;
  await with_page({ storage: kept, bank: corrected, now: MORNING + DAY }, async (p) => {
    const box = open_archive(p);
    const item = box.querySelector(".archive-list > li");
    assert.ok(item.classList.contains("was-right"), "right when the exam was sat");
    assert.match(item.textContent, /השאלה תוקנה אחרי המבחן/);
    assert.match(box.querySelector(".archive-practise").textContent, new RegExp("\\(" + first.ids.length + " שאלות\\)"));
  });
});

test("a later start shows the figures the last run kept only while they hold for its records", async () => {
  const figures = (p) => ({ stats: p.stats(), subjects: p.text("subjects"), lead: p.text("home-lead") });
  // The figures are kept in the database (a history long enough to be worth them fills
  // localStorage), and taken by a start whose copy is too long to be read before the database opens:
  // here one whose long records have lost their keys, so that their cards are worked out again.
  const database = new IDBFactory();
  const unkeyed = (stored) => Object.fromEntries(Object.entries(stored).map(([k, v]) => {
    if (!k.startsWith("quillora.r:civ-")) return [k, v];
    const { k: _, ...rest } = JSON.parse(v);
    return [k, JSON.stringify(rest)];
  }));
  const kept_row = async (put) => {
    const db = await new Promise((resolve, reject) => {
      const req = database.open("quillora");
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(req.error);
    });
    const store = db.transaction("whole", put ? "readwrite" : "readonly").objectStore("whole");
    const row = await new Promise((resolve) => {
      (put ? store.put(put, "figures") : store.get("figures")).onsuccess = (ev) => resolve(ev.target.result);
    });
    db.close();
    return row;
  };
  let shown, storage;
  await with_page({ database, storage: with_long_history({}, "civil", 6000) }, async (p) => {
    p.mode("subject", "ethics");
    p.answer(true);
    p.answer(false);
    p.click("tab-home");
    p.w.dispatchEvent(new p.w.Event("pagehide"));
    await p.settle();
    shown = figures(p);
    storage = p.storage();
  });
  // Kept figures that hold are taken as they are: a right answer taken out of them shows.
  const kept = await kept_row();
  const at = kept.of.indexOf("eth-1");
  assert.deepEqual(kept.of.slice(at, at + 4), ["eth-1", 1, 1, 0], "the figures are kept as the page goes away");
  kept.of[at + 2] = 0;
  await kept_row(kept);
  await with_page({ database, storage: unkeyed(storage) }, async (p) => {
    assert.equal(figures(p).stats[1], String(Number(shown.stats[1]) - 1), "right first answers");
    // An answer more, and the run ends before it keeps the figures again.
    p.mode("subject", "ethics");
    p.answer(false);
    storage = p.storage();
    assert.deepEqual(await kept_row(), kept, "the figures kept are the last run's");
  });
  // The next start counts the records it read, as a start without a database does.
  let counted;
  await with_page({ storage }, async (p) => { counted = figures(p); });
  assert.notDeepEqual(counted.stats, shown.stats);
  await with_page({ database, storage: unkeyed(storage) }, async (p) => { assert.deepEqual(figures(p), counted); });
});

test("corrections met while the earlier page's map fills the storage are stored once it has gone", async () => {
  // The earlier page's map, which held the quota full, with a right answer to civ-1 from before its correction.
  const q = BANK.questions.find((x) => x.id === "civ-1");
  const earlier = { "quillora.progress": JSON.stringify({
    "civ-1": { id: "civ-1", choice: q.answer, attempts: 1, at: MORNING - DAY, log: [{ at: MORNING - DAY, choice: q.answer }] } }) };
  const corrected = structuredClone(BANK);
  Object.assign(corrected.questions.find((x) => x.id === "civ-1"), { answer: (q.answer + 1) % 4, revision: 2 });
  const database = new IDBFactory();
  let kept;
  await with_page({ storage: earlier, bank: corrected, database,
                    refuse: (key, storage) => storage.getItem("quillora.progress") !== null }, async (p) => {
    kept = p.storage();
    assert.equal(kept["quillora.progress"], undefined, "the earlier map has gone");
  });
  assert.deepEqual(JSON.parse(kept["quillora.errata"])["civ-1"], { rev: 2, from: MORNING, told: true });
  // A day later the correction still counts from the first start: that day's answer counts.
  await with_page({ storage: kept, bank: corrected, database, now: MORNING + DAY }, async (p) => {
    p.mode("subject", "civil");
    p.to("civ-1");
    p.answer(true);
    assert.equal(p.stats()[0], answered_of_bank(1));
    assert.deepEqual(JSON.parse(p.storage()["quillora.errata"])["civ-1"].from, MORNING);
  });
});
