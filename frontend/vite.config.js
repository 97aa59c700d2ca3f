import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

export default defineConfig({
  plugins: [vue()],
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  // The executable serves the files from its root, so asset paths stay absolute.
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    // The logo stays a file of its own: the page links it as its icon.
    assetsInlineLimit: 0,
    // The one shared module holds Vue and Naive UI by design (served by the
    // executable itself, not over a slow network); only a larger one is news.
    chunkSizeWarningLimit: 800,
    rolldownOptions: {
      output: {
        // Vue and Naive UI go into one shared module that the entry preloads
        // and the pages loaded on demand reuse.
        codeSplitting: {
          groups: [{ name: 'shared', test: /node_modules/ }],
        },
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.ts'],
    // Tests that mount whole pages take a second or two alone and several times that on a
    // loaded machine; the default of 5 s made them fail at random.
    testTimeout: 20000,
  },
})
