// Vitest settings for the benchmarks in bench/, run from web/ (its node_modules serve both):
//   cd web && npx vitest run --config ../bench/vitest.bench.config.mts
// Only Node's own modules here: this folder has no node_modules of its own.
import { fileURLToPath } from 'node:url';
import { project_version } from '../scripts/project_version.mjs';

const web = fileURLToPath(new URL('../web/', import.meta.url));
const bench = fileURLToPath(new URL('./', import.meta.url));

export default {
  root: web,
  define: {
    __TAVRIN_BACKEND_URL__: JSON.stringify('http://127.0.0.1:54321'),
    __TAVRIN_BACKEND_KEY__: JSON.stringify(process.env.TAVRIN_BACKEND_KEY ?? 'tavrin-dev-key'),
    __TAVRIN_VERSION__: JSON.stringify(project_version()),
  },
  resolve: {
    alias: { 'fake-indexeddb': `${web}node_modules/fake-indexeddb` },
  },
  test: {
    dir: bench,
    include: ['*.bench.test.ts'],
    environment: 'node',
    globals: true,
    testTimeout: 300_000,
    fileParallelism: false,
  },
};
