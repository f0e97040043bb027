// Single instance without a session bus, against the real program: the fallback socket in the
// runtime folder is served beside silent clients, and a socket whose owner accepts but never
// answers is never taken over by a second program.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, statSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import { join } from 'node:path';
import { start_display, start_program, run_program, program_binary } from './lib/index.mjs';

const MAIN_TITLE = 'تافرين';
const APP_ID = process.env.TAVRIN_APP_ID ?? 'eg.tavrin.pos';

let display;
before(async () => {
  assert.ok(existsSync(program_binary()), `${program_binary()} is missing: run \`make build\` first`);
  display = await start_display();
});
after(async () => {
  await display?.stop();
});

const no_bus = () => ({ DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(display.home, 'no-bus-here')}` });
const socket_path = () => join(display.env.XDG_RUNTIME_DIR, `${APP_ID}.instance`);

/** A client that connects and never sends a line; resolves `closed` when the other side hangs up. */
function silent_client(path) {
  const sock = connect(path);
  const closed = new Promise((resolve) => sock.on('close', resolve));
  sock.on('error', () => {});
  return { sock, closed };
}

describe('the fallback instance socket', () => {
  test('silent connections hold up no second start, and are closed', async () => {
    const env = no_bus();
    const app = await start_program(display, { env });
    const silent = [];
    try {
      const main = await display.wait_window(
        (w) => w.pid === app.pid && w.title === MAIN_TITLE && w.maximized,
        {
          what: 'main maximised',
        },
      );
      await display.minimize(main.id);
      await display.wait_window((w) => w.id === main.id && w.minimized, { what: 'main minimised' });
      for (let i = 0; i < 2; ++i) silent.push(silent_client(socket_path()));

      const started = Date.now();
      const second = await run_program(display, { env, timeout: 8000 });
      assert.equal(second.code, 0, second.stderr);
      assert.ok(Date.now() - started < 4000, `the second start took ${Date.now() - started} ms`);
      await display.wait_window((w) => w.id === main.id && !w.minimized && w.focused, {
        what: 'main brought back',
      });
      assert.equal((await display.windows()).filter((w) => w.title === MAIN_TITLE).length, 1);
      // the instance closes what never sent a full line
      await Promise.all(silent.map((s) => s.closed));
      assert.ok(app.alive());
    } finally {
      for (const s of silent) s.sock.destroy();
      await app.stop();
    }
  });

  test('an owner that accepts but never answers is not replaced: the start ends with an error', async () => {
    const path = socket_path();
    const held = [];
    const hung = createServer((conn) => held.push(conn)); // reads nothing, answers nothing
    await new Promise((resolve, reject) => hung.listen(path, resolve).on('error', reject));
    try {
      const inode = statSync(path).ino;
      const second = await run_program(display, { env: no_bus(), timeout: 15000 });
      assert.notEqual(second.code, 0, 'a second program started beside the first');
      assert.match(second.stderr, /another instance is running/);
      assert.equal((await display.windows()).filter((w) => w.title === MAIN_TITLE).length, 0);
      assert.equal(statSync(path).ino, inode, 'the live socket was replaced');
    } finally {
      for (const c of held) c.destroy();
      await new Promise((resolve) => hung.close(resolve));
    }
  });
});
