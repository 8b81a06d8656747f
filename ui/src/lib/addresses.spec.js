import { describe, expect, it } from 'vitest';
import header from '../../../src/core/external_addresses.h?raw';
import { ADDRESSES, readAddresses } from './addresses.js';

describe('external addresses', () => {
  it('finds every constant the header declares', () => {
    const declared = header.split('\n').filter((line) => /^\s*inline\s+constexpr\b/.test(line));
    expect(declared.length).toBeGreaterThan(0);
    expect(Object.keys(ADDRESSES)).toHaveLength(declared.length);
    for (const line of declared) expect(ADDRESSES).toHaveProperty(line.match(/\b(k\w+)\s*=/)[1]);
    expect(ADDRESSES.kPythonDownloadUrl).toBe('https://www.python.org/downloads/');
    expect(ADDRESSES.kMakerSiteUrl).toBe('https://velmir.ai');
  });

  it.each([
    ['inline constexpr std::string_view kA = "https://a.test";', { kA: 'https://a.test' }],
    ['inline constexpr const char* kB = "https://b.test/";', { kB: 'https://b.test/' }],
    ['inline constexpr const char *kC = "";', { kC: '' }],
    ['// inline constexpr int kD = 3;\nconstexpr std::string_view notAddress = "x";', {}],
  ])('reads %s', (text, expected) => {
    expect(readAddresses(text)).toEqual(expected);
  });
});
