// Builds the bench page; run from web/ so that its node_modules serve the page (bench/restaurant.mjs).
import { project_version } from '../../scripts/project_version.mjs';

const web = new URL('../../web/', import.meta.url).pathname;
const here = new URL('./', import.meta.url).pathname;

export default {
  root: here,
  base: './',
  logLevel: 'warn',
  define: {
    __TAVRIN_BACKEND_URL__: JSON.stringify('http://127.0.0.1:9'),
    __TAVRIN_BACKEND_KEY__: JSON.stringify('bench'),
    __TAVRIN_VERSION__: JSON.stringify(project_version()),
  },
  resolve: {
    alias: [
      {
        find: /^react-dom(.*)$/,
        replacement: `${web}node_modules/react-dom$1`,
      },
      { find: /^react(\/.*)?$/, replacement: `${web}node_modules/react$1` },
    ],
  },
  oxc: { jsx: { runtime: 'automatic' } },
  build: { emptyOutDir: true, sourcemap: false },
};
