import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

// The core's page API script, as the window injects it, run against page script that hooks the
// shared prototypes. The real window runs the same checks (tests/e2e/test_page_api_security.py).
const source = readFileSync(join(import.meta.dirname, '../../src/web/page_api_script.cpp'), 'utf8');
const [head, body] = [...source.matchAll(/R"JS\(([\s\S]*?)\)JS"/g)].map((m) => m[1]);
const TOKEN = '0123456789abcdef0123456789abcdef';
const SECRET = 'sk-very-secret';
const ANSWER = {
  api_key: SECRET,
  models: [{ name: 'm', api_key: SECRET, extra: { deep: [[SECRET]] } }],
  nothing: null,
};

let hooks = [];
function hook(proto, name, descriptor) {
  const before = Object.getOwnPropertyDescriptor(proto, name);
  hooks.push(() => (before ? Object.defineProperty(proto, name, before) : delete proto[name]));
  Object.defineProperty(proto, name, { configurable: true, ...descriptor });
}

let page;
beforeEach(() => {
  const velmir = {
    postMessage: (message) => Promise.resolve(message.kind === 'invoke' ? JSON.stringify(ANSWER) : ''),
  };
  page = { webkit: { messageHandlers: { velmir } } };
  new Function('window', head + TOKEN + body)(page);
});

const unhook = () => {
  for (const undo of hooks.reverse()) undo();
  hooks = [];
};
afterEach(unhook);

const holdsSecret = (v) => {
  try {
    return typeof v === 'object' && JSON.stringify(v)?.includes(SECRET);
  } catch {
    return false;
  }
};

describe('the page API script hands page hooks nothing', () => {
  it('answers, their parts and unlisten functions never reach a `then` getter', async () => {
    const seen = [];
    hook(Object.prototype, 'then', {
      get() {
        seen.push(this);
        return undefined;
      },
    });
    const api = page.__VELMIR__;
    const answer = await api.core.invoke('get_config', {});
    // The page's own ways of passing an answer on: await again, return parts from async code.
    await answer;
    await (async () => answer.models)();
    await Promise.resolve(answer.models[0].extra);
    const unlisten = await api.event.listen('x', () => {});
    unhook();
    expect(seen.filter((v) => v === unlisten || holdsSecret(v))).toEqual([]);
    // The page still gets the same values.
    expect(JSON.parse(JSON.stringify(answer))).toEqual(ANSWER);
    expect(Object.keys(answer)).toEqual(['api_key', 'models', 'nothing']);
    expect(answer.models.map((m) => m.name)).toEqual(['m']);
  });

  it('an index setter on Array.prototype sees no handler of the app', async () => {
    // Assignments go on as usual; the setter only notes what it was handed.
    const handed = [];
    for (const i of ['0', '1', '2']) {
      hook(Array.prototype, i, {
        set(v) {
          Object.defineProperty(this, i, { value: v, writable: true, enumerable: true, configurable: true });
          if (v && typeof v === 'object') handed.push(v);
        },
      });
    }
    const api = page.__VELMIR__;
    let got = '';
    const first = await api.event.listen('e', (e) => (got += `first:${e.payload} `));
    await api.event.listen('e', (e) => (got += `second:${e.payload}`));
    first();
    const answer = await api.core.invoke('get_config');
    page.__VELMIR_DELIVER__([TOKEN, ['e', 'p']]);
    unhook();
    expect(handed.filter((v) => typeof v.handler === 'function' || holdsSecret(v))).toEqual([]);
    expect(got).toBe('second:p');
    expect(answer.models).toHaveLength(1);
  });
});
