/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { project_version } from '../scripts/project_version.mjs';

// The backend is a build setting shared with the native build (see docs/architecture.md).
const backend_url = process.env.TAVRIN_BACKEND_URL ?? 'http://127.0.0.1:54321';
const backend_key = process.env.TAVRIN_BACKEND_KEY ?? 'tavrin-dev-key';
// The version stands in CMakeLists.txt alone; the native build passes it, other runs read it there.
const version = process.env.TAVRIN_VERSION || project_version();

export default defineConfig({
  root: __dirname,
  base: '/',
  plugins: [react()],
  define: {
    __TAVRIN_BACKEND_URL__: JSON.stringify(backend_url),
    __TAVRIN_BACKEND_KEY__: JSON.stringify(backend_key),
    __TAVRIN_VERSION__: JSON.stringify(version),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    sourcemap: false,
  },
  test: {
    environment: 'jsdom',
    globals: true,
    setupFiles: ['./vitest.setup.ts'],
    include: ['{app,shared,pos,agent,assistant}/**/*.test.{ts,tsx}'],
    testTimeout: 20000,
  },
});
