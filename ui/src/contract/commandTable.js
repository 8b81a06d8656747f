// The command table as the core declares it, read from the C++ sources themselves, so the page's tests
// fail when the table and the page disagree, without a C++ build. Only tests import the sources.

// One entry of the table: `{"name", {Kind::sync|async|waits, …` up to the next entry. To the page a
// command that waits on a child (waits) answers later like any other asynchronous one.
const ENTRY = /\{"(\w+)",\s*\{Kind::(sync|async|waits)\b/g;
// An argument read: a.required_text("projectPath"), a.optional_i32("maxTokens"), a.required_record("req", …).
const ARG = /\ba\.(required|optional)_(\w+)\("(\w+)"/g;

/**
 * @typedef {{ kind: string, required: boolean, fields?: string[] }} ArgSpec
 * @typedef {{ kind: 'sync' | 'async', args: Record<string, ArgSpec> }} CommandSpec
 * @typedef {Record<string, CommandSpec>} CommandTable
 */

/** @param {string} text */
function argsOf(text) {
  /** @type {Record<string, ArgSpec>} */
  const args = {};
  for (const [, need, kind, name] of text.matchAll(ARG)) args[name] = { kind, required: need === 'required' };
  return args;
}

// The body of the C++ function whose header holds `marker`, up to its closing brace at column 0.
/**
 * @param {string} source
 * @param {string} marker
 */
function functionBody(source, marker) {
  const at = source.indexOf(marker);
  if (at < 0) return null;
  const end = source.indexOf('\n}\n', at);
  return source.slice(at, end < 0 ? undefined : end);
}

// sources: { dispatch, config, skills }: the texts of src/bridge/dispatch.cpp, src/commands/config.cpp
// and src/commands/skills.cpp. Returns name → { kind, args: name → { kind, required, fields? } }.
/**
 * @param {{ dispatch: string, config: string, skills: string }} sources
 * @returns {CommandTable}
 */
export function readCommandTable({ dispatch, config, skills }) {
  const starts = [...dispatch.matchAll(ENTRY)];
  /** @type {CommandTable} */
  const table = {};
  starts.forEach((m, i) => {
    const body = dispatch.slice(m.index, i + 1 < starts.length ? starts[i + 1].index : undefined);
    /** @type {CommandSpec} */
    const entry = { kind: m[2] === 'sync' ? 'sync' : 'async', args: argsOf(body) };
    // set_config hands its whole argument object to the command, which reads each field itself.
    if (/\ba\.raw\(\)/.test(body)) {
      const reader = functionBody(config, `Args a("${m[1]}", raw)`);
      if (!reader) throw new Error(`no reader of ${m[1]}'s arguments in config.cpp`);
      entry.args = argsOf(reader);
    }
    // A record argument lists its fields in its parser's table: {"name", &r.name}, …
    for (const [name, arg] of Object.entries(entry.args)) {
      if (arg.kind !== 'record') continue;
      const parser = functionBody(skills, 'parse_save_skill_request(const');
      if (!parser) throw new Error(`no parser of ${m[1]}'s ${name} in skills.cpp`);
      arg.fields = [...parser.matchAll(/\{"(\w+)",\s*&r\.\w+\}/g)].map((f) => f[1]);
    }
    table[m[1]] = entry;
  });
  return table;
}

// What each kind of argument reader takes (core/args.cpp), for a value as JSON carries it; null or a
// missing value is the absence an optional reader allows.
const I32 = 2 ** 31;
/** @type {Record<string, { is: (value: any) => boolean, name: string }>} */
export const ARG_KINDS = {
  text: { is: (v) => typeof v === 'string', name: 'a string' },
  flag: { is: (v) => typeof v === 'boolean', name: 'a boolean' },
  number: { is: (v) => typeof v === 'number', name: 'a number' },
  i32: { is: (v) => Number.isInteger(v) && v >= -I32 && v < I32, name: 'an i32' },
  i64: { is: (v) => Number.isSafeInteger(v), name: 'an i64' },
  count: { is: (v) => Number.isSafeInteger(v) && v >= 0, name: 'a count' },
  record: { is: (v) => typeof v === 'object' && v !== null, name: 'a record' },
};

// Why a call would not match the table, or null when it does: an unknown command, an argument the
// command does not read, a required one missing, one of a kind its reader refuses (a job id as a
// number), or a record with a field its parser does not know.
/**
 * @param {CommandTable} table
 * @param {string} command
 * @param {Record<string, unknown>} [args]
 */
export function callProblem(table, command, args = {}) {
  if (!Object.hasOwn(table, command)) return `unknown command "${command}"`;
  // As the core receives them: undefined members drop out, a number that is not finite is null.
  args = JSON.parse(JSON.stringify(args ?? {}));
  const declared = table[command].args;
  for (const name of Object.keys(args ?? {})) {
    if (!Object.hasOwn(declared, name)) return `"${command}" has no argument "${name}"`;
  }
  for (const [name, arg] of Object.entries(declared)) {
    if (arg.required && (args?.[name] === undefined || args?.[name] === null)) {
      return `"${command}" needs "${name}"`;
    }
    const value = args?.[name];
    const kind = ARG_KINDS[arg.kind];
    if (value !== undefined && value !== null && kind && !kind.is(value)) {
      return `"${command}" takes ${name} as ${kind.name}, not ${JSON.stringify(value)}`;
    }
    if (arg.fields && value && typeof value === 'object') {
      for (const field of Object.keys(value)) {
        if (!arg.fields.includes(field)) return `"${command}" ${name} has no field "${field}"`;
      }
    }
  }
  return null;
}
