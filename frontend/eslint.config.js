import js from '@eslint/js'
import globals from 'globals'
import pluginVue from 'eslint-plugin-vue'
import tseslint from 'typescript-eslint'

// Vue 3's and typescript-eslint's recommended rules over the client and its
// tests. Not type-aware: vue-tsc already checks the types, and lint stays fast.
export default tseslint.config(
  { ignores: ['dist/**', 'node_modules/**'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  ...pluginVue.configs['flat/recommended'],
  {
    files: ['**/*.{ts,vue}'],
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'module',
      globals: { ...globals.browser },
      parserOptions: { parser: tseslint.parser, extraFileExtensions: ['.vue'] },
    },
    rules: {
      // TypeScript resolves names, DOM types included, which this rule does not know.
      'no-undef': 'off',
      // Layout rules that fight the house style of one-line elements with
      // their attributes on the same line.
      'vue/max-attributes-per-line': 'off',
      'vue/singleline-html-element-content-newline': 'off',
      // Void elements are written self-closed, like components.
      'vue/html-self-closing': ['warn', { html: { void: 'always', normal: 'always', component: 'always' } }],
      // Rows and panels edit the draft records the page owns in place (so that
      // typing re-renders one row); replacing a prop is still a fault.
      'vue/no-mutating-props': ['error', { shallowOnly: true }],
      // As tsc counts unused names: a member left out of a rest copy and a
      // parameter named with a leading underscore are meant.
      '@typescript-eslint/no-unused-vars': ['error', { ignoreRestSiblings: true, argsIgnorePattern: '^_' }],
      // A timer declared before the closures that clear it and set after them
      // stays a let: a const would be read before it exists.
      'prefer-const': ['error', { ignoreReadBeforeAssign: true }],
    },
  },
  {
    files: ['*.config.js', 'tests/**/*.ts'],
    languageOptions: { globals: { ...globals.node } },
  },
)
