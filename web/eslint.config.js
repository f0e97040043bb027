import js from '@eslint/js';
import tseslint from 'typescript-eslint';
import react_hooks from 'eslint-plugin-react-hooks';
import globals from 'globals';

// Imports point one way: app → features (pos, agent, assistant) → shared. An import is matched by
// the folder names in its path, so "../pos/store" from web/shared or "../../web/pos/x" from a tool
// both count as the point of sale.
const WHY = {
  app: 'web/app is the entry: nothing imports it',
  pos: 'only web/app imports web/pos',
  agent: 'only web/app and web/assistant import web/agent',
  assistant: 'only web/app imports web/assistant',
  shared: 'the end-to-end tests and the local backend use the built program, not web source',
};
const forbid = (...names) => ({
  'no-restricted-imports': [
    'error',
    {
      patterns: names.map((name) => ({
        regex: String.raw`(^|/)${name}(/|$)`,
        message: `${WHY[name]} (docs/architecture.md, "Layers").`,
      })),
    },
  ],
});

// Paths are relative to web/ for `eslint .` there, and to the repository for the tools beside it
// (`npm run lint:tools`: eslint -c web/eslint.config.js bench tests, run from the repository).
const web = (folder) => [`${folder}/**`, `web/${folder}/**`];
const LAYER_RULES = [
  { files: web('shared'), rules: forbid('app', 'pos', 'agent', 'assistant') },
  { files: web('pos'), rules: forbid('app', 'agent', 'assistant') },
  { files: web('agent'), rules: forbid('app', 'pos', 'assistant') },
  { files: web('assistant'), rules: forbid('app', 'pos') },
  // bench/ measures the point of sale's and the agent's own pieces; the end-to-end tests and the
  // local backend drive the built program and import no web source at all.
  { files: ['bench/**'], rules: forbid('app', 'assistant') },
  { files: ['tests/**'], rules: forbid('app', 'pos', 'agent', 'assistant', 'shared') },
];

export default tseslint.config(
  { ignores: ['**/dist', '**/node_modules'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx,mts}'],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { 'react-hooks': react_hooks },
    rules: {
      ...react_hooks.configs.recommended.rules,
      'react-hooks/set-state-in-effect': 'off',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  {
    // tools and end-to-end tests: Node, plus the page-side callbacks they hand to a browser
    files: ['**/*.{js,mjs}'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
    rules: {
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  ...LAYER_RULES,
);
