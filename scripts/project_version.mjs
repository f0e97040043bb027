// The program's version as it stands in CMakeLists.txt project(... VERSION x.y.z), for the tools
// that run without CMake (Vite and Vitest on their own, the local backend's tests). The native
// build hands the same value to the web build as TAVRIN_VERSION.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export function project_version() {
  const text = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', 'CMakeLists.txt'), 'utf8');
  const m = /^project\(\s*\S+\s+VERSION\s+(\d+(?:\.\d+){0,3})[\s)]/m.exec(text);
  if (!m) throw new Error('CMakeLists.txt: no project(... VERSION x.y.z)');
  return m[1];
}
