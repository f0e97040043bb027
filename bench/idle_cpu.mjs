// The till left alone: the CPU of the program's processes while nobody touches it, on the sell
// screen after the tile grid was scrolled with the mouse wheel (a cashier looking for a product),
// then in the same state after a plain wait. Xvfb and software rendering: % of one core.
// SHOT=<file.png> keeps a screenshot of the screen after the scroll.
import { writeFile } from 'node:fs/promises';
import {
  comm,
  cpu_ticks,
  descendant_pids,
  sleep,
  start_backend,
  start_display,
  start_program,
  wait_for,
} from '../tests/e2e/lib/index.mjs';
import { CASHIER, panel_helpers } from '../tests/e2e/lib/panel.mjs';
import { make_catalog } from '../tests/backend/seed.mjs';

const IDLE_S = Number(process.env.IDLE_S ?? 10);

const ctx = {};
const h = panel_helpers(ctx);
const display = (ctx.display = await start_display({ width: 1920, height: 1080 }));
const backend = (ctx.backend = await start_backend({ env: display.env }));
await backend.reset({ pairing: true });
// A shop's catalogue of 300 products (no tables): the grid is taller than the window.
const base = make_catalog(backend.url);
const more = Array.from({ length: 300 }, (_, i) => ({
  id: `bench-${i}`,
  name_ar: `صنف ${i + 1}`,
  name_en: `Item ${i + 1}`,
  sku: `B-${i}`,
  price: 10 + (i % 40),
}));
await backend.set_catalog({ ...base, products: [...base.products, ...more], tables: [] });
const app = (ctx.app = await start_program(display));
try {
  await app.wait_ready();
  await h.pair();
  await h.click('.big-tile', { starts: 'الكاشير' });
  await h.click('.login .tile', { has: CASHIER.name });
  await h.fill('input[aria-label="PIN"]', CASHIER.pin);
  await app.send_keys(await h.pick('input[aria-label="PIN"]'), '\uE007');
  await h.fill('#opening-cash', '500');
  await wait_for(
    async () => {
      if (await h.count('.sell')) return true;
      await h.click('button', 'ابدأ الشيفت').catch(() => {});
      return (await h.count('.sell')) > 0;
    },
    { interval: 300, what: 'the opened shift' },
  );
  const web = [];
  for (const pid of await descendant_pids(app.pid))
    if ((await comm(pid).catch(() => '')).startsWith('WebKitWebProces')) web.push(pid);
  const sample = async () => {
    const sum = async () => (await Promise.all(web.map(cpu_ticks))).reduce((a, b) => a + b, 0);
    const t0 = Date.now();
    const before = [await sum(), await cpu_ticks(app.pid)];
    await sleep(IDLE_S * 1000);
    const s = (Date.now() - t0) / 1000;
    const after = [await sum(), await cpu_ticks(app.pid)];
    // clock ticks are hundredths of a second: ticks a second are % of a core
    return after.map((v, i) => (v - before[i]) / s);
  };
  // Settle after the shift opened, then idle before any scroll.
  await sleep(2000);
  const [web0, host0] = await sample();
  console.log(`idle_sell_web_cpu_percent ${web0.toFixed(2)}`);
  console.log(`idle_sell_host_cpu_percent ${host0.toFixed(2)}`);
  // Scroll the tile grid with the wheel where it is drawn, then leave the till alone.
  const win = await display.wait_window((w) => w.pid === app.pid && w.title === 'تافرين' && !w.minimized);
  const r = await app.execute(
    `const r = document.querySelector('.tiles').getBoundingClientRect();
     return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
  );
  const x = Math.round(win.x + r.x);
  const y = Math.round(win.y + r.y);
  await display.xdotool(['mousemove', String(x), String(y), 'click', '--repeat', '3', '5']);
  await wait_for(async () => (await app.execute("return document.querySelector('.tiles').scrollTop")) > 0, {
    what: 'the grid scrolled',
  });
  await sleep(2000);
  const [web1, host1] = await sample();
  if (process.env.SHOT) await writeFile(process.env.SHOT, await display.screenshot());
  console.log(`idle_sell_after_scroll_web_cpu_percent ${web1.toFixed(2)}`);
  console.log(`idle_sell_after_scroll_host_cpu_percent ${host1.toFixed(2)}`);
} finally {
  await app.stop();
  await backend.stop();
  await display.stop();
}
