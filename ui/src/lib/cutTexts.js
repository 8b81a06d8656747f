/** @import { MessagePage, StoredMessage, TextCut, TextPiece } from '../types.js' */

// A stored session's strings are asked for cut at this many bytes, the rest read a piece at a time:
// a tool result of 200 MB handed over as one answer held the page for seconds (carried and parsed
// whole), and the core with it.
export const TEXT_LIMIT = 2 * 1024 * 1024;

// Puts the whole text back into every string of the page that was cut, each read in pieces, one
// answer at a time, so the page keeps answering between them. A string whose rest cannot be read (the
// file changed since) keeps the part read until then. askPiece(cut, from) answers get_session_text.
/**
 * @param {MessagePage} page
 * @param {(cut: TextCut, from: number) => Promise<TextPiece>} askPiece
 */
export async function fillCutTexts(page, askPiece) {
  const cuts = Array.isArray(page?.cut) ? page.cut : [];
  for (const cut of cuts) {
    const message = page.messages[cut.message];
    /** @type {(string | number)[]} */
    const path = Array.isArray(cut.path) ? /** @type {(string | number)[]} */ (cut.path) : [];
    /** @type {any} */
    let holder = null;
    /** @type {any} */
    let value = message;
    for (const key of path) {
      holder = value;
      value = value?.[key];
    }
    if (typeof value !== 'string') continue;
    /** @type {string[]} */
    const pieces = [value];
    let from = cut.from;
    try {
      while (from < cut.to) {
        const piece = await askPiece(cut, from);
        if (!(piece?.next > from) || typeof piece.text !== 'string') throw new Error('no progress');
        pieces.push(piece.text);
        from = piece.next;
      }
    } catch (error) {
      console.error('selectSession: a long text stays cut:', error);
    }
    // Joined once: a string built piece by piece would be copied again at each use.
    const whole = pieces.join('');
    if (holder === null)
      page.messages[cut.message] = /** @type {StoredMessage} */ (/** @type {unknown} */ (whole));
    else holder[path[path.length - 1]] = whole;
  }
  // Copying 200 MB and then drawing what holds it (its lines counted) made one task of some 200 ms:
  // the page answers in between.
  if (cuts.length) await new Promise((resolve) => setTimeout(resolve, 0));
  return page;
}
