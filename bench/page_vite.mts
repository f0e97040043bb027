// What the React bench pages build with (bench/sell_page, bench/restaurant_page): the page of the
// folder given, against web/'s own React, with the build settings the app's code reads.
import { project_version } from '../scripts/project_version.mjs';

const web = new URL('../web/', import.meta.url).pathname;

export function page_config(root: string) {
  return {
    root,
    base: './',
    logLevel: 'warn' as const,
    define: {
      __TAVRIN_BACKEND_URL__: JSON.stringify('http://127.0.0.1:9'),
      __TAVRIN_BACKEND_KEY__: JSON.stringify('bench'),
      __TAVRIN_VERSION__: JSON.stringify(project_version()),
    },
    resolve: {
      alias: [
        { find: /^react-dom(.*)$/, replacement: `${web}node_modules/react-dom$1` },
        { find: /^react(\/.*)?$/, replacement: `${web}node_modules/react$1` },
      ],
    },
    oxc: { jsx: { runtime: 'automatic' as const } },
    build: { emptyOutDir: true, sourcemap: false },
  };
}
