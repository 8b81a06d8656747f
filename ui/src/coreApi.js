// The page's access to the core: the API object the shell injects (window.__VELMIR__), read once.
// Without it (a plain browser, tests) the stand-bys keep the page usable.
/** @import { CoreApi } from './types.js' */

/**
 * The object the shell injects.
 * @typedef {object} ShellApi
 * @property {{ invoke?: (command: string, args: Record<string, unknown>) => Promise<any> }} [core]
 * @property {{ listen?: (name: string, handler: (event: any) => void) => Promise<() => void> }} [event]
 * @property {() => void} [pageReady]
 */

/**
 * @param {(Window & { __VELMIR__?: ShellApi }) | undefined} [win]
 * @returns {Required<CoreApi>}
 */
export function createCoreApi(win = typeof window !== 'undefined' ? window : undefined) {
  const api = win?.__VELMIR__;
  const coreInvoke = api?.core?.invoke;
  const eventListen = api?.event?.listen;
  return {
    invoke:
      typeof coreInvoke === 'function'
        ? (command, args = {}) => coreInvoke.call(api?.core, command, args)
        : () => Promise.resolve({}),
    listen:
      typeof eventListen === 'function'
        ? (name, handler) => eventListen.call(api?.event, name, handler)
        : () => Promise.resolve(() => {}),
    pageReady() {
      const ready = api?.pageReady;
      if (typeof ready === 'function') ready.call(api);
    },
  };
}
