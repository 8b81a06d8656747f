import { describe, expect, it } from 'vitest';
import { newId, wholeId } from './entryIds.js';

describe('newId', () => {
  it('gives ids unique within a millisecond and never a whole number, near the time', () => {
    const now = 1_797_107_963_834;
    const ids = Array.from({ length: 10_000 }, () => newId(now));
    expect(new Set(ids).size).toBe(ids.length);
    expect(ids.filter(Number.isInteger)).toEqual([]);
    expect(newId(now + 60_000)).toBeGreaterThan(now + 60_000);
    expect(newId(now + 60_000)).toBeLessThan(now + 60_001);
  });
});

describe('wholeId', () => {
  it('gives whole ids, unique when two tasks end within a millisecond', () => {
    const now = 1_797_107_963_834.6;
    const ids = [wholeId(now), wholeId(now), wholeId(now + 5_000)];
    expect(ids).toEqual([1_797_107_963_834, 1_797_107_963_835, 1_797_107_968_834]);
  });
});
