// The local backend's memory: devices and their tokens, pairing codes, every uploaded record (the
// latest body per type and id, with how often it came), kitchen statuses, online orders. With a
// data file it is saved after each change and read back at start.
import { randomBytes, randomInt, randomUUID } from 'node:crypto';
import { mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { summarise } from './conversation.mjs';
import { make_orders } from './seed.mjs';

export const RECORD_TYPES = ['sale', 'shift', 'settle', 'check', 'ticket'];
// The agent log keeps this many requests, and whole bodies up to this many bytes in all; older
// bodies are kept only as their summary.
const AGENT_LOG_ENTRIES = 1000;
const AGENT_LOG_BYTES = 256 * 1024 * 1024;

// Letters and digits that cannot be mistaken for each other when read off a screen.
const CODE_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';

// The client sends the code as typed, upper-cased, dash or not; compare only letters and digits.
export function normalise_code(text) {
  return String(text)
    .toUpperCase()
    .replace(/[^A-Z0-9]/g, '');
}

export function format_code(plain) {
  return `${plain.slice(0, 4)}-${plain.slice(4)}`;
}

function new_code() {
  let s = '';
  for (let i = 0; i < 8; i += 1) s += CODE_ALPHABET[randomInt(CODE_ALPHABET.length)];
  return s;
}

function empty_records() {
  return Object.fromEntries(RECORD_TYPES.map((t) => [t, {}]));
}

export class Store {
  constructor({ data_file = null } = {}) {
    this.data_file = data_file;
    this.devices = {}; // id -> {id, name, paired_at}
    this.tokens = {}; // token -> {device_id, issued_at, code}
    this.codes = []; // plain codes (8 characters) not used yet
    this.banner_code = null; // the code printed on the console; a new one is printed when it is used
    this.clear_data();
    if (data_file) {
      mkdirSync(dirname(data_file), { recursive: true });
      this.load();
    }
  }

  clear_data() {
    this.records = empty_records();
    this.ticket_status = {}; // ticket id -> status set through `ticket_status`
    this.orders = make_orders();
    this.extra_checks = []; // checks other devices hold, set by tests
    this.counters = { requests: 0, by_action: {}, deliveries: 0, duplicates: 0, rejected: 0 };
    this.log = [];
    this.status_moves = []; // {device, ticket, status, at} for each accepted `ticket_status`
    this.agent_runs = {}; // run id -> {run_id, device_id, task, remote_task_id, steps, started_at, finished}
    this.agent_log = [];
    this.agent_log_bytes = 0;
  }

  forget_pairings() {
    this.devices = {};
    this.tokens = {};
    this.codes = [];
    this.banner_code = null;
  }

  mint_code() {
    const code = new_code();
    this.codes.push(code);
    this.save();
    return code;
  }

  // Pairing codes are single use. Returns the new device's token, or null for a wrong code.
  pair(code_text) {
    const plain = normalise_code(code_text);
    const i = this.codes.indexOf(plain);
    if (plain.length !== 8 || i < 0) return null;
    this.codes.splice(i, 1);
    const n = Object.keys(this.devices).length + 1;
    const device = { id: randomUUID(), name: `جهاز الكاشير ${n}`, paired_at: new Date().toISOString() };
    this.devices[device.id] = device;
    const token = `pos_${randomBytes(24).toString('base64url')}`;
    this.tokens[token] = { device_id: device.id, issued_at: device.paired_at, code: plain };
    this.save();
    return { token, device, code: plain };
  }

  device_of(token) {
    const t = typeof token === 'string' ? this.tokens[token] : undefined;
    return t ? this.devices[t.device_id] : null;
  }

  revoke(token) {
    delete this.tokens[token];
    this.save();
  }

  // Keeps the latest body of a record and counts its deliveries; a body equal to the one held is a
  // resend (a duplicate), a different one a new version.
  deliver(type, id, body, device_id) {
    const now = new Date().toISOString();
    const held = this.records[type][id];
    const text = JSON.stringify(body);
    this.counters.deliveries += 1;
    if (!held) {
      this.records[type][id] = {
        type,
        id,
        body,
        deliveries: 1,
        duplicates: 0,
        versions: 1,
        device_id,
        first_at: now,
        last_at: now,
      };
      return;
    }
    held.deliveries += 1;
    held.last_at = now;
    held.device_id = device_id;
    if (JSON.stringify(held.body) === text) {
      held.duplicates += 1;
      this.counters.duplicates += 1;
    } else {
      held.versions += 1;
      held.body = body;
    }
  }

  // The tenant's checks: open ones, and closed ones changed within the last day (so other devices
  // learn that a table was freed).
  list_checks(now = Date.now()) {
    const day = 86_400_000;
    const pushed = Object.values(this.records.check).map((r) => r.body);
    const all = [...this.extra_checks, ...pushed];
    return all.filter((c) => {
      if (c.status === 'open') return true;
      const t = Date.parse(c.updated_at);
      return Number.isFinite(t) && now - t < day;
    });
  }

  // The tenant's kitchen tickets that are not served yet, oldest first, with the status the kitchen
  // set last.
  list_tickets() {
    return Object.values(this.records.ticket)
      .map((r) => ({ ...r.body, status: this.ticket_status[r.id] ?? r.body.status }))
      .filter((t) => t.status !== 'served')
      .sort((a, b) => String(a.created_at).localeCompare(String(b.created_at)));
  }

  has_ticket(id) {
    return Object.hasOwn(this.records.ticket, id);
  }

  list_orders(since) {
    const from = Date.parse(since);
    if (!Number.isFinite(from)) return this.orders;
    return this.orders.filter((o) => Date.parse(o.created_at) >= from);
  }

  totals() {
    let records = 0;
    const by_type = {};
    for (const t of RECORD_TYPES) {
      by_type[t] = Object.keys(this.records[t]).length;
      records += by_type[t];
    }
    return {
      records,
      by_type,
      deliveries: this.counters.deliveries,
      duplicates: this.counters.duplicates,
      rejected: this.counters.rejected,
      requests: this.counters.requests,
      by_action: this.counters.by_action,
    };
  }

  note_request(entry) {
    this.counters.requests += 1;
    this.counters.by_action[entry.action] = (this.counters.by_action[entry.action] ?? 0) + 1;
    this.log.push(entry);
    if (this.log.length > 500) this.log.shift();
  }

  note_agent(entry) {
    this.agent_log.push(entry);
    while (this.agent_log.length > AGENT_LOG_ENTRIES) {
      this.agent_log_bytes -= this.agent_log.shift().body_bytes ?? 0;
    }
  }

  // Keeps the body of a logged agent request, summarising the oldest whole bodies past the budget.
  keep_agent_body(entry, body, bytes) {
    entry.body = body;
    entry.body_bytes = bytes;
    this.agent_log_bytes += bytes;
    for (const old of this.agent_log) {
      if (this.agent_log_bytes <= AGENT_LOG_BYTES) break;
      if (!old.body_bytes || old === entry) continue;
      old.body = summarise(old.body);
      old.summarised = true;
      this.agent_log_bytes -= old.body_bytes;
      old.body_bytes = 0;
    }
  }

  save() {
    if (!this.data_file) return;
    const state = {
      devices: this.devices,
      tokens: this.tokens,
      codes: this.codes,
      records: this.records,
      ticket_status: this.ticket_status,
      extra_checks: this.extra_checks,
    };
    const tmp = `${this.data_file}.tmp`;
    writeFileSync(tmp, JSON.stringify(state));
    renameSync(tmp, this.data_file);
  }

  load() {
    let text;
    try {
      text = readFileSync(this.data_file, 'utf8');
    } catch (e) {
      if (e.code === 'ENOENT') return;
      throw e;
    }
    const state = JSON.parse(text);
    this.devices = state.devices ?? {};
    this.tokens = state.tokens ?? {};
    this.codes = state.codes ?? [];
    this.records = { ...empty_records(), ...(state.records ?? {}) };
    this.ticket_status = state.ticket_status ?? {};
    this.extra_checks = state.extra_checks ?? [];
  }
}
