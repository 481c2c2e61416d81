// The four answer options of a question, as a radio group, shared by practice and the exam.

import { el } from "../dom.js";

export const LETTERS = ["א", "ב", "ג", "ד"];

export function option_group(q, chosen, on_choose) {
  const group = el("div", "options");
  group.setAttribute("role", "radiogroup");
  group.setAttribute("aria-labelledby", "q-heading");
  q.options.forEach(function (text, i) {
    const b = el("button", "option");
    b.type = "button";
    b.setAttribute("role", "radio");
    b.setAttribute("aria-checked", i === chosen ? "true" : "false");
    b.tabIndex = i === (chosen >= 0 ? chosen : 0) ? 0 : -1;
    b.dataset.index = String(i);
    b.appendChild(el("span", "letter", LETTERS[i]));
    b.appendChild(el("span", null, text));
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
    on_choose((at + step + buttons.length) % buttons.length, true);
  });
  return group;
}

export function mark_choice(container, i, move_focus) {
  Array.prototype.forEach.call(container.querySelectorAll(".option"), function (b, j) {
    b.setAttribute("aria-checked", j === i ? "true" : "false");
    b.tabIndex = j === i ? 0 : -1;
    if (j === i && move_focus) b.focus();
  });
}
