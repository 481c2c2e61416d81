// What a view says in place of its figures while the start is still reading
// a long history: a figure drawn before the records are in would be untrue.
export const READING_PROGRESS = "קוראים את ההתקדמות השמורה…";
