// Set by the tests: names why a command call does not match the core's table, or returns null. The
// page itself sets none.
/** @typedef {(command: string, args?: Record<string, unknown>) => string | null} CallCheck */

/** @type {CallCheck | null} */
let check = null;

/** @param {CallCheck | null} fn */
export function checkCommandCalls(fn) {
  check = fn;
}

/** @type {CallCheck} */
export function commandCallProblem(command, args) {
  return check ? check(command, args) : null;
}
