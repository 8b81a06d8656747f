// @vitest-environment node
import { createHash } from 'node:crypto';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { build } from 'vite';
import App from '../src/App.vue';

describe('production build', () => {
  let out;
  beforeAll(async () => {
    out = mkdtempSync(join(tmpdir(), 'velmir-ui-build-'));
    await build({ root: join(import.meta.dirname, '..'), logLevel: 'silent', build: { outDir: out } });
  }, 60_000);
  afterAll(() => rmSync(out, { recursive: true, force: true }));

  // What the welcome view never shows, each in a chunk loaded on first use, and a text found only in it.
  const LAZY = [
    ['markdown', 'html_block'], // the Markdown parser
    ['markdown', 'ALLOWED_TAGS'], // the sanitiser
    ['SettingsDialog', 'settings-modal'],
    ['SkillsDialog', 'skills-modal'],
    ['HelpPage', 'help-modal'],
    ['DisclaimerPage', 'disclaimer-modal'],
    ['UsageModal', 'usage-modal'],
    ['CommandPalette', 'palette-overlay'],
  ];
  const assets = () => readdirSync(join(out, 'assets'));
  const read = (name) => readFileSync(join(out, 'assets', name), 'utf8');
  const entry = () => assets().find((name) => /^index-[\w-]+\.js$/.test(name));
  const importOf = (/** @type {string} */ file) =>
    new RegExp(`\\bimport\\(["'\`]\\./${file.replace(/[.-]/g, '\\$&')}["'\`]\\)`);

  it('emits the page, its script and stylesheet, and one chunk for each part loaded on first use', () => {
    expect(readdirSync(out).sort()).toEqual(['assets', 'index.html']);
    const names = assets();
    expect(names.filter((name) => /^index-[\w-]+\.css$/.test(name))).toHaveLength(1);
    expect(names.filter((name) => /^index-[\w-]+\.js$/.test(name))).toHaveLength(1);
    const chunks = names.filter((name) => !name.startsWith('index-')).map((name) => name.split('-')[0]);
    // Every dialog the root view loads on first use, as it declares them.
    const dialogs = Object.entries(App.components ?? {})
      .filter(([, component]) => '__asyncLoader' in component)
      .map(([name]) => name);
    expect(dialogs).toContain('SettingsDialog');
    expect(chunks.sort()).toEqual([...new Set([...LAZY.map(([chunk]) => chunk), ...dialogs])].sort());
    for (const dialog of dialogs) {
      const file = names.find((name) => name.startsWith(`${dialog}-`) && name.endsWith('.js')) ?? '';
      expect(read(entry())).toMatch(importOf(file));
    }
    expect(names.every((name) => /^[A-Za-z]+-[\w-]+\.(js|css)$/.test(name))).toBe(true);
  });

  it.each(LAZY)('keeps %s out of the entry script: %s is only in its chunk', (chunk, marker) => {
    const holders = assets().filter((name) => name.endsWith('.js') && read(name).includes(marker));
    expect(holders).toHaveLength(1);
    expect(holders[0]).toMatch(new RegExp(`^${chunk}-[\\w-]+\\.js$`));
    // Loaded when asked for, from the entry.
    expect(read(entry())).toMatch(importOf(holders[0]));
  });

  it('references the assets relatively with crossorigin and an integrity matching the script', () => {
    const html = readFileSync(join(out, 'index.html'), 'utf8');
    const script = html.match(/<script ([^>]*)><\/script>/g);
    expect(script).toHaveLength(1);
    const attrs = script[0];
    expect(attrs).toMatch(/type="module"/);
    expect(attrs).toMatch(/\bcrossorigin\b/);
    const src = attrs.match(/src="\.\/(assets\/index-[\w-]+\.js)"/)[1];
    const digest = createHash('sha256')
      .update(readFileSync(join(out, src)))
      .digest('base64');
    expect(attrs).toContain(`integrity="sha256-${digest}"`);
    expect(html).toMatch(/<link rel="stylesheet" crossorigin href="\.\/assets\/index-[\w-]+\.css">/);
    expect(html).toMatch(/<html lang="en">/);
    expect(html).toMatch(/<title>Velmir<\/title>/);
    expect(html).toMatch(/<body>\s*<div id="app"><\/div>\s*<\/body>/);
    expect(html).not.toMatch(/modulepreload|\son\w+=/);
  });

  it('ships every template compiled and no code made from text at run time', () => {
    for (const name of assets().filter((n) => n.endsWith('.js'))) {
      const code = read(name);
      expect(code, name).not.toMatch(/template:\s*`/);
      // The page's policy has no 'unsafe-eval': Vue's template compiler (its Function('Vue', code)) or
      // any other eval would fail there, so none may reach the bundle.
      expect(code, name).not.toMatch(/\bFunction\(|\beval\(/);
    }
  });
});
