// The client's own updates: the check, the download with its progress, and the notice.
// Functions take the app state and the command call, so the app store can bind them.
import { MAKER_SITE_URL } from '../lib/settings.js';

export const DOWNLOAD_ERROR_MS = 5000;

function errorText(e) {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return JSON.stringify(e);
}

function zeroProgress() {
  return { percent: 0, downloaded: 0, total: 0 };
}

export function hasUpdate(state) {
  return !!state.updateInfo;
}

export function updateToastVisible(state) {
  return !!state.updateInfo && !state.updateToastDismissed;
}

export function hasUpdateBadge(state) {
  return updateToastVisible(state) && !state.downloadedPath;
}

// The quiet check a few seconds after start-up: only a found update changes anything.
export async function startupUpdateCheck(state, invoke) {
  try {
    const info = await invoke('check_for_updates', {});
    if (info) state.updateInfo = info;
  } catch {
    // The About row's check reports failures; this one stays silent.
  }
}

export async function checkForUpdates(state, invoke) {
  state.checkingUpdate = true;
  state.updateCheckResult = '';
  try {
    const info = (await invoke('check_for_updates', {})) ?? null;
    state.updateInfo = info;
    state.updateCheckResult = info ? 'available' : 'up_to_date';
    if (!info) state.updateToastDismissed = true;
  } catch (e) {
    console.error('check_for_updates:', errorText(e));
    state.updateCheckResult = 'failed';
  } finally {
    state.checkingUpdate = false;
  }
}

// Each failure clears only its own error: a retry that fails again gets its full 5 s.
const errorGeneration = new WeakMap();

export async function startDownload(state, invoke) {
  const info = state.updateInfo;
  if (!info) return;
  const generation = (errorGeneration.get(state) ?? 0) + 1;
  errorGeneration.set(state, generation);
  state.downloadingUpdate = true;
  state.downloadError = null;
  state.downloadProgress = zeroProgress();
  try {
    const path = await invoke('download_update', { version: info.version, url: info.download_url });
    state.downloadedPath = path;
    state.downloadingUpdate = false;
  } catch (e) {
    console.error('download_update:', errorText(e));
    state.downloadingUpdate = false;
    state.downloadError = errorText(e);
    setTimeout(() => {
      if (errorGeneration.get(state) === generation) state.downloadError = null;
    }, DOWNLOAD_ERROR_MS);
  }
}

export function onDownloadProgress(state, payload) {
  const p = payload || {};
  if (p.done === true) {
    state.downloadingUpdate = false;
    state.downloadedPath = p.path ?? '';
    state.downloadProgress = { percent: 100, downloaded: p.downloaded ?? 0, total: p.total ?? 0 };
    return;
  }
  state.downloadProgress = { percent: p.percent ?? 0, downloaded: p.downloaded ?? 0, total: p.total ?? 0 };
}

export async function installUpdate(state, invoke) {
  if (!state.downloadedPath) return;
  try {
    await invoke('install_update', { path: state.downloadedPath });
  } catch (e) {
    console.error('install_update:', errorText(e));
  }
}

export async function openDownloadFolder(state, invoke) {
  if (!state.downloadedPath) return;
  try {
    await invoke('reveal_in_finder', { path: state.downloadedPath });
  } catch (e) {
    console.error('reveal_in_finder:', errorText(e));
  }
}

export function dismissUpdateToast(state) {
  state.updateToastDismissed = true;
  if (state.downloadingUpdate) {
    state.downloadingUpdate = false;
    state.downloadProgress = zeroProgress();
  }
}

export async function openWebsite(invoke, address) {
  try {
    await invoke('open_url', { url: address || MAKER_SITE_URL });
  } catch (e) {
    console.error('open_url:', errorText(e));
  }
}

// Which face the notice shows: 'error', 'done', 'downloading' or 'idle'.
export function updateNoticePhase(state) {
  if (state.downloadError) return 'error';
  if (state.downloadedPath) return 'done';
  if (state.downloadingUpdate) return 'downloading';
  return 'idle';
}

// The app store's update keys, bound to the state and the command call. The three derived values
// are functions here; the store turns them into computed values.
export function updateActions(state, invoke) {
  return {
    hasUpdate: () => hasUpdate(state),
    hasUpdateBadge: () => hasUpdateBadge(state),
    updateToastVisible: () => updateToastVisible(state),
    checkForUpdates: () => checkForUpdates(state, invoke),
    startDownload: () => startDownload(state, invoke),
    installUpdate: () => installUpdate(state, invoke),
    openDownloadFolder: () => openDownloadFolder(state, invoke),
    dismissUpdateToast: () => dismissUpdateToast(state),
    openWebsite: (address) => openWebsite(invoke, address),
    startupUpdateCheck: () => startupUpdateCheck(state, invoke),
    onDownloadProgress: (payload) => onDownloadProgress(state, payload),
  };
}
