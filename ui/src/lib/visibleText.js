// A text shown beside a Copy button must show everything the button copies. Characters that draw
// nothing, look like something else or reorder their neighbours (controls, zero-width and filler
// characters, bidirectional controls, tag characters, spaces other than U+0020) are drawn as marks,
// line breaks as ↵, and a cut says how much it left out.

const HIDDEN = /[\p{Cc}\p{Cf}\p{Cs}\p{Cn}\p{Zl}\p{Zp}\p{Default_Ignorable_Code_Point}\u2800]|(?! )\p{Zs}/u;
const HIDDEN_RUNS = new RegExp(`(${HIDDEN.source})\\1*`, 'gu');
const LINE_BREAKS = new Set(['\n', '\u2028', '\u2029', '\u0085']);

const codePoint = (/** @type {string} */ ch) =>
  `U+${(ch.codePointAt(0) ?? 0).toString(16).toUpperCase().padStart(4, '0')}`;

/**
 * @param {string} ch
 * @param {number} count
 */
function markOf(ch, count) {
  if (ch === '\n') return count > 3 ? `↵×${count}` : '↵'.repeat(count);
  return count > 1 ? `⟨${codePoint(ch)} ×${count}⟩` : `⟨${codePoint(ch)}⟩`;
}

// → { parts: [{ text, mark }], more: null | { chars, lines } }
// `limit` bounds the drawn length; a mark is never split, and `more` counts the characters (code
// points) and line breaks of the text that is not drawn.
/** @typedef {{ chars: number, lines: number }} MoreText */

/**
 * @param {unknown} text
 * @param {{ limit?: number }} [options]
 * @returns {{ parts: { text: string, mark: boolean }[], more: MoreText | null }}
 */
export function visibleParts(text, { limit = Infinity } = {}) {
  const source = typeof text === 'string' ? text : String(text ?? '');
  const chars = Array.from(source);
  /** @type {{ text: string, mark: boolean }[]} */
  const parts = [];
  let drawn = 0;
  let i = 0;
  let plain = '';
  const flush = () => {
    if (plain) parts.push({ text: plain, mark: false });
    plain = '';
  };
  while (i < chars.length) {
    const ch = chars[i];
    if (!HIDDEN.test(ch)) {
      if (drawn + 1 > limit) break;
      plain += ch;
      drawn += 1;
      i += 1;
      continue;
    }
    let run = 1;
    while (chars[i + run] === ch) run += 1;
    const mark = markOf(ch, run);
    if (drawn + mark.length > limit) break;
    flush();
    parts.push({ text: mark, mark: true });
    drawn += mark.length;
    i += run;
  }
  flush();
  if (i >= chars.length) return { parts, more: null };
  let lines = 0;
  for (let k = i; k < chars.length; k += 1) if (LINE_BREAKS.has(chars[k])) lines += 1;
  return { parts, more: { chars: chars.length - i, lines } };
}

/** @param {MoreText | null} more */
export function moreNotice(more) {
  if (!more) return '';
  const chars = `+${more.chars} ${more.chars === 1 ? 'char' : 'chars'}`;
  const lines = more.lines ? `, ${more.lines} ${more.lines === 1 ? 'line' : 'lines'}` : '';
  return `… (${chars}${lines})`;
}

// The drawn form as one string (for a title, a log line or a test).
/**
 * @param {unknown} text
 * @param {{ limit?: number }} [options]
 */
export function visibleText(text, options) {
  const { parts, more } = visibleParts(text, options);
  const shown = parts.map((p) => p.text).join('');
  return more ? `${shown} ${moreNotice(more)}` : shown;
}

// For a multi-line display (a code block): lines and tabs stay as they are, every other hidden
// character becomes a marked span. `html` is escaped text, which hidden characters pass unchanged.
/** @param {string} html */
export function markHiddenHtml(html) {
  return html.replace(HIDDEN_RUNS, (run) => {
    const ch = String.fromCodePoint(run.codePointAt(0) ?? 0);
    if (ch === '\n' || ch === '\t') return run;
    return `<span class="vis-mark">${markOf(ch, Array.from(run).length)}</span>`;
  });
}
