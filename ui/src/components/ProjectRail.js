// The left edge: recent projects, opening one, help, settings and the environment dot.
// @vue/component
export default {
  name: 'ProjectRail',
  props: {
    projects: { type: Array, required: true },
    currentPath: { type: String, default: '' },
    updateBadge: { type: Boolean, default: false },
    envKnown: { type: Boolean, default: false },
    envDotClass: { type: String, default: '' },
    envDotTitle: { type: String, default: '' },
    t: { type: Function, required: true },
  },
  emits: ['select', 'close', 'open', 'help', 'settings', 'env'],
  methods: {
    initial(project) {
      return Array.from(project.name || '?')[0].toUpperCase();
    },
  },
  template: `
    <nav class="project-rail">
      <div class="rail-logo">VM</div>
      <div v-for="p in projects" :key="p.path" class="rail-item" :class="{ active: currentPath === p.path }"
        :title="p.path" :data-path="p.path" @click="$emit('select', p)">
        <span class="rail-icon">{{ initial(p) }}</span>
        <button type="button" class="rail-close" :title="'Close ' + p.path" @click.stop="$emit('close', p, $event)">×</button>
      </div>
      <button type="button" class="rail-add" title="Open Project Folder" @click="$emit('open')">+</button>
      <div class="rail-foot">
        <button type="button" class="rail-btn" data-action="help" :title="t('Help & Documentation')" @click="$emit('help')">?</button>
        <button type="button" class="rail-btn" data-action="settings" :title="t('Settings')" @click="$emit('settings')">⚙<span
          v-if="updateBadge" class="update-badge"></span></button>
        <button v-if="envKnown" type="button" class="env-dot" :class="envDotClass" :title="envDotTitle"
          :aria-label="envDotTitle" @click="$emit('env', envDotClass)"></button>
      </div>
    </nav>`,
};
