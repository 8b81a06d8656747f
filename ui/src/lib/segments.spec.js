import { describe, expect, it } from 'vitest';
import { dedupeThinkingThought } from './segments.js';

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
