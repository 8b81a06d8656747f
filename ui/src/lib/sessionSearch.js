// The session panel's search over lists of any length. Each list's searchable texts are lower-cased once;
// a search that extends an earlier one looks only through that one's matches, and the results of recent
// texts are kept, so typing and deleting stay quick on a hundred thousand sessions.
/** @import { SessionRef } from '../types.js' */
import { sessionIdOf } from './sessionRef.js';

const KEPT_RESULTS = 64;

// Title and id, lower-cased, joined by a line break: the search field holds no line break, so a match
// never runs from the title's end into the id.
/** @param {SessionRef | null | undefined} record */
function haystackOf(record) {
  if (!record || typeof record !== 'object') return '';
  return `${String(record.title || '').toLowerCase()}\n${String(sessionIdOf(record)).toLowerCase()}`;
}

export function createSessionSearch() {
  /** @type {readonly SessionRef[] | null} */
  let list = null;
  /** @type {string[]} */
  let haystacks = [];
  // search text → indexes of the matching records, most recent last
  /** @type {Map<string, number[]>} */
  let results = new Map();

  /** @param {string} needle */
  function indexesFor(needle) {
    const known = results.get(needle);
    if (known) {
      results.delete(needle);
      results.set(needle, known);
      return known;
    }
    let from = null;
    for (const [text, indexes] of results) {
      if (needle.includes(text) && (!from || indexes.length < from.length)) from = indexes;
    }
    /** @type {number[]} */
    const found = [];
    if (from) {
      for (const i of from) if (haystacks[i].includes(needle)) found.push(i);
    } else {
      for (let i = 0; i < haystacks.length; i += 1) if (haystacks[i].includes(needle)) found.push(i);
    }
    results.set(needle, found);
    if (results.size > KEPT_RESULTS) results.delete(/** @type {string} */ (results.keys().next().value));
    return found;
  }

  // The records of `records` whose title or id, lower-cased, holds the trimmed, lower-cased search text.
  /**
   * @template {SessionRef} T
   * @param {T[]} records
   * @param {string} search
   * @returns {T[]}
   */
  return function filterSessions(records, search) {
    const needle = String(search ?? '')
      .trim()
      .toLowerCase();
    if (!needle) return records;
    if (records !== list) {
      list = records;
      haystacks = records.map(haystackOf);
      results = new Map();
    }
    return indexesFor(needle).map((i) => records[i]);
  };
}
