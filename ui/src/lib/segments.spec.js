import { describe, expect, it } from 'vitest';
import { dedupeThinkingThought, pieceEnds, startsOnNewLine } from './segments.js';

describe('dedupeThinkingThought', () => {
  const seg = (type, content) => ({ type, content });
  it.each([
    [
      'drops a thought that continues the thinking',
      [seg('thinking', 'Let me check the file'), seg('thought', 'Let me check the file and then run it')],
      ['thinking'],
    ],
    [
      'drops a thought the thinking continues',
      [seg('thinking', ' Let me check the file and more '), seg('thought', 'Let me check')],
      ['thinking'],
    ],
    ['keeps different texts', [seg('thinking', 'a'), seg('thought', 'b')], ['thinking', 'thought']],
    ['keeps blank pairs', [seg('thinking', ' '), seg('thought', '')], ['thinking', 'thought']],
    [
      'only directly adjacent',
      [seg('thinking', 'a'), seg('action', 'x'), seg('thought', 'a')],
      ['thinking', 'action', 'thought'],
    ],
    [
      'the segment after a removed thought is not compared with the same thinking',
      [seg('thinking', 'a'), seg('thought', 'a'), seg('thought', 'a')],
      ['thinking', 'thought'],
    ],
    [
      'compares the first 300 characters',
      [seg('thinking', 'x'.repeat(300) + 'A'), seg('thought', 'x'.repeat(300) + 'B')],
      ['thinking'],
    ],
  ])('%s', (_, segments, types) => {
    expect(dedupeThinkingThought(segments).map((s) => s.type)).toEqual(types);
  });
});

describe('where the pieces of a long text end', () => {
  it.each([
    ['a short text is one piece', 'abc', 5, 10, [3]],
    ['an empty text has none', '', 5, 10, []],
    ['a piece ends after the last line break of its second half', 'aaaaaa\nbbbbbbbbbbbb', 5, 10, [7, 17, 19]],
    ['a break in the first half is not used', 'a\nbbbbbbbbbbbbbbbbbb', 5, 10, [10, 20]],
    ['a line of any length is cut at the size', 'x'.repeat(35), 5, 10, [10, 20, 30, 35]],
    ['only the pieces asked for', 'x'.repeat(35), 2, 10, [10, 20]],
    ['a surrogate pair stays whole', `${'x'.repeat(9)}😀xxxx`, 5, 10, [9, 15]],
    ['a text of exactly one piece', 'x'.repeat(10), 5, 10, [10]],
  ])('%s', (_, text, count, size, ends) => {
    expect(pieceEnds(text, count, size)).toEqual(ends);
  });
});

describe('a chunk that starts a new line', () => {
  it.each([
    ['✅ passed', true],
    ['  🔄 Iteration 2', true],
    ['\u3000\t\u00a0💭 more', true],
    ['\ufeff⚠ careful', true],
    ['🛠️ tool', true],
    [' plain', false],
    ['x✅', false],
    ['', false],
    ['  \n ', false],
    ['\u200b✅ a zero-width space is not white space', false],
  ])('%j: %s', (chunk, expected) => {
    expect(startsOnNewLine(chunk)).toBe(expected);
  });
});
