// Sell screen figures in headless Chromium (playwright-core, Debian's /usr/bin/chromium) over a
// catalogue of 10,000 products: keystroke in the search box → updated tiles (through the next
// frame), and Save in the payment dialog → reset screen (sale stored and queued in IndexedDB,
// receipt print started). Prints medians and 90th percentiles. Usage: node bench/sell.mjs [--runs N]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { open_browser } from '../tests/e2e/lib/browser.mjs';

const REPO = new URL('..', import.meta.url).pathname;
const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 30;

const out = mkdtempSync(join(tmpdir(), 'sell-bench-'));
execFileSync('npx', ['vite', 'build', '--config', '../bench/sell_page/vite.config.mts', '--outDir', out], {
  cwd: join(REPO, 'web'),
  stdio: ['ignore', 'ignore', 'inherit'],
});

const stat = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { n: s.length, median: at(0.5), p90: at(0.9), max: s[s.length - 1] };
};
const fmt = (name, st) =>
  `${name}: median ${st.median.toFixed(2)} ms, p90 ${st.p90.toFixed(2)} ms, max ${st.max.toFixed(2)} ms (n=${st.n})`;

const b = await open_browser({
  root: out,
  viewport: { width: 1280, height: 800 },
});
try {
  const { page } = b;
  await page.waitForSelector('.tile');
  const search = page.locator('.sell-search');

  // Keystrokes: type queries letter by letter and clear them, so each key changes the list.
  const queries = ['شاي 1', 'coffee 9', 'كيكة 12', 'juice 7', 'sku-42', 'water 99'];
  let typed = 0;
  while (typed < runs * 2) {
    for (const q of queries) {
      for (const ch of q) {
        await page.keyboard.type(ch);
        await page.waitForTimeout(30);
        typed++;
      }
      await search.fill('');
      await page.waitForTimeout(50);
    }
  }
  const keys = await page.evaluate(() => window.__bench.marks);
  const commits = await page.evaluate(() => window.__bench.commits);

  // Pay road: one product, Pay, Cash, Save; the page notes Save → reset.
  await search.fill('');
  for (let i = 0; i < runs; i++) {
    await page
      .locator('.tile')
      .nth(i % 12) // among the drawn tiles (only those in view are)
      .click();
    await page.locator('.actions .pay').click();
    await page.locator('.pay-methods .tile').first().click();
    await page.locator('.pay-dialog .primary.big').click();
    await page.waitForFunction((n) => window.__bench.pay.length >= n, i + 1);
  }
  const pays = await page.evaluate(() => window.__bench.pay);
  if (b.errors.length) console.error('page errors:', b.errors);

  console.log('sell screen, 10,000 products, headless Chromium');
  console.log(fmt('keystroke → tiles in the DOM', stat(commits)));
  console.log(fmt('keystroke → tiles (next frame)', stat(keys)));
  console.log(fmt('save → reset (stored, queued, printing)', stat(pays)));
} finally {
  await b.close();
  rmSync(out, { recursive: true, force: true });
}
