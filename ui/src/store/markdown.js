import { shallowRef } from 'vue';
import { escapedPre, normalizeForMarkdown, renderCode } from '../lib/markdownText.js';

/** @typedef {typeof import('../lib/markdown.js')} Renderer */

// The Markdown renderer and its sanitiser are the largest part of the page's script, and the welcome
// view needs neither: they load when first asked for (opening a project asks, and a session's history
// waits for them). Text rendered before they are in is shown escaped, as it is; the loaded module is
// read through a ref, so a view that drew that form draws again once it is in.
// load: gives lib/markdown.js.
/** @param {{ load?: () => Promise<Renderer> }} [deps] */
export function createMarkdown({ load = () => import('../lib/markdown.js') } = {}) {
  const renderer = shallowRef(/** @type {Renderer | null} */ (null));
  /** @type {Promise<void> | null} */
  let loading = null;

  /** @returns {Promise<void>} */
  function loadMarkdown() {
    loading ??= load().then(
      (module) => {
        renderer.value = module;
      },
      (error) => {
        loading = null;
        console.error('loadMarkdown:', error);
      },
    );
    return loading;
  }

  // null once the renderer is in; until then the promise of its load (which this starts).
  /** @returns {Promise<void> | null} */
  function markdownLoading() {
    return renderer.value ? null : loadMarkdown();
  }

  /**
   * @param {'renderMd' | 'renderMeta'} name
   * @param {string | null | undefined} text
   * @returns {string}
   */
  function rendered(name, text) {
    if (renderer.value) return renderer.value[name](text);
    loadMarkdown();
    return text ? escapedPre(text) : '';
  }

  return {
    loadMarkdown,
    markdownLoading,
    renderMd: (/** @type {string | null | undefined} */ text) => rendered('renderMd', text),
    renderMeta: (/** @type {string | null | undefined} */ text) => rendered('renderMeta', text),
    renderCode,
    normalizeForMarkdown,
  };
}
