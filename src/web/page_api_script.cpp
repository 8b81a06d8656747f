/*
 * Builds the page's API script by putting a per-process token between two fixed halves of
 * JavaScript, and draws that token. In the page, the script takes the message channel and every
 * built-in it will later call before page code can replace them. It sends invoke and ready
 * messages tagged with the token and exposes a hidden, non-writable delivery function that drops
 * any batch whose first element is not the token. Answers come back as JSON text, are parsed, get
 * an own non-function `then` on every object, and reach the caller through the captured Promise.
 */
#include "web/page_api_script.h"

#include <random>

namespace velmir {
namespace {

// Runs in the top frame before any page code. Everything it calls later is taken here, so a page
// that replaces JSON.stringify, Map.prototype.get or Promise.prototype.then afterwards sees neither
// the arguments of a call nor the app's event handlers. Messages and event batches carry the
// process's token, which only this closure holds: a frame without this script cannot be served,
// and page script cannot hand the app's listeners an event of its own.
// The command name travels as JSON text too, so NUL and lone surrogates reach the core as escapes.
constexpr std::string_view kHead = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.velmir;
  if (!channel || window.__VELMIR__) return;
  const TOKEN = ')JS";

// kBody opens by closing the quote that kHead left open, so the token becomes a string literal;
// whatever is spliced there goes into the script unescaped. Listener lists are rebuilt on every
// listen and unlisten, never changed in place, so a delivery already walking a list sees it whole
// even when a handler adds or removes listeners. A handler that throws is logged and the rest
// still run. invoke refuses before sending when toJSON sits on either shared prototype or
// stringify throws, so nothing half-encoded is posted.
constexpr std::string_view kBody = R"JS(';
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const apply = Reflect.apply;
  const defineProperty = Object.defineProperty;
  const ownProperty = Object.getOwnPropertyDescriptor;
  const isArray = Array.isArray;
  const freeze = Object.freeze;
  const NativePromise = Promise;
  const then = Promise.prototype.then;
  const post = channel.postMessage;
  const objectProto = Object.prototype;
  const arrayProto = Array.prototype;
  const logError = console.error;
  const ownKeys = Object.keys;
  const objectCreate = Object.create;
  const listeners = Object.create(null);

  // Resolving a promise with an object reads its `then`, and so does every later `await` or async
  // return of it in the page: a getter the page put on Object.prototype would be handed the answer
  // (a configuration, keys included). Every object and array of an answer gets an own, hidden,
  // fixed `then` that is not a function, so the lookup stops there and the value stays as it was.
  const noThen = { value: undefined, writable: false, enumerable: false, configurable: false };
  const sealThen = (root) => {
    if (root === null || typeof root !== 'object') return root;
    const stack = objectCreate(null);
    stack[0] = root;
    let top = 1;
    while (top > 0) {
      top -= 1;
      const value = stack[top];
      defineProperty(value, 'then', noThen);
      const keys = isArray(value) ? null : ownKeys(value);
      const count = keys ? keys.length : value.length;
      for (let i = 0; i < count; i += 1) {
        const child = keys ? value[keys[i]] : value[i];
        if (child !== null && typeof child === 'object') stack[top++] = child;
      }
    }
    return root;
  };

  const rejected = (text) => new NativePromise((_, fail) => fail(text));
  // Rejections carry the core's error text itself, not an Error object.
  const errorText = (e) => {
    if (typeof e === 'string') return e;
    if (e === null || typeof e !== 'object') return '' + e;
    const own = ownProperty(e, 'message');
    return own && typeof own.value === 'string' ? own.value : 'invalid answer';
  };
  const send = (message) => {
    const reply = apply(post, channel, [message]);
    // Without its own constructor the engine's Promise species is looked up on the prototype,
    // where page script could hook it and see the answer.
    defineProperty(reply, 'constructor', { value: undefined });
    return reply;
  };
  // A toJSON the page puts on the shared prototypes would be handed the arguments.
  const hooked = () => ownProperty(objectProto, 'toJSON') !== undefined || ownProperty(arrayProto, 'toJSON') !== undefined;

  const invoke = (cmd, args) => {
    let name;
    let json;
    try {
      if (hooked()) return rejected('invalid arguments');
      name = apply(stringify, JSON, ['' + cmd]);
      json = args === undefined ? '{}' : apply(stringify, JSON, [args]);
    } catch {
      return rejected('invalid arguments');
    }
    if (typeof json !== 'string') return rejected('invalid arguments');
    return apply(then, send({ token: TOKEN, kind: 'invoke', cmd: name, args: json }), [
      (text) => {
        try {
          return sealThen(apply(parse, JSON, [text]));
        } catch {
          throw 'invalid answer';
        }
      },
      (e) => {
        throw errorText(e);
      },
    ]);
  };

  // Per event name a list, copied on change and read by index. Lists (and the walk's stack) are
  // objects without a prototype: writing a missing index of an array looks for a setter on
  // Array.prototype, which would be handed the app's handlers.
  const list = () => {
    const made = objectCreate(null);
    made.length = 0;
    return made;
  };
  const listen = (name, handler) => {
    const key = '' + name;
    if (typeof handler !== 'function') return rejected('handler must be a function');
    const entry = objectCreate(null);
    entry.handler = handler;
    const now = listeners[key];
    const grown = list();
    if (now) for (let i = 0; i < now.length; i += 1) grown[grown.length++] = now[i];
    grown[grown.length++] = entry;
    listeners[key] = grown;
    const unlisten = () => {
      const current = listeners[key];
      if (!current) return;
      const kept = list();
      for (let i = 0; i < current.length; i += 1) if (current[i] !== entry) kept[kept.length++] = current[i];
      if (kept.length) listeners[key] = kept;
      else delete listeners[key];
    };
    defineProperty(unlisten, 'then', noThen);
    return new NativePromise((done) => done(unlisten));
  };

  // batch: [token, [name, payload], ...], from the core only.
  const deliver = (batch) => {
    if (!isArray(batch) || batch[0] !== TOKEN) return;
    for (let i = 1; i < batch.length; i += 1) {
      const item = batch[i];
      const event = item[0];
      const payload = item[1];
      const entries = listeners[event];
      if (!entries) continue;
      for (let k = 0; k < entries.length; k += 1) {
        try {
          entries[k].handler({ event, payload });
        } catch (e) {
          apply(logError, console, ['[velmir] event handler failed:', e]);
        }
      }
    }
  };

  const pageReady = () => {
    apply(then, send({ token: TOKEN, kind: 'ready' }), [undefined, () => {}]);
  };

  const hidden = { writable: false, configurable: false, enumerable: false };
  defineProperty(window, '__VELMIR_DELIVER__', { value: deliver, ...hidden });
  const api = freeze({
    core: freeze({ invoke }),
    event: freeze({ listen }),
    pageReady,
  });
  defineProperty(window, '__VELMIR__', { value: api, writable: false, configurable: false, enumerable: true });
})();
)JS";

}  // namespace

// The reserve covers the exact total, so the three appends allocate once. The result is kHead,
// then the token verbatim, then kBody, so the token may hold only characters that are plain inside
// a single-quoted JavaScript string.
std::string page_api_script(std::string_view token) {
  std::string script;
  script.reserve(kHead.size() + token.size() + kBody.size());
  script += kHead;
  script += token;
  script += kBody;
  return script;
}

std::string new_page_api_token() {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Constructing or calling std::random_device throws an exception derived from std::exception
  // when no random source is available; nothing here catches it, so the caller sees it.
  std::random_device device;
  std::string token;
  // std::random_device returns values over the whole range of unsigned int, a power-of-two count,
  // so % 16 picks each digit evenly. With one call per digit, 32 digits carry 128 bits when the
  // device is truly random. Example: an output of 47 gives 47 % 16 = 15, the digit f.
  for (int i = 0; i < 32; ++i) token += kDigits[device() % 16];
  return token;
}

}  // namespace velmir
