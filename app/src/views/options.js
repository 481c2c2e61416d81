// The four answer options of a question, as a radio group, shared by practice and the exam.
// `order` lists the bank's option indexes in the order they are shown (the
// bank's own order when left out); the letters follow the shown order, and
// every choice is reported and kept as the bank's index.

import { el } from "../dom.js";

export const LETTERS = ["א", "ב", "ג", "ד"];

export function option_group(q, chosen, on_choose, order) {
  const shown = order || q.options.map(function (_, i) { return i; });
  const group = el("div", "options");
  group.setAttribute("role", "radiogroup");
  group.setAttribute("aria-labelledby", "q-heading");
  shown.forEach(function (i, at) {
    const b = el("button", "option");
    b.type = "button";
    b.setAttribute("role", "radio");
    b.setAttribute("aria-checked", i === chosen ? "true" : "false");
    b.tabIndex = (chosen >= 0 ? i === chosen : at === 0) ? 0 : -1;
    b.dataset.index = String(i);
    b.appendChild(el("span", "letter", LETTERS[at]));
    b.appendChild(el("span", null, q.options[i]));
    b.addEventListener("click", function () { on_choose(i, false); });
    group.appendChild(b);
  });
  // Up and down move the choice; left and right are kept for moving between questions.
  group.addEventListener("keydown", function (ev) {
    const buttons = Array.prototype.slice.call(group.querySelectorAll(".option"));
    const at = buttons.indexOf(document.activeElement);
    const step = ev.key === "ArrowDown" ? 1 : ev.key === "ArrowUp" ? -1 : 0;
    if (at < 0 || !step || buttons[at].disabled) return;
    ev.preventDefault();
    on_choose(Number(buttons[(at + step + buttons.length) % buttons.length].dataset.index), true);
  });
  return group;
}

// Marks the option with the bank's index i as chosen.
export function mark_choice(container, i, move_focus) {
  Array.prototype.forEach.call(container.querySelectorAll(".option"), function (b) {
    const on = Number(b.dataset.index) === i;
    b.setAttribute("aria-checked", on ? "true" : "false");
    b.tabIndex = on ? 0 : -1;
    if (on && move_focus) b.focus();
  });
}
