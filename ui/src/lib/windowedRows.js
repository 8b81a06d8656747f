// Geometry of a list that draws only the rows in view.

// offsets[i] is the top of row i and offsets[n] the list's height.
/**
 * @template T
 * @param {readonly T[]} rows
 * @param {(row: T) => number} heightOf
 */
export function rowOffsets(rows, heightOf) {
  const offsets = new Float64Array(rows.length + 1);
  for (let i = 0; i < rows.length; i += 1) offsets[i + 1] = offsets[i] + heightOf(rows[i]);
  return offsets;
}

// The row that holds the point y (the last row for a point past the end).
/**
 * @param {ArrayLike<number>} offsets
 * @param {number} y
 */
export function rowAt(offsets, y) {
  let lo = 0;
  let hi = offsets.length - 2;
  if (hi < 0) return 0;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (offsets[mid] <= y) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// [first, end) of the rows to draw for a viewport at scrollTop, with `extra` rows on each side.
/**
 * @param {ArrayLike<number>} offsets
 * @param {number} scrollTop
 * @param {number} viewHeight
 * @param {number} extra
 * @returns {[number, number]}
 */
export function rowsInView(offsets, scrollTop, viewHeight, extra) {
  const count = offsets.length - 1;
  if (count <= 0) return [0, 0];
  const first = Math.max(0, rowAt(offsets, Math.max(0, scrollTop)) - extra);
  const end = Math.min(count, rowAt(offsets, scrollTop + viewHeight) + 1 + extra);
  return [first, end];
}
