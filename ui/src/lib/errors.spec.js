import { describe, expect, it } from 'vitest';
import { failureText } from './errors.js';

const circular = {};
circular.self = circular;

describe('the words of a failed call', () => {
  it.each([
    ["the core's text", 'invalid pid', 'invalid pid'],
    ['an Error', new Error('no such job'), 'no such job'],
    ['a record with a message', { message: 'refused' }, 'refused'],
    ['any other record, as what it holds', { code: 7 }, '{"code":7}'],
    ['nothing', undefined, 'undefined'],
    ['a record that cannot be written out', circular, '[object Object]'],
  ])('%s', (_, error, words) => {
    expect(failureText(error)).toBe(words);
  });
});
