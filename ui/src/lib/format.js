// Small text helpers shared by the chat: tool results, times, line counts.

/** @param {unknown} value */
function asText(value) {
  if (value == null) return '';
  if (typeof value === 'string') return value;
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

/** @param {unknown} text */
export function escapeHtml(text) {
  return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

/** @param {unknown} text */
export function escapeAttribute(text) {
  return escapeHtml(text).replace(/"/g, '&quot;');
}

/**
 * @template T
 * @param {T} text
 * @returns {T | string}
 */
export function prettyJson(text) {
  if (typeof text !== 'string') return text;
  const trimmed = text.trim();
  if (!trimmed.startsWith('{') && !trimmed.startsWith('[')) return text;
  try {
    return JSON.stringify(JSON.parse(trimmed), null, 2);
  } catch {
    return text;
  }
}

// A result longer than this is shown as the tool gave it: parsing an object of 200 MB held the page
// for seconds, and the reader of such a result wants its text, not its fields drawn out.
export const TOOL_RESULT_PARSE_LIMIT = 16 * 1024 * 1024;

// Tools answer with a JSON object; show what a person wants to read from it.
/**
 * @template T
 * @param {T} text
 * @returns {T | string}
 */
export function formatToolResult(text) {
  if (typeof text !== 'string' || text === '' || text.length > TOOL_RESULT_PARSE_LIMIT) return text;
  // Only an object is read; a thrown parse error costs far more than this look at the first character.
  if (!/^[ \t\n\r]*\{/.test(text)) return text;
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch {
    return text;
  }
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) return text;
  const streams = [asText(parsed.stdout).trim(), asText(parsed.stderr).trim()].filter(Boolean);
  if (streams.length) return streams.join('\n');
  const error = asText(parsed.error).trim();
  if (error) {
    const hint = asText(parsed.hint).trim();
    return hint ? `❌ ${error}\n${hint}` : `❌ ${error}`;
  }
  if (typeof parsed.content === 'string' && parsed.content.trim()) return prettyJson(parsed.content);
  return text;
}

const two = (/** @type {number} */ n) => String(n).padStart(2, '0');

// MM-DD HH:MM:SS in local time; numbers above 10^12 are milliseconds, others seconds.
/** @param {unknown} value */
export function formatTime(value) {
  let date;
  if (typeof value === 'number') {
    if (!Number.isFinite(value)) return '';
    date = new Date(value > 1e12 ? value : value * 1000);
  } else if (typeof value === 'string') {
    if (value === '') return '';
    date = new Date(value);
  } else {
    return '';
  }
  if (Number.isNaN(date.getTime())) return '';
  return (
    `${two(date.getMonth() + 1)}-${two(date.getDate())} ` +
    `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`
  );
}

// Counted in place: splitting a stored observation of 20 MB made a string of every line.
/** @param {unknown} text */
export function segLines(text) {
  if (!text) return 0;
  const s = String(text);
  let lines = 1;
  for (let at = s.indexOf('\n'); at >= 0; at = s.indexOf('\n', at + 1)) lines += 1;
  return lines;
}

/** @param {unknown} text */
export function firstLine(text) {
  const s = text == null ? '' : String(text);
  const i = s.indexOf('\n');
  return i < 0 ? s : s.slice(0, i);
}
