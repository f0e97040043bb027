import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { get_lang, LANG_EVENT, apply_lang } from './i18n';
import { kv_put, use_database } from './data/store';
import { start_lang_sync, stop_lang_sync, switch_lang } from './lang_sync';

/** A bridge whose `emit` reaches the listeners of every window, as the shell's does. */
function fake_bridge() {
  const handlers: ((payload: unknown) => void)[] = [];
  const emitted: unknown[] = [];
  window.__TAVRIN_IPC__ = {
    label: 'main',
    invoke: async (command, args) => {
      if (command !== 'plugin:event|emit') throw 'unknown command';
      emitted.push(args);
      return null;
    },
    listen: (event, handler) => {
      if (event === LANG_EVENT) handlers.push(handler);
      return () => handlers.splice(handlers.indexOf(handler), 1);
    },
  };
  return { handlers, emitted, deliver: (payload: unknown) => handlers.forEach((h) => h(payload)) };
}

let redraws = 0;
const count = () => redraws++;

beforeEach(() => {
  use_database(new IDBFactory());
  apply_lang('ar');
  redraws = 0;
  window.addEventListener(LANG_EVENT, count);
});
afterEach(() => {
  stop_lang_sync();
  window.removeEventListener(LANG_EVENT, count);
  delete window.__TAVRIN_IPC__;
});

describe('the language switch across windows', () => {
  it('a switch here redraws this window and is sent to the others once', async () => {
    const bridge = fake_bridge();
    start_lang_sync();
    await switch_lang('en');
    expect(get_lang()).toBe('en');
    expect(redraws).toBe(1);
    expect(bridge.emitted).toEqual([{ event: LANG_EVENT, payload: { from: expect.any(String) } }]);
    // our own echo changes nothing
    bridge.deliver((bridge.emitted[0] as { payload: unknown }).payload);
    await new Promise((r) => setTimeout(r, 20));
    expect(redraws).toBe(1);
    expect(bridge.emitted).toHaveLength(1);
  });

  it('a switch in another window re-reads the stored language and redraws, without sending it back', async () => {
    const bridge = fake_bridge();
    start_lang_sync();
    await kv_put('lang', 'en'); // what the other window stored
    bridge.deliver({ from: 'other-window' });
    await vi.waitFor(() => expect(get_lang()).toBe('en'));
    expect(document.documentElement.dir).toBe('ltr');
    expect(redraws).toBe(1);
    expect(bridge.emitted).toHaveLength(0);
  });

  it('a switch made here while another window’s switch is read is kept and sent on', async () => {
    const bridge = fake_bridge();
    start_lang_sync();
    bridge.deliver({ from: 'other-window' }); // the store still says Arabic
    await switch_lang('en');
    await new Promise((r) => setTimeout(r, 20));
    expect(get_lang()).toBe('en');
    expect(document.documentElement.dir).toBe('ltr');
    expect(bridge.emitted).toHaveLength(1);
  });

  it('in a plain browser only the page event', async () => {
    start_lang_sync();
    await switch_lang('en');
    expect(redraws).toBe(1);
  });
});
