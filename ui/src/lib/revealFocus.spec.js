import { afterEach, describe, expect, it, vi } from 'vitest';
import { revealFocusedControls } from './revealFocus.js';

afterEach(() => {
  document.body.innerHTML = '';
});

describe('revealFocusedControls', () => {
  it('brings a focused control into view, but nothing in the chat, until it is stopped', () => {
    document.body.innerHTML =
      '<div class="modal"><input id="field"></div><div class="chat-messages" tabindex="0"><button id="copy"></button></div>';
    const scrolled = [];
    for (const el of document.querySelectorAll('input, button, .chat-messages'))
      el.scrollIntoView = vi.fn(() => scrolled.push(el.id || el.className));
    const stop = revealFocusedControls(document);
    document.getElementById('field').focus();
    document.getElementById('copy').focus();
    document.querySelector('.chat-messages').focus();
    expect(scrolled).toEqual(['field']);
    stop();
    document.getElementById('field').blur();
    document.getElementById('field').focus();
    expect(scrolled).toEqual(['field']);
  });
});
