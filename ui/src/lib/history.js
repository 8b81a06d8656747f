import { formatToolResult } from './format.js';
import { thinkingPart, thoughtPart } from './markdownText.js';
/** @import { ChatEntry, Segment, StoredMessage } from '../types.js' */

const KEY_LENGTH = 200;
const TASK_COMPLETED = '✅ Task completed';
const THINKING_MARKERS = ['💭 思考过程', '💭 Thinking process'];
const OBSERVATION_STARTS = ['Observation:', '📋 Observation', '📤 Output:', '🔧 Executing command:'];

const startsWithAny = (/** @type {string} */ line, /** @type {readonly string[]} */ prefixes) =>
  prefixes.some((p) => line.startsWith(p));
const thoughtKey = (/** @type {string | undefined} */ text) => (text || '').trim().slice(0, KEY_LENGTH);

// Splits a stored assistant text into thinking, thought, action, observation and done parts.
/**
 * @param {unknown} text
 * @returns {Segment[]}
 */
export function parseAssistantText(text) {
  /** @type {Segment[]} */
  const parts = [];
  /** @type {Segment | null} */
  let current = null;
  const close = () => {
    if (current) parts.push(current);
    current = null;
  };
  const append = (/** @type {string} */ line) => {
    if (!current) return;
    current.content = current.content ? `${current.content}\n${line}` : line;
  };
  for (const line of String(text ?? '').split('\n')) {
    if (startsWithAny(line, THINKING_MARKERS)) {
      close();
      current = { type: 'thinking', content: '', _expanded: false };
    } else if (line.startsWith('Thought:')) {
      close();
      const rest = line.slice('Thought:'.length).replace(/^\s+/, '');
      current = startsWithAny(rest, THINKING_MARKERS)
        ? { type: 'thinking', content: '', _expanded: false }
        : { type: 'thought', content: rest, _expanded: true };
    } else if (line.startsWith('Action:') || line.startsWith('🛠️')) {
      close();
      current = { type: 'action', content: line, _expanded: false };
    } else if (line.startsWith('Input:') || line.startsWith('Action Input:')) {
      if (current) append(line);
    } else if (startsWithAny(line, OBSERVATION_STARTS)) {
      close();
      current = { type: 'observation', content: line, _expanded: false };
    } else if (line.startsWith(TASK_COMPLETED)) {
      close();
      current = { type: 'done', content: line, _expanded: false };
    } else if (current) {
      append(line);
    } else {
      current = { type: 'thought', content: line, _expanded: true };
    }
  }
  close();
  return parts.filter((p) => p.content.trim() !== '');
}

/** @param {StoredMessage} message */
function isToolLike(message) {
  return (
    message.role === 'tool' ||
    (Array.isArray(message.tool_calls) && message.tool_calls.length > 0) ||
    Boolean(message.reasoning_content)
  );
}

// The items one message of a tool step adds: a tool's result, or an assistant's thinking, thought and
// calls.
/**
 * @param {StoredMessage} message
 * @param {string} content
 * @param {unknown} ts
 * @returns {Segment[]}
 */
function toolStepItems(message, content, ts) {
  if (message.role === 'tool') {
    return [{ type: 'observation', content: formatToolResult(content), createdAt: ts, _expanded: false }];
  }
  /** @type {Segment[]} */
  const items = [];
  const reasoning = message.reasoning_content;
  const startsThinking = content.startsWith('💭');
  if (reasoning) {
    items.push({ type: 'thinking', content: String(reasoning), createdAt: ts, _expanded: false });
  } else if (startsThinking) {
    items.push({ type: 'thinking', content: thinkingPart(content), createdAt: ts, _expanded: false });
  }
  if (content && content !== TASK_COMPLETED) {
    const base = reasoning || startsThinking ? thoughtPart(content) : content;
    const text = base.replace(/^Thought:\s*/, '');
    if (text.trim()) {
      // Rendered when it is shown (ChatSegment): a stored session of thousands of messages shows
      // only its newest 200 entries, and kept the HTML of every thought.
      items.push({ type: 'thought', content: text, createdAt: ts, _expanded: true });
    }
  }
  for (const call of Array.isArray(message.tool_calls) ? message.tool_calls : []) {
    const name = call?.function?.name ?? '';
    const args = call?.function?.arguments ?? '';
    items.push({
      type: 'action',
      content: `Action: ${name}\nAction Input: ${typeof args === 'string' ? args : JSON.stringify(args)}`,
      createdAt: ts,
      _expanded: false,
    });
  }
  return items;
}

// Builds the chat entries of a stored conversation. deps: { renderMd, now, newId } (newId(now) gives an
// entry id, from the same source as the live entries of the list).
/**
 * @param {unknown} stored the `messages` of a get_session_messages answer
 * @param {{ now?: () => number, newId: (now: number) => number, renderMd?: unknown }} deps
 * @returns {ChatEntry[]}
 */
export function rebuildHistory(stored, deps) {
  const now = deps.now ?? Date.now;
  const newId = deps.newId;
  /** @type {ChatEntry[]} */
  const out = [];
  /** @type {Set<string>} */
  const seen = new Set();
  /** @type {Segment[]} */
  const doneItems = [];
  /** @type {Segment[] | null} */
  let pending = null;

  /** @returns {Segment} */
  const doneItem = (/** @type {unknown} */ ts) => ({
    type: 'done',
    content: TASK_COMPLETED,
    createdAt: ts,
    _expanded: false,
  });
  /** @returns {ChatEntry} */
  const block = (/** @type {Segment[]} */ items) => ({ id: newId(now()), role: 'history-block', items });
  const sameAsThinking = (/** @type {Segment | undefined} */ prev, /** @type {Segment} */ item) =>
    prev?.type === 'thinking' &&
    thoughtKey(prev.content) !== '' &&
    thoughtKey(prev.content) === thoughtKey(item.content);
  const firstSighting = (/** @type {Segment} */ item) => {
    const key = thoughtKey(item.content);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  };

  const closePending = () => {
    const items = pending;
    if (!items) return;
    const kept = items.filter((item, i) => {
      if (item.type !== 'thought') return true;
      if (sameAsThinking(items[i - 1], item)) return false;
      return firstSighting(item);
    });
    if (kept.length) out.push(block(kept));
    pending = null;
  };

  // An assistant message outside a tool step: its parts form one block of their own.
  const pushAssistantText = (/** @type {string} */ content, /** @type {unknown} */ ts) => {
    const parts = parseAssistantText(content);
    /** @type {Segment[]} */
    const kept = [];
    parts.forEach((part, i) => {
      if (part.type === 'done') {
        doneItems.push(doneItem(ts));
        return;
      }
      if (part.type === 'thought' && (sameAsThinking(parts[i - 1], part) || !firstSighting(part))) return;
      kept.push({ ...part, createdAt: ts });
    });
    if (kept.length) out.push(block(kept));
  };

  for (const message of /** @type {StoredMessage[]} */ (Array.isArray(stored) ? stored : [])) {
    if (!message || typeof message !== 'object') continue;
    const role = message.role;
    const content = typeof message.content === 'string' ? message.content : '';
    const ts = message.timestamp;
    if (role === 'system') continue;
    if (role === 'user') {
      closePending();
      out.push({ id: newId(now()), role: 'user', content, createdAt: ts });
      continue;
    }
    if (!isToolLike(message)) {
      closePending();
      if (role === 'assistant') pushAssistantText(content, ts);
      continue;
    }
    if (!pending) pending = [];
    if (role !== 'tool' && role !== 'assistant') continue;
    pending.push(...toolStepItems(message, content, ts));
    if (role === 'assistant' && content === TASK_COMPLETED) doneItems.push(doneItem(ts));
  }
  closePending();
  if (doneItems.length) out.push(block([doneItems[doneItems.length - 1]]));
  return out;
}

const sameItems = (/** @type {Segment[] | undefined} */ a, /** @type {Segment[] | undefined} */ b) =>
  Array.isArray(a) &&
  Array.isArray(b) &&
  a.length === b.length &&
  a.every(
    (item, i) =>
      item.type === b?.[i].type && item.content === b[i].content && item.createdAt === b[i].createdAt,
  );

const sameEntry = (/** @type {ChatEntry} */ a, /** @type {ChatEntry} */ b) =>
  a.role === b.role &&
  (a.role === 'user' ? a.content === b.content && a.createdAt === b.createdAt : sameItems(a.items, b.items));

// The entries of a rebuild of the whole conversation, with the entry already shown in its place kept
// wherever the two are the same (shown: a rebuild of its newest messages, already drawn). The view then
// draws nothing again and an entry keeps what the user did to it; where the older messages change the
// newest entries (a thought seen before them, a block begun before them), the whole rebuild wins.
/**
 * @param {ChatEntry[]} whole
 * @param {ChatEntry[]} shown
 */
export function keepShownEntries(whole, shown) {
  const out = whole.slice();
  for (let i = 1; i <= Math.min(whole.length, shown.length); i += 1) {
    if (sameEntry(whole[whole.length - i], shown[shown.length - i]))
      out[out.length - i] = shown[shown.length - i];
  }
  return out;
}
