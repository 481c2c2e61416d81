// Drawing a list into an element one child per item, again only where an
// item changed: the progress view shows a row, a chart and a line of weak
// spots for every subject, and between two of its openings a few answers
// change one or two of them. Each child is made once for its item's key
// (a string or a value compared with ===) and kept while the key is the
// same, so the engine lays out again only what changed.

const made = new WeakMap();

// items: the list in order; id_of(item): what tells one item from another;
// key_of(item): what its child is made from; make(item): its child.
export function draw_keyed(box, items, id_of, key_of, make) {
  let drawn = made.get(box);
  if (!drawn) {
    drawn = new Map();
    made.set(box, drawn);
    box.textContent = "";
  }
  const now_drawn = new Map();
  const nodes = items.map(function (item) {
    const id = id_of(item), key = key_of(item);
    let d = drawn.get(id);
    if (!d || d.key !== key) d = { key: key, node: make(item) };
    now_drawn.set(id, d);
    return d.node;
  });
  made.set(box, now_drawn);
  let at = box.firstChild;
  for (const node of nodes) {
    if (node === at) at = at.nextSibling;
    else box.insertBefore(node, at);
  }
  while (at) {
    const next = at.nextSibling;
    at.remove();
    at = next;
  }
}

// Sets an element's text only when it differs, so that an unchanged one is not laid out again.
export function set_text(e, text) { if (e.textContent !== text) e.textContent = text; }

export function set_hidden(e, hidden) { if (e.hidden !== hidden) e.hidden = hidden; }
