import DOMPurify from 'dompurify';
import MarkdownIt from 'markdown-it';
import { escapeAttribute, escapeHtml } from './format.js';

const MARKDOWN_LIMIT = 50_000;

const md = new MarkdownIt('default', { html: true, breaks: true, linkify: false });
const libraryFence = md.renderer.rules.fence;

md.renderer.rules.fence = (tokens, idx, options, env, self) => {
  const token = tokens[idx];
  const lang = md.utils.unescapeAll(token.info).trim().split(/\s+/)[0] || '';
  const code = token.content;
  if (lang === 'diff' || lang === 'patch') {
    const lines = code.split('\n').map((line) => {
      const escaped = escapeHtml(line);
      if (line.startsWith('+') && !line.startsWith('+++')) return `<span class="diff-add">${escaped}</span>`;
      if (line.startsWith('-') && !line.startsWith('---')) return `<span class="diff-del">${escaped}</span>`;
      return escaped;
    });
    return `<div class="code-block"><pre class="diff">${lines.join('\n')}</pre></div>`;
  }
  // The sanitiser trims attribute values and drops ones that look like markup ("/>", "-->"),
  // which code is full of: hold the code aside and put it back after sanitising.
  let slot = escapeAttribute(code);
  if (env && Array.isArray(env.codes)) {
    env.codes.push(code);
    slot = `${env.nonce}-${env.codes.length - 1}`;
  }
  return (
    `<div class="code-block"><button type="button" class="code-copy" data-code="${slot}">Copy</button>` +
    libraryFence(tokens, idx, options, env, self) +
    '</div>'
  );
};

// The agent's and tools' text may carry any HTML; nothing active may reach the page.
const PURIFY_OPTIONS = {
  FORBID_TAGS: [
    'script',
    'style',
    'link',
    'meta',
    'base',
    'iframe',
    'frame',
    'frameset',
    'object',
    'embed',
    'applet',
    'form',
    'input',
    'textarea',
    'select',
    'option',
    // Media would load from the app origin (the policy refuses it); chat content has none.
    'audio',
    'video',
    'source',
    'track',
  ],
  // An id could borrow the app's own styles and lookups (#app).
  FORBID_ATTR: ['action', 'formaction', 'srcdoc', 'id'],
};

// Rendered content styles itself only through the classes this renderer writes; a class or an inline
// style from the agent's text could put the app's own look (a fixed overlay, a dialog) over the window.
const RENDERER_CLASSES = new Set([
  'agent-pre',
  'code-block',
  'code-copy',
  'diff',
  'diff-add',
  'diff-del',
  'meta-data',
]);
const isRendererClass = (name) => RENDERER_CLASSES.has(name) || /^language-[\w+#.-]+$/.test(name);
// markdown-it aligns table columns with a style attribute; that one form is kept.
const CELL_ALIGN = /^text-align:(?:left|right|center)$/;
// Links the desktop opens; a click on any other link does nothing (the window may not navigate).
const EXTERNAL_LINK = /^(?:https?:\/\/|mailto:)\S/i;

// The nonce of the code slots renderMd is sanitising, while it does. A Copy button takes its text only
// from such a slot: agent HTML could otherwise show one command and put another on the clipboard.
let codeSlotNonce = null;

function keepAttribute(node, data) {
  if (data.attrName.startsWith('data-')) {
    data.keepAttr =
      data.attrName === 'data-code' &&
      codeSlotNonce !== null &&
      data.attrValue.startsWith(`${codeSlotNonce}-`);
  } else if (data.attrName === 'class') {
    const kept = data.attrValue.split(/\s+/).filter(isRendererClass);
    if (kept.length) data.attrValue = kept.join(' ');
    else data.keepAttr = false;
  } else if (data.attrName === 'style') {
    const cell = node.nodeName === 'TH' || node.nodeName === 'TD';
    data.keepAttr = cell && CELL_ALIGN.test(data.attrValue.replace(/\s+/g, ''));
  }
}

function routeLinks(node) {
  for (const name of ['href', 'xlink:href']) {
    if (!node.hasAttribute || !node.hasAttribute(name)) continue;
    if (EXTERNAL_LINK.test(node.getAttribute(name).trim())) {
      node.setAttribute('target', '_blank');
      node.setAttribute('rel', 'noopener noreferrer');
    } else {
      node.removeAttribute(name);
    }
  }
}

// An instance of its own, so these hooks reach nothing else that sanitises.
const purifier = DOMPurify(typeof window !== 'undefined' ? window : undefined);
purifier.addHook('uponSanitizeAttribute', keepAttribute);
purifier.addHook('afterSanitizeAttributes', routeLinks);

function sanitizeHtml(html) {
  return purifier.sanitize(html, PURIFY_OPTIONS);
}

function escapedPre(text) {
  return `<pre class="agent-pre">${escapeHtml(text)}</pre>`;
}

function isListItem(line) {
  return /^\s*(?:\d+\.|[-*+])\s/.test(line);
}

function isEmptyItem(line) {
  return /^\s*(?:\d+\.|[-*+])\s*$/.test(line);
}

// Blank lines between list items would split one list into several.
function dropBlankLinesInLists(text) {
  const lines = text.split('\n');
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
function joinDanglingMarkers(text) {
  return text
    .replace(/(\d+\.)[ \t]*\n(?!\d+\.)(?=\S)/g, '$1 ')
    .replace(new RegExp(`(\\d+\\.)[ \\t]*\\n[ \\t]+${NOT_AN_ITEM}(?=\\S)`, 'g'), '$1 ')
    .replace(/^([ \t]*[-*+])[ \t]*\n(?=\S)/gm, '$1 ')
    .replace(new RegExp(`^([ \\t]*[-*+])[ \\t]*\\n[ \\t]+${NOT_AN_ITEM}(?=\\S)`, 'gm'), '$1 ');
}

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

const BARE_TAGS = ['details', '/details', 'summary', '/summary'];

function renderUnsafe(text, env) {
  let html = md.render(normalizeForMarkdown(text), env).replace(/<br>\n/g, '<br>');
  if (/<style|<link|<script/i.test(html)) {
    html = html
      .replace(/<style\b[^>]*>[\s\S]*?<\/style>/gi, '')
      .replace(/<link\b[^>]*\brel\s*=\s*(["'])stylesheet\1[^>]*>/gi, '')
      .replace(/<script\b[^>]*>[\s\S]*?<\/script>/gi, '');
  }
  if (html.includes('&lt;')) {
    for (const tag of BARE_TAGS) html = html.split(`&lt;${tag}&gt;`).join(`<${tag}>`);
  }
  return html;
}

export function renderMd(text) {
  if (!text) return '';
  if (text.length > MARKDOWN_LIMIT || text.includes('<!DOCTYPE')) return sanitizeHtml(escapedPre(text));
  try {
    const env = { codes: [], nonce: `velmir-code-${Math.random().toString(36).slice(2)}` };
    const unsafe = renderUnsafe(text, env);
    codeSlotNonce = env.nonce;
    let html;
    try {
      html = sanitizeHtml(unsafe);
    } finally {
      codeSlotNonce = null;
    }
    if (!env.codes.length) return html;
    return html.replace(
      new RegExp(`data-code="${env.nonce}-(\\d+)"`, 'g'),
      (_, i) => `data-code="${escapeAttribute(env.codes[Number(i)] ?? '')}"`,
    );
  } catch (error) {
    console.error('renderMd error:', error);
    const loose = String(text).replace(/</g, '&lt;').replace(/>/g, '&gt;');
    return sanitizeHtml(`<pre class="agent-pre">${loose}</pre>`);
  }
}

// Escaped text carries no markup, so there is nothing for the sanitiser to take out (and it cost about
// 0.3 ms per call, for every action shown).
export function renderCode(text) {
  if (!text) return '';
  return escapedPre(text);
}

export function renderMeta(text) {
  if (!text) return '';
  const colon = text.indexOf(':');
  if (colon < 0) return renderMd(text);
  const head = md.renderInline(text.slice(0, colon + 1));
  const rest = md.renderInline(text.slice(colon + 1).replace(/^\s+/, ''));
  return sanitizeHtml(`${head}<span class="meta-data">${rest}</span>`);
}

const THINKING_PREFIXES = ['💭 Thinking process:\n', '💭 思考过程:\n'];
const THOUGHT_SPLIT = '\n\nThought:';

export function thinkingPart(text) {
  let s = text ?? '';
  const prefix = THINKING_PREFIXES.find((p) => s.startsWith(p));
  if (prefix) s = s.slice(prefix.length);
  const cut = s.indexOf(THOUGHT_SPLIT);
  return cut >= 0 ? s.slice(0, cut) : s;
}

export function thoughtPart(text) {
  let s = text ?? '';
  const cut = s.indexOf(THOUGHT_SPLIT);
  if (cut >= 0) s = s.slice(cut + THOUGHT_SPLIT.length).replace(/^\s+/, '');
  return s.replace(/^Thought:\s*/, '');
}
