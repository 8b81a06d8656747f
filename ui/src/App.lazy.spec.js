import { describe, expect, it, vi } from 'vitest';
import { fakeCoreApi, mountApp, settleLoads, useCleanPage } from './App.fixture.js';

// The modules the page loads on first use, noted as each is first imported.
const imported = vi.hoisted(() => new Set());
vi.mock('./lib/markdown.js', async (original) => {
  imported.add('markdown');
  return original();
});
vi.mock('./components/SettingsDialog.vue', async (original) => {
  imported.add('SettingsDialog');
  return original();
});
vi.mock('./components/HelpPage.vue', async (original) => {
  imported.add('HelpPage');
  return original();
});

useCleanPage();

describe('what the welcome view does not draw is loaded on first use', () => {
  it('loads no renderer and no dialog for the welcome view, and a dialog when it opens', async () => {
    const wrapper = await mountApp(fakeCoreApi());
    expect(document.querySelector('.welcome')).not.toBeNull();
    expect([...imported]).toEqual([]);
    wrapper.vm.openHelp();
    await vi.waitFor(() => expect(document.querySelector('.help-overlay')).not.toBeNull());
    await settleLoads();
    expect([...imported]).toEqual(['HelpPage']);
    // Opened before it was in, it takes the focus once drawn.
    expect(document.querySelector('.help-overlay').contains(document.activeElement)).toBe(true);
    wrapper.unmount();
  });

  it('draws the history of the session a project opens with its Markdown from the first frame', async () => {
    const plain = [];
    const watcher = new MutationObserver(() => {
      if (document.body.textContent.includes('**read**')) plain.push(document.body.textContent.slice(0, 80));
    });
    watcher.observe(document.body, { childList: true, subtree: true, characterData: true });
    const wrapper = await mountApp(
      fakeCoreApi({
        get_recent_projects: [{ path: '/p', name: 'p' }],
        get_session_list: [{ sessionId: 's1' }],
        get_session_messages: { messages: [{ role: 'assistant', content: 'Thought: I will **read** it' }] },
      }),
    );
    await vi.waitFor(() =>
      expect(document.querySelector('.chat-messages').innerHTML).toContain('<strong>read</strong>'),
    );
    watcher.disconnect();
    expect(imported.has('markdown')).toBe(true);
    expect(plain).toEqual([]);
    wrapper.unmount();
  });
});
