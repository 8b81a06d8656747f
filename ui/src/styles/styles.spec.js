// @vitest-environment node
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const dir = import.meta.dirname;
const sheets = readdirSync(dir).filter((f) => f.endsWith('.css'));
const read = (name) => readFileSync(join(dir, name), 'utf8');

// The custom properties declared inside the first block that follows `selector`.
function declared(css, selector) {
  const start = css.indexOf(selector);
  if (start < 0) throw new Error(`no block for ${selector}`);
  const open = css.indexOf('{', start);
  const body = css.slice(open + 1, css.indexOf('}', open));
  return Object.fromEntries([...body.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
}

describe('themes', () => {
  const css = read('themes.css');
  const light = declared(css, ":root[data-theme='light']");
  const dark = declared(css, ":root[data-theme='dark']");
  const systemDark = declared(
    css.slice(css.indexOf('prefers-color-scheme: dark')),
    ':root:not([data-theme])',
  );

  it('gives the system mode in a dark environment exactly the dark palette', () => {
    expect(systemDark).toEqual(dark);
  });

  it('lets the dark palette override every colour it needs and nothing the light one lacks', () => {
    for (const name of Object.keys(dark)) expect(light).toHaveProperty(name);
    expect(dark['--color-bg-primary']).toBe('#101010');
    expect(light['--color-bg-primary']).toBe('#f8f8f8');
  });

  it('defines every custom property the sheets use', () => {
    const defined = new Set();
    const used = new Set();
    for (const name of sheets) {
      const text = read(name);
      for (const m of text.matchAll(/(--[\w-]+)\s*:/g)) defined.add(m[1]);
      for (const m of text.matchAll(/var\((--[\w-]+)/g)) used.add(m[1]);
    }
    // set by the root view from the stored panel width
    defined.add('--session-width');
    expect([...used].filter((name) => !defined.has(name))).toEqual([]);
  });

  it('imports every sheet from the one style sheet', () => {
    const imported = [...read('index.css').matchAll(/@import '\.\/([\w-]+\.css)'/g)].map((m) => m[1]);
    expect(imported.sort()).toEqual(sheets.filter((f) => f !== 'index.css').sort());
  });
});

describe('long words', () => {
  // word-break: break-word also breaks at every character when a box is sized to its content, which
  // WebKit measures slowly: one long output line held the page for seconds, split in text nodes minutes.
  it('wrap by overflow-wrap in every sheet, never by word-break: break-word', () => {
    const uncommented = (name) => read(name).replace(/\/\*[\s\S]*?\*\//g, '');
    expect(sheets.filter((name) => /word-break\s*:\s*break-word/.test(uncommented(name)))).toEqual([]);
  });
});
