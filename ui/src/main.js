import { createApp } from 'vue';
import App from './App.vue';
import { createCoreApi } from './coreApi.js';
import { warmChatDrawing } from './components/warmChat.js';
import { revealFocusedControls } from './lib/revealFocus.js';
import './styles/index.css';
import './style.css';

const coreApi = createCoreApi();
const root = /** @type {InstanceType<typeof App>} */ (createApp(App, { coreApi }).mount('#app'));

revealFocusedControls(document);

// The shell times start-up to the first frame painted with the root view in it.
requestAnimationFrame(() => requestAnimationFrame(() => coreApi.pageReady()));

// The chat's drawing is warmed once, when a project first opens (the welcome page holds no chat and
// keeps its memory), after the frame that shows it.
const stopWatching = root.$watch(
  () => root.hasProject,
  (open) => {
    if (!open) return;
    stopWatching();
    root
      .loadMarkdown()
      .then(() =>
        requestAnimationFrame(() =>
          setTimeout(() => warmChatDrawing({ t: root.t, helpers: root.messageHelpers }), 0),
        ),
      );
  },
);
