// The left edge: recent projects, opening one, help, settings and the environment dot.
// The projects are a list with one tab stop: the arrow keys move between them, Enter or Space opens one.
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
  data() {
    return { focusIndex: -1 };
  },
  computed: {
    // The item that takes Tab: the one last focused, else the open project, else the first.
    tabIndexItem() {
      if (this.focusIndex >= 0 && this.focusIndex < this.projects.length) return this.focusIndex;
      const open = this.projects.findIndex((p) => p.path === this.currentPath);
      return open >= 0 ? open : 0;
    },
  },
  methods: {
    initial(project) {
      return Array.from(project.name || '?')[0].toUpperCase();
    },
    closeLabel(project) {
      return this.t('Close') + ' ' + project.path;
    },
    focusItem(index) {
      const to = Math.max(0, Math.min(this.projects.length - 1, index));
      this.focusIndex = to;
      // By position in the page: a v-for ref array need not follow the list's order.
      this.$el.querySelectorAll('.rail-item')[to]?.focus();
    },
    onKey(event, index) {
      const moves = { ArrowDown: index + 1, ArrowUp: index - 1, Home: 0, End: this.projects.length - 1 };
      if (event.key in moves) {
        event.preventDefault();
        this.focusItem(moves[event.key]);
      } else if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        this.$emit('select', this.projects[index]);
      } else if (event.key === 'Delete') {
        event.preventDefault();
        this.$emit('close', this.projects[index], event);
      }
    },
  },
  template: `
    <nav class="project-rail">
      <div class="rail-logo">VM</div>
      <div v-if="projects.length" class="rail-list" role="listbox" aria-orientation="vertical" :aria-label="t('Projects')">
        <div v-for="(p, i) in projects" :key="p.path" class="rail-item" role="option"
          :class="{ active: currentPath === p.path }" :aria-selected="currentPath === p.path" :aria-label="p.name || p.path"
          :tabindex="i === tabIndexItem ? 0 : -1" :title="p.path" :data-path="p.path"
          @click="$emit('select', p)" @keydown="onKey($event, i)" @focus="focusIndex = i">
          <span class="rail-icon" aria-hidden="true">{{ initial(p) }}</span>
          <button type="button" class="rail-close" tabindex="-1" :title="closeLabel(p)" :aria-label="closeLabel(p)"
            @click.stop="$emit('close', p, $event)">×</button>
        </div>
      </div>
      <button type="button" class="rail-add" :title="t('Open Project Folder')" :aria-label="t('Open Project Folder')"
        @click="$emit('open')">+</button>
      <div class="rail-foot">
        <button type="button" class="rail-btn" data-action="help" :title="t('Help & Documentation')"
          :aria-label="t('Help & Documentation')" @click="$emit('help')">?</button>
        <button type="button" class="rail-btn" data-action="settings" :title="t('Settings')" :aria-label="t('Settings')"
          @click="$emit('settings')">⚙<span v-if="updateBadge" class="update-badge"></span></button>
        <button v-if="envKnown" type="button" class="env-dot" :class="envDotClass" :title="envDotTitle"
          :aria-label="envDotTitle" @click="$emit('env', envDotClass)"></button>
      </div>
    </nav>`,
};
