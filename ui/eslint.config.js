import js from '@eslint/js';
import prettierOff from 'eslint-config-prettier';
import pluginVue from 'eslint-plugin-vue';
import globals from 'globals';

export default [
  // The lint fixtures fail on purpose: tests/lintGuard.spec.js lints them itself.
  { ignores: ['dist/', 'node_modules/', 'tests/lint-fixtures/'] },
  js.configs.recommended,
  ...pluginVue.configs['flat/recommended'],
  // Prettier lays out the templates; the layout rules would only fight it.
  prettierOff,
  {
    files: ['**/*.js', '**/*.vue'],
    languageOptions: {
      ecmaVersion: 2023,
      sourceType: 'module',
      globals: { ...globals.browser },
    },
    rules: {
      'no-unused-vars': ['error', { argsIgnorePattern: '^_', caughtErrors: 'none' }],
      // The settings forms edit the fields of the record their dialog hands down, by design; a prop
      // itself is never reassigned.
      'vue/no-mutating-props': ['error', { shallowOnly: true }],
      // A tag or a property the component does not know is a typo, not a global: the page registers
      // no component and no property app-wide.
      'vue/no-undef-components': 'error',
      'vue/no-undef-properties': 'error',
    },
  },
  // The page's layers: lib/ is pure (no Vue, no state), store/ holds the state and talks to the core,
  // components/ draw what they are given. Each imports only from the layers below it.
  ...[
    ['src/lib/**', ['vue', '**/store/**', '**/components/**', '**/App.*', '**/main.js', '**/coreApi.js']],
    ['src/store/**', ['**/components/**', '**/App.*', '**/main.js']],
    ['src/components/**', ['**/store/**', '**/App.*', '**/main.js', '**/coreApi.js']],
  ].map(([dir, below]) => ({
    files: [dir],
    ignores: ['**/*.spec.js', '**/*.fixture.js'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            { group: below, message: 'The page imports only from the layers below (docs/architecture.md).' },
          ],
        },
      ],
    },
  })),
  {
    // The root view's setup answers the app store, whose members only the type check follows (npm
    // run typecheck checks the template against the store's type): the rule would call each undefined.
    files: ['src/App.vue'],
    rules: { 'vue/no-undef-properties': 'off' },
  },
  {
    // The one HTML sink: what it shows has been through the sanitiser of lib/markdown.js.
    files: ['src/components/ChatSegment.vue'],
    rules: { 'vue/no-v-html': 'off' },
  },
  {
    files: ['vite.config.js', 'eslint.config.js', 'tests/**/*.js'],
    languageOptions: { globals: { ...globals.node } },
  },
];
