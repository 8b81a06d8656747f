import DOMPurify from 'dompurify';
import MarkdownIt from 'markdown-it';
import { escapeAttribute, escapeHtml } from './format.js';
import { escapedPre, normalizeForMarkdown } from './markdownText.js';
import { markHiddenHtml } from './visibleText.js';

const MARKDOWN_LIMIT = 50_000;

const md = new MarkdownIt('default', { html: true, breaks: true, linkify: false });
const libraryFence = md.renderer.rules.fence;

/** @typedef {{ codes: string[], nonce: string }} RenderEnv */

/** @type {import('markdown-it').RendererRule} */
const fence = (tokens, idx, options, env, self) => {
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
  // The Copy button is put in after sanitising, which would take it out like any button: the block
  // carries a slot only this render knows, and the code is held aside (the sanitiser trims attribute
  // values and drops ones that look like markup, which code is full of).
  const { nonce, codes } = /** @type {RenderEnv} */ (env);
  codes.push(code);
  // What Copy takes is what the block shows: characters that draw nothing or reorder are marked.
  const html = libraryFence(tokens, idx, options, env, self);
  const start = html.indexOf('>', html.indexOf('<code')) + 1;
  const end = html.lastIndexOf('</code>');
  const shown =
    end > start ? html.slice(0, start) + markHiddenHtml(html.slice(start, end)) + html.slice(end) : html;
  return `<div class="code-block" data-code="${nonce}-${codes.length - 1}">${shown}</div>`;
};
md.renderer.rules.fence = fence;

// The agent's and tools' text may carry any HTML. Only what a Markdown text can mean is kept, by
// allowlist, so an element or attribute the engine learns later is dropped too: nothing that runs,
// loads, takes focus or a key, opens over the window (dialog, popover), posts, or names a global
// (id, name).
const ALLOWED_TAGS = [
  ...['a', 'abbr', 'b', 'bdi', 'bdo', 'blockquote', 'br', 'caption', 'cite', 'code', 'col', 'colgroup'],
  ...['dd', 'del', 'details', 'dfn', 'div', 'dl', 'dt', 'em', 'figcaption', 'figure', 'h1', 'h2', 'h3'],
  ...['h4', 'h5', 'h6', 'hr', 'i', 'img', 'ins', 'kbd', 'li', 'mark', 'ol', 'p', 'pre', 'q', 'rp', 'rt'],
  ...['ruby', 's', 'samp', 'small', 'span', 'strong', 'sub', 'summary', 'sup', 'table', 'tbody', 'td'],
  ...['tfoot', 'th', 'thead', 'time', 'tr', 'u', 'ul', 'var', 'wbr'],
  // Drawings, without the elements that fetch (image, feImage, use) or hold HTML (foreignObject).
  ...['svg', 'g', 'path', 'circle', 'ellipse', 'line', 'polyline', 'polygon', 'rect', 'text', 'tspan'],
  ...['title', 'desc', 'defs', 'lineargradient', 'radialgradient', 'stop'],
];
const ALLOWED_ATTR = [
  ...['href', 'src', 'alt', 'title', 'width', 'height', 'colspan', 'rowspan', 'scope', 'abbr', 'span'],
  ...['start', 'reversed', 'type', 'value', 'open', 'dir', 'lang', 'datetime', 'cite', 'class', 'style'],
  ...['xlink:href', 'xmlns', 'viewbox', 'preserveaspectratio', 'd', 'points', 'transform', 'opacity'],
  ...['x', 'y', 'x1', 'x2', 'y1', 'y2', 'cx', 'cy', 'r', 'rx', 'ry', 'dx', 'dy', 'offset', 'fill'],
  ...['fill-opacity', 'fill-rule', 'clip-rule', 'stroke', 'stroke-width', 'stroke-opacity'],
  ...['stroke-linecap', 'stroke-linejoin', 'stroke-dasharray', 'stop-color', 'stop-opacity'],
  ...['font-size', 'font-family', 'font-weight', 'text-anchor', 'dominant-baseline'],
];
const PURIFY_OPTIONS = {
  ALLOWED_TAGS,
  ALLOWED_ATTR,
  ALLOW_ARIA_ATTR: false,
  // Kept: they carry no content of their own worth showing.
  FORBID_CONTENTS: ['script', 'style', 'template', 'noscript', 'select', 'textarea', 'audio', 'video'],
};

// Rendered content styles itself only through the classes this renderer writes; a class or an inline
// style from the agent's text could put the app's own look (a fixed overlay, a dialog) over the window.
// The Copy button's class is not among them: the renderer adds its buttons after sanitising.
const RENDERER_CLASSES = new Set([
  'agent-pre',
  'code-block',
  'diff',
  'diff-add',
  'diff-del',
  'meta-data',
  'vis-mark',
]);
const isRendererClass = (/** @type {string} */ name) =>
  RENDERER_CLASSES.has(name) || /^language-[\w+#.-]+$/.test(name);
// markdown-it aligns table columns with a style attribute; that one form is kept.
const CELL_ALIGN = /^text-align:(?:left|right|center)$/;
// Links the desktop opens; a click on any other link does nothing (the window may not navigate).
const EXTERNAL_LINK = /^(?:https?:\/\/|mailto:)\S/i;
// The one image source that loads nothing: an inline picture. Anything else would reach the network
// layer (or the app's own assets) before the policy refuses it.
const INLINE_IMAGE = /^data:image\/(?:png|gif|jpeg|webp|bmp|avif|svg\+xml)[;,]/i;
// A drawing's paint can name a resource (fill="url(https://…)"), also through a CSS escape.
const RESOURCE_VALUE = /url\s*\(|\\|image\s*\(|image-set/i;

// The nonce of the code slots renderMd is sanitising, while it does. Only a block holding such a slot
// gets a Copy button: agent HTML could otherwise show one command and put another on the clipboard.
/** @type {string | null} */
let codeSlotNonce = null;

/**
 * @param {Element} node
 * @param {import('dompurify').UponSanitizeAttributeHookEvent} data
 */
function keepAttribute(node, data) {
  if (RESOURCE_VALUE.test(data.attrValue) && data.attrName !== 'href' && data.attrName !== 'title') {
    data.keepAttr = false;
  } else if (data.attrName === 'src') {
    data.keepAttr = node.nodeName === 'IMG' && INLINE_IMAGE.test(data.attrValue.trim());
  } else if (data.attrName.startsWith('data-')) {
    data.keepAttr =
      data.attrName === 'data-code' &&
      codeSlotNonce !== null &&
      data.attrValue.startsWith(`${codeSlotNonce}-`);
  } else if (data.attrName === 'class') {
    // A mark is only the renderer's inside its own code block: agent text could otherwise show a mark
    // that stands for no hidden character.
    const inOwnBlock = () =>
      codeSlotNonce !== null &&
      node.closest?.('.code-block')?.getAttribute('data-code')?.startsWith(`${codeSlotNonce}-`) === true;
    const kept = data.attrValue
      .split(/\s+/)
      .filter((name) => isRendererClass(name) && (name !== 'vis-mark' || inOwnBlock()));
    if (kept.length) data.attrValue = kept.join(' ');
    else data.keepAttr = false;
  } else if (data.attrName === 'style') {
    const cell = node.nodeName === 'TH' || node.nodeName === 'TD';
    data.keepAttr = cell && CELL_ALIGN.test(data.attrValue.replace(/\s+/g, ''));
  }
}

/** @param {Element} node */
function routeLinks(node) {
  for (const name of ['href', 'xlink:href']) {
    if (!node.hasAttribute || !node.hasAttribute(name)) continue;
    if (EXTERNAL_LINK.test((node.getAttribute(name) ?? '').trim())) {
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
// An image whose source was dropped says what it was instead of drawing an empty box.
purifier.addHook('afterSanitizeAttributes', (node) => {
  if (node.nodeName !== 'IMG' || node.hasAttribute('src')) return;
  const alt = node.getAttribute('alt') ?? '';
  node.replaceWith(node.ownerDocument.createTextNode(alt ? `[${alt}]` : ''));
});

/** @param {string} html */
function sanitizeHtml(html) {
  return purifier.sanitize(html, PURIFY_OPTIONS);
}

const BARE_TAG = /&lt;(\/?(?:details|summary))&gt;/g;
const CODE_OPENING = /<(pre|code)\b/gi;
const CODE_CLOSING = { pre: /<\/pre>/gi, code: /<\/code>/gi };

// Escaped bare details and summary tags outside code become real ones. Inside code (a fence, an
// indented block, a code span, a diff) they stay text: a real details there would fold lines away
// from the eye that the block's Copy button still takes. Code runs from its opening tag to the first
// closing tag of its kind (its own text is escaped, so nothing in it can end it early); without one,
// everything after the opening counts as code.
/** @param {string} html */
function restoreBareTags(html) {
  let out = '';
  let last = 0;
  CODE_OPENING.lastIndex = 0;
  for (let open = CODE_OPENING.exec(html); open; open = CODE_OPENING.exec(html)) {
    const closing = CODE_CLOSING[/** @type {'pre' | 'code'} */ (open[1].toLowerCase())];
    closing.lastIndex = open.index;
    const close = closing.exec(html);
    const end = close ? close.index + close[0].length : html.length;
    out += html.slice(last, open.index).replace(BARE_TAG, '<$1>') + html.slice(open.index, end);
    last = end;
    CODE_OPENING.lastIndex = end;
  }
  return out + html.slice(last).replace(BARE_TAG, '<$1>');
}

/**
 * @param {string} text
 * @param {RenderEnv} env
 * @returns {string}
 */
function renderUnsafe(text, env) {
  let html = md.render(normalizeForMarkdown(text), env).replace(/<br>\n/g, '<br>');
  if (/<style|<link|<script/i.test(html)) {
    html = html
      .replace(/<style\b[^>]*>[\s\S]*?<\/style>/gi, '')
      .replace(/<link\b[^>]*\brel\s*=\s*(["'])stylesheet\1[^>]*>/gi, '')
      .replace(/<script\b[^>]*>[\s\S]*?<\/script>/gi, '');
  }
  return html.includes('&lt;') ? restoreBareTags(html) : html;
}

/**
 * @param {string | null | undefined} text
 * @returns {string}
 */
export function renderMd(text) {
  if (!text) return '';
  // Escaped text carries no markup: the sanitiser, parsing it whole, cost seconds on a long text.
  if (text.length > MARKDOWN_LIMIT || text.includes('<!DOCTYPE')) return escapedPre(text);
  try {
    /** @type {RenderEnv} */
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
      new RegExp(`<div class="code-block" data-code="${env.nonce}-(\\d+)">`, 'g'),
      (_, i) =>
        '<div class="code-block"><button type="button" class="code-copy" ' +
        `data-code="${escapeAttribute(env.codes[Number(i)] ?? '')}">Copy</button>`,
    );
  } catch (error) {
    console.error('renderMd error:', error);
    const loose = String(text).replace(/</g, '&lt;').replace(/>/g, '&gt;');
    return sanitizeHtml(`<pre class="agent-pre">${loose}</pre>`);
  }
}

/**
 * @param {string | null | undefined} text
 * @returns {string}
 */
export function renderMeta(text) {
  if (!text) return '';
  const colon = text.indexOf(':');
  if (colon < 0) return renderMd(text);
  const head = md.renderInline(text.slice(0, colon + 1));
  const rest = md.renderInline(text.slice(colon + 1).replace(/^\s+/, ''));
  return sanitizeHtml(`${head}<span class="meta-data">${rest}</span>`);
}
