// The sell screen's first frame after navigation, in the real program (WebKitGTK): a paired till
// on the local backend, driven through WebDriver the way a cashier goes (the cashier's tile on the
// home screen, the PIN, Enter). Timed in the page from the keydown of that Enter (or the press of
// "Start shift") to the first animation frame after the sell screen's tiles are in the DOM.
//   opened: the first sign-in of a fresh start, through opening the shift;
//   cold:   home → sell in a program started again (shift open), so the screen's code is new to the page;
//   warm:   home → sell again in the same page (signed out to home before).
// Catalogues: the demo shop's and one of 10,000 products. With --before BIN, that program is
// measured alternately with the same runs, for a before/after in one run.
// Usage: node bench/sell_first_frame.mjs [--runs N] [--before BIN]
import { existsSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { make_catalog } from '../tests/backend/seed.mjs';
import {
  program_binary,
  start_backend,
  start_display,
  start_program,
  wait_for,
} from '../tests/e2e/lib/index.mjs';
import { median } from './stats.mjs';

const { values } = parseArgs({
  options: { runs: { type: 'string', default: '5' }, before: { type: 'string' } },
});
const RUNS = Number(values.runs);
const PROGRAMS = [['program', program_binary()]];
if (values.before) PROGRAMS.push(['before', values.before]);
for (const [what, path] of PROGRAMS) {
  if (!existsSync(path)) {
    console.error(`${what} (${path}) is missing: run \`make build\` first`);
    process.exit(2);
  }
}

const CASHIER = { name: 'كريم', pin: '5678' };
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const words = ['شاي', 'قهوة', 'كيكة', 'عصير', 'بسكويت', 'شيبسي', 'مياه', 'لبن', 'جبنة', 'عيش'];

// The demo shop as a till (no tables), or the same with 10,000 products.
function catalog(products) {
  const cat = make_catalog('http://127.0.0.1:54321');
  cat.tables = [];
  if (products > cat.products.length)
    cat.products = Array.from({ length: products }, (_, i) => ({
      id: `b0000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
      name_ar: `${words[i % 10]} ${i}`,
      name_en: `item ${i}`,
      barcode: String(6220000000000 + i),
      price: 5 + (i % 97),
      category: 'فئة ' + (i % 12),
    }));
  return cat;
}

// Installed before the step that shows the sell screen: the time of that step's Enter keydown or
// click, then of the first animation frame after tiles are in the DOM (a frame callback runs just
// before that frame is painted).
const ARM = `window.__first = { from: null, frame: null };
  const mark = () => { if (window.__first.from === null) window.__first.from = performance.now(); };
  document.addEventListener('keydown', (e) => { if (e.key === 'Enter') mark(); }, { capture: true });
  document.addEventListener('click', (e) => { if (e.target.closest('button[type=submit]')) mark(); }, { capture: true });
  const look = () => {
    if (window.__first.from !== null && document.querySelector('.sell .tiles .tile'))
      requestAnimationFrame(() => (window.__first.frame = performance.now()));
    else requestAnimationFrame(look);
  };
  requestAnimationFrame(look);`;

async function one_run(backend, binary, products) {
  const { pairing_code } = await backend.reset({ pairing: true });
  await backend.set_catalog(catalog(products));
  const display = await start_display();
  let app = null;
  const execute = (script, args = []) => app.execute(script, args);
  const element = (css, text) =>
    wait_for(
      async () => {
        const found = await execute(
          `const [css, text] = arguments;
           return [...document.querySelectorAll(css)].find((e) => text === null ||
             (e.textContent || '').trim().startsWith(text)) ?? null;`,
          [css, text ?? null],
        );
        return found?.[ELEMENT] ?? null;
      },
      { timeout: 60000, what: `${css} ${text ?? ''}` },
    );
  const timed = async () => {
    const t = await wait_for(
      async () => {
        const f = await execute('return window.__first;');
        return f && f.frame !== null ? f : null;
      },
      { timeout: 60000, interval: 20, what: 'the sell screen drawn' },
    );
    return t.frame - t.from;
  };
  const to_login = async () => {
    await app.click(await element('.big-tile', 'الكاشير'));
    await app.click(await element('.login .tile', CASHIER.name));
    return element('input[aria-label="PIN"]');
  };
  try {
    app = await start_program(display, { binary });
    await app.send_keys(await element('#pair-code'), pairing_code ?? backend.printed_code());
    await app.click(await element('button', 'اربط الجهاز'));
    await app.send_keys(await to_login(), CASHIER.pin + '\uE007');
    await app.send_keys(await element('#opening-cash'), '500');
    // the screen ignores a submit in its first 400 ms
    await new Promise((r) => setTimeout(r, 600));
    await execute(ARM);
    await app.click(await element('button', 'ابدأ الشيفت'));
    const opened = await timed();

    await app.click(await element('.sell-head button', 'خروج'));
    await app.click(await element('.login button', 'الرئيسية'));
    const pin = await to_login();
    await execute(ARM);
    await app.send_keys(pin, CASHIER.pin + '\uE007');
    const warm = await timed();

    await app.stop();
    app = await start_program(display, { binary });
    const pin_again = await to_login();
    await execute(ARM);
    await app.send_keys(pin_again, CASHIER.pin + '\uE007');
    const cold = await timed();
    return { opened, cold, warm };
  } finally {
    await app?.stop();
    await display.stop();
  }
}

const f0 = (x) => String(Math.round(x));

const backend = await start_backend();
const results = {};
try {
  for (const products of [0, 10_000]) {
    for (let i = 0; i < RUNS; i++) {
      for (const [name, binary] of PROGRAMS) {
        const key = `${name} ${products ? '10,000 products' : 'demo catalogue'}`;
        const r = await one_run(backend, binary, products);
        (results[key] ??= []).push(r);
        process.stderr.write(
          `${key} ${i + 1}/${RUNS}: opened ${f0(r.opened)}, cold ${f0(r.cold)}, warm ${f0(r.warm)} ms\n`,
        );
      }
    }
  }
} finally {
  await backend.stop();
}

const rows = [
  ['sell screen, first frame (ms, median, range)', 'opened a shift', 'cold: program started again', 'warm'],
];
for (const [key, rs] of Object.entries(results)) {
  const cell = (k) => {
    const xs = rs.map((r) => r[k]);
    return `${f0(median(xs))} (${f0(Math.min(...xs))}-${f0(Math.max(...xs))})`;
  };
  rows.push([`${key}, ${rs.length} runs`, cell('opened'), cell('cold'), cell('warm')]);
}
const width = rows[0].map((_, i) => Math.max(...rows.map((r) => r[i].length)));
const line = (r) => `| ${r.map((c, i) => c.padEnd(width[i])).join(' | ')} |`;
console.log(line(rows[0]));
console.log(`|${width.map((w) => '-'.repeat(w + 2)).join('|')}|`);
for (const r of rows.slice(1)) console.log(line(r));
