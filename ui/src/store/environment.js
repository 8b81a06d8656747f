/** @import { AppState, EnvironmentStatus, InstallProgress, ShellEvent } from '../types.js' */
/** @import { AppStore } from './appStore.js' */
/** @import { StoreCore } from './index.js' */

// The environment dot's class and title.
/**
 * @param {Pick<AppState, 'envStatus' | 'installing' | 'envFullChecked'>} state
 * @returns {[string, string]}
 */
export function envDot(state) {
  const st = state.envStatus || /** @type {Partial<EnvironmentStatus>} */ ({});
  if (state.installing) return ['env-dot-yellow', 'Installing dependencies...'];
  if (st.python_ok && st.velmir_ok && st.deps_ok)
    return ['env-dot-green', `Environment ready (${st.python_version})`];
  if (st.python_ok) {
    if (!state.envFullChecked)
      return ['env-dot-yellow', `Environment OK (quick check) - ${st.python_version}`];
    return ['env-dot-yellow', st.velmir_ok ? 'Missing Python dependencies' : 'Velmir package not detected'];
  }
  return ['env-dot-red', `Python not detected (${st.python_version || 'not detected'})`];
}

/** @param {StoreCore} core */
export function createEnvironment(core) {
  const store = /** @type {AppStore} */ (core);
  const { state } = store;

  async function fullCheck() {
    state.envStatus = await store.invoke('check_environment', {});
    state.envFullChecked = true;
    return state.envStatus ?? /** @type {Partial<EnvironmentStatus>} */ ({});
  }

  async function doInstallDeps() {
    state.installing = true;
    state.installLog = [];
    try {
      await store.invoke('install_dependencies', {});
    } catch (error) {
      console.error('install_dependencies:', error);
      // The command's own reason, unless its closing event said it already.
      const reason =
        typeof error === 'string'
          ? error
          : String(/** @type {{ message?: unknown } | null | undefined} */ (error)?.message ?? '');
      if (reason && !state.installLog.some((line) => line.includes(reason))) addLine(`✖ ${reason}`);
    } finally {
      state.installing = false;
    }
  }

  async function checkAndInstallDeps() {
    try {
      const status = await fullCheck();
      if (status.python_ok && status.velmir_ok && status.deps_ok) return true;
      if (!status.python_ok) return false;
      await doInstallDeps();
      const after = await fullCheck();
      return Boolean(after.velmir_ok && after.deps_ok);
    } catch (error) {
      console.error('checkAndInstallDeps:', error);
      return false;
    }
  }

  // Start-up: the quick check first, the full one only when an interpreter was found.
  function checkAtStartup() {
    store
      .invoke('quick_check_environment', {})
      .then((status) => {
        state.envStatus = status;
        if (status?.python_ok === true) {
          fullCheck().catch((error) => console.error('check_environment:', error));
        }
      })
      .catch((error) => console.error('quick_check_environment:', error));
  }

  /** @param {ShellEvent<Partial<InstallProgress>> | null | undefined} event */
  function onInstallProgress(event) {
    const payload = event?.payload ?? {};
    const message = typeof payload.message === 'string' ? payload.message : '';
    if (payload.step === 'start') {
      state.installing = true;
      state.installLog = [`▶ ${message}`];
    } else if (payload.step === 'progress' && message) {
      addLine(message);
    } else if ((payload.step === 'error' || payload.step === 'done') && message) {
      // The closing event says how it ended: without it a failed install showed only its last attempt.
      addLine(payload.step === 'error' ? `✖ ${message}` : message);
    }
  }

  /** @param {string} line */
  function addLine(line) {
    state.installLog.push(line);
    // The notice stays in the chat of the send that started the installation, whatever is shown now.
    const id = state._installMsgId;
    const kept = store.view?.installNotice;
    const notice = id != null && (kept?.id === id ? kept : state.messages.find((m) => m.id === id));
    if (notice) {
      notice.content += `\n  → ${line}`;
      store.follow();
    }
    if (state.installLog.length > 200) state.installLog = state.installLog.slice(-100);
  }

  return { checkAndInstallDeps, doInstallDeps, checkAtStartup, onInstallProgress };
}
