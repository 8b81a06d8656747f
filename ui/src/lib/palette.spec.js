import { describe, expect, it } from 'vitest';
import { filterPaletteEntries, paletteKeyAction, PALETTE_ENTRIES } from './palette.js';

const ids = (entries) => entries.map((e) => e.id);

describe('palette list', () => {
  it.each([
    ['', ['new-session', 'settings', 'usage', 'skills', 'theme', 'help']],
    ['  ', ['new-session', 'settings', 'usage', 'skills', 'theme', 'help']],
    ['cache', ['usage']],
    ['  DARK ', ['theme']],
    ['s', ['new-session', 'settings', 'usage', 'skills']],
    ['zzz', []],
  ])('%j leaves %j', (query, expected) => {
    expect(ids(filterPaletteEntries(query))).toEqual(expected);
  });

  it('shows the key labels in order', () => {
    expect(PALETTE_ENTRIES.map((e) => e.keyHint)).toEqual(['N', 'Ctrl+,', 'U', 'S', 'T', '?']);
  });
});

describe('palette keys', () => {
  it.each([
    ['ArrowDown', 0, 6, { select: 1 }],
    ['ArrowDown', 5, 6, { select: 5 }],
    ['ArrowUp', 2, 6, { select: 1 }],
    ['ArrowUp', 0, 6, { select: 0 }],
    ['ArrowDown', 0, 0, { select: 0 }],
    ['Enter', 3, 6, { run: 3 }],
    ['Enter', 0, 0, { none: true }],
    ['Escape', 0, 6, { close: true }],
    ['a', 0, 6, null],
  ])('%s at %i of %i', (key, selected, count, action) => {
    expect(paletteKeyAction(key, selected, count)).toEqual(action);
  });
});
