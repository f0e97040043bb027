import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { create_backend, POS_PATH } from './app.mjs';
import { call, control as call_control } from './call.mjs';
import { DEMO_STAFF, hash_pin } from './seed.mjs';
import { project_version } from '../../scripts/project_version.mjs';

const KEY = 'test-key';
const SERVER = fileURLToPath(new URL('./server.mjs', import.meta.url));

let backend;
let base;
let lines;

const pos = (body, { token, key = KEY, headers = {}, signal } = {}) =>
  call(base, POS_PATH, body, { tok: token, key, headers, signal });
const control = (method, path, body) => call_control(base, method, path, body);

async function new_token() {
  return (await control('POST', '/__test/token')).json.token;
}

before(async () => {
  lines = [];
  backend = create_backend({ key: KEY, log: (l) => lines.push(l) });
  base = (await backend.listen(0)).url;
});

after(() => backend.close());

beforeEach(() => control('POST', '/__test/reset'));

describe('headers and errors', () => {
  const cases = [
    ['no apikey', { action: 'catalog' }, { key: null, token: 'x' }, 401, 'bad_apikey'],
    ['wrong apikey', { action: 'pair', code: 'AAAA-AAAA' }, { key: 'nope' }, 401, 'bad_apikey'],
    ['no token', { action: 'catalog' }, {}, 401, 'unauthorized'],
    ['unknown token', { action: 'push', sales: [] }, { token: 'pos_unknown' }, 401, 'unauthorized'],
    ['body not JSON', '{nope', {}, 400, 'bad_json'],
    ['body a list', '[1]', {}, 400, 'bad_json'],
    ['no action', { code: 'x' }, {}, 400, 'unknown_action'],
    ['unknown action', { action: 'agent' }, { token: 'x' }, 400, 'unknown_action'],
    ['wrong pairing code', { action: 'pair', code: 'ZZZZ-ZZZZ' }, {}, 400, 'bad_code'],
    ['pairing code not a text', { action: 'pair', code: 12345678 }, {}, 400, 'bad_code'],
  ];
  for (const [name, body, opts, status, code] of cases) {
    test(name, async () => {
      const r = await pos(body, opts);
      assert.equal(r.status, status);
      assert.deepEqual(r.json, { error: code });
    });
  }

  test('only POST reaches the function; unknown paths are 404', async () => {
    assert.equal((await fetch(base + POS_PATH)).status, 405);
    assert.equal((await fetch(`${base}/functions/v1/other`, { method: 'POST' })).status, 404);
  });
});

describe('pairing', () => {
  test('a minted code pairs once, with or without its dash', async () => {
    const a = (await control('POST', '/__test/pair-code')).json.code;
    const b = (await control('POST', '/__test/pair-code')).json.code;
    assert.match(a, /^[A-Z0-9]{4}-[A-Z0-9]{4}$/);
    const first = await pos({ action: 'pair', code: a });
    assert.equal(first.status, 200);
    assert.match(first.json.token, /^pos_/);
    assert.equal((await pos({ action: 'pair', code: a })).json.error, 'bad_code');
    const plain = await pos({ action: 'pair', code: b.replace('-', '') });
    assert.equal(plain.status, 200);
    assert.notEqual(plain.json.device.id, first.json.device.id);
    const cat = await pos({ action: 'catalog' }, { token: plain.json.token });
    assert.deepEqual(cat.json.device, plain.json.device);
  });

  test('the printed code is replaced by a new printed one once used', async () => {
    const printed = () =>
      lines
        .filter((l) => l.startsWith('Pairing code: '))
        .at(-1)
        .slice(14);
    const code = printed();
    assert.equal((await control('GET', '/__test/state')).json.pairing_code, code);
    assert.equal((await pos({ action: 'pair', code })).status, 200);
    assert.notEqual(printed(), code);
    assert.equal((await pos({ action: 'pair', code: printed() })).status, 200);
  });

  test('a revoked token answers 401', async () => {
    const token = await new_token();
    assert.equal((await pos({ action: 'checks' }, { token })).status, 200);
    await control('POST', '/__test/revoke', { token });
    assert.deepEqual((await pos({ action: 'checks' }, { token })).json, { error: 'unauthorized' });
  });
});

describe('catalogue', () => {
  test('staff PIN hashes follow the program rule and the seed has what the screens need', async () => {
    const cat = (await pos({ action: 'catalog' }, { token: await new_token() })).json;
    for (const s of DEMO_STAFF) {
      const staff = cat.staff.find((x) => x.id === s.id);
      assert.equal(staff.pin_hash, hash_pin(cat.tenant.id, s.id, s.pin));
      assert.match(staff.pin_hash, /^[0-9a-f]{64}$/);
    }
    assert.deepEqual(cat.staff.map((s) => s.role).sort(), ['cashier', 'manager']);
    assert.ok(cat.products.every((p) => p.name_ar && p.name_en));
    assert.ok(new Set(cat.products.map((p) => p.category).filter(Boolean)).size >= 3);
    assert.ok(cat.variants.some((v) => v.price === undefined) && cat.variants.some((v) => v.barcode));
    assert.ok(
      cat.products.some((p) => p.price === null) && cat.products.some((p) => typeof p.price === 'string'),
    );
    const groups = cat.modifiers;
    assert.ok(groups.some((g) => g.min_select >= 1 && g.max_select === 1));
    assert.ok(groups.some((g) => g.min_select === 0 && g.max_select === 0 && g.options.length > 0));
    assert.ok(groups.some((g) => g.max_select > 1));
    assert.ok(cat.tables.some((t) => t.area) && cat.tables.some((t) => t.area === undefined));
    assert.equal(cat.receipt.width, 80);
    const logo = await fetch(cat.receipt.logo_url);
    assert.equal(logo.headers.get('content-type'), 'image/svg+xml');
  });

  test('a catalogue set by a test is served with the asking device', async () => {
    const token = await new_token();
    await control('POST', '/__test/catalog', { tenant: { id: 't', name: 'x' }, products: [] });
    const cat = (await pos({ action: 'catalog' }, { token })).json;
    assert.deepEqual(Object.keys(cat).sort(), ['device', 'products', 'tenant']);
    await control('DELETE', '/__test/catalog');
    assert.ok((await pos({ action: 'catalog' }, { token })).json.staff.length === 2);
  });
});

describe('push', () => {
  test('acknowledges all five lists and keeps the latest body per id, counting resends', async () => {
    const token = await new_token();
    const batch = {
      action: 'push',
      sales: [{ id: 's1', total: 10 }, { id: '' }, 'junk'],
      shifts: [{ id: 'h1', closed_at: null }],
      settles: [{ id: 'p1', amount: 5 }],
      checks: [{ id: 'c1', status: 'open', updated_at: new Date().toISOString() }],
      tickets: [{ id: 't1', status: 'new', created_at: '2026-01-01T10:00:00.000Z' }],
      version: project_version(),
    };
    const r = await pos(batch, { token });
    assert.deepEqual(r.json, {
      sales: ['s1'],
      shifts: ['h1'],
      settles: ['p1'],
      checks: ['c1'],
      tickets: ['t1'],
    });
    await pos(batch, { token });
    await pos({ action: 'push', shifts: [{ id: 'h1', closed_at: '2026-01-01T18:00:00.000Z' }] }, { token });
    const { records, totals } = (await control('GET', '/__test/records')).json;
    assert.equal(records.sale.s1.deliveries, 2);
    assert.equal(records.sale.s1.duplicates, 1);
    assert.equal(records.shift.h1.versions, 2);
    assert.equal(records.shift.h1.body.closed_at, '2026-01-01T18:00:00.000Z');
    assert.equal(records.settle.p1.body.amount, 5);
    assert.deepEqual(totals.by_type, { sale: 1, shift: 1, settle: 1, check: 1, ticket: 1 });
    assert.equal(totals.rejected, 4);
    const one = (await control('GET', '/__test/records?type=shift&id=h1')).json.records;
    assert.deepEqual(Object.keys(one), ['shift']);
    assert.deepEqual(Object.keys(one.shift), ['h1']);
  });

  test('a list that is not a list is refused and nothing is kept', async () => {
    const r = await pos({ action: 'push', sales: [{ id: 's' }], tickets: {} }, { token: await new_token() });
    assert.deepEqual([r.status, r.json], [400, { error: 'bad_request' }]);
    assert.equal((await control('GET', '/__test/records')).json.totals.records, 0);
  });
});

describe('reading actions', () => {
  test('orders since a time', async () => {
    const token = await new_token();
    const since = new Date(Date.now() - 2 * 86_400_000).toISOString();
    const recent = (await pos({ action: 'orders', since }, { token })).json.orders;
    assert.equal(recent.length, 2);
    assert.ok(recent.some((o) => o.source === 'website') && recent.some((o) => o.total === null));
    assert.equal((await pos({ action: 'orders' }, { token })).json.orders.length, 3);
  });

  test('checks: open ones and those closed within a day', async () => {
    const token = await new_token();
    const now = Date.now();
    const at = (ms) => new Date(now - ms).toISOString();
    await control('POST', '/__test/checks', { checks: [{ id: 'x', status: 'open', updated_at: at(9e9) }] });
    await pos(
      {
        action: 'push',
        checks: [
          { id: 'a', status: 'paid', updated_at: at(3_600_000) },
          { id: 'b', status: 'void', updated_at: at(90_000_000) },
        ],
      },
      { token },
    );
    const ids = (await pos({ action: 'checks' }, { token })).json.checks.map((c) => c.id);
    assert.deepEqual(ids, ['x', 'a']);
  });

  test('kitchen tickets move through their statuses; served ones leave the list', async () => {
    const token = await new_token();
    const t = (id, created_at) => ({ id, status: 'new', label: id, created_at });
    await pos({ action: 'push', tickets: [t('late', '2026-01-01T10:05:00.000Z')] }, { token });
    await control('POST', '/__test/tickets', { tickets: [t('early', '2026-01-01T10:00:00.000Z')] });
    const list = async () => (await pos({ action: 'kitchen' }, { token })).json.tickets;
    assert.deepEqual(
      (await list()).map((x) => x.id),
      ['early', 'late'],
    );
    assert.deepEqual((await pos({ action: 'ticket_status', id: 'late', status: 'ready' }, { token })).json, {
      ok: true,
    });
    assert.equal((await list()).find((x) => x.id === 'late').status, 'ready');
    await pos({ action: 'ticket_status', id: 'early', status: 'served' }, { token });
    assert.deepEqual(
      (await list()).map((x) => x.id),
      ['late'],
    );
    const bad = await pos({ action: 'ticket_status', id: 'late', status: 'eaten' }, { token });
    assert.deepEqual([bad.status, bad.json], [400, { error: 'bad_status' }]);
    const missing = await pos({ action: 'ticket_status', id: 'nope', status: 'ready' }, { token });
    assert.deepEqual([missing.status, missing.json], [404, { error: 'not_found' }]);
  });
});

describe('CORS', () => {
  const preflight = (origin) =>
    fetch(base + POS_PATH, {
      method: 'OPTIONS',
      headers: {
        origin,
        'access-control-request-method': 'POST',
        'access-control-request-headers': 'apikey,x-pos-token,content-type',
      },
    });

  for (const origin of [
    'tavrin://app',
    'http://127.0.0.1:5173',
    'http://localhost:41234',
    'http://localhost',
  ]) {
    test(`preflight from ${origin}`, async () => {
      const r = await preflight(origin);
      assert.equal(r.status, 204);
      assert.equal(r.headers.get('access-control-allow-origin'), origin);
      const allowed = r.headers.get('access-control-allow-headers').split(/,\s*/);
      for (const h of ['apikey', 'x-pos-token', 'content-type']) assert.ok(allowed.includes(h));
      assert.match(r.headers.get('access-control-allow-methods'), /POST/);
    });
  }

  for (const origin of ['https://evil.example', 'http://127.0.0.1.evil.example', 'tavrin://other']) {
    test(`no CORS for ${origin}`, async () => {
      assert.equal((await preflight(origin)).status, 403);
      const r = await pos({ action: 'pair', code: 'x' }, { headers: { origin } });
      assert.equal(r.headers.get('access-control-allow-origin'), null);
    });
  }

  test('answers, errors included, carry the allowed origin', async () => {
    const r = await pos({ action: 'catalog' }, { headers: { origin: 'tavrin://app' } });
    assert.equal(r.status, 401);
    assert.equal(r.headers.get('access-control-allow-origin'), 'tavrin://app');
  });
});

describe('faults', () => {
  const sale = (id) => ({ action: 'push', sales: [{ id }] });
  const kept = async (id) =>
    (await control('GET', `/__test/records?type=sale&id=${id}`)).json.records.sale[id];

  const answers = [
    ['status with code', { kind: 'status', status: 503, error: 'busy' }, 503, { error: 'busy' }],
    ['status by default', { kind: 'status' }, 500, { error: 'server_error' }],
    ['unauthorized', { kind: 'unauthorized' }, 401, { error: 'unauthorized' }],
    ['non-JSON with 200', { kind: 'non_json' }, 200, null],
    ['non-JSON with 502', { kind: 'non_json', status: 502, body: 'oops' }, 502, null],
  ];
  for (const [name, fault, status, json] of answers) {
    test(`${name}: refused without keeping the record`, async () => {
      const token = await new_token();
      await control('POST', '/__test/fault', fault);
      const r = await pos(sale('s'), { token });
      assert.equal(r.status, status);
      assert.deepEqual(r.json, json);
      assert.equal(await kept('s'), undefined);
    });
  }

  test('status with process: kept, then refused', async () => {
    const token = await new_token();
    await control('POST', '/__test/fault', { kind: 'status', status: 500, process: true });
    assert.equal((await pos(sale('s'), { token })).status, 500);
    assert.equal((await kept('s')).deliveries, 1);
  });

  for (const process of [false, true]) {
    test(`dropped connection (process ${process})`, async () => {
      const token = await new_token();
      await control('POST', '/__test/fault', { kind: 'drop', process });
      await assert.rejects(pos(sale('s'), { token }), TypeError);
      assert.equal((await kept('s'))?.deliveries, process ? 1 : undefined);
      const log = (await control('GET', '/__test/requests')).json.requests;
      assert.deepEqual([log.at(-1).fault, log.at(-1).status], ['drop', 0]);
    });
  }

  test('delay past the time-out: the answer is lost, the record kept', async () => {
    const token = await new_token();
    await control('POST', '/__test/fault', { kind: 'delay', ms: 5000 });
    await assert.rejects(pos(sale('s'), { token, signal: AbortSignal.timeout(150) }), /abort|timeout/i);
    assert.equal((await kept('s')).deliveries, 1);
  });

  test('partial acknowledgement with lists left out', async () => {
    const token = await new_token();
    await control('POST', '/__test/fault', { kind: 'partial', ratio: 0, omit: ['checks', 'tickets'] });
    const r = await pos({ action: 'push', sales: [{ id: 'a' }], checks: [{ id: 'c' }] }, { token });
    assert.deepEqual(r.json, { sales: [], shifts: [], settles: [] });
    assert.equal((await control('GET', '/__test/records')).json.totals.records, 0);
    await control('DELETE', '/__test/fault');
    await control('POST', '/__test/fault', { kind: 'partial', ratio: 0, store_unacked: true });
    await pos({ action: 'push', sales: [{ id: 'a' }] }, { token });
    assert.equal((await kept('a')).deliveries, 1);
  });

  test('times wears a fault out; action limits it', async () => {
    const token = await new_token();
    await control('POST', '/__test/fault', { kind: 'status', status: 503, times: 2, action: 'push' });
    assert.equal((await pos({ action: 'checks' }, { token })).status, 200);
    const statuses = [];
    for (let i = 0; i < 3; i += 1) statuses.push((await pos(sale('s'), { token })).status);
    assert.deepEqual(statuses, [503, 503, 200]);
    assert.deepEqual((await control('GET', '/__test/fault')).json.faults, []);
  });

  test('random faults repeat with their seed', async () => {
    const token = await new_token();
    const run = async () => {
      await control('DELETE', '/__test/fault');
      const rates = { error: 0.3, timeout: 0, drop: 0.2, partial: 0.3, non_json: 0.1 };
      await control('POST', '/__test/fault', { kind: 'random', seed: 42, rates });
      const seen = [];
      for (let i = 0; i < 30; i += 1) {
        const r = await pos({ action: 'push', sales: [{ id: `s${i}` }] }, { token }).catch(() => ({
          status: 0,
        }));
        seen.push(r.status);
      }
      return { seen, picked: (await control('GET', '/__test/fault')).json.faults[0].picked };
    };
    const a = await run();
    const b = await run();
    assert.deepEqual(a, b);
    assert.ok(a.picked.error > 0 && a.picked.drop > 0 && a.picked.ok + a.picked.partial > 0);
  });

  test('a fault with a token hits only that device', async () => {
    const [a, b] = [await new_token(), await new_token()];
    await control('POST', '/__test/fault', { kind: 'status', status: 503, action: 'kitchen', token: b });
    assert.equal((await pos({ action: 'kitchen' }, { token: a })).status, 200);
    assert.equal((await pos({ action: 'kitchen' }, { token: b })).status, 503);
    const log = (await control('GET', '/__test/requests')).json.requests.slice(-2);
    const devices = (await control('GET', '/__test/state')).json.tokens;
    const device_of = (t) => devices.find((d) => d.token === t).device_id;
    assert.deepEqual(
      log.map((e) => [e.device, e.status]),
      [
        [device_of(a), 200],
        [device_of(b), 503],
      ],
    );
  });

  test('hold: carried out at once, answered when released, later polls answer meanwhile', async () => {
    const token = await new_token();
    const t = { id: 'h1', status: 'new', label: 'x', created_at: '2026-01-01T10:00:00.000Z' };
    await pos({ action: 'push', tickets: [t] }, { token });
    await control('POST', '/__test/fault', { kind: 'hold', name: 'first', action: 'kitchen', times: 1 });
    const first = pos({ action: 'kitchen' }, { token });
    while ((await control('GET', '/__test/held')).json.held.length === 0) {
      await new Promise((r) => setTimeout(r, 5));
    }
    assert.deepEqual(
      (await control('GET', '/__test/held')).json.held.map((h) => [h.name, h.action]),
      [['first', 'kitchen']],
    );
    await pos({ action: 'ticket_status', id: 'h1', status: 'ready' }, { token });
    const second = await pos({ action: 'kitchen' }, { token });
    assert.equal(second.json.tickets[0].status, 'ready');
    assert.deepEqual((await control('POST', '/__test/release', { name: 'first' })).json, { released: 1 });
    // the held answer is the backend as it was when the request arrived
    assert.equal((await first).json.tickets[0].status, 'new');
    const moves = (await control('GET', '/__test/status-moves')).json.moves;
    assert.deepEqual(
      moves.map((m) => [m.ticket, m.status, typeof m.device, typeof m.at]),
      [['h1', 'ready', 'string', 'string']],
    );
  });

  test('a malformed fault is refused', async () => {
    for (const f of [
      { kind: 'explode' },
      { kind: 'status', status: 'x' },
      { kind: 'partial', omit: ['x'] },
    ]) {
      const r = await control('POST', '/__test/fault', f);
      assert.equal(r.status, 400);
      assert.equal(r.json.error, 'bad_fault');
    }
  });
});

describe('control routes', () => {
  test('reset clears records and faults and keeps pairings unless asked', async () => {
    const token = await new_token();
    await pos(sale_body('s'), { token });
    await control('POST', '/__test/fault', { kind: 'status' });
    await control('POST', '/__test/reset');
    assert.equal((await control('GET', '/__test/records')).json.totals.records, 0);
    assert.equal((await pos({ action: 'checks' }, { token })).status, 200);
    const { json } = await control('POST', '/__test/reset', { pairing: true });
    assert.match(json.pairing_code, /^[A-Z0-9]{4}-[A-Z0-9]{4}$/);
    assert.equal((await pos({ action: 'checks' }, { token })).status, 401);
    const state = (await control('GET', '/__test/state')).json;
    assert.deepEqual([state.tokens, state.pairing_codes], [[], [json.pairing_code]]);
  });

  test('state lists the tokens issued', async () => {
    const token = await new_token();
    const state = (await control('GET', '/__test/state')).json;
    assert.ok(state.tokens.some((t) => t.token === token));
  });

  test('public files set by a test are served until a reset', async () => {
    const path = 'downloads/updates/both.json';
    const feed = await fetch(`${base}/storage/v1/object/public/${path}`);
    assert.equal(feed.status, 404);
    const text = JSON.stringify({ version: '9.9.9' });
    const { json } = await control('POST', '/__test/storage', { path, text, type: 'application/json' });
    const served = await fetch(json.url);
    assert.equal(served.headers.get('content-type'), 'application/json');
    assert.equal(await served.text(), text);
    const bin = await control('POST', '/__test/storage', { path: 'pkg.bin', base64: 'AAEC/w==' });
    assert.deepEqual([...new Uint8Array(await (await fetch(bin.json.url)).arrayBuffer())], [0, 1, 2, 255]);
    await control('POST', '/__test/reset');
    assert.equal((await fetch(json.url)).status, 404);
    assert.equal((await control('POST', '/__test/storage', { path: '../x', text: '' })).status, 400);
  });

  test('packages beyond the JSON limit, served at a rate, without a length, cut, or with a status; downloads counted', async () => {
    const size = 17 * 1024 * 1024;
    const big = Buffer.alloc(size, 7);
    const put = await fetch(`${base}/__test/storage/raw/pkg/big.tar.gz`, { method: 'PUT', body: big });
    assert.equal(put.status, 200);
    const { url } = await put.json();
    const whole = await fetch(url);
    assert.equal(whole.headers.get('content-length'), String(size));
    assert.equal((await whole.arrayBuffer()).byteLength, size);

    const dir = mkdtempSync(join(tmpdir(), 'tavrin-storage-'));
    try {
      const file = join(dir, 'pkg.bin');
      (await import('node:fs')).writeFileSync(file, Buffer.from('0123456789'));
      const cases = [
        { serve: {}, body: '0123456789', length: '10', status: 200 },
        { serve: { no_length: true }, body: '0123456789', length: null, status: 200 },
        { serve: { status: 503 }, status: 503 },
        { serve: { rate: 100 }, body: '0123456789', length: '10', status: 200 },
      ];
      for (const c of cases) {
        const r = await control('POST', '/__test/storage', { path: 'pkg.bin', file, serve: c.serve });
        const res = await fetch(r.json.url);
        assert.equal(res.status, c.status, JSON.stringify(c.serve));
        if (c.status !== 200) continue;
        assert.equal(res.headers.get('content-length'), c.length, JSON.stringify(c.serve));
        assert.equal(await res.text(), c.body);
      }
      // cut after 4 bytes: the body ends short of its announced length
      await control('POST', '/__test/storage/serve', { path: 'pkg.bin', cut_after: 4 });
      const cut = await fetch(`${base}/storage/v1/object/public/pkg.bin`);
      assert.equal(cut.headers.get('content-length'), '10');
      await assert.rejects(cut.arrayBuffer());
      // a rate: 4000 bytes at 20000 a second come in four pieces 50 ms apart
      await fetch(`${base}/__test/storage/raw/slow.bin?rate=20000&no_length=1`, {
        method: 'PUT',
        body: Buffer.alloc(4000),
      });
      const started = Date.now();
      const slow = await fetch(`${base}/storage/v1/object/public/slow.bin`);
      assert.equal(slow.headers.get('content-length'), null);
      assert.equal((await slow.arrayBuffer()).byteLength, 4000);
      assert.ok(Date.now() - started >= 140);
      assert.equal(
        (await control('POST', '/__test/storage', { path: 'x', file: join(dir, 'none') })).status,
        400,
      );
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
    const { downloads } = (await control('GET', '/__test/downloads')).json;
    assert.equal(downloads['pkg/big.tar.gz'], 1);
    assert.equal(downloads['pkg.bin'], 5);
    await control('POST', '/__test/reset');
    assert.deepEqual((await control('GET', '/__test/downloads')).json.downloads, {});
  });

  test('unknown control route is 404', async () => {
    assert.equal((await control('GET', '/__test/nothing')).status, 404);
  });
});

function sale_body(id) {
  return { action: 'push', sales: [{ id }] };
}

test('a data file keeps pairings and records across restarts', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'backend-'));
  try {
    const file = join(dir, 'state.json');
    const first = create_backend({ key: KEY, data_file: file });
    const url = (await first.listen(0)).url;
    const { token } = await (await fetch(`${url}/__test/token`, { method: 'POST' })).json();
    const push = (u) =>
      fetch(u + POS_PATH, {
        method: 'POST',
        headers: { apikey: KEY, 'x-pos-token': token },
        body: JSON.stringify(sale_body('kept')),
      });
    assert.equal((await push(url)).status, 200);
    await first.close();
    const second = create_backend({ key: KEY, data_file: file });
    const url2 = (await second.listen(0)).url;
    assert.equal((await push(url2)).status, 200);
    const rec = (await (await fetch(`${url2}/__test/records?type=sale`)).json()).records.sale.kept;
    assert.equal(rec.deliveries, 2);
    await second.close();
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the command line prints its address, a pairing code and the demo PINs', async () => {
  const child = spawn(process.execPath, [SERVER, '--port', '0'], {
    env: { ...process.env, TAVRIN_BACKEND_KEY: 'cli-key' },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  try {
    const out = [];
    const rl = createInterface({ input: child.stdout });
    for await (const line of rl) {
      out.push(line);
      if (line.startsWith('Demo PINs:')) break;
    }
    const url = out[0].match(/on (http:\/\/[^/]+)/)[1];
    const code = out.find((l) => l.startsWith('Pairing code: ')).slice(14);
    assert.match(code, /^[A-Z0-9]{4}-[A-Z0-9]{4}$/);
    for (const s of DEMO_STAFF) assert.ok(out.at(-1).includes(s.pin));
    const r = await fetch(url + POS_PATH, {
      method: 'POST',
      headers: { apikey: 'cli-key' },
      body: JSON.stringify({ action: 'pair', code: code.replace('-', '') }),
    });
    assert.equal(r.status, 200);
  } finally {
    child.kill('SIGTERM');
  }
});
