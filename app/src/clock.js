// The page's one clock. Every time comes from Date.now(), so that one clock
// drives the schedule and the exam (the tests replace it).

export const DAY_MS = 24 * 60 * 60 * 1000;

export function now() { return Date.now(); }

// The learner's calendar day, counted from the epoch in local time. The
// figures ask for the day of every answer, a record's answers lie days apart,
// and the zone's offset is slow to look up: it is looked up at both ends of
// each day (of UTC) and kept for the day when they agree, in a table of a
// slot per day (a number array, as a Map's lookup costs several times the
// rest of the day's working out); on a day when the clock changes, once for
// each quarter of an hour (every change falls on one). forget_zone drops
// what is kept; the page calls it once a minute, so that a change of the
// computer's zone is taken up.
const QUARTER_MS = 15 * 60000;
const KEPT = 1 << 16;
const DAY_SLOTS = 1 << 12; // more days than a year's history spans, so its days never share a slot
const slot_day = new Float64Array(DAY_SLOTS).fill(NaN), slot_offset = new Float64Array(DAY_SLOTS);
const quarter_offsets = new Map();
function offset_at(ms) { return new Date(ms).getTimezoneOffset() * 60000; }
function zone_offset(ms) {
  const utc_day = Math.floor(ms / DAY_MS);
  const slot = utc_day & (DAY_SLOTS - 1);
  if (slot_day[slot] !== utc_day) {
    const start = offset_at(utc_day * DAY_MS);
    slot_offset[slot] = start === offset_at(utc_day * DAY_MS + DAY_MS - 1) ? start : NaN;
    slot_day[slot] = utc_day;
  }
  const offset = slot_offset[slot];
  if (offset === offset) return offset; // not NaN: the same offset all day
  const quarter = Math.floor(ms / QUARTER_MS);
  let at_quarter = quarter_offsets.get(quarter);
  if (at_quarter === undefined) {
    if (quarter_offsets.size >= KEPT) quarter_offsets.clear();
    quarter_offsets.set(quarter, (at_quarter = offset_at(ms)));
  }
  return at_quarter;
}
export function day_of(ms) { return Math.floor((ms - zone_offset(ms)) / DAY_MS); }

// A hash of the zone's offsets over the UTC days from lo_ms to hi_ms, as
// day_of takes them (both ends of each day, every quarter of an hour on a
// day when they differ): two prints of a range agree only when day_of gives
// every time in it the same day. Whoever keeps days worked out from times
// (stats.js) checks with it that the zone is still the one they were worked
// out in.
export function zone_print(lo_ms, hi_ms) {
  let h = 0x811c9dc5;
  const mix = function (offset) { h = Math.imul(h ^ Math.round(offset / 1000), 0x01000193); };
  for (let d = Math.floor(lo_ms / DAY_MS), last = Math.floor(hi_ms / DAY_MS); d <= last; d++) {
    const start = offset_at(d * DAY_MS), end = offset_at(d * DAY_MS + DAY_MS - 1);
    mix(start);
    mix(end);
    if (start !== end) for (let q = d * DAY_MS; q < d * DAY_MS + DAY_MS; q += QUARTER_MS) mix(offset_at(q));
  }
  return h >>> 0;
}

// forget_zone tells whether the computer's zone is another than at the
// call before (by its name and its offset now): the days worked out
// before may then be others.
let zone_seen = null;
function zone_now(ms) {
  let name = "";
  try { name = Intl.DateTimeFormat().resolvedOptions().timeZone || ""; } catch (e) { /* the offset alone tells */ }
  return name + " " + offset_at(ms);
}
export function forget_zone(ms = Date.now()) {
  slot_day.fill(NaN);
  quarter_offsets.clear();
  const seen = zone_now(ms), moved = zone_seen !== null && seen !== zone_seen;
  zone_seen = seen;
  return moved;
}

// Marks a span of the page's own work, "quillora:<name>", for whoever
// measures the page (performance.measure); an engine without it marks nothing.
export function mark_span(name, start, end = performance.now()) {
  try { performance.measure("quillora:" + name, { start: start, end: end }); } catch (e) { /* not measured */ }
}

// Milliseconds as "mm:ss", rounded up to the whole second.
export function clock_text(ms) {
  let s = Math.max(0, Math.ceil(ms / 1000));
  const m = Math.floor(s / 60);
  s = s % 60;
  return (m < 10 ? "0" : "") + m + ":" + (s < 10 ? "0" : "") + s;
}
