import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import vue from '@vitejs/plugin-vue';
import { defineConfig } from 'vite';

// The page runs under a script-src that admits the bundle only by its sha256,
// and a hash source admits an external script only with a matching integrity.
function scriptIntegrity() {
  return {
    name: 'velmir-script-integrity',
    apply: 'build',
    enforce: 'post',
    writeBundle(options, bundle) {
      const dir = options.dir;
      const html = bundle['index.html'];
      if (!html) return;
      const htmlPath = join(dir, 'index.html');
      let text = readFileSync(htmlPath, 'utf8');
      text = text.replace(
        /<script\b([^>]*)\bsrc="\.\/([^"]+)"([^>]*)><\/script>/g,
        (tag, before, src, after) => {
          if (/\bintegrity=/.test(tag)) return tag;
          const digest = createHash('sha256')
            .update(readFileSync(join(dir, src)))
            .digest('base64');
          return `<script${before}src="./${src}"${after} integrity="sha256-${digest}"></script>`;
        },
      );
      writeFileSync(htmlPath, text);
    },
  };
}

export default defineConfig({
  base: './',
  plugins: [vue(), scriptIntegrity()],
  define: {
    __VUE_OPTIONS_API__: 'true',
    __VUE_PROD_DEVTOOLS__: 'false',
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    cssCodeSplit: false,
    assetsInlineLimit: () => true,
    modulePreload: { polyfill: false },
    copyPublicDir: false,
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
      },
    },
  },
  server: { host: '127.0.0.1', port: 5173, strictPort: true },
  test: {
    // page: what `npm test` runs. lint: the lint step's own guard, run by `npm run lint` beside
    // ESLint and vue-tsc (it runs vue-tsc itself, about 10 s).
    projects: [
      {
        extends: true,
        test: {
          name: 'page',
          environment: 'jsdom',
          include: ['src/**/*.spec.js', 'tests/**/*.spec.js'],
          exclude: ['tests/lintGuard.spec.js'],
          setupFiles: ['tests/setup.js'],
        },
      },
      { extends: true, test: { name: 'lint', environment: 'node', include: ['tests/lintGuard.spec.js'] } },
    ],
  },
});
