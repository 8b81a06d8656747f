import js from '@eslint/js';
import pluginVue from 'eslint-plugin-vue';
import globals from 'globals';

export default [
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  ...pluginVue.configs['flat/recommended'],
  {
    files: ['**/*.js'],
    languageOptions: {
      ecmaVersion: 2023,
      sourceType: 'module',
      globals: { ...globals.browser },
    },
    rules: {
      'no-unused-vars': ['error', { argsIgnorePattern: '^_', caughtErrors: 'none' }],
    },
  },
  // The page's layers: lib/ is pure (no Vue, no state), store/ holds the state and talks to the core,
  // components/ draw what they are given. Each imports only from the layers below it.
  ...[
    ['src/lib/**', ['vue', '**/store/**', '**/components/**', '**/App.*', '**/main.js', '**/bridge.js']],
    ['src/store/**', ['**/components/**', '**/App.*', '**/main.js']],
    ['src/components/**', ['**/store/**', '**/App.*', '**/main.js', '**/bridge.js']],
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
    files: ['vite.config.js', 'eslint.config.js', 'build-tools/**/*.js', 'tests/**/*.js'],
    languageOptions: { globals: { ...globals.node } },
  },
];
