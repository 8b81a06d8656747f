// The page as the Node benchmarks drive it: App mounted in jsdom (or the store alone), loaded through
// Vite so the module graph (aliases, ?raw imports) is the build's, and the events the stand-in agent
// sends for one task.
import { JSDOM } from 'jsdom';

export const counters = { sanitized: 0 };

export async function loadPage({ handlerOnly = false, coreApi }) {
  const dom = new JSDOM('<!doctype html><html><body><div id="app"></div></body></html>', {
    pretendToBeVisual: false,
  });
  const frames = new Map();
  let lastFrameId = 0;
  dom.window.requestAnimationFrame = (fn) => {
    lastFrameId += 1;
    frames.set(lastFrameId, fn);
    return lastFrameId;
  };
  dom.window.cancelAnimationFrame = (id) => frames.delete(id);
  for (const key of ['window', 'document', 'navigator', 'Node', 'Element', 'HTMLElement', 'SVGElement']) {
    Object.defineProperty(globalThis, key, { value: dom.window[key], configurable: true, writable: true });
  }
  globalThis.requestAnimationFrame = dom.window.requestAnimationFrame;
  // jsdom leaks window listeners for every document it creates, which made each parse of the
  // sanitiser slower than the last (the run's cost grew with everything rendered before). The
  // sanitiser parses into one reused document instead, one call at a time as in the page.
  const reused = dom.window.document.implementation.createHTMLDocument('');
  dom.window.DOMParser = class {
    parseFromString(markup) {
      counters.sanitized += 1;
      reused.documentElement.innerHTML = markup;
      return reused;
    }
  };
  globalThis.cancelAnimationFrame = dom.window.cancelAnimationFrame;

  const { createServer } = await import('vite');
  const server = await createServer({
    configFile: new URL('../vite.config.js', import.meta.url).pathname,
    root: new URL('..', import.meta.url).pathname,
    server: { middlewareMode: true, hmr: false },
    appType: 'custom',
    logLevel: 'error',
    // Vue's ES module build: the package's main entry is CommonJS, which the module runner cannot run.
    resolve: { alias: [{ find: /^vue$/, replacement: 'vue/dist/vue.esm-bundler.js' }] },
  });
  const { createApp, nextTick } = await server.ssrLoadModule('vue');
  const { default: App } = await server.ssrLoadModule('/src/App.vue');
  const { createAppStore } = await server.ssrLoadModule('/src/store/index.js');

  let store;
  if (handlerOnly) {
    store = createAppStore({ coreApi, win: dom.window });
  } else {
    const app = createApp(App, { coreApi });
    store = app.mount('#app');
  }

  // One animation frame: Vue's pending update, the frame callbacks, and the update they caused.
  async function frame() {
    await nextTick();
    const due = [...frames.values()];
    frames.clear();
    const t = performance.now();
    for (const fn of due) fn(t);
    await nextTick();
  }

  return { dom, store, frames, frame, nextTick };
}

const out = (sid, content) => ({ type: 'output', content, session_id: sid });

// What one iteration of the stand-in agent sends to the page.
function* iteration(sid, i, n) {
  yield out(sid, `🔄 Iteration ${i}/${n}`);
  yield out(sid, '💭 Thinking process');
  yield out(sid, 'The user asked: bench stream');
  yield out(sid, 'Thought: I will read init.md first.');
  yield { type: 'seg_content', seg: 'thought', content: 'I will read init.md first.', session_id: sid };
  yield { type: 'tool_progress', state: 'building', name: 'read_file', chars: 24, session_id: sid };
  yield { type: 'tool_progress', state: 'done', name: 'read_file', chars: 24, session_id: sid };
  yield out(sid, 'Action: read_file');
  yield out(sid, 'Action Input: {"path": "init.md"}');
  yield out(sid, '🔧 Executing command: read_file init.md');
  yield out(sid, '📋 Observation: read 512 bytes');
  yield { type: 'tool_status', status: 'ok', tool: 'read_file', session_id: sid };
  const prompt = 1200 * i;
  yield {
    type: 'usage',
    context_tokens: prompt,
    context_window: 128000,
    cache_hit_rate: 0.5,
    cost: 0.0001 * i,
    currency: 'USD',
    usage: { prompt_total: 1200, output: 80, uncached_input: 600 },
    total: {
      prompt_total: prompt,
      output: 80 * i,
      cache_read: prompt / 2,
      uncached_input: prompt / 2,
      calls: i,
    },
    budget_exceeded: false,
    calls: i,
    session_id: sid,
  };
}

// The events of one task of about `events` events, from task_start to complete.
export function* taskEvents(sid, events) {
  const n = Math.max(1, Math.floor(events / 13));
  yield { type: 'task_start', session_id: sid };
  for (let i = 1; i <= n; i += 1) yield* iteration(sid, i, n);
  yield { type: 'task_end', status: 'completed', usage: { calls: n }, session_id: sid };
  yield { type: 'done', session_id: sid };
  yield { type: 'complete', session_id: sid };
}
