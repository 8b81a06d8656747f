// The C++ sources the command table is read from; for tests only (the page's bundle never imports it).
import dispatch from '../../../src/bridge/dispatch.cpp?raw';
import config from '../../../src/commands/config.cpp?raw';
import skills from '../../../src/commands/skills.cpp?raw';
import { readCommandTable } from './commandTable.js';

export const COMMAND_TABLE = readCommandTable({ dispatch, config, skills });
