import { describe, expect, it, vi } from 'vitest';
import { computed } from 'vue';
import { createMarkdown } from './markdown.js';

// A load the test ends by hand: loads[i].resolve(module) or .reject(error).
function handLoads() {
  const loads = [];
  const load = vi.fn(() => new Promise((resolve, reject) => loads.push({ resolve, reject })));
  return { loads, load };
}

describe('the Markdown renderer, loaded on first use', () => {
  it('shows text as it is until the renderer is in, loads it once, and tries again after a failure', async () => {
    const { loads, load } = handLoads();
    const md = createMarkdown({ load });
    expect(md.renderMd('**a** <img src=x onerror=alert(1)>')).toBe(
      '<pre class="agent-pre">**a** &lt;img src=x onerror=alert(1)&gt;</pre>',
    );
    expect(md.renderMeta('ctx: <b>')).toBe('<pre class="agent-pre">ctx: &lt;b&gt;</pre>');
    expect(md.renderMd('')).toBe('');
    expect(load).toHaveBeenCalledTimes(1);

    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    loads[0].reject(new Error('gone'));
    await md.loadMarkdown();
    expect(error).toHaveBeenCalledWith('loadMarkdown:', expect.any(Error));
    error.mockRestore();
    expect(md.markdownLoading()).toBeInstanceOf(Promise);
    expect(load).toHaveBeenCalledTimes(2);

    loads[1].resolve(await import('../lib/markdown.js'));
    await md.loadMarkdown();
    expect(md.markdownLoading()).toBeNull();
    expect(md.renderMd('**a**')).toContain('<strong>a</strong>');
    expect(md.renderMeta('ctx: *b*')).toContain('<em>b</em>');
  });

  it('draws a view that showed the plain text again once the renderer is in', async () => {
    const { loads, load } = handLoads();
    const md = createMarkdown({ load });
    const shown = computed(() => md.renderMd('**a**'));
    expect(shown.value).not.toContain('<strong>');
    loads[0].resolve(await import('../lib/markdown.js'));
    await md.loadMarkdown();
    expect(shown.value).toContain('<strong>a</strong>');
  });
});
