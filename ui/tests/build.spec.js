// @vitest-environment node
import { createHash } from 'node:crypto';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { build } from 'vite';

describe('production build', () => {
  let out;
  beforeAll(async () => {
    out = mkdtempSync(join(tmpdir(), 'velmir-ui-build-'));
    await build({ root: join(import.meta.dirname, '..'), logLevel: 'silent', build: { outDir: out } });
  }, 60_000);
  afterAll(() => rmSync(out, { recursive: true, force: true }));

  it('emits exactly the page, one script and one stylesheet', () => {
    expect(readdirSync(out).sort()).toEqual(['assets', 'index.html']);
    const assets = readdirSync(join(out, 'assets'));
    expect(assets).toHaveLength(2);
    expect(assets.filter((name) => /^index-[\w-]+\.css$/.test(name))).toHaveLength(1);
    expect(assets.filter((name) => /^index-[\w-]+\.js$/.test(name))).toHaveLength(1);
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
    const script = readdirSync(join(out, 'assets')).find((name) => name.endsWith('.js'));
    const code = readFileSync(join(out, 'assets', script), 'utf8');
    expect(code).not.toMatch(/template:\s*`/);
    // The page's policy has no 'unsafe-eval': Vue's template compiler (its Function('Vue', code)) or
    // any other eval would fail there, so none may reach the bundle.
    expect(code).not.toMatch(/\bFunction\(|\beval\(/);
  });
});
