import { pieceEnds } from '../lib/segments.js';

// A long text drawn in pieces: the first at once, each further one when the reader asks for it. Each
// piece is a block of its own, so drawing one more lays out that piece alone, not the text above it.
// @vue/component
export default {
  name: 'TextPieces',
  props: {
    text: { type: String, required: true },
    t: { type: Function, required: true },
  },
  data() {
    return { count: 1 };
  },
  computed: {
    ends() {
      return pieceEnds(this.text, this.count);
    },
    pieces() {
      let start = 0;
      return this.ends.map((end) => {
        const piece = this.text.slice(start, end);
        start = end;
        return piece;
      });
    },
    left() {
      return this.text.length - (this.ends.length ? this.ends[this.ends.length - 1] : 0);
    },
  },
  template: `
    <div class="text-pieces">
      <div v-for="(piece, i) in pieces" :key="i" class="text-piece">{{ piece }}</div>
      <button v-if="left > 0" type="button" class="show-more" @click="count += 1">{{ t('Show more') }}
        ({{ left.toLocaleString('en-US') }} {{ t('characters not shown') }})</button>
    </div>`,
};
