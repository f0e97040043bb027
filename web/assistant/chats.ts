// The assistant's chats as kept on this device: what a chat and its entries are, how entries are
// appended and cut, which chats are stored, and a store that never loses what it could not read.
// No React here: the panel calls these and draws the result.

export type EntryKind = 'me' | 'say' | 'step' | 'file' | 'design' | 'end' | 'err';

export interface ChatEntry {
  kind: EntryKind;
  text: string;
  /** A request that came from WhatsApp. */
  wa?: true;
  /** Full path of a saved file ("file", "design"). */
  path?: string;
  /** A small JPEG data URL ("file" of an image, "design"); absent until made, or when it cannot be. */
  thumb?: string;
}

export interface Chat {
  id: string;
  /** ISO time of creation, then of the last change. */
  at: string;
  title: string;
  entries: ChatEntry[];
}

export const CHATS_KEY = 'assistant_chats';
export const CHAT_LIMIT = 40;
export const CHAT_ENTRY_LIMIT = 400;
export const CHAT_VIEW_LIMIT = 30;
export const CHAT_TITLE_LENGTH = 60;

function is_entry(value: unknown): value is ChatEntry {
  if (typeof value !== 'object' || value === null) return false;
  const e = value as Record<string, unknown>;
  return typeof e.kind === 'string' && typeof e.text === 'string';
}

/** The stored value as chats; entries or chats of another shape are left out, not fatal. */
export function read_chats(value: unknown): Chat[] {
  if (!Array.isArray(value)) return [];
  const out: Chat[] = [];
  for (const c of value) {
    if (typeof c !== 'object' || c === null) continue;
    const r = c as Record<string, unknown>;
    if (typeof r.id !== 'string') continue;
    out.push({
      id: r.id,
      at: typeof r.at === 'string' ? r.at : '',
      title: typeof r.title === 'string' ? r.title : '',
      entries: Array.isArray(r.entries) ? r.entries.filter(is_entry) : [],
    });
  }
  return out;
}

export function new_chat_of(id: string, at: string): Chat {
  return { id, at, title: '', entries: [] };
}

export function is_empty_chat(chat: Chat | undefined): boolean {
  return !!chat && chat.entries.length === 0 && chat.title === '';
}

/** The chat with that id, replaced by what `change` makes of it; the others stay where they are. */
export function update_chat(chats: readonly Chat[], id: string | null, change: (c: Chat) => Chat): Chat[] {
  return chats.map((c) => (c.id === id ? change(c) : c));
}

/** One entry appended to a chat: stamped now and cut to the last 400 (unless `uncut`). */
export function append_to(chat: Chat, entries: readonly ChatEntry[], at: string, uncut = false): Chat {
  const all = [...chat.entries, ...entries];
  return { ...chat, at, entries: uncut ? all : all.slice(-CHAT_ENTRY_LIMIT) };
}

/** The request's title: the chat's own, or the first 60 characters of the request. */
export function title_for(chat: Chat, request: string): string {
  return chat.title !== '' ? chat.title : request.slice(0, CHAT_TITLE_LENGTH);
}

/**
 * The chats written to the store: the 40 changed last, kept in list order. Cutting by position
 * would drop the chat just used whenever a new one is put first, and keep in the list a 41st
 * whose new entries are never stored.
 */
export function chats_to_store(chats: readonly Chat[]): Chat[] {
  if (chats.length <= CHAT_LIMIT) return [...chats];
  const kept = new Set(
    chats
      .map((c, i) => ({ c, i }))
      // latest first; on equal times the earlier in the list wins (it is the newer chat)
      .sort((a, b) => (a.c.at === b.c.at ? a.i - b.i : a.c.at < b.c.at ? 1 : -1))
      .slice(0, CHAT_LIMIT)
      .map(({ c }) => c),
  );
  return chats.filter((c) => kept.has(c));
}

/** What the log shows in the compact mode: the last 30 entries that are not progress lines. */
export function compact_entries(entries: readonly ChatEntry[]): ChatEntry[] {
  return entries.filter((e) => e.kind !== 'step').slice(-CHAT_VIEW_LIMIT);
}

/**
 * The progress line under the compact log while a task runs: the label of its last step. Steps of
 * an earlier request are not looked at: a run that has taken none yet (one that asks first) would
 * show what an old one was doing.
 */
export function last_step_text(entries: readonly ChatEntry[]): string | null {
  for (let i = entries.length - 1; i >= 0; i--) {
    if (entries[i].kind === 'step') return entries[i].text;
    if (entries[i].kind === 'me') return null;
  }
  return null;
}

/** A saved file's name: the path after its last separator ("/" here, "\" on Windows). */
export function file_name_of(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

export interface ChatKv {
  get: (key: string) => Promise<unknown>;
  put: (key: string, value: unknown) => Promise<void>;
}

/**
 * The stored list, read once and written after every change, in the order of the changes. A read
 * that fails leaves the panel's list empty but the store untouched: before the first write the
 * list is read again, and what is stored is kept after the chats made meanwhile; while it cannot
 * be read, nothing is written (a write would replace every stored chat).
 */
export class ChatStore {
  private unread = false;
  private recovered: Chat[] = [];
  private queue: Promise<void> = Promise.resolve();
  private readonly kv: ChatKv;

  constructor(kv: ChatKv) {
    this.kv = kv;
  }

  /** The stored chats; an empty list when there are none or they cannot be read. */
  async load(): Promise<Chat[]> {
    try {
      const chats = read_chats(await this.kv.get(CHATS_KEY));
      this.unread = false;
      return chats;
    } catch {
      this.unread = true;
      return [];
    }
  }

  /**
   * Writes the list (not awaited by the panel; writes keep their order). `merge` receives the
   * stored chats that were unread until now, to put into the panel's list.
   */
  save(chats: readonly Chat[], merge?: (stored: Chat[]) => void): Promise<void> {
    const run = async () => {
      if (this.unread) {
        let stored: Chat[];
        try {
          stored = read_chats(await this.kv.get(CHATS_KEY));
        } catch {
          return; // still unreadable: writing now would wipe every stored chat
        }
        this.unread = false;
        this.recovered = stored;
        const known = new Set(chats.map((c) => c.id));
        const missing = stored.filter((c) => !known.has(c.id));
        if (missing.length > 0) merge?.(missing);
      }
      // Writes queued before the panel took the recovered chats in still carry them.
      const known = new Set(chats.map((c) => c.id));
      const list = [...chats, ...this.recovered.filter((c) => !known.has(c.id))];
      try {
        await this.kv.put(CHATS_KEY, chats_to_store(list));
      } catch {
        // a failed save is not reported; the next change writes the whole list again
      }
    };
    this.queue = this.queue.then(run, run);
    return this.queue;
  }
}
