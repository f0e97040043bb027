// The keystroke figure in WebKitGTK, the engine of the program: the sell-screen bench page
// (bench/sell_page, 10,000 products) in the bare WebKitGTK window of bench/webview_floor.cpp on a
// private display, keys sent by xdotool `key` with a 30 ms sleep between them (real X events,
// so time queued in the engine counts), each timed in the page from the key event's time stamp
// to the tiles' first DOM change (and to the next frame). Also the screen's first frame with
// tiles from the page's start. Usage: node bench/sell_webkit.mjs [--keys N]
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, readdirSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, extname, normalize } from 'node:path';
import { parseArgs } from 'node:util';
import { start_display, sleep } from '../tests/e2e/lib/index.mjs';
import { REPO, start_process, wait_for, run } from '../tests/e2e/lib/proc.mjs';

const { values } = parseArgs({
  options: { keys: { type: 'string', default: '120' } },
});
const KEYS = Number(values.keys);
const FLOOR = process.env.WEBVIEW_FLOOR ?? join(REPO, 'build/bench/webview_floor');
if (!existsSync(FLOOR)) {
  console.error(`${FLOOR} is missing: run \`make build\` first`);
  process.exit(2);
}

function has_render_node() {
  try {
    return readdirSync('/dev/dri').some((n) => n.startsWith('renderD'));
  } catch {
    return false;
  }
}

const out = mkdtempSync(join(tmpdir(), 'sell-webkit-'));
execFileSync('npx', ['vite', 'build', '--config', '../bench/sell_page/vite.config.mts', '--outDir', out], {
  cwd: join(REPO, 'web'),
  stdio: ['ignore', 'ignore', 'inherit'],
});

let results = null;
const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
};
const server = createServer((req, res) => {
  if (req.method === 'POST' && req.url === '/results') {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      results = JSON.parse(body);
      res.end('ok');
    });
    return;
  }
  const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^\/+/, '');
  try {
    const data = readFileSync(join(out, path || 'index.html'));
    res.writeHead(200, {
      'content-type': TYPES[extname(path)] ?? 'application/octet-stream',
    });
    res.end(data);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const url = `http://127.0.0.1:${server.address().port}/index.html`;

const stat = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { n: s.length, median: at(0.5), p90: at(0.9), max: s[s.length - 1] };
};
const fmt = (name, st) =>
  `${name}: median ${st.median.toFixed(1)} ms, p90 ${st.p90.toFixed(1)} ms, max ${st.max.toFixed(1)} ms (n=${st.n})`;

const display = await start_display();
// The window paints as the program's does: on the CPU where the machine has no GPU render node
// (src/framework/linux_app.cpp), unless the variable is given.
const CPU_PAINTING = 'WEBKIT_SKIA_ENABLE_CPU_RENDERING';
const painting = {};
if (process.env[CPU_PAINTING] !== undefined) painting[CPU_PAINTING] = process.env[CPU_PAINTING];
else if (!has_render_node()) painting[CPU_PAINTING] = '1';
const floor = start_process(FLOOR, [url], {
  env: { ...display.env, ...painting },
  name: 'floor',
});
const xdo = (...args) => run('xdotool', args, { env: display.env, timeout: 10000 });
try {
  // loaded and painted (the floor prints its page's times), then a moment for the first render
  await wait_for(() => (floor.stdout().includes('{') ? true : null), {
    timeout: 60000,
    what: 'the page',
  });
  await sleep(1500);
  const win = (await xdo('search', '--onlyvisible', '--name', '^floor$')).stdout.trim().split('\n')[0];
  await xdo('windowactivate', '--sync', win);
  await sleep(300);
  // Latin queries (every key changes the list), cleared between them with Ctrl+A, BackSpace
  const queries = ['coffee 9', 'juice 7', 'sku-42', 'water 99', 'tea 1', 'milk 12'];
  const name = (ch) => (ch === ' ' ? 'space' : ch === '-' ? 'minus' : ch);
  // One xdotool run per query, `key` and a 30 ms `sleep` in turn, so the keys really come 30 ms
  // apart (a process per key would add its own start to every gap).
  const sends = [];
  while (sends.length < KEYS) {
    for (const q of queries) {
      const chain = [];
      for (const ch of q) chain.push('key', name(ch), 'sleep', '0.03');
      const start = Date.now();
      await xdo(...chain);
      for (let i = 0; i < q.length; i++) sends.push({ start: start + i * 30 });
      await xdo('key', 'ctrl+a', 'BackSpace');
      await sleep(200);
    }
  }
  await sleep(500);
  await xdo('key', 'F9');
  await wait_for(() => results, {
    timeout: 10000,
    what: 'the figures from the page',
  });
  console.log(
    'sell screen, 10,000 products, WebKitGTK (bare window, painting on the ' +
      (painting[CPU_PAINTING] && painting[CPU_PAINTING] !== '0' ? 'CPU' : 'GPU or its software OpenGL') +
      '), xdotool keys 30 ms apart',
  );
  // WebKitGTK stamps key events with the X server's time, not the page's clock, and xdotool's own
  // start and end bracket the event by tens of milliseconds; so the figure is taken on the page's
  // wall clock, from the keydown's dispatch to the tiles' first change. Time queued before a
  // dispatch shows as a backlog: a key whose change lands after the next key's keydown.
  const typed = results.typed;
  const done = typed.filter((t) => t.changed !== null);
  const backlog = typed.filter(
    (t, i) => t.changed !== null && i + 1 < typed.length && t.changed > typed[i + 1].down,
  );
  // the gaps between keydowns inside a query, as the page saw them
  const gaps = typed
    .slice(1)
    .map((t, i) => t.down - typed[i].down)
    .filter((g) => g < 150);
  console.log(fmt('keydown → tiles in the DOM (page wall clock)', stat(done.map((t) => t.changed - t.down))));
  console.log(
    `keys whose change came after the next keydown (queued input): ${backlog.length} of ${done.length}`,
  );
  console.log(fmt('time between two keydowns of a query', stat(gaps)));
  console.log(fmt('page clock: key event stamp → tiles in the DOM (reference)', stat(results.commits)));
  console.log(`first frame with tiles from the page's start: ${results.first_frame?.toFixed(0)} ms`);
} finally {
  await floor.stop();
  await display.stop();
  server.close();
  rmSync(out, { recursive: true, force: true });
}
