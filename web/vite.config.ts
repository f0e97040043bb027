/// <reference types="vitest/config" />
import { copyFileSync, mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import { project_version } from '../scripts/project_version.mjs';

// The backend is a build setting shared with the native build (see docs/architecture.md).
const backend_url = process.env.TAVRIN_BACKEND_URL ?? 'http://127.0.0.1:54321';
const backend_key = process.env.TAVRIN_BACKEND_KEY ?? 'tavrin-dev-key';
// The version stands in CMakeLists.txt alone; the native build passes it, other runs read it there.
const version = process.env.TAVRIN_VERSION || project_version();

// The speech detector's files, served from /vad/: the model, vad-web's audio worklet, and the
// runtime's WebAssembly with the script that loads it.
const require_from_here = createRequire(import.meta.url);
const vad_dir = dirname(require_from_here.resolve('@ricky0123/vad-web'));
const ort_dir = dirname(require_from_here.resolve('onnxruntime-web/wasm'));
export const VAD_FILES: [string, string][] = [
  [ort_dir, 'ort-wasm-simd-threaded.mjs'],
  [ort_dir, 'ort-wasm-simd-threaded.wasm'],
  [vad_dir, 'silero_vad_v5.onnx'],
  [vad_dir, 'vad.worklet.bundle.min.js'],
];

function vad_assets(): Plugin {
  return {
    name: 'tavrin-vad-assets',
    apply: 'build',
    writeBundle(options) {
      const out = join(options.dir ?? join(__dirname, 'dist'), 'vad');
      mkdirSync(out, { recursive: true });
      for (const [dir, name] of VAD_FILES) copyFileSync(join(dir, name), join(out, name));
    },
  };
}

export default defineConfig({
  root: __dirname,
  base: '/',
  plugins: [react(), vad_assets()],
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
