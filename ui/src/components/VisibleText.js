import { moreNotice, visibleParts } from '../lib/visibleText.js';

// A one-line text the user may copy: every character the copy carries is drawn (see lib/visibleText),
// and a cut ends in a button that says what it left out and shows the rest.
// @vue/component
export default {
  name: 'VisibleText',
  props: {
    text: { type: String, default: '' },
    limit: { type: Number, default: 160 },
  },
  data: () => ({ expanded: false }),
  computed: {
    view() {
      return visibleParts(this.text, { limit: this.expanded ? Infinity : this.limit });
    },
    notice() {
      return moreNotice(this.view.more);
    },
  },
  watch: {
    text() {
      this.expanded = false;
    },
  },
  template: `
    <span class="vis-text"><template v-for="(part, i) in view.parts" :key="i"><span v-if="part.mark"
      class="vis-mark">{{ part.text }}</span><template v-else>{{ part.text }}</template></template><button
      v-if="view.more" type="button" class="vis-more" @click.stop="expanded = true">{{ notice }}</button></span>`,
};
