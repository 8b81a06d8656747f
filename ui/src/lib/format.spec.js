import { describe, expect, it } from 'vitest';
import { firstLine, formatTime, formatToolResult, prettyJson, segLines } from './format.js';

describe('formatToolResult', () => {
  it.each([
    ['{"stdout": "ok\\n", "stderr": "warn"}', 'ok\nwarn'],
    ['\r\n\t {"stdout": "x"}', 'x'],
    ['{"stdout": "", "stderr": " only err "}', 'only err'],
    ['{"stdout": 42}', '42'],
    ['{"error": "failed", "hint": "retry"}', '❌ failed\nretry'],
    ['{"error": "failed", "hint": "  "}', '❌ failed'],
    ['{"stdout": "out", "error": "ignored"}', 'out'],
    ['{"content": "{\\"a\\":1}"}', '{\n  "a": 1\n}'],
    ['{"content": "not json"}', 'not json'],
    ['{"content": "   "}', '{"content": "   "}'],
    ['{"other": 1}', '{"other": 1}'],
    ['plain text', 'plain text'],
    ['[1, 2]', '[1, 2]'],
    ['null', 'null'],
    ['', ''],
  ])('%j → %j', (input, output) => {
    expect(formatToolResult(input)).toBe(output);
  });

  it('returns what is not a string unchanged', () => {
    const obj = { stdout: 'x' };
    expect(formatToolResult(obj)).toBe(obj);
    expect(formatToolResult(undefined)).toBeUndefined();
  });
});

describe('prettyJson', () => {
  it.each([
    ['  [1,{"b":2}] ', '[\n  1,\n  {\n    "b": 2\n  }\n]'],
    [' {bad json', ' {bad json'],
    ['"a string"', '"a string"'],
  ])('%j', (input, output) => {
    expect(prettyJson(input)).toBe(output);
  });
});

describe('formatTime', () => {
  const local = new Date(2023, 10, 14, 22, 13, 20);
  it.each([
    [local.getTime(), '11-14 22:13:20'],
    [local.getTime() / 1000, '11-14 22:13:20'],
    ['2025-01-02T03:04:05', '01-02 03:04:05'],
    ['', ''],
    ['yesterday', ''],
    [null, ''],
    [undefined, ''],
    [{}, ''],
    [Number.NaN, ''],
  ])('%j → %j', (value, text) => {
    expect(formatTime(value)).toBe(text);
  });
});

describe('line helpers', () => {
  it.each([
    ['', 0, ''],
    ['one', 1, 'one'],
    ['a\nb\nc', 3, 'a'],
    ['\nx', 2, ''],
  ])('%j', (text, lines, first) => {
    expect(segLines(text)).toBe(lines);
    expect(firstLine(text)).toBe(first);
  });
});
