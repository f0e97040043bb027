// Restaurant figures in headless Chromium (playwright-core, Debian's /usr/bin/chromium): the tables
// dialog over 60 tables in 4 areas with 200 open checks (click → drawn from the local map; the
// backend's answer → merged, stored and redrawn), the kitchen display with 500 tickets of 3 items
// (first draw; one changed ticket applied and drawn), a cart change on a 40-line check with 200
// in the map (stamped, stored, queued) and paying that table in one transaction. Prints medians
// and 90th percentiles. Usage: node bench/restaurant.mjs [--runs N]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { open_browser } from '../tests/e2e/lib/browser.mjs';

const REPO = new URL('..', import.meta.url).pathname;
const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 20;

const out = mkdtempSync(join(tmpdir(), 'restaurant-bench-'));
execFileSync(
  'npx',
  ['vite', 'build', '--config', '../bench/restaurant_page/vite.config.mts', '--outDir', out],
  { cwd: join(REPO, 'web'), stdio: ['ignore', 'ignore', 'inherit'] },
);

const stat = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { n: s.length, median: at(0.5), p90: at(0.9), max: s[s.length - 1] };
};
const fmt = (name, st, goal) =>
  `${name}: median ${st.median.toFixed(2)} ms, p90 ${st.p90.toFixed(2)} ms, max ${st.max.toFixed(2)} ms (n=${st.n}; goal ${goal} ms)`;

const b = await open_browser({ root: out, viewport: { width: 1280, height: 800 } });
try {
  const { page } = b;
  await page.waitForFunction(() => typeof window.__run === 'function');
  const r = await page.evaluate((n) => window.__run(n), runs);
  if (b.errors.length) console.error('page errors:', b.errors);
  console.log('restaurant, headless Chromium');
  console.log(fmt('tables dialog, click → drawn (60 tables, 200 checks; the map this page last stored)', stat(r.drawn), 16));
  console.log(fmt('tables dialog, click → drawn, first opening after a start (the map read from IndexedDB)', stat(r.drawn_cold), 16));
  console.log(fmt('tables dialog, answer → merged, stored, in the DOM', stat(r.merged_dom), 16));
  console.log(fmt('tables dialog, answer → merged, stored, redrawn (next frame)', stat(r.merged), 16));
  console.log(fmt('kitchen display, first draw (500 tickets)', stat(r.first), 100));
  console.log(fmt('kitchen display, one changed ticket applied, in the DOM', stat(r.applied_dom), 16));
  console.log(fmt('kitchen display, one changed ticket applied and drawn (next frame)', stat(r.applied), 16));
  console.log(fmt('cart change on a 40-line check, stamped, stored, queued', stat(r.change), 10));
  console.log(fmt('paying that table in one transaction', stat(r.pay), 20));
} finally {
  await b.close();
  rmSync(out, { recursive: true, force: true });
}
