// Lint for the view layer: the recommended JavaScript and typescript-eslint rules, and the two rules
// of React hooks (hooks called unconditionally, effect dependencies complete). The plugin's newer
// compiler-oriented rules are left out: they flag the latest-value ref that several hooks here use
// on purpose. Run by `npm run lint` and, as a test, by `make test`; a warning fails it too.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['node_modules/', 'dist/'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  // Build-time tools run in Node.
  { files: ['tooling/**/*.mjs'], languageOptions: { globals: globals.node } },
  {
    files: ['**/*.{ts,tsx}'],
    languageOptions: { globals: globals.browser },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'warn',
      // As the compiler's noUnusedParameters: a leading underscore marks a name left unused on purpose.
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_', destructuredArrayIgnorePattern: '^_' },
      ],
    },
  },
);
