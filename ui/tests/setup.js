// Every spec's store checks its command calls against the core's table: a call with an unknown
// command or argument is refused as the core would never answer it.
import { callProblem } from '../src/contract/commandTable.js';
import { COMMAND_TABLE } from '../src/contract/coreSources.js';
import { checkCommandCalls } from '../src/contract/callCheck.js';

checkCommandCalls((command, args) => callProblem(COMMAND_TABLE, command, args));
