import { describe, expect, it } from 'vitest';
import {
  append_to,
  CHAT_ENTRY_LIMIT,
  CHATS_KEY,
  ChatStore,
  chats_to_store,
  compact_entries,
  file_name_of,
  last_step_text,
  read_chats,
  type Chat,
  type ChatEntry,
} from './chats';

const at = (n: number) => new Date(Date.UTC(2026, 0, 1, 0, 0, n)).toISOString();
const chat = (id: string, n: number, entries: ChatEntry[] = [{ kind: 'me', text: id }]): Chat => ({
  id,
  at: at(n),
  title: id,
  entries,
});
// newest-created first, as the panel keeps them: c40 … c0, each last changed when it was made
const list = (count: number) =>
  Array.from({ length: count }, (_, i) => chat('c' + (count - 1 - i), count - 1 - i));

/** A kv in memory whose reads and writes can fail on demand. */
function memory_kv(initial?: unknown) {
  const kv = {
    value: initial,
    fail_reads: 0,
    fail_writes: false,
    writes: 0,
    get: async () => {
      if (kv.fail_reads > 0) {
        kv.fail_reads--;
        throw new Error('read failed');
      }
      return kv.value;
    },
    put: async (key: string, value: unknown) => {
      expect(key).toBe(CHATS_KEY);
      if (kv.fail_writes) throw new Error('write failed');
      kv.writes++;
      kv.value = structuredClone(value);
    },
  };
  return kv;
}

describe('which chats are stored', () => {
  it.each([
    ['40 chats: all of them', 40, (l: Chat[]) => l, 40, null],
    ['41 chats, none touched since: the oldest-created goes', 41, (l: Chat[]) => l, 40, 'c0'],
    [
      '41: the oldest written to just now stays, the next oldest goes',
      41,
      (l: Chat[]) => l.map((c) => (c.id === 'c0' ? append_to(c, [{ kind: 'say', text: 'x' }], at(100)) : c)),
      40,
      'c1',
    ],
  ])('%s', (_, count, change, stored, missing) => {
    const out = chats_to_store(change(list(count)));
    expect(out).toHaveLength(stored);
    if (missing) expect(out.map((c) => c.id)).not.toContain(missing);
    // list order is kept
    const order = change(list(count))
      .map((c) => c.id)
      .filter((id) => out.some((c) => c.id === id));
    expect(out.map((c) => c.id)).toEqual(order);
  });

  it('with 40 stored, writing to the oldest and then a new chat keeps the chat just used', () => {
    let chats = list(40).map((c) =>
      c.id === 'c0' ? append_to(c, [{ kind: 'say', text: 'used' }], at(100)) : c,
    );
    chats = [chat('new', 101, []), ...chats];
    const ids = chats_to_store(chats).map((c) => c.id);
    expect(ids).toContain('c0');
    expect(ids).toContain('new');
    expect(ids).not.toContain('c1');
  });
});

describe('entries', () => {
  it('a chat at 400 loses its oldest entry with each append; a request may pass 400 until the next', () => {
    const full = chat(
      'a',
      0,
      Array.from({ length: CHAT_ENTRY_LIMIT }, (_, i) => ({ kind: 'say' as const, text: String(i) })),
    );
    const one = append_to(full, [{ kind: 'say', text: 'new' }], at(1));
    expect(one.entries).toHaveLength(400);
    expect(one.entries[0].text).toBe('1');
    const request = append_to(
      full,
      [
        { kind: 'me', text: 'r' },
        { kind: 'file', text: 'f' },
      ],
      at(2),
      true,
    );
    expect(request.entries).toHaveLength(402);
    expect(append_to(request, [{ kind: 'say', text: 's' }], at(3)).entries).toHaveLength(400);
  });

  it('the compact view: the last 30 that are not steps; the last step under them', () => {
    const entries: ChatEntry[] = Array.from({ length: 40 }, (_, i) => ({
      kind: i % 2 ? 'step' : 'say',
      text: String(i),
    }));
    const shown = compact_entries(entries);
    expect(shown).toHaveLength(20);
    expect(shown.every((e) => e.kind !== 'step')).toBe(true);
    expect(last_step_text(entries)).toBe('39');
    expect(last_step_text([])).toBeNull();
  });

  it.each<[string, ChatEntry[], string | null]>([
    [
      'a step of the task under way',
      [
        { kind: 'me', text: 't' },
        { kind: 'step', text: 'a' },
      ],
      'a',
    ],
    [
      'the last of them',
      [
        { kind: 'me', text: 't' },
        { kind: 'step', text: 'a' },
        { kind: 'say', text: 's' },
        { kind: 'step', text: 'b' },
        { kind: 'say', text: 's' },
      ],
      'b',
    ],
    [
      "none yet: an earlier task's step is not shown",
      [
        { kind: 'me', text: 'first', wa: true },
        { kind: 'step', text: 'old' },
        { kind: 'say', text: 'done' },
        { kind: 'me', text: 'second', wa: true },
        { kind: 'say', text: 'looking' },
      ],
      null,
    ],
    [
      'its files come after the request',
      [
        { kind: 'step', text: 'old' },
        { kind: 'me', text: 'b' },
        { kind: 'file', text: 'x.png' },
      ],
      null,
    ],
  ])('the progress line: %s', (_, entries, line) => expect(last_step_text(entries)).toBe(line));

  it.each([
    ['/home/u/Documents/Tavrin/designs/logo.png', 'logo.png'],
    ['C:\\Users\\u\\Documents\\Tavrin\\designs\\لوجو.png', 'لوجو.png'],
    ['plain.png', 'plain.png'],
  ])('the name of %s is %s', (path, name) => expect(file_name_of(path)).toBe(name));

  it('a stored value of another shape reads as what can be kept', () => {
    expect(read_chats('x')).toEqual([]);
    expect(
      read_chats([null, { id: 'a', entries: [{ kind: 'me', text: 't' }, { kind: 1 }] }, { at: 'x' }]),
    ).toEqual([{ id: 'a', at: '', title: '', entries: [{ kind: 'me', text: 't' }] }]);
  });
});

describe('the chat store', () => {
  it('nothing stored: an empty list; a save writes it', async () => {
    const kv = memory_kv();
    const store = new ChatStore(kv);
    expect(await store.load()).toEqual([]);
    await store.save([chat('a', 1)]);
    expect(kv.value).toEqual([chat('a', 1)]);
  });

  it('reload: what was saved comes back in order', async () => {
    const kv = memory_kv();
    const store = new ChatStore(kv);
    const chats = list(41);
    await store.save(chats);
    const again = await new ChatStore(kv).load();
    expect(again).toHaveLength(40);
    expect(again[0].id).toBe('c40');
  });

  it('a failed read: the next save reads again and keeps the stored chats after the new one', async () => {
    const kv = memory_kv(list(3));
    kv.fail_reads = 1;
    const store = new ChatStore(kv);
    expect(await store.load()).toEqual([]);
    const merged: Chat[][] = [];
    await store.save([chat('new', 50)], (stored) => merged.push(stored));
    expect((kv.value as Chat[]).map((c) => c.id)).toEqual(['new', 'c2', 'c1', 'c0']);
    expect(merged[0].map((c) => c.id)).toEqual(['c2', 'c1', 'c0']);
    // a save queued before the panel took them in still keeps them
    await store.save([chat('new', 51)]);
    expect((kv.value as Chat[]).map((c) => c.id)).toEqual(['new', 'c2', 'c1', 'c0']);
  });

  it('while the store cannot be read, nothing is written', async () => {
    const kv = memory_kv(list(3));
    kv.fail_reads = 3;
    const store = new ChatStore(kv);
    await store.load();
    await store.save([chat('new', 50)]);
    await store.save([chat('new', 51)]);
    expect(kv.writes).toBe(0);
    await store.save([chat('new', 52)]);
    expect((kv.value as Chat[]).map((c) => c.id)).toEqual(['new', 'c2', 'c1', 'c0']);
  });

  it('saves reach the store in the order they were made, a failed one included', async () => {
    const kv = memory_kv();
    const store = new ChatStore(kv);
    await store.load();
    kv.fail_writes = true;
    void store.save([chat('a', 1)]);
    const second = store.save([chat('b', 2)]);
    kv.fail_writes = false;
    void store.save([chat('c', 3)]);
    await second;
    await store.save([chat('d', 4)]);
    expect((kv.value as Chat[]).map((c) => c.id)).toEqual(['d']);
  });
});
