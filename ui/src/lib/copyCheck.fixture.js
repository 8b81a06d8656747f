import { expect } from 'vitest';
import { escapeHtml } from './format.js';
import { markHiddenHtml } from './visibleText.js';

// The check behind every path that draws code: each Copy button of a code block takes exactly the
// text its block shows (hidden characters shown as their marks), and nothing in the block can fold
// or hide a part of it.
/** @param {ParentNode} root */
export function expectCopyTakesWhatIsShown(root) {
  for (const button of root.querySelectorAll('.code-copy')) {
    const block = /** @type {Element} */ (button.closest('.code-block'));
    expect(block.querySelector('details, summary, [hidden], [style]')).toBeNull();
    const shown = /** @type {Element} */ (block.querySelector('pre'));
    const marked = document.createElement('div');
    marked.innerHTML = markHiddenHtml(escapeHtml(button.getAttribute('data-code') ?? ''));
    expect(shown.textContent).toBe(marked.textContent);
  }
}
