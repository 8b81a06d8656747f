import { escapeHtml } from './format.js';

// The parts of showing the agent's text that need no Markdown parser or sanitiser: the page loads
// those (markdown.js) only once a project opens, and these serve before and without them.

/** @param {string} text */
export function escapedPre(text) {
  return `<pre class="agent-pre">${escapeHtml(text)}</pre>`;
}

/** @param {string} line */
function isListItem(line) {
  return /^\s*(?:\d+\.|[-*+])\s/.test(line);
}

/** @param {string} line */
function isEmptyItem(line) {
  return /^\s*(?:\d+\.|[-*+])\s*$/.test(line);
}

// Blank lines between list items would split one list into several.
/** @param {string} text */
function dropBlankLinesInLists(text) {
  const lines = text.split('\n');
  /** @type {string[]} */
  const out = [];
  let i = 0;
  while (i < lines.length) {
    if (lines[i].trim() !== '') {
      out.push(lines[i]);
      i += 1;
      continue;
    }
    let end = i;
    while (end < lines.length && lines[end].trim() === '') end += 1;
    const before = i > 0 ? lines[i - 1] : undefined;
    const after = end < lines.length ? lines[end] : undefined;
    const joinsList =
      before !== undefined &&
      after !== undefined &&
      isListItem(before) &&
      !isEmptyItem(before) &&
      (isListItem(after) || /^[ \t]/.test(after));
    if (!joinsList) for (let k = i; k < end; k += 1) out.push('');
    i = end;
  }
  return out.join('\n');
}

const NOT_AN_ITEM = '(?!(?:[-*+]|\\d+\\.)[ \\t])';

// Models often put a list marker alone on its line; join it with its text.
/** @param {string} text */
function joinDanglingMarkers(text) {
  return text
    .replace(/(\d+\.)[ \t]*\n(?!\d+\.)(?=\S)/g, '$1 ')
    .replace(new RegExp(`(\\d+\\.)[ \\t]*\\n[ \\t]+${NOT_AN_ITEM}(?=\\S)`, 'g'), '$1 ')
    .replace(/^([ \t]*[-*+])[ \t]*\n(?=\S)/gm, '$1 ')
    .replace(new RegExp(`^([ \\t]*[-*+])[ \\t]*\\n[ \\t]+${NOT_AN_ITEM}(?=\\S)`, 'gm'), '$1 ');
}

/**
 * @param {string | null | undefined} text
 * @returns {string}
 */
export function normalizeForMarkdown(text) {
  if (!text) return text ?? '';
  const fence = /```[\s\S]*?```/g;
  let out = '';
  let last = 0;
  for (const match of text.matchAll(fence)) {
    out += joinDanglingMarkers(dropBlankLinesInLists(text.slice(last, match.index)));
    out += match[0];
    last = match.index + match[0].length;
  }
  return out + joinDanglingMarkers(dropBlankLinesInLists(text.slice(last)));
}

// Escaped text carries no markup, so there is nothing for the sanitiser to take out (and it cost about
// 0.3 ms per call, for every action shown).
/** @param {string | null | undefined} text */
export function renderCode(text) {
  if (!text) return '';
  return escapedPre(text);
}

const THINKING_PREFIXES = ['💭 Thinking process:\n', '💭 思考过程:\n'];
const THOUGHT_SPLIT = '\n\nThought:';

/** @param {string | null | undefined} text */
export function thinkingPart(text) {
  let s = text ?? '';
  const prefix = THINKING_PREFIXES.find((p) => s.startsWith(p));
  if (prefix) s = s.slice(prefix.length);
  const cut = s.indexOf(THOUGHT_SPLIT);
  return cut >= 0 ? s.slice(0, cut) : s;
}

/** @param {string | null | undefined} text */
export function thoughtPart(text) {
  let s = text ?? '';
  const cut = s.indexOf(THOUGHT_SPLIT);
  if (cut >= 0) s = s.slice(cut + THOUGHT_SPLIT.length).replace(/^\s+/, '');
  return s.replace(/^Thought:\s*/, '');
}
