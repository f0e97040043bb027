// The local backend: the point-of-sale function at POST /functions/v1/pos, the agent function at
// POST /functions/v1/desk-agent (agent.mjs), the receipt logo, and the control routes under /__test/
// with which tests inject faults, script the agent and read what arrived.
import { readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { HttpError, cors_headers, origin_allowed, parse_json_object, send_json, send_text } from './http.mjs';
import { AGENT_PATH, create_agent } from './agent.mjs';
import { Faults, describe_fault } from './faults.mjs';
import { LOGO_SVG, make_catalog } from './seed.mjs';
import { RECORD_TYPES, Store, format_code } from './store.mjs';

export const DEFAULT_PORT = 54321;
export const DEFAULT_KEY = 'tavrin-dev-key';
export const POS_PATH = '/functions/v1/pos';
export { AGENT_PATH };
export const STORAGE_PREFIX = '/storage/v1/object/public/';
export const LOGO_PATH = `${STORAGE_PREFIX}receipts/logo.svg`;
const MAX_BODY = 16 * 1024 * 1024;
// Raw uploads of update packages may be larger than any JSON body.
const MAX_RAW_BODY = 512 * 1024 * 1024;

const ACTIONS = ['pair', 'catalog', 'push', 'orders', 'checks', 'kitchen', 'ticket_status'];
const TICKET_STATUSES = ['new', 'preparing', 'ready', 'served'];
// List name in a push, outbox type of its records.
const PUSH_LISTS = [
  ['sales', 'sale'],
  ['shifts', 'shift'],
  ['settles', 'settle'],
  ['checks', 'check'],
  ['tickets', 'ticket'],
];

export const RAW_STORAGE_ROUTE = '/__test/storage/raw/';

// How a stored file is served: `rate` bytes a second, `no_length` without Content-Length,
// `cut_after` bytes and then the connection closed, `status` instead of 200.
function serve_options(o) {
  const opts = o && typeof o === 'object' ? o : {};
  const positive = (v) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.floor(v) : null);
  const count = (v) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? Math.floor(v) : null);
  const status =
    typeof opts.status === 'number' && opts.status >= 100 && opts.status <= 599 ? opts.status : null;
  return {
    rate: positive(opts.rate),
    no_length: opts.no_length === true,
    cut_after: count(opts.cut_after),
    status,
  };
}

const RATE_TICK_MS = 50;

function serve_file(req, res, file) {
  const { rate, no_length, cut_after, status } = file.serve ?? serve_options(null);
  if (status !== null && status !== 200) return send_json(req, res, status, { error: 'status' });
  let data;
  try {
    data = file.data ?? readFileSync(file.file_path);
  } catch {
    return send_json(req, res, 404, { error: 'not_found' });
  }
  const headers = { ...cors_headers(req), 'Content-Type': file.type };
  if (!no_length) headers['Content-Length'] = data.length;
  res.writeHead(200, headers);
  const end = cut_after === null ? data.length : Math.min(cut_after, data.length);
  // the last piece: a cut connection closes once its bytes are out
  const last = (piece) => {
    if (end < data.length) res.write(piece, () => res.destroy());
    else res.end(piece);
  };
  if (rate === null) return last(data.subarray(0, end));
  const step = Math.max(1, Math.floor((rate * RATE_TICK_MS) / 1000));
  let at = 0;
  const tick = () => {
    if (res.destroyed) return;
    const next = Math.min(end, at + step);
    const piece = data.subarray(at, next);
    at = next;
    if (at >= end) return last(piece);
    res.write(piece);
    setTimeout(tick, RATE_TICK_MS);
  };
  tick();
}

function read_body(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > MAX_BODY) {
        reject(new HttpError(413, 'too_large'));
        req.destroy();
        return;
      }
      chunks.push(c);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

async function read_json_object(req) {
  return parse_json_object(await read_body(req));
}

// `agent` holds the agent function's settings for this backend (step_limit, body_limit,
// poll_hold_ms: what a reset returns to) and, for tests, `look` and `display`: the default script's
// eyes (default_agent.mjs).
export function create_backend({
  key = DEFAULT_KEY,
  data_file = null,
  log = () => {},
  agent: agent_options,
} = {}) {
  const store = new Store({ data_file });
  const faults = new Faults();
  const agent = create_agent({ key, store, faults, options: agent_options });
  const timers = new Set();
  // Answers kept by `hold` faults until the test releases them: {name, action, device, at, send}.
  let held = [];
  function release_all() {
    const list = held;
    held = [];
    for (const h of list) h.send();
  }
  let base_url = '';
  let catalog_override = null;
  // Public files by path under STORAGE_PREFIX (the update feed and its packages, set by tests).
  let files = new Map();
  // GETs of each stored file since the last reset
  let downloads = new Map();

  function catalog_for(device) {
    const cat = catalog_override ?? make_catalog(base_url);
    return { ...cat, device: { id: device.id, name: device.name } };
  }

  function new_banner_code() {
    store.banner_code = store.mint_code();
    log(`Pairing code: ${format_code(store.banner_code)}`);
  }

  // ---- the point-of-sale actions -------------------------------------------------------------

  function do_pair(body) {
    if (typeof body.code !== 'string') throw new HttpError(400, 'bad_code');
    const paired = store.pair(body.code);
    if (!paired) throw new HttpError(400, 'bad_code');
    if (paired.code === store.banner_code) new_banner_code();
    const { tenant } = catalog_override ?? make_catalog(base_url);
    return {
      token: paired.token,
      device: { id: paired.device.id, name: paired.device.name },
      tenant: { id: tenant?.id, name: tenant?.name },
    };
  }

  function do_push(body, device, plan) {
    const partial = plan?.kind === 'partial' ? plan : null;
    const lists = {};
    for (const [name] of PUSH_LISTS) {
      const v = body[name] === undefined ? [] : body[name];
      if (!Array.isArray(v)) throw new HttpError(400, 'bad_request');
      lists[name] = v;
    }
    const answer = {};
    for (const [name, type] of PUSH_LISTS) {
      const acked = [];
      const omitted = partial?.omit.includes(name) ?? false;
      for (const rec of lists[name]) {
        if (!rec || typeof rec !== 'object' || typeof rec.id !== 'string' || rec.id === '') {
          store.counters.rejected += 1;
          continue;
        }
        const ack = !omitted && (!partial || partial.rng() < partial.ratio);
        if (ack || partial?.store_unacked) store.deliver(type, rec.id, rec, device.id);
        if (ack) acked.push(rec.id);
      }
      if (!omitted) answer[name] = acked;
    }
    store.save();
    return answer;
  }

  function do_ticket_status(body, device) {
    if (typeof body.id !== 'string' || !store.has_ticket(body.id)) throw new HttpError(404, 'not_found');
    if (!TICKET_STATUSES.includes(body.status)) throw new HttpError(400, 'bad_status');
    store.ticket_status[body.id] = body.status;
    const at = new Date().toISOString();
    store.status_moves.push({ device: device.id, ticket: body.id, status: body.status, at });
    store.save();
    return { ok: true };
  }

  function run_action(action, body, device, plan) {
    switch (action) {
      case 'catalog':
        return catalog_for(device);
      case 'push':
        return do_push(body, device, plan);
      case 'orders':
        return { orders: store.list_orders(body.since) };
      case 'checks':
        return { checks: store.list_checks() };
      case 'kitchen':
        return { tickets: store.list_tickets() };
      case 'ticket_status':
        return do_ticket_status(body, device);
    }
    throw new HttpError(400, 'unknown_action');
  }

  function later(ms, fn) {
    const t = setTimeout(() => {
      timers.delete(t);
      fn();
    }, ms);
    timers.add(t);
  }

  async function handle_pos(req, res) {
    if (req.headers.apikey !== key) throw new HttpError(401, 'bad_apikey');
    const body = await read_json_object(req);
    const action = body.action;
    if (typeof action !== 'string' || !ACTIONS.includes(action)) throw new HttpError(400, 'unknown_action');
    const token = req.headers['x-pos-token'];
    const plan = faults.take(action, { token: typeof token === 'string' ? token : null });
    const entry = {
      at: new Date().toISOString(),
      action,
      token: typeof token === 'string',
      device: store.device_of(token)?.id ?? null,
      version: body.version,
      fault: plan ? (plan.picked ?? plan.kind) : null,
      status: 200,
    };
    store.note_request(entry);
    const answer = (status, value) => {
      entry.status = status;
      send_json(req, res, status, value);
    };
    // The faulty answers; `process` tells whether the request is carried out first.
    const refuse = () => {
      switch (plan.kind) {
        case 'unauthorized':
          return answer(401, { error: 'unauthorized' });
        case 'status':
          return answer(plan.status, { error: plan.error });
        case 'non_json':
          entry.status = plan.status;
          return send_text(req, res, plan.status, plan.body);
        case 'drop':
          entry.status = 0;
          return req.socket.destroy();
      }
    };
    if (plan?.process === false) return refuse();
    let status = 200;
    let result;
    try {
      if (action === 'pair') {
        result = do_pair(body);
      } else {
        const device = store.device_of(token);
        if (!device) throw new HttpError(401, 'unauthorized');
        result = run_action(action, body, device, plan);
      }
    } catch (e) {
      if (!(e instanceof HttpError)) throw e;
      status = e.status;
      result = { error: e.code };
    }
    if (plan?.kind === 'delay') return later(plan.ms, () => answer(status, result));
    if (plan?.kind === 'hold') {
      entry.held = plan.name;
      const send = () => answer(status, result);
      held.push({ name: plan.name, action, device: entry.device, at: entry.at, send });
      return;
    }
    if (plan?.process === true) return refuse();
    return answer(status, result);
  }

  // ---- the control routes --------------------------------------------------------------------

  function records_view(url) {
    const type = url.searchParams.get('type');
    const id = url.searchParams.get('id');
    if (type !== null && !RECORD_TYPES.includes(type)) throw new HttpError(400, 'bad_type');
    const records = {};
    for (const t of RECORD_TYPES) {
      if (type !== null && t !== type) continue;
      records[t] = {};
      for (const [rid, rec] of Object.entries(store.records[t])) {
        if (id === null || rid === id) records[t][rid] = rec;
      }
    }
    return { records, totals: store.totals() };
  }

  async function handle_test(req, res, url) {
    if (req.method === 'PUT' && url.pathname.startsWith(RAW_STORAGE_ROUTE))
      return put_raw_file(req, res, url);
    const route = `${req.method} ${url.pathname}`;
    const body = req.method === 'POST' ? await read_json_object(req) : {};
    if (url.pathname.startsWith('/__test/agent/') && agent.handle_test(req, res, url, body)) return;
    switch (route) {
      case 'GET /__test/health':
        return send_json(req, res, 200, { ok: true });
      case 'POST /__test/reset': {
        store.clear_data();
        faults.clear();
        release_all();
        agent.clear();
        catalog_override = null;
        files = new Map();
        downloads = new Map();
        if (body.pairing === true) {
          store.forget_pairings();
          new_banner_code();
        }
        store.save();
        return send_json(req, res, 200, { ok: true, pairing_code: format_code(store.banner_code ?? '') });
      }
      case 'POST /__test/fault': {
        const list = Array.isArray(body.faults) ? body.faults : [body];
        try {
          for (const f of list) faults.add(f);
        } catch (e) {
          if (e.bad_fault) return send_json(req, res, 400, { error: 'bad_fault', message: e.message });
          throw e;
        }
        return send_json(req, res, 200, { ok: true, faults: faults.list.map(describe_fault) });
      }
      case 'GET /__test/fault':
        return send_json(req, res, 200, { faults: faults.list.map(describe_fault) });
      case 'DELETE /__test/fault':
        faults.clear();
        return send_json(req, res, 200, { ok: true });
      case 'GET /__test/records':
        return send_json(req, res, 200, records_view(url));
      case 'GET /__test/requests':
        return send_json(req, res, 200, { requests: store.log });
      case 'GET /__test/status-moves':
        return send_json(req, res, 200, { moves: store.status_moves });
      case 'GET /__test/held':
        return send_json(req, res, 200, { held: held.map(({ send: _send, ...h }) => h) });
      case 'POST /__test/release': {
        // Answers the held requests of that name (all of them without a name), oldest first.
        const name = typeof body.name === 'string' ? body.name : null;
        const now = held.filter((h) => name === null || h.name === name);
        held = held.filter((h) => !now.includes(h));
        for (const h of now) h.send();
        return send_json(req, res, 200, { released: now.length });
      }
      case 'POST /__test/pair-code':
        return send_json(req, res, 200, { code: format_code(store.mint_code()) });
      case 'POST /__test/token': {
        // A paired device without going through a code, for tests that start paired.
        const code = store.mint_code();
        const paired = store.pair(code);
        return send_json(req, res, 200, { token: paired.token, device: paired.device });
      }
      case 'POST /__test/revoke':
        if (typeof body.token !== 'string') throw new HttpError(400, 'bad_token');
        store.revoke(body.token);
        return send_json(req, res, 200, { ok: true });
      case 'GET /__test/state':
        return send_json(req, res, 200, {
          pairing_code: store.banner_code ? format_code(store.banner_code) : null,
          pairing_codes: store.codes.map(format_code),
          tokens: Object.entries(store.tokens).map(([token, t]) => ({ token, ...t })),
          devices: Object.values(store.devices),
          ticket_status: store.ticket_status,
          faults: faults.list.map(describe_fault),
          totals: store.totals(),
        });
      case 'POST /__test/catalog':
        catalog_override = body;
        return send_json(req, res, 200, { ok: true });
      case 'DELETE /__test/catalog':
        catalog_override = null;
        return send_json(req, res, 200, { ok: true });
      case 'POST /__test/storage': {
        // A public file, e.g. {path: "downloads/updates/both.json", text: "..."} or {path, base64, type}.
        if (typeof body.path !== 'string' || body.path === '' || body.path.includes('..')) {
          throw new HttpError(400, 'bad_path');
        }
        let data = null;
        let file_path = null;
        if (typeof body.file === 'string') {
          // a file of the test on this machine, read when served (packages beyond the JSON limit)
          try {
            if (!statSync(body.file).isFile()) throw new Error('not a file');
          } catch {
            throw new HttpError(400, 'bad_file');
          }
          file_path = body.file;
        } else {
          data =
            typeof body.base64 === 'string'
              ? Buffer.from(body.base64, 'base64')
              : Buffer.from(String(body.text ?? ''));
        }
        const type = typeof body.type === 'string' ? body.type : 'application/octet-stream';
        files.set(body.path, { data, file_path, type, serve: serve_options(body.serve) });
        return send_json(req, res, 200, { ok: true, url: base_url + STORAGE_PREFIX + body.path });
      }
      case 'POST /__test/storage/serve': {
        // how an already stored file is served from now on
        const file = typeof body.path === 'string' ? files.get(body.path) : undefined;
        if (!file) throw new HttpError(404, 'not_found');
        file.serve = serve_options(body);
        return send_json(req, res, 200, { ok: true, serve: file.serve });
      }
      case 'GET /__test/downloads':
        return send_json(req, res, 200, { downloads: Object.fromEntries(downloads) });
      case 'POST /__test/orders':
        if (!Array.isArray(body.orders)) throw new HttpError(400, 'bad_orders');
        store.orders = body.orders;
        return send_json(req, res, 200, { ok: true });
      case 'POST /__test/checks':
        if (!Array.isArray(body.checks)) throw new HttpError(400, 'bad_checks');
        store.extra_checks = body.checks;
        store.save();
        return send_json(req, res, 200, { ok: true });
      case 'POST /__test/tickets': {
        // Tickets as if another device had sent them to the kitchen.
        if (!Array.isArray(body.tickets)) throw new HttpError(400, 'bad_tickets');
        for (const t of body.tickets) {
          if (!t || typeof t.id !== 'string') throw new HttpError(400, 'bad_tickets');
          store.deliver('ticket', t.id, t, 'test');
        }
        store.save();
        return send_json(req, res, 200, { ok: true });
      }
    }
    throw new HttpError(404, 'not_found');
  }

  // ---- the server ----------------------------------------------------------------------------

  async function route(req, res) {
    const url = new URL(req.url, 'http://local');
    if (req.method === 'OPTIONS') {
      const origin = req.headers.origin;
      if (typeof origin === 'string' && !origin_allowed(origin)) {
        return send_json(req, res, 403, { error: 'origin_not_allowed' });
      }
      res.writeHead(204, {
        ...cors_headers(req),
        'Access-Control-Allow-Methods': 'POST, GET, DELETE, OPTIONS',
        'Access-Control-Allow-Headers': 'apikey, x-pos-token, content-type',
        'Access-Control-Max-Age': '600',
      });
      return res.end();
    }
    if (url.pathname === POS_PATH) {
      if (req.method !== 'POST') throw new HttpError(405, 'method_not_allowed');
      return handle_pos(req, res);
    }
    if (url.pathname === AGENT_PATH) {
      if (req.method !== 'POST') throw new HttpError(405, 'method_not_allowed');
      return agent.handle(req, res);
    }
    if (url.pathname === LOGO_PATH && req.method === 'GET') {
      return send_text(req, res, 200, LOGO_SVG, 'image/svg+xml');
    }
    if (url.pathname.startsWith(STORAGE_PREFIX) && req.method === 'GET') {
      const path = url.pathname.slice(STORAGE_PREFIX.length);
      const file = files.get(path);
      if (!file) throw new HttpError(404, 'not_found');
      downloads.set(path, (downloads.get(path) ?? 0) + 1);
      return serve_file(req, res, file);
    }
    if (url.pathname.startsWith('/__test/')) return handle_test(req, res, url);
    throw new HttpError(404, 'not_found');
  }

  // PUT /__test/storage/raw/<path>?type=…&rate=…&no_length=1&cut_after=…&status=…: the body as it is.
  async function put_raw_file(req, res, url) {
    const path = decodeURIComponent(url.pathname.slice(RAW_STORAGE_ROUTE.length));
    if (path === '' || path.includes('..')) throw new HttpError(400, 'bad_path');
    const chunks = [];
    let size = 0;
    for await (const chunk of req) {
      size += chunk.length;
      if (size > MAX_RAW_BODY) throw new HttpError(413, 'too_large');
      chunks.push(chunk);
    }
    const q = url.searchParams;
    const number = (name) => (q.has(name) ? Number(q.get(name)) : undefined);
    const serve = serve_options({
      rate: number('rate'),
      no_length: q.get('no_length') === '1' || q.get('no_length') === 'true',
      cut_after: number('cut_after'),
      status: number('status'),
    });
    files.set(path, {
      data: Buffer.concat(chunks),
      file_path: null,
      type: q.get('type') ?? 'application/octet-stream',
      serve,
    });
    return send_json(req, res, 200, { ok: true, url: base_url + STORAGE_PREFIX + path, size });
  }

  const server = createServer((req, res) => {
    res.on('error', () => {});
    route(req, res).catch((e) => {
      if (e instanceof HttpError) {
        const message = e.detail ? { message: e.detail } : {};
        return send_json(req, res, e.status, { error: e.code, ...message });
      }
      log(`backend error: ${e.stack ?? e}`);
      send_json(req, res, 500, { error: 'internal' });
    });
  });
  server.on('clientError', (_e, socket) => socket.destroy());

  return {
    server,
    store,
    faults,
    agent,
    // Starts listening; resolves with the address. A code is minted and printed at the first start.
    listen(port = DEFAULT_PORT, host = '127.0.0.1') {
      return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, host, () => {
          server.off('error', reject);
          const p = server.address().port;
          base_url = `http://${host}:${p}`;
          log(`Tavrin local backend on ${base_url}${POS_PATH} (apikey ${key})`);
          log(`Agent function: ${base_url}${AGENT_PATH}`);
          if (!store.banner_code || !store.codes.includes(store.banner_code)) new_banner_code();
          else log(`Pairing code: ${format_code(store.banner_code)}`);
          resolve({ port: p, url: base_url });
        });
      });
    },
    close() {
      agent.close();
      for (const t of timers) clearTimeout(t);
      timers.clear();
      return new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      });
    },
  };
}
