import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MAKER_SITE_URL } from '../lib/settings.js';
import { createState } from './state.js';
import { createUpdates, hasUpdateBadge, updateToastVisible } from './updates.js';
import { checkedInvoke } from '../../tests/checkedInvoke.js';

const INFO = { version: '1.9.0', download_url: 'http://127.0.0.1:9/v.dmg', notes: '', pub_date: '' };

function makeState(overrides = {}) {
  return Object.assign(createState(), overrides);
}

// The updates area on a state and a command call, bound as the app store binds it.
function updatesStore(state, invoke) {
  const store = { state, invoke };
  return Object.assign(store, createUpdates(store));
}

// A command call whose answers can be released by the test.
function pending() {
  let settle;
  const promise = new Promise((resolve, reject) => (settle = { resolve, reject }));
  return { invoke: checkedInvoke(() => promise), settle };
}

beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}));
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the About row check', () => {
  it.each([
    ['an update', async () => INFO, 'available', INFO, false],
    ['none', async () => null, 'up_to_date', null, true],
    ['a failure', async () => Promise.reject('offline'), 'failed', null, false],
  ])('%s', async (_name, answer, result, info, dismissed) => {
    const state = makeState();
    const p = pending();
    const run = updatesStore(state, p.invoke).checkForUpdates();
    expect(state.checkingUpdate).toBe(true);
    answer().then(p.settle.resolve, p.settle.reject);
    await run;
    expect(state).toMatchObject({
      checkingUpdate: false,
      updateCheckResult: result,
      updateInfo: info,
      updateToastDismissed: dismissed,
    });
  });
});

describe('the download', () => {
  it('shows progress, then Open and Folder once done; the badge goes', async () => {
    const state = makeState({ updateInfo: INFO });
    const p = pending();
    const updates = updatesStore(state, p.invoke);
    const run = updates.startDownload();
    expect(p.invoke).toHaveBeenCalledWith('download_update', { version: '1.9.0', url: INFO.download_url });
    expect(state.downloadingUpdate).toBe(true);
    updates.onDownloadProgress({ payload: { percent: 40, downloaded: 4, total: 10, version: '1.9.0' } });
    expect(state.downloadProgress).toEqual({ percent: 40, downloaded: 4, total: 10 });
    expect(hasUpdateBadge(state)).toBe(true);
    updates.onDownloadProgress({
      payload: { done: true, path: '/d/V.dmg', downloaded: 10, total: 10, percent: 100 },
    });
    p.settle.resolve('/d/V.dmg');
    await run;
    expect(state).toMatchObject({
      downloadingUpdate: false,
      downloadedPath: '/d/V.dmg',
      downloadError: null,
    });
    expect(hasUpdateBadge(state)).toBe(false);
  });

  it('an error event only zeroes the progress', () => {
    const state = makeState({ downloadProgress: { percent: 50, downloaded: 5, total: 10 } });
    updatesStore(state).onDownloadProgress({ payload: { step: 'error', message: 'all sources failed' } });
    expect(state.downloadProgress).toEqual({ percent: 0, downloaded: 0, total: 0 });
    expect(state.downloadError).toBeNull();
  });

  it('a failure shows Retry for 5 s, then Download again', async () => {
    vi.useFakeTimers();
    const state = makeState({ updateInfo: INFO });
    const updates = updatesStore(state, async () => Promise.reject('HTTP 404'));
    await updates.startDownload();
    expect(state).toMatchObject({
      downloadError: 'HTTP 404',
      downloadingUpdate: false,
      downloadedPath: null,
    });
    vi.advanceTimersByTime(4999);
    expect(state.downloadError).toBe('HTTP 404');
    // a retry that fails again keeps its own full five seconds
    await updates.startDownload();
    vi.advanceTimersByTime(1);
    expect(state.downloadError).toBe('HTTP 404');
    vi.advanceTimersByTime(5000);
    expect(state).toMatchObject({ downloadError: null, downloadingUpdate: false, downloadedPath: null });
  });

  it('does nothing without an update', async () => {
    const invoke = checkedInvoke();
    await updatesStore(makeState(), invoke).startDownload();
    expect(invoke).not.toHaveBeenCalled();
  });

  it('dismissing during a download hides the notice and the badge and stops the bar', () => {
    const state = makeState({ updateInfo: INFO, downloadingUpdate: true });
    state.downloadProgress = { percent: 30, downloaded: 3, total: 10 };
    const updates = updatesStore(state);
    expect(updateToastVisible(state)).toBe(true);
    updates.dismissUpdateToast();
    expect(updateToastVisible(state)).toBe(false);
    expect(hasUpdateBadge(state)).toBe(false);
    expect(state.downloadingUpdate).toBe(false);
    expect(state.downloadProgress.percent).toBe(0);
    // the core goes on; its end still lands
    updates.onDownloadProgress({ payload: { done: true, path: '/d/V.dmg' } });
    expect(state.downloadedPath).toBe('/d/V.dmg');
  });
});

it("opens the maker's website unless given an address", async () => {
  const invoke = checkedInvoke();
  const updates = updatesStore(makeState(), invoke);
  await updates.openWebsite();
  await updates.openWebsite('https://example.test/x');
  expect(invoke.mock.calls).toEqual([
    ['open_url', { url: MAKER_SITE_URL }],
    ['open_url', { url: 'https://example.test/x' }],
  ]);
});
