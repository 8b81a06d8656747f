// At most one notice about the Python environment, above the chat.
// @vue/component
export default {
  name: 'EnvBanners',
  props: {
    status: { type: Object, default: null },
    fullChecked: { type: Boolean, default: false },
    installing: { type: Boolean, default: false },
    installLog: { type: Array, default: () => [] },
    showLog: { type: Boolean, default: true },
    minVersion: { type: String, required: true },
    installCmd: { type: String, required: true },
    copied: { type: String, default: null },
  },
  emits: ['install', 'toggle-log', 'download-python', 'copy'],
  computed: {
    // Only the full check knows about the package and its dependencies.
    depsMissing() {
      const s = this.status;
      return Boolean(s && this.fullChecked && s.python_ok && (!s.velmir_ok || !s.deps_ok));
    },
    pythonMissing() {
      return Boolean(this.status && !this.status.python_ok);
    },
  },
  watch: {
    installLog: {
      deep: true,
      handler() {
        this.$nextTick(() => {
          const log = this.$refs.log;
          if (log) log.scrollTop = log.scrollHeight;
        });
      },
    },
  },
  template: `
    <div v-if="depsMissing" class="env-banner env-banner-deps">
      <span class="env-banner-icon">⚙</span>
      <span class="env-banner-text">Missing Python dependencies</span>
      <button type="button" class="btn btn-sm btn-primary" data-action="install-deps" :disabled="installing"
        @click="$emit('install')">{{ installing ? 'Installing...' : 'Install' }}</button>
      <button v-if="installLog.length" type="button" class="btn btn-sm" data-action="toggle-log"
        @click="$emit('toggle-log')">{{ showLog ? 'Hide Log' : 'Show Log' }}</button>
      <div v-if="installLog.length && showLog" ref="log" class="env-log"><div v-for="(line, i) in installLog"
        :key="i" class="env-log-line" :class="{ 'env-log-error': line.startsWith('✖') }">{{ line }}</div></div>
    </div>
    <div v-else-if="pythonMissing" class="env-banner env-banner-error env-banner-python">
      <span class="env-banner-icon">⚠</span>
      <span class="env-banner-text">Python {{ minVersion }}+ is required<template
        v-if="status.python_version"> (detected: {{ status.python_version }})</template></span>
      <button type="button" class="btn btn-sm btn-primary" data-action="download-python"
        @click="$emit('download-python')">Download Python</button>
      <button type="button" class="btn btn-sm" data-action="copy-install" @click="$emit('copy', installCmd)">{{
        copied === installCmd ? 'Copied!' : '📋 Copy' }}</button>
      <div class="env-banner-cmd">$ {{ installCmd }}</div>
    </div>`,
};
