// A stand-in for the core's `invoke` for tests that build a store area by hand: a vi.fn that refuses a
// call the core's table would refuse and fails on an answer the core could not give. Its mock methods
// (mockImplementation, mockResolvedValueOnce, …) set what the core answers; the checks stay around it.
import { vi } from 'vitest';
import { answerProblem, callProblem } from '../src/contract/commandTable.js';
import { MANIFEST } from '../src/contract/coreSources.js';

// Every call or answer of a test the core would not make; tests/setup.js fails the test that made one.
// A store often catches a failed call and shows it, so a thrown error alone would pass unseen.
/** @type {string[]} */
const problems = [];
/** @param {string | null} problem */
export function kept(problem) {
  if (problem) problems.push(problem);
  return problem;
}
// The problems kept since the last call, emptied.
export function takeProblems() {
  return problems.splice(0);
}

const ANSWER_SETTERS = [
  'mockImplementation',
  'mockImplementationOnce',
  'mockResolvedValue',
  'mockResolvedValueOnce',
  'mockRejectedValue',
  'mockRejectedValueOnce',
  'mockReturnValue',
  'mockReturnValueOnce',
];

// refused: the test makes calls the core's argument readers refuse, and its stand-in refuses them
// as the core does; such a call must then fail.
/**
 * @param {(command: string, args?: any) => any} [answer] what the core answers
 * @param {{ refused?: boolean }} [options]
 */
export function checkedInvoke(answer = async () => undefined, { refused = false } = {}) {
  const core = vi.fn(answer);
  /** @type {any} */
  const invoke = vi.fn(async (command, args) => {
    const problem = callProblem(MANIFEST, command, args);
    if (problem && !refused) throw new Error(/** @type {string} */ (kept(problem)));
    const value = coreAnswer(command, await core(command, args));
    if (problem)
      throw new Error(/** @type {string} */ (kept(`answered a call the core refuses: ${problem}`)));
    const wrong = kept(answerProblem(MANIFEST, command, value));
    if (wrong) throw new Error(`${command}: ${wrong}`);
    return value;
  });
  for (const name of ANSWER_SETTERS) {
    invoke[name] = (...a) => {
      core[name](...a);
      return invoke;
    };
  }
  return invoke;
}

// The least answer of a manifest type: null where it may be null, empty texts and lists, zeros, and a
// record's required fields; `partial` sets the fields a test cares about.
/**
 * @param {string} type
 * @param {any} [partial]
 * @returns {any}
 */
export function answerOf(type, partial) {
  const first = type.split(' | ')[0];
  const least = () => {
    if (type.split(' | ').includes('null')) return null;
    if (first === 'string') return '';
    if (first === 'number') return 0;
    if (first === 'boolean') return false;
    if (first === 'unknown') return null;
    if (first.endsWith('[]')) return [];
    const record = MANIFEST.records[first];
    if (!record) throw new Error(`the manifest has no type ${first}`);
    return Object.fromEntries(
      Object.entries(record)
        .filter(([field]) => !field.endsWith('?') && field !== '...')
        .map(([field, fieldType]) => [field, answerOf(fieldType)]),
    );
  };
  if (partial === undefined) return least();
  if (Array.isArray(partial) && first.endsWith('[]'))
    return partial.map((item) => answerOf(first.slice(0, -2), item));
  const record = MANIFEST.records[first];
  if (partial && typeof partial === 'object' && !Array.isArray(partial) && record) {
    const filled = { ...answerOf(first), ...partial };
    for (const [field, fieldType] of Object.entries(record)) {
      const name = field.replace(/\?$/, '');
      if (field !== '...' && partial[name] !== undefined) filled[name] = answerOf(fieldType, partial[name]);
    }
    return filled;
  }
  return partial;
}

// What the core answers to `command` in a test: what the test says, with the fields it leaves out filled
// in (every field it names must be one the core sends), or the least answer of the command's type.
/**
 * @param {string} command
 * @param {any} [partial]
 */
export function coreAnswer(command, partial) {
  const declared = MANIFEST.commands[command];
  return declared ? answerOf(declared.answer, partial ?? undefined) : partial;
}
