import { invoke } from './bridge.js';

// @vue/component
export default {
  name: 'App',
  data() {
    return { version: '' };
  },
  async mounted() {
    try {
      const answer = await invoke('get_app_version', {});
      this.version = typeof answer === 'string' ? answer : (answer?.version ?? '');
    } catch {
      this.version = '';
    }
  },
  template: `<main class="app"><h1>Velmir</h1><p class="version">{{ version }}</p></main>`,
};
