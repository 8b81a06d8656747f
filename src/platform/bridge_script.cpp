/*
 * Holds the page side of the bridge as one fixed script. The script finds the velmir message
 * handler and does nothing if it is missing or window.__VELMIR__ already exists. Otherwise it
 * defines invoke, listen and pageReady on a frozen, non-configurable window.__VELMIR__, plus the
 * hidden __VELMIR_DELIVER__ that the core calls with event batches.
 */
#include "platform/bridge_script.h"

namespace velmir {

// invoke sends undefined arguments as {} and rejects with the message text when stringify throws;
// an answer that is not JSON rejects with 'invalid answer'. listen wraps each handler in a fresh
// entry, so one function registered twice runs twice. deliver walks a copy of each set, so a
// handler that unlistens mid-batch skips no one. A throwing handler is logged, and the rest still
// run.
std::string_view bridge_script() {
  // Arguments travel as JSON text so the core sees exactly what JSON.stringify makes of them.
  // Rejections carry the core's error text itself, not an Error object.
  static constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.velmir;
  if (!channel || window.__VELMIR__) return;
  const post = channel.postMessage.bind(channel);
  const errorText = (e) => (e instanceof Error ? e.message : String(e));
  const listeners = new Map();

  const invoke = (cmd, args) => {
    let json;
    try {
      json = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    return post({ kind: 'invoke', cmd: String(cmd), args: json === undefined ? '{}' : json }).then(
      (text) => {
        try {
          return JSON.parse(text);
        } catch {
          throw 'invalid answer';
        }
      },
      (e) => {
        throw errorText(e);
      },
    );
  };

  const listen = (name, handler) => {
    const key = String(name);
    if (typeof handler !== 'function') return Promise.reject('handler must be a function');
    let set = listeners.get(key);
    if (!set) listeners.set(key, (set = new Set()));
    const entry = { handler };
    set.add(entry);
    const unlisten = () => {
      set.delete(entry);
      if (set.size === 0 && listeners.get(key) === set) listeners.delete(key);
    };
    return Promise.resolve(unlisten);
  };

  const deliver = (batch) => {
    for (const [event, payload] of batch) {
      const set = listeners.get(event);
      if (!set) continue;
      for (const entry of [...set]) {
        try {
          entry.handler({ event, payload });
        } catch (e) {
          console.error('[velmir] event handler failed:', e);
        }
      }
    }
  };

  const pageReady = () => {
    post({ kind: 'ready' }).catch(() => {});
  };

  const hidden = { writable: false, configurable: false, enumerable: false };
  Object.defineProperty(window, '__VELMIR_DELIVER__', { value: deliver, ...hidden });
  const api = Object.freeze({
    core: Object.freeze({ invoke }),
    event: Object.freeze({ listen }),
    pageReady,
  });
  Object.defineProperty(window, '__VELMIR__', { value: api, writable: false, configurable: false, enumerable: true });
})();
)JS";
  // The view points into static storage, so callers may keep it for the whole process.
  return kScript;
}

}  // namespace velmir
