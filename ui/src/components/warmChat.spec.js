import { describe, expect, it } from 'vitest';
import { firstLine, formatTime, segLines } from '../lib/format.js';
import { renderMd, renderMeta } from '../lib/markdown.js';
import { normalizeForMarkdown, renderCode } from '../lib/markdownText.js';
import { warmChatDrawing } from './warmChat.js';

describe('warming the chat drawing', () => {
  it('draws a sample block through the real helpers and leaves the page as it was', () => {
    const real = { segLines, normalizeForMarkdown, renderCode, firstLine, renderMeta, formatTime, renderMd };
    const used = new Map();
    const helpers = { toggleSegmentExpand: () => {}, copyText: () => {} };
    for (const [name, fn] of Object.entries(real)) {
      helpers[name] = (...args) => {
        const out = fn(...args);
        used.set(name, `${used.get(name) ?? ''}${out}`);
        return out;
      };
    }
    document.body.innerHTML = '<div id="app"><p>chat</p></div>';
    warmChatDrawing({ t: (key) => key, helpers });
    expect(document.body.innerHTML).toBe('<div id="app"><p>chat</p></div>');
    // Each kind of body a task's output shows was built: Markdown, code and meta.
    expect(used.get('renderMd')).toContain('<strong>the file</strong>');
    expect(used.get('renderMd')).toContain('<code class="language-python">');
    expect(used.get('renderCode')).toContain('read_file');
    expect(used.get('renderMeta')).toContain('Context monitor');
  });
});
