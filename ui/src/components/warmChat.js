import { createApp, h } from 'vue';
import ChatEntry from './ChatEntry.vue';
/** @import { ChatEntry as Entry, MessageHelpers, Segment, Translate } from '../types.js' */

// An agent block with a segment of each kind a task's output opens, as the agent writes them.
/** @returns {Entry} */
function sampleBlock() {
  /** @returns {Segment} */
  const seg = (
    /** @type {string} */ type,
    /** @type {string} */ content,
    /** @type {boolean} */ expanded,
  ) => ({
    type,
    content,
    createdAt: 0,
    _mdHtml: '',
    _rendered: true,
    _expanded: expanded,
    _mdLazy: true,
    _contentReplaced: true,
    _mdTimer: null,
  });
  return {
    id: 0,
    role: 'agent',
    label: '🔄 Iteration 1',
    _toolStatus: '⏳ Running tool...',
    segments: [
      seg('thought', 'I will read **the file** first:\n\n- `main.py`\n- `util.py`', true),
      seg('action', 'Action: read_file\nAction Input: {"path": "main.py"}', false),
      seg('observation', '📋 Observation:\n```python\nprint("hi")\n```', true),
      seg('meta', '📊 Context monitor: 12% of the window', false),
    ],
  };
}

// A task's first frames ran the chat's drawing code for the first time (its components, Vue's patching
// of them, the Markdown of expanded segments): their script took 40-100 ms more than in later frames.
// Drawing one sample block off the page moves that first run to a moment the page is idle; nothing is
// shown or kept. t and helpers are the ones the message list gets.
/** @param {{ t: Translate, helpers: MessageHelpers }} deps */
export function warmChatDrawing({ t, helpers }) {
  const app = createApp({
    render: () => h(ChatEntry, { entry: sampleBlock(), isRunning: true, copied: null, t, helpers }),
  });
  app.mount(document.createElement('div'));
  app.unmount();
}
