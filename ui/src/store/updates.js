// The client's own updates: the check, the download with its progress, and the notice.
import { MAKER_SITE_URL } from '../lib/settings.js';
import { failureText } from '../lib/errors.js';
/** @import { AppState, DownloadProgress, DownloadState, ShellEvent } from '../types.js' */
/** @import { AppStore } from './appStore.js' */
/** @import { StoreCore } from './index.js' */

const DOWNLOAD_ERROR_MS = 5000;

/** @returns {DownloadState} */
function zeroProgress() {
  return { percent: 0, downloaded: 0, total: 0 };
}

/** @typedef {Pick<AppState, 'updateInfo' | 'updateToastDismissed' | 'downloadedPath'>} UpdateState */

/** @param {UpdateState} state */
export const hasUpdate = (state) => !!state.updateInfo;
/** @param {UpdateState} state */
export const updateToastVisible = (state) => !!state.updateInfo && !state.updateToastDismissed;
/** @param {UpdateState} state */
export const hasUpdateBadge = (state) => updateToastVisible(state) && !state.downloadedPath;

/** @param {StoreCore} core */
export function createUpdates(core) {
  const store = /** @type {AppStore} */ (core);
  const { state } = store;

  // The quiet check a few seconds after start-up: only a found update changes anything.
  async function checkUpdatesAtStartup() {
    try {
      const info = await store.invoke('check_for_updates', {});
      if (info) state.updateInfo = info;
    } catch {
      // The About row's check reports failures; this one stays silent.
    }
  }

  async function checkForUpdates() {
    state.checkingUpdate = true;
    state.updateCheckResult = '';
    try {
      const info = (await store.invoke('check_for_updates', {})) ?? null;
      state.updateInfo = info;
      state.updateCheckResult = info ? 'available' : 'up_to_date';
      if (!info) state.updateToastDismissed = true;
    } catch (e) {
      console.error('check_for_updates:', failureText(e));
      state.updateCheckResult = 'failed';
    } finally {
      state.checkingUpdate = false;
    }
  }

  // Each failure clears only its own error: a retry that fails again gets its full 5 s.
  let errorGeneration = 0;

  async function startDownload() {
    const info = state.updateInfo;
    if (!info) return;
    const generation = (errorGeneration += 1);
    state.downloadingUpdate = true;
    state.downloadError = null;
    state.downloadProgress = zeroProgress();
    try {
      const path = await store.invoke('download_update', { version: info.version, url: info.download_url });
      state.downloadedPath = path;
      state.downloadingUpdate = false;
    } catch (e) {
      console.error('download_update:', failureText(e));
      state.downloadingUpdate = false;
      state.downloadError = failureText(e);
      setTimeout(() => {
        if (errorGeneration === generation) state.downloadError = null;
      }, DOWNLOAD_ERROR_MS);
    }
  }

  // The shell's download-progress event.
  /** @param {ShellEvent<DownloadProgress> | null | undefined} event */
  function onDownloadProgress(event) {
    const p = event?.payload || {};
    if (p.done === true) {
      state.downloadingUpdate = false;
      state.downloadedPath = p.path ?? '';
      state.downloadProgress = { percent: 100, downloaded: p.downloaded ?? 0, total: p.total ?? 0 };
      return;
    }
    state.downloadProgress = { percent: p.percent ?? 0, downloaded: p.downloaded ?? 0, total: p.total ?? 0 };
  }

  // A command on the downloaded file; a failure is only logged.
  /** @param {'install_update' | 'reveal_in_finder'} command */
  async function onDownloadedFile(command) {
    if (!state.downloadedPath) return;
    try {
      await store.invoke(command, { path: state.downloadedPath });
    } catch (e) {
      console.error(`${command}:`, failureText(e));
    }
  }

  const installUpdate = () => onDownloadedFile('install_update');
  const openDownloadFolder = () => onDownloadedFile('reveal_in_finder');

  function dismissUpdateToast() {
    state.updateToastDismissed = true;
    if (state.downloadingUpdate) {
      state.downloadingUpdate = false;
      state.downloadProgress = zeroProgress();
    }
  }

  /** @param {string} [address] */
  async function openWebsite(address) {
    try {
      await store.invoke('open_url', { url: address || MAKER_SITE_URL });
    } catch (e) {
      console.error('open_url:', failureText(e));
    }
  }

  return {
    checkUpdatesAtStartup,
    checkForUpdates,
    startDownload,
    installUpdate,
    openDownloadFolder,
    dismissUpdateToast,
    openWebsite,
    onDownloadProgress,
  };
}
