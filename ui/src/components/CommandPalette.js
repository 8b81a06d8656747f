import { filterPaletteEntries, paletteKeyAction } from '../lib/palette.js';

// @vue/component
export default {
  name: 'CommandPalette',
  props: {
    t: { type: Function, required: true },
  },
  emits: ['close', 'run'],
  data() {
    return { query: '', selected: 0 };
  },
  computed: {
    entries() {
      return filterPaletteEntries(this.query);
    },
    entryIds() {
      return this.entries.map((e) => e.id).join(',');
    },
  },
  watch: {
    entryIds() {
      this.selected = 0;
    },
  },
  mounted() {
    this.$refs.search?.focus();
  },
  methods: {
    onKeydown(event) {
      const action = paletteKeyAction(event.key, this.selected, this.entries.length);
      if (!action) return;
      event.preventDefault();
      if ('select' in action) this.selected = action.select;
      else if ('run' in action) this.run(this.entries[action.run]);
      else if (action.close) this.$emit('close');
    },
    run(entry) {
      if (entry) this.$emit('run', entry.id);
    },
  },
  template: `
    <div class="modal-overlay palette-overlay" @mousedown.self="$emit('close')">
      <div class="command-palette" role="dialog" aria-modal="true">
        <input ref="search" v-model="query" class="palette-input" type="text" placeholder="Type a command…"
          @keydown="onKeydown" />
        <ul class="palette-list" role="listbox">
          <li v-for="(entry, i) in entries" :key="entry.id" role="option" class="palette-item"
            :class="{ selected: i === selected }" :aria-selected="i === selected" :data-id="entry.id"
            @mousemove="selected = i" @click="run(entry)">
            <span class="palette-label">{{ t(entry.label) }}</span>
            <kbd class="palette-key">{{ entry.keyHint }}</kbd>
          </li>
        </ul>
      </div>
    </div>`,
};
