// Set by the tests: names why a command call, or its answer, does not match the core's table, or returns
// null. The page itself sets none.
/**
 * @typedef {object} CallCheck
 * @property {(command: string, args?: Record<string, unknown>) => string | null} call
 * @property {(command: string, answer: unknown) => string | null} answer
 */

/** @type {CallCheck | null} */
let check = null;

/** @param {CallCheck | null} fn */
export function checkCommandCalls(fn) {
  check = fn;
}

/**
 * @param {string} command
 * @param {Record<string, unknown>} [args]
 */
export function commandCallProblem(command, args) {
  return check ? check.call(command, args) : null;
}

/**
 * @param {string} command
 * @param {unknown} answer
 */
export function commandAnswerProblem(command, answer) {
  return check ? check.answer(command, answer) : null;
}
