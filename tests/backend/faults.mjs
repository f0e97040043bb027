// Faults that tests ask the local backend to inject into its answers. Each request takes the first
// queued fault that matches its action (and, for a fault with a `token`, the asking device); a fault
// with `times` wears out after that many requests. Faults without an action apply to the
// point-of-sale function only. A `hold` fault carries the request out at once and keeps its answer
// until the test releases it by the fault's `name`.

export const FAULT_KINDS = [
  'status',
  'unauthorized',
  'non_json',
  'delay',
  'drop',
  'partial',
  'random',
  'hold',
];

const LISTS = ['sales', 'shifts', 'settles', 'checks', 'tickets'];

// Small seeded generator (mulberry32), so a failing random run can be repeated with its seed.
export function make_rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function bad(message) {
  const e = new Error(message);
  e.bad_fault = true;
  return e;
}

function number_or(value, fallback, name) {
  if (value === undefined) return fallback;
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 0)
    throw bad(`${name} must be a number`);
  return value;
}

// Checks a fault as the tests send it and fills in its defaults.
export function normalise_fault(input) {
  if (!input || typeof input !== 'object' || Array.isArray(input)) throw bad('a fault is an object');
  const kind = input.kind;
  if (!FAULT_KINDS.includes(kind)) throw bad(`kind must be one of ${FAULT_KINDS.join(', ')}`);
  let actions = null;
  if (input.action !== undefined) {
    actions = Array.isArray(input.action) ? input.action : [input.action];
    if (!actions.every((a) => typeof a === 'string')) throw bad('action must be a text or a list of texts');
  }
  const times = input.times === undefined ? null : number_or(input.times, null, 'times');
  if (input.token !== undefined && typeof input.token !== 'string') throw bad('token must be a text');
  const token = input.token ?? null;
  const f = { kind, actions, token, times, used: 0 };
  switch (kind) {
    case 'status':
      f.status = number_or(input.status, 500, 'status');
      if (f.status < 100 || f.status > 599) throw bad('status must be an HTTP status');
      f.error = input.error === undefined ? 'server_error' : String(input.error);
      f.process = input.process === true;
      break;
    case 'unauthorized':
      f.process = false;
      break;
    case 'non_json':
      f.status = number_or(input.status, 200, 'status');
      f.body = input.body === undefined ? '<html><body>Bad gateway</body></html>' : String(input.body);
      f.process = input.process === true;
      break;
    case 'delay':
      f.ms = number_or(input.ms, 25000, 'ms');
      break;
    case 'hold':
      if (input.name !== undefined && typeof input.name !== 'string') throw bad('name must be a text');
      f.name = input.name ?? 'held';
      break;
    case 'drop':
      f.process = input.process === true;
      break;
    case 'partial':
      f.ratio = number_or(input.ratio, 0.5, 'ratio');
      f.omit = input.omit === undefined ? [] : input.omit;
      if (!Array.isArray(f.omit) || !f.omit.every((l) => LISTS.includes(l))) {
        throw bad(`omit lists only ${LISTS.join(', ')}`);
      }
      f.store_unacked = input.store_unacked === true;
      f.seed = number_or(input.seed, 1, 'seed');
      f.rng = make_rng(f.seed);
      break;
    case 'random': {
      const rates = input.rates ?? {};
      f.rates = {
        error: number_or(rates.error, 0.1, 'rates.error'),
        timeout: number_or(rates.timeout, 0.05, 'rates.timeout'),
        drop: number_or(rates.drop, 0.05, 'rates.drop'),
        partial: number_or(rates.partial, 0.15, 'rates.partial'),
        non_json: number_or(rates.non_json, 0.05, 'rates.non_json'),
      };
      const sum = Object.values(f.rates).reduce((a, b) => a + b, 0);
      if (sum > 1) throw bad('the rates add up to more than 1');
      f.timeout_ms = number_or(input.timeout_ms, 25000, 'timeout_ms');
      f.seed = number_or(input.seed, 1, 'seed');
      f.rng = make_rng(f.seed);
      f.picked = { ok: 0, error: 0, timeout: 0, drop: 0, partial: 0, non_json: 0 };
      break;
    }
  }
  return f;
}

// What the test sees of a fault (no generator state).
export function describe_fault(f) {
  const { rng: _rng, ...rest } = f;
  return rest;
}

export class Faults {
  constructor() {
    this.list = [];
  }

  add(input) {
    const f = normalise_fault(input);
    this.list.push(f);
    return f;
  }

  clear() {
    this.list = [];
  }

  // The plan for one request: null for a normal answer, else one concrete fault (random ones are
  // resolved here into one of the plain kinds). With `named_only` a fault without actions does not
  // apply: the agent function takes only the faults that name its actions.
  take(action, { named_only = false, token = null } = {}) {
    const i = this.list.findIndex(
      (f) =>
        (f.actions === null ? !named_only : f.actions.includes(action)) &&
        (f.token === null || f.token === token),
    );
    if (i < 0) return null;
    const f = this.list[i];
    f.used += 1;
    if (f.times !== null && f.used >= f.times) this.list.splice(i, 1);
    if (f.kind !== 'random') return f;
    return resolve_random(f, action);
  }
}

function resolve_random(f, action) {
  const r = f.rng();
  let edge = 0;
  const pick = (name) => {
    edge += f.rates[name];
    return r < edge;
  };
  let plan = null;
  if (pick('error')) {
    const status = [500, 502, 503][Math.floor(f.rng() * 3)];
    plan = { kind: 'status', status, error: 'server_error', process: false, picked: 'error' };
  } else if (pick('timeout')) {
    plan = { kind: 'delay', ms: f.timeout_ms, picked: 'timeout' };
  } else if (pick('drop')) {
    plan = { kind: 'drop', process: f.rng() < 0.5, picked: 'drop' };
  } else if (pick('partial') && action === 'push') {
    const omit = f.rng() < 0.3 ? ['checks', 'tickets'].filter(() => f.rng() < 0.6) : [];
    plan = {
      kind: 'partial',
      ratio: f.rng(),
      omit,
      store_unacked: f.rng() < 0.5,
      rng: f.rng,
      picked: 'partial',
    };
  } else if (pick('non_json')) {
    plan = {
      kind: 'non_json',
      status: 200,
      body: 'upstream hiccup',
      process: f.rng() < 0.5,
      picked: 'non_json',
    };
  }
  f.picked[plan ? plan.picked : 'ok'] += 1;
  return plan;
}
