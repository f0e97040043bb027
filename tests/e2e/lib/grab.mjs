// Another X client that holds a key combination (XGrabKey on the root; grab_key.c). xdotool
// cannot grab keys.
import { start_process, wait_for } from './proc.mjs';
import { x_tool } from './xtools.mjs';

/**
 * Grabs `combo` ("ctrl+alt+q") on the display of `env`. Resolves once the server has accepted the
 * grab; rejects when another client holds it already. Returns {release()}.
 */
export async function grab_key(env, combo) {
  const parts = combo.toLowerCase().split('+');
  const key = parts.pop();
  const proc = start_process(await x_tool('grab_key'), [key, parts.join('+') || 'none'], {
    env,
    name: 'grab_key',
  });
  const outcome = await wait_for(
    () => {
      const out = proc.stdout();
      if (/grabbed/.test(out)) return 'grabbed';
      if (/failed/.test(out) || proc.exit_info) return 'failed';
      return null;
    },
    { timeout: 15000, what: `the grab of ${combo}` },
  );
  if (outcome !== 'grabbed') {
    await proc.stop();
    throw new Error(`could not grab ${combo}: ${proc.stderr().trim() || 'taken by another client'}`);
  }
  return {
    async release() {
      await proc.stop({ grace: 1000 });
    },
  };
}
