// @vitest-environment node
// The lint step's own guard: each fixture of lint-fixtures/ holds one fault the lint step must refuse
// (WrittenRight.vue the same cases written right), checked with the project's own ESLint and vue-tsc configs.
import { execFile } from 'node:child_process';
import { basename, join } from 'node:path';
import { promisify } from 'node:util';
import { ESLint } from 'eslint';
import { beforeAll, describe, expect, it } from 'vitest';

const ui = join(import.meta.dirname, '..');
const fixtures = join(import.meta.dirname, 'lint-fixtures');

// file name → what the tool said of it (rule ids, or type errors as text).
async function eslintFindings() {
  // The normal lint ignores the fixtures; here they are the subject.
  const eslint = new ESLint({ cwd: ui, ignore: false });
  const results = await eslint.lintFiles([join(fixtures, '*.vue')]);
  return Object.fromEntries(results.map((r) => [basename(r.filePath), r.messages.map((m) => m.ruleId)]));
}

async function typeFindings() {
  const vueTsc = join(ui, 'node_modules', 'vue-tsc', 'bin', 'vue-tsc.js');
  const run = promisify(execFile)(
    process.execPath,
    [vueTsc, '--noEmit', '-p', join(fixtures, 'tsconfig.json')],
    {
      cwd: ui,
    },
  );
  // It fails, as it should: its report is on standard output either way.
  const { stdout } = await run.catch((failure) => failure);
  const found = {};
  for (const [, file, text] of stdout.matchAll(
    /^tests\/lint-fixtures\/(\w+\.vue)\(\d+,\d+\): error (.*)$/gm,
  )) {
    (found[file] ??= []).push(text);
  }
  return found;
}

describe('the lint step', () => {
  let lint;
  let types;
  beforeAll(async () => {
    [lint, types] = await Promise.all([eslintFindings(), typeFindings()]);
  }, 120_000);

  it('refuses a v-for without a key', () => {
    expect(lint['MissingKey.vue']).toContain('vue/require-v-for-key');
  });

  it('refuses a component and a directive nobody registered', () => {
    expect(lint['UnknownComponent.vue']).toContain('vue/no-undef-components');
    expect(types['UnknownComponent.vue']).toEqual([
      expect.stringContaining("'Unknown'"),
      expect.stringContaining("'vBogus'"),
    ]);
  });

  it('refuses a field a record does not have and a member the store does not have', () => {
    expect(types['MisspelledField.vue']).toEqual([
      expect.stringContaining("Property 'nme' does not exist on type 'Project'"),
      expect.stringContaining("Property 'contnet' does not exist on type 'ChatEntry'"),
    ]);
    expect(types['MisspelledStoreMember.vue']).toEqual([expect.stringContaining("'hasProjekt'")]);
  });

  it('passes the same cases written right', () => {
    expect(lint['WrittenRight.vue']).toEqual([]);
    expect(types['WrittenRight.vue']).toBeUndefined();
  });
});
