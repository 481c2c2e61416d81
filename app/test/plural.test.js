import assert from "node:assert/strict";
import { test } from "node:test";
import { count_text, prefixed, QUESTIONS, RIGHT_ANSWERS, SUBJECTS, DAYS } from "../src/plural.js";

test("Hebrew counts take their grammatical form", () => {
  const cases = [
    [QUESTIONS, 0, "0 שאלות"], [QUESTIONS, 1, "שאלה אחת"], [QUESTIONS, 2, "שתי שאלות"], [QUESTIONS, 3, "3 שאלות"],
    [QUESTIONS, 21, "21 שאלות"], [RIGHT_ANSWERS, 1, "תשובה נכונה אחת"], [RIGHT_ANSWERS, 12, "12 תשובות נכונות"],
    [DAYS, 2, "יומיים"], [DAYS, 14, "14 ימים"],
  ];
  for (const [forms, n, want] of cases) assert.equal(count_text(n, forms), want);
  assert.equal(count_text(2, { one: "#x", other: "# y" }), "2 y", "two falls back on other");
});

test("a prefix letter takes a maqaf before a number only", () => {
  assert.equal(prefixed("ב", count_text(6, SUBJECTS)), "ב־6 נושאים");
  assert.equal(prefixed("ב", count_text(2, SUBJECTS)), "בשני נושאים");
});
