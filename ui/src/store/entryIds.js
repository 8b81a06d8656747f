// Ids of chat entries, shared by the live output and the rebuilt history of one list.
// Ids are the time in milliseconds plus a fraction, unique: a random fraction repeated within a
// millisecond (a double near 1.8e12 holds only 4,096 of them), and a fast run opens dozens of blocks a
// millisecond, so duplicate keys made the list draw the wrong entries. Never a whole number, which
// is the id of an elapsed-time entry.
// Every entry's id comes from here.
const ID_STEP = 1 / 4096;
let lastId = 0;
let lastWhole = 0;
export function newId(now = Date.now()) {
  let id = Math.max(now + ID_STEP, lastId + ID_STEP);
  if (Number.isInteger(id)) id += ID_STEP;
  lastId = id;
  return id;
}

// The id of an elapsed-time (done-info) entry: the time in whole milliseconds, one more than the last
// such id when two end within a millisecond.
export function wholeId(now = Date.now()) {
  lastWhole = Math.max(Math.floor(now), lastWhole + 1);
  return lastWhole;
}
