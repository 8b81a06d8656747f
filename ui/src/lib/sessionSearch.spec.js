import { describe, expect, it } from 'vitest';
import { createSessionSearch } from './sessionSearch.js';

const list = [
  { sessionId: 's-1', title: 'xabcx' },
  { session_id: 'abc-2', title: 'Other' },
  { sessionId: 's-3', title: '' },
  { sessionId: 'cd', title: 'ab' },
];
const ids = (records) => records.map((r) => r.sessionId || r.session_id);

describe('session search', () => {
  it('matches title or id, case-insensitively, and narrows or widens as the text changes', () => {
    const search = createSessionSearch();
    expect(search(list, '  ')).toBe(list);
    expect(ids(search(list, 'ABC'))).toEqual(['s-1', 'abc-2']);
    expect(ids(search(list, 'ABCX'))).toEqual(['s-1']);
    // not an extension of the last text: the whole list again
    expect(ids(search(list, 'S-'))).toEqual(['s-1', 's-3']);
    expect(ids(search(list, 'b'))).toEqual(['s-1', 'abc-2', 'cd']);
    // a match never runs from the title's end into the id
    expect(ids(search(list, 'abcd'))).toEqual([]);
    // a new list is searched whole, even for a longer text
    const next = [...list, { sessionId: 'abcx-5', title: 'new' }];
    expect(ids(search(next, 'abcx'))).toEqual(['s-1', 'abcx-5']);
  });
});
