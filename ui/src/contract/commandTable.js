// The command table as the core declares it: ui/src/contract/commands.json, written from the C++ table
// by `cmake --build BUILD --target update-manifest` (a C++ test fails while the two differ). Only tests
// import the manifest; the page's bundle never does.

/**
 * @typedef {{ kind: string, required: boolean, record?: string, fields?: string[] }} ArgSpec
 * @typedef {{ kind: 'sync' | 'async', args: Record<string, ArgSpec>, answer: string }} CommandSpec
 * @typedef {{ commands: Record<string, CommandSpec>, records: Record<string, Record<string, string>> }} Manifest
 */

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
// number), or a record with a field its reader does not know.
/**
 * @param {Manifest} manifest
 * @param {string} command
 * @param {Record<string, unknown>} [args]
 */
export function callProblem(manifest, command, args = {}) {
  if (!Object.hasOwn(manifest.commands, command)) return `unknown command "${command}"`;
  // As the core receives them: undefined members drop out, a number that is not finite is null.
  args = JSON.parse(JSON.stringify(args ?? {}));
  const declared = manifest.commands[command].args;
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

// Why `value` is not of the manifest type `type` ("string | null", "SessionRecord[]", a record's name),
// or null when it is. `at` names the place in the answer.
/**
 * @param {Manifest} manifest
 * @param {string} type
 * @param {unknown} value
 * @param {string} [at]
 * @returns {string | null}
 */
export function typeProblem(manifest, type, value, at = 'the answer') {
  const alternatives = type.split(' | ');
  const problems = alternatives.map((alt) => oneProblem(manifest, alt, value, at));
  if (problems.includes(null)) return null;
  return alternatives.length === 1 ? problems[0] : `${at} is not ${type}: ${JSON.stringify(value)}`;
}

/**
 * @param {Manifest} manifest
 * @param {string} type
 * @param {any} value
 * @param {string} at
 * @returns {string | null}
 */
function oneProblem(manifest, type, value, at) {
  const fails = `${at} is not ${type}: ${JSON.stringify(value)}`;
  if (type === 'unknown') return null;
  if (type === 'null') return value === null ? null : fails;
  if (type === 'string' || type === 'number' || type === 'boolean')
    return typeof value === type ? null : fails;
  if (type.endsWith('[]')) {
    if (!Array.isArray(value)) return fails;
    for (const [i, item] of value.entries()) {
      const problem = typeProblem(manifest, type.slice(0, -2), item, `${at}[${i}]`);
      if (problem) return problem;
    }
    return null;
  }
  const record = manifest.records[type];
  if (!record) return `the manifest has no type ${type}`;
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return fails;
  const known = [];
  for (const [field, fieldType] of Object.entries(record)) {
    if (field === '...') continue;
    const name = field.replace(/\?$/, '');
    known.push(name);
    if (!Object.hasOwn(value, name) || value[name] === undefined) {
      if (field.endsWith('?')) continue;
      return `${at} lacks \`${name}\``;
    }
    const problem = typeProblem(manifest, fieldType, value[name], `${at}.${name}`);
    if (problem) return problem;
  }
  if (!Object.hasOwn(record, '...')) {
    for (const key of Object.keys(value)) {
      if (!known.includes(key)) return `${at} has no field \`${key}\``;
    }
  }
  return null;
}

// Why a command's answer is not of the type the manifest gives it, or null.
/**
 * @param {Manifest} manifest
 * @param {string} command
 * @param {unknown} answer
 */
export function answerProblem(manifest, command, answer) {
  const declared = manifest.commands[command];
  if (!declared) return `unknown command "${command}"`;
  // As the page receives it: through JSON.
  const sent = answer === undefined ? undefined : JSON.parse(JSON.stringify(answer));
  return typeProblem(manifest, declared.answer, sent === undefined ? null : sent);
}
