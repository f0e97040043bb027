// Save → receipt PDF in the real program: pair with the local backend, open a shift, then sell one
// product N times (tile, Pay, Cash, Save through WebDriver) and time each Save click to the moment
// the receipt's PDF is complete in TAVRIN_PRINT_DIR (its %%EOF written). Prints the median, the
// 90th percentile and the worst. Usage: node bench/print.mjs [--runs N]
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import {
  program_binary,
  start_backend,
  start_display,
  start_program,
  temp_dir,
  wait_for,
} from '../tests/e2e/lib/index.mjs';

const { values } = parseArgs({ options: { runs: { type: 'string', default: '10' } } });
const RUNS = Number(values.runs);
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

if (!existsSync(program_binary())) {
  console.error(`${program_binary()} is missing: run \`make build\` first`);
  process.exit(1);
}

const backend = await start_backend();
const display = await start_display();
const prints = await temp_dir('print-bench-');
let app;
try {
  const { pairing_code } = await backend.reset({ pairing: true });
  app = await start_program(display, { env: { TAVRIN_PRINT_DIR: prints.dir } });
  await app.wait_ready();
  const element = (css, text) =>
    wait_for(
      async () => {
        const found = await app.execute(
          `const [css, text] = arguments;
           return [...document.querySelectorAll(css)].find((e) => text == null ||
             (e.textContent || '').trim().startsWith(text) ||
             (e.getAttribute('aria-label') || '').startsWith(text)) ?? null;`,
          [css, text ?? null],
        );
        return found?.[ELEMENT] ?? null;
      },
      { what: `${css} ${text ?? ''}` },
    );
  const click = async (css, text) => app.click(await element(css, text));
  const pdfs = () =>
    readdirSync(prints.dir)
      .filter((f) => /^print-\d+\.pdf$/.test(f))
      .sort();
  const complete = (n) => {
    const files = pdfs();
    if (files.length < n) return null;
    try {
      return readFileSync(join(prints.dir, files[n - 1]))
        .subarray(-32)
        .toString('latin1')
        .includes('%%EOF');
    } catch {
      return null;
    }
  };

  await app.send_keys(await element('#pair-code'), pairing_code ?? backend.printed_code());
  await click('button', 'اربط الجهاز');
  await click('.big-tile', 'الكاشير');
  await click('.login .tile', 'كريم');
  await app.send_keys(await element('input[aria-label="PIN"]'), '5678\uE007');
  await app.send_keys(await element('#opening-cash'), '500');
  await wait_for(
    async () => {
      if ((await app.execute('return document.querySelectorAll(".sell").length;')) > 0) return true;
      await click('button', 'ابدأ الشيفت').catch(() => {});
      return false;
    },
    { interval: 300, what: 'the opened shift' },
  );

  const times = [];
  for (let i = 0; i < RUNS; i++) {
    await click('.tiles .tile', 'كولا');
    await click('.actions .pay');
    await click('.pay-methods .tile', 'كاش');
    const save = await element('.pay-dialog .primary.big');
    const n = pdfs().length + 1;
    const t0 = performance.now();
    await app.click(save);
    await wait_for(() => complete(n), { timeout: 30_000, interval: 2, what: `receipt ${n}` });
    times.push(performance.now() - t0);
    await wait_for(
      async () => (await app.execute('return document.querySelectorAll(".pay-dialog").length;')) === 0,
    );
  }
  const s = [...times].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  console.log('receipt printing in the real program (print to file), Xvfb');
  console.log(
    `save → PDF written: median ${at(0.5).toFixed(0)} ms, p90 ${at(0.9).toFixed(0)} ms, max ${s[s.length - 1].toFixed(0)} ms (n=${s.length})`,
  );
} finally {
  await app?.stop();
  await display.stop();
  await prints.remove();
  await backend.stop();
}
