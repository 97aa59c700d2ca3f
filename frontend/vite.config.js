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
    rolldownOptions: {
      output: {
        // Vue and Naive UI go into shared modules that the entry preloads and
        // the pages loaded on demand reuse, cut in pieces below the size the
        // bundler warns about.
        codeSplitting: {
          groups: [{ name: 'shared', test: /node_modules/, maxSize: 400_000 }],
        },
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.ts'],
  },
})
