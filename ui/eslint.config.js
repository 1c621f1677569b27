import tseslint from 'typescript-eslint';
import reactHooks from 'eslint-plugin-react-hooks';

const unsafeMarkup = [
  { selector: "JSXAttribute[name.name='dangerouslySetInnerHTML']", message: 'Markup from strings is not allowed; render text.' },
  { selector: "MemberExpression[property.name='innerHTML']", message: 'innerHTML is not allowed.' },
  { selector: "MemberExpression[property.name='outerHTML']", message: 'outerHTML is not allowed.' },
  { selector: "MemberExpression[property.name='insertAdjacentHTML']", message: 'insertAdjacentHTML is not allowed.' },
  { selector: "CallExpression[callee.object.name='document'][callee.property.name=/^write(ln)?$/]", message: 'document.write is not allowed.' },
  { selector: "CallExpression[callee.name='eval']", message: 'eval is not allowed (CSP).' },
  { selector: "NewExpression[callee.name='Function']", message: 'new Function is not allowed (CSP).' },
  { selector: "CallExpression[callee.object.name='window'][callee.property.name='open']", message: 'Outside pages open through the core.' },
];

export default tseslint.config(
  { ignores: ['dist/**', 'node_modules/**'] },
  ...tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'no-restricted-syntax': ['error', ...unsafeMarkup],
      'no-eval': 'error',
      'no-implied-eval': 'error',
      'no-new-func': 'error',
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'warn',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  {
    files: ['e2e/**', 'scripts/**', 'dev/**'],
    rules: { 'no-restricted-syntax': 'off' },
  },
);
