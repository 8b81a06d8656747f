// Every test's command calls are checked against the core's table, answers included: a call with an
// unknown command or argument is refused as the core would never answer it, and an answer the core
// could not give fails the call. The store checks its own calls; a test that hands an area its own
// `invoke` makes it with checkedInvoke (tests/checkedInvoke.js).
import { afterEach, expect } from 'vitest';
import { answerProblem, callProblem } from '../src/contract/commandTable.js';
import { MANIFEST } from '../src/contract/coreSources.js';
import { checkCommandCalls } from '../src/contract/callCheck.js';
import { kept, takeProblems } from './checkedInvoke.js';

checkCommandCalls({
  call: (command, args) => kept(callProblem(MANIFEST, command, args)),
  answer: (command, answer) => kept(answerProblem(MANIFEST, command, answer)),
});
afterEach(() => {
  const found = takeProblems();
  expect(found, 'calls or answers the core would not make').toEqual([]);
});
