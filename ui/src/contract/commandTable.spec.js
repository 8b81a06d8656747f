import { describe, expect, it } from 'vitest';
import { defaultSettings, saveArguments } from '../lib/settings.js';
import { ARG_KINDS, answerProblem, callProblem } from './commandTable.js';
import { MANIFEST } from './coreSources.js';

const COMMANDS = MANIFEST.commands;

// Every script of the page but its tests, as text.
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

describe('the command table from the manifest', () => {
  it('knows every kind of argument the core reads', () => {
    const kinds = new Set(Object.values(COMMANDS).flatMap((c) => Object.values(c.args).map((a) => a.kind)));
    expect([...kinds].filter((kind) => !Object.hasOwn(ARG_KINDS, kind))).toEqual([]);
  });

  it('sees an argument renamed in the core', () => {
    const renamed = structuredClone(MANIFEST);
    const { projectPath, ...rest } = renamed.commands.list_jobs.args;
    renamed.commands.list_jobs.args = { project_path: projectPath, ...rest };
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
    expect(callProblem(MANIFEST, command, args)).toBe(problem);
  });
});

describe('the answers', () => {
  const status = {
    python_ok: true,
    python_version: '3.11.2',
    python_version_ok: true,
    velmir_ok: true,
    deps_ok: false,
    pip_available: true,
    install_hint: '',
  };
  it.each([
    ['check_environment', status, null],
    ['check_environment', { ...status, deps_ok: undefined }, 'the answer lacks `deps_ok`'],
    ['check_environment', { ...status, more: 1 }, 'the answer has no field `more`'],
    ['check_environment', { ...status, deps_ok: 'yes' }, 'the answer.deps_ok is not boolean: "yes"'],
    ['check_for_updates', null, null],
    ['open_project_dialog', 3, 'the answer is not string | null: 3'],
    ['get_recent_projects', [{ path: '/p', name: 'p' }, { path: '/q' }], 'the answer[1] lacks `name`'],
    ['list_jobs', [{ job_id: 7, tool: 'x' }], null],
    ['delete_user_skill', undefined, null],
    ['no_such', null, 'unknown command "no_such"'],
  ])('%s answering %j → %s', (command, answer, problem) => {
    expect(answerProblem(MANIFEST, command, answer)).toBe(problem);
  });

  it('have a declared type for every command', () => {
    for (const name of Object.keys(COMMANDS)) {
      expect(answerProblem(MANIFEST, name, null) ?? '', name).not.toMatch(/the manifest has no type/);
    }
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
      expect(Object.hasOwn(COMMANDS, command), `${file}: ${name}`).toBe(true);
      if (!args.startsWith('{')) continue; // built by a helper: checked below
      for (const key of literalKeys(args)) {
        expect(Object.hasOwn(COMMANDS[command].args, key), `${file}: ${command} ${key}`).toBe(true);
      }
    }
  });

  it('with a computed name name commands that read a path', () => {
    const text = pageSources['../store/updates.js'];
    const names = [...text.matchAll(/onDownloadedFile\('(\w+)'\)/g)].map((m) => m[1]);
    expect(names.sort()).toEqual(['install_update', 'reveal_in_finder']);
    for (const name of names) expect(callProblem(MANIFEST, name, { path: '/x' })).toBeNull();
  });

  it('build their arguments with the fields the core reads', () => {
    expect(callProblem(MANIFEST, 'set_config', saveArguments(defaultSettings()))).toBeNull();
    const skill = pageSources['../store/skills.js'].match(/const req = (\{[^}]*\})/)[1];
    expect(literalKeys(skill).sort()).toEqual([...COMMANDS.save_user_skill.args.req.fields].sort());
  });
});

describe("the tests' stand-ins for the core", () => {
  // Every test file and fixture, as text.
  const testFiles = import.meta.glob(['../**/*.spec.js', '../**/*.fixture.js'], {
    query: '?raw',
    import: 'default',
    eager: true,
  });

  it('check calls and answers against the table', () => {
    const unchecked = [];
    for (const [file, text] of Object.entries(testFiles)) {
      const own = /\binvoke\s*[:=]\s*(vi\.fn|async\b|\(|function\b)|\binvoke\s*\([^)]*\)\s*\{/g;
      for (const m of text.matchAll(own)) unchecked.push(`${file}: ${m[0]}`);
    }
    expect(unchecked).toEqual([]);
  });
});
