import { describe, expect, it, vi } from 'vitest';
import { nextTick, reactive } from 'vue';
import { ANNOUNCE_GAP_MS, createAnnouncer } from './announce.js';

// A store with only what the announcer reads, a clock the test moves, and every text each region showed.
function setUp() {
  vi.useFakeTimers();
  const state = reactive({
    isRunning: false,
    messages: [],
    installLog: [],
    downloadingUpdate: false,
    downloadedPath: null,
    downloadError: null,
    updateInfo: { version: '9.9.9' },
    env: '',
    currentSession: { sessionId: 's1' },
  });
  const store = {
    state,
    t: (k) => k,
    get envDotTitle() {
      return state.env;
    },
  };
  const announcer = createAnnouncer(/** @type {any} */ (store), {
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (id) => clearTimeout(id),
    now: () => Date.now(),
  });
  announcer.install();
  const heard = { status: [], alert: [] };
  const record = () => {
    for (const kind of ['status', 'alert']) {
      const text = announcer.shown[kind];
      if (text && text !== heard[kind].at(-1)) heard[kind].push(text);
    }
  };
  const pass = async (ms) => {
    await nextTick();
    for (let t = 0; t < ms; t += 10) {
      vi.advanceTimersByTime(10);
      record();
    }
    await nextTick();
    record();
  };
  return { state, announcer, heard, pass };
}

describe('what happens is announced', () => {
  it('a run of 1,500 lines a second tells its state, not its lines', async () => {
    const { state, heard, pass, announcer } = setUp();
    state.isRunning = true;
    await pass(0);
    const block = { id: 1, role: 'agent', segments: [] };
    state.messages.push({ id: 0, role: 'user', content: 'go' }, block);
    for (let ms = 0; ms < 3_000; ms += 10) {
      for (let i = 0; i < 15; i += 1)
        block.segments.push({ type: 'observation', content: `line ${ms}.${i}` });
      state.messages.push({ id: 10 + ms, role: 'system', content: `📦 step ${ms}` });
      await pass(10);
    }
    state.isRunning = false;
    state.messages.push({ id: 9_999, role: 'done-info', content: '✅ Done in 3.0s' });
    await pass(ANNOUNCE_GAP_MS);
    expect(heard.status).toEqual(['Task started', '✅ Done in 3.0s']);
    expect(heard.alert).toEqual([]);
    // The next run says it started, though the text is the same as before.
    state.isRunning = true;
    await pass(ANNOUNCE_GAP_MS);
    expect(announcer.shown.status.trim()).toBe('Task started');
    expect(heard.status).toHaveLength(3);
    // Opening another session whose task runs is not news of a start.
    state.isRunning = false;
    await pass(ANNOUNCE_GAP_MS);
    Object.assign(state, { isRunning: true, currentSession: { sessionId: 'other' } });
    await pass(ANNOUNCE_GAP_MS);
    expect(heard.status).toHaveLength(3);
    announcer.uninstall();
  });

  it('tells failures with their text in the alert, a traceback whole, and the rest as status', async () => {
    const { state, heard, pass, announcer } = setUp();
    state.messages.push({
      id: 1,
      role: 'error',
      content: '⚠️ API Key not set. Click Settings in top-right corner to configure.',
    });
    await pass(ANNOUNCE_GAP_MS);
    const traceback = reactive({ id: 2, role: 'error', content: 'Traceback (most recent call last):' });
    state.messages.push(traceback);
    await pass(50);
    traceback.content += '\n  File "agent.py", line 3\nValueError: boom';
    state.messages.push({ id: 3, role: 'system', content: 'Job job_7: interrupted' });
    state.messages.push({ id: 4, role: 'system', content: 'Job job_8: completed' });
    state.messages.push({ id: 5, role: 'done-info', content: '⏹ Task stopped' });
    await pass(ANNOUNCE_GAP_MS * 2);
    expect(heard.alert).toEqual([
      '⚠️ API Key not set. Click Settings in top-right corner to configure.',
      'Traceback (most recent call last):\n  File "agent.py", line 3\nValueError: boom\nJob job_7: interrupted',
    ]);
    expect(heard.status).toEqual(['Job job_8: completed', '⏹ Task stopped']);
    // Another session's list shown is not news.
    state.messages = [{ id: 6, role: 'error', content: 'old failure' }];
    await pass(ANNOUNCE_GAP_MS * 2);
    expect(heard.alert).toHaveLength(2);
    announcer.uninstall();
  });

  it('tells the environment check, a failed install and the update download', async () => {
    const { state, heard, pass, announcer } = setUp();
    state.env = 'Installing dependencies...';
    await pass(ANNOUNCE_GAP_MS);
    state.installLog.push('▶ Installing', '✖ pip install failed: no network');
    state.env = 'Missing Python dependencies';
    await pass(ANNOUNCE_GAP_MS);
    state.downloadingUpdate = true;
    await pass(ANNOUNCE_GAP_MS);
    state.downloadingUpdate = false;
    state.downloadError = 'HTTP 404';
    await pass(ANNOUNCE_GAP_MS);
    state.downloadError = null;
    state.downloadedPath = '/home/u/Downloads/Velmir.dmg';
    await pass(ANNOUNCE_GAP_MS);
    expect(heard.status).toEqual([
      'Installing dependencies...',
      'Missing Python dependencies',
      'Downloading Velmir 9.9.9',
      'Velmir 9.9.9 downloaded',
    ]);
    expect(heard.alert).toEqual(['✖ pip install failed: no network', 'Download failed: HTTP 404']);
    announcer.uninstall();
  });
});
