import { createApp } from 'vue';
import App from './App.js';
import { createBridge } from './bridge.js';
import './styles/index.css';
import './style.css';

const bridge = createBridge();
createApp(App, { bridge }).mount('#app');

// The shell times start-up to the first frame painted with the root view in it.
requestAnimationFrame(() => requestAnimationFrame(() => bridge.pageReady()));
