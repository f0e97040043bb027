// Tiny X clients of our own (grab_key.c, wm_request.c, key_timer.c next to this file), compiled on
// first use with the system C compiler into a shared temporary folder.
import { existsSync } from 'node:fs';
import { mkdir, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { REPO, run_ok } from './proc.mjs';

const built = new Map();
// libraries beyond Xlib
const LIBS = { key_timer: ['-lXtst'] };

/** Path of the compiled tool `name` (lib/<name>.c), building it when needed. */
export async function x_tool(name) {
  if (built.has(name)) return built.get(name);
  const src = join(REPO, 'tests/e2e/lib', `${name}.c`);
  const dir = join(tmpdir(), 'tavrin-e2e-tools');
  await mkdir(dir, { recursive: true });
  const bin = join(dir, `${name}-${Math.floor((await stat(src)).mtimeMs)}`);
  if (!existsSync(bin)) {
    const tmp = `${bin}.${process.pid}`;
    await run_ok('cc', ['-O1', '-o', tmp, src, '-lX11', ...(LIBS[name] ?? [])], { timeout: 60000 });
    await run_ok('mv', ['-f', tmp, bin]);
  }
  built.set(name, bin);
  return bin;
}
