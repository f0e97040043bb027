// Builds bench/outbox_page/entry.ts into one classic script (bench/outbox_webkit.mjs injects it);
// run from web/ so that its node_modules serve the build.
const here = new URL('./', import.meta.url).pathname;

export default {
  root: here,
  logLevel: 'warn',
  define: {
    // the bench sets the backend at run time
    __TAVRIN_BACKEND_URL__: JSON.stringify('http://127.0.0.1:9'),
    __TAVRIN_BACKEND_KEY__: JSON.stringify('bench'),
  },
  build: {
    emptyOutDir: true,
    sourcemap: false,
    minify: false,
    lib: { entry: `${here}entry.ts`, formats: ['iife'], name: 'outbox_bench', fileName: () => 'outbox.js' },
  },
};
