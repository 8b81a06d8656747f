// Set by the tests: names why a command call does not match the core's table, or returns null. The
// page itself sets none.
let check = null;

export function checkCommandCalls(fn) {
  check = fn;
}

export function commandCallProblem(command, args) {
  return check ? check(command, args) : null;
}
