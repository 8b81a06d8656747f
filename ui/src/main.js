import { createApp } from 'vue';
import App from './App.js';
import { pageReady } from './bridge.js';
import './style.css';

createApp(App).mount('#app');

// The shell times start-up to the first frame painted with the root view in it.
requestAnimationFrame(() => requestAnimationFrame(pageReady));
