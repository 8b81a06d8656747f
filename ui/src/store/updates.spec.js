import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { reactive } from 'vue';
import { MAKER_SITE_URL } from '../lib/settings.js';
import {
  checkForUpdates,
  dismissUpdateToast,
  hasUpdateBadge,
  onDownloadProgress,
  openWebsite,
  startDownload,
  updateNoticePhase,
  updateToastVisible,
} from './updates.js';

const INFO = { version: '1.9.0', download_url: 'http://127.0.0.1:9/v.dmg', notes: '', pub_date: '' };

function makeState(overrides = {}) {
  return reactive({
    updateInfo: null,
    updateToastDismissed: false,
    checkingUpdate: false,
    downloadingUpdate: false,
    downloadProgress: { percent: 0, downloaded: 0, total: 0 },
    downloadedPath: null,
    downloadError: null,
    updateCheckResult: '',
    ...overrides,
  });
}

// A command call whose answers can be released by the test.
function pending() {
  let settle;
  const promise = new Promise((resolve, reject) => (settle = { resolve, reject }));
  return { invoke: vi.fn(() => promise), settle };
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
    const run = checkForUpdates(state, p.invoke);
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
    const run = startDownload(state, p.invoke);
    expect(p.invoke).toHaveBeenCalledWith('download_update', { version: '1.9.0', url: INFO.download_url });
    expect(updateNoticePhase(state)).toBe('downloading');
    onDownloadProgress(state, { percent: 40, downloaded: 4, total: 10, version: '1.9.0' });
    expect(state.downloadProgress).toEqual({ percent: 40, downloaded: 4, total: 10 });
    expect(hasUpdateBadge(state)).toBe(true);
    onDownloadProgress(state, { done: true, path: '/d/V.dmg', downloaded: 10, total: 10, percent: 100 });
    p.settle.resolve('/d/V.dmg');
    await run;
    expect(updateNoticePhase(state)).toBe('done');
    expect(state.downloadedPath).toBe('/d/V.dmg');
    expect(hasUpdateBadge(state)).toBe(false);
  });

  it('an error event only zeroes the progress', () => {
    const state = makeState({ downloadProgress: { percent: 50, downloaded: 5, total: 10 } });
    onDownloadProgress(state, { step: 'error', message: 'all sources failed' });
    expect(state.downloadProgress).toEqual({ percent: 0, downloaded: 0, total: 0 });
    expect(state.downloadError).toBeNull();
  });

  it('a failure shows Retry for 5 s, then Download again', async () => {
    vi.useFakeTimers();
    const state = makeState({ updateInfo: INFO });
    await startDownload(state, async () => Promise.reject('HTTP 404'));
    expect(state.downloadError).toBe('HTTP 404');
    expect(updateNoticePhase(state)).toBe('error');
    vi.advanceTimersByTime(4999);
    expect(state.downloadError).toBe('HTTP 404');
    // a retry that fails again keeps its own full five seconds
    await startDownload(state, async () => Promise.reject('HTTP 404'));
    vi.advanceTimersByTime(1);
    expect(state.downloadError).toBe('HTTP 404');
    vi.advanceTimersByTime(5000);
    expect(updateNoticePhase(state)).toBe('idle');
  });

  it('does nothing without an update', async () => {
    const invoke = vi.fn();
    await startDownload(makeState(), invoke);
    expect(invoke).not.toHaveBeenCalled();
  });

  it('dismissing during a download hides the notice and the badge and stops the bar', () => {
    const state = makeState({ updateInfo: INFO, downloadingUpdate: true });
    state.downloadProgress = { percent: 30, downloaded: 3, total: 10 };
    dismissUpdateToast(state);
    expect(updateToastVisible(state)).toBe(false);
    expect(hasUpdateBadge(state)).toBe(false);
    expect(state.downloadingUpdate).toBe(false);
    expect(state.downloadProgress.percent).toBe(0);
    // the core goes on; its end still lands
    onDownloadProgress(state, { done: true, path: '/d/V.dmg' });
    expect(state.downloadedPath).toBe('/d/V.dmg');
  });
});

it("opens the maker's website unless given an address", async () => {
  const invoke = vi.fn(async () => null);
  await openWebsite(invoke);
  await openWebsite(invoke, 'https://example.test/x');
  expect(invoke.mock.calls).toEqual([
    ['open_url', { url: MAKER_SITE_URL }],
    ['open_url', { url: 'https://example.test/x' }],
  ]);
});
