import { describe, expect, it } from 'vitest';
import dispatch from '../../../src/bridge/dispatch.cpp?raw';
import config from '../../../src/commands/config.cpp?raw';
import skills from '../../../src/commands/skills.cpp?raw';
import { defaultSettings, saveArguments } from '../lib/settings.js';
import { ARG_KINDS, callProblem, readCommandTable } from './commandTable.js';
import { COMMAND_TABLE } from './coreSources.js';

// Every script of the page but the specs, as text.
const pageSources = import.meta.glob(['../**/*.js', '!../**/*.spec.js', '!../**/*.fixture.js'], {
  query: '?raw',
  import: 'default',
  eager: true,
});

// Each `invoke(<name>, <args>)` of a source: the name's text and the argument text up to the matching
// parenthesis.
function invokeCalls(text) {
  const calls = [];
  for (const m of text.matchAll(/\binvoke\(\s*/g)) {
    let depth = 1;
    let i = m.index + m[0].length;
    const start = i;
    while (i < text.length && depth > 0) {
      if ('([{'.includes(text[i])) depth++;
      else if (')]}'.includes(text[i])) depth--;
      i++;
    }
    const inner = text.slice(start, i - 1);
    const comma = inner.search(/,|$/);
    calls.push({ name: inner.slice(0, comma).trim(), args: inner.slice(comma + 1).trim() });
  }
  return calls;
}

// The top-level keys of an object literal's text ("{ a, b: x.y, c: f(1, 2) }" → a, b, c).
function literalKeys(text) {
  const body = text.trim().replace(/^\{|\}$/g, '');
  const keys = [];
  let depth = 0;
  let part = '';
  for (const ch of body + ',') {
    if ('([{'.includes(ch)) depth++;
    if (')]}'.includes(ch)) depth--;
    if (ch === ',' && depth === 0) {
      if (part.trim()) keys.push(part.trim().split(':')[0].trim());
      part = '';
    } else part += ch;
  }
  return keys;
}

describe('the command table read from the core', () => {
  it('has every command with its kind and its arguments as the table reads them', () => {
    expect(Object.keys(COMMAND_TABLE)).toHaveLength(30);
    const sync = Object.keys(COMMAND_TABLE).filter((n) => COMMAND_TABLE[n].kind === 'sync');
    expect(sync.sort()).toEqual(
      [
        'add_recent_project',
        'cancel_task',
        'get_app_version',
        'get_config',
        'get_current_session_id',
        'get_recent_projects',
        'remove_recent_project',
        'set_config',
      ].sort(),
    );
    expect(COMMAND_TABLE.run_task.args).toEqual({
      task: { kind: 'text', required: true },
      projectPath: { kind: 'text', required: true },
      sessionId: { kind: 'text', required: false },
    });
    // Read apart from the table's usual form: set_config's fields and save_user_skill's record.
    expect(Object.keys(COMMAND_TABLE.set_config.args)).toHaveLength(37);
    expect(COMMAND_TABLE.set_config.args.maxTokens).toEqual({ kind: 'i32', required: false });
    expect(COMMAND_TABLE.save_user_skill.args.req.fields).toEqual([
      'name',
      'description',
      'parameters',
      'examples',
      'apiUrl',
      'apiKey',
    ]);
  });

  it('knows every kind of argument the core reads', () => {
    const kinds = new Set(
      Object.values(COMMAND_TABLE).flatMap((c) => Object.values(c.args).map((a) => a.kind)),
    );
    expect([...kinds].filter((kind) => !Object.hasOwn(ARG_KINDS, kind))).toEqual([]);
  });

  it('sees an argument renamed in the core', () => {
    const renamed = readCommandTable({
      dispatch: dispatch.replaceAll('"projectPath"', '"project_path"'),
      config,
      skills,
    });
    expect(callProblem(renamed, 'list_jobs', { projectPath: '/p' })).toBe(
      '"list_jobs" has no argument "projectPath"',
    );
  });

  it.each([
    ['no_such', {}, 'unknown command "no_such"'],
    ['kill_job', { projectPath: '/p', jobID: 'j' }, '"kill_job" has no argument "jobID"'],
    ['kill_job', { projectPath: '/p' }, '"kill_job" needs "jobId"'],
    ['save_user_skill', { req: { name: 'a', apiURL: 'x' } }, '"save_user_skill" req has no field "apiURL"'],
    ['cancel_task', { sessionId: null }, null],
    ['kill_job', { projectPath: '/p', jobId: 7 }, '"kill_job" takes jobId as a string, not 7'],
    [
      'set_config',
      { ...saveArguments(defaultSettings()), maxTokens: 1.5 },
      '"set_config" takes maxTokens as an i32, not 1.5',
    ],
    [
      'set_config',
      { ...saveArguments(defaultSettings()), maxTokens: '' },
      '"set_config" takes maxTokens as an i32, not ""',
    ],
    ['set_config', { ...saveArguments(defaultSettings()), temperature: NaN, retainTokens: undefined }, null],
    [
      'get_session_messages',
      { projectPath: '/p', sessionId: 's', offset: -1 },
      '"get_session_messages" takes offset as a count, not -1',
    ],
    ['save_user_skill', { req: 'x' }, '"save_user_skill" takes req as a record, not "x"'],
  ])('%s %j → %s', (command, args, problem) => {
    expect(callProblem(COMMAND_TABLE, command, args)).toBe(problem);
  });
});

describe("the page's calls", () => {
  const calls = Object.entries(pageSources).flatMap(([file, text]) =>
    invokeCalls(text).map((call) => ({ file, ...call })),
  );

  it('name commands of the table with arguments it reads', () => {
    expect(calls.length).toBeGreaterThan(25);
    for (const { file, name, args } of calls) {
      if (file.endsWith('store/index.js') && name === 'command') continue; // the wrapper itself
      if (name === 'command') continue; // the computed name: checked below
      const command = name.replace(/^'|'$/g, '');
      expect(Object.hasOwn(COMMAND_TABLE, command), `${file}: ${name}`).toBe(true);
      if (!args.startsWith('{')) continue; // built by a helper: checked below
      for (const key of literalKeys(args)) {
        expect(Object.hasOwn(COMMAND_TABLE[command].args, key), `${file}: ${command} ${key}`).toBe(true);
      }
    }
  });

  it('with a computed name name commands that read a path', () => {
    const text = pageSources['../store/updates.js'];
    const names = [...text.matchAll(/onDownloadedFile\('(\w+)'\)/g)].map((m) => m[1]);
    expect(names.sort()).toEqual(['install_update', 'reveal_in_finder']);
    for (const name of names) expect(callProblem(COMMAND_TABLE, name, { path: '/x' })).toBeNull();
  });

  it('build their arguments with the fields the core reads', () => {
    expect(callProblem(COMMAND_TABLE, 'set_config', saveArguments(defaultSettings()))).toBeNull();
    const skill = pageSources['../store/skills.js'].match(/const req = (\{[^}]*\})/)[1];
    expect(literalKeys(skill).sort()).toEqual([...COMMAND_TABLE.save_user_skill.args.req.fields].sort());
  });
});
