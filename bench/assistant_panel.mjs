// The assistant panel's figures in the real program, each beside its bare floor measured in the
// same page: the chat drawn with a store of 40 chats × 400 entries (200 thumbnails) beside a bare
// kv_get of it; a 400-entry chat picked in big; a mode click → the window at its size and a frame
// beside a bare desk_mode; a 12 MP JPEG picked → its chip beside a bare read, decode, scale and
// encode plus the save. Medians in ms on the page's clock.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import {
  page_helpers,
  start_backend,
  start_display,
  start_program,
  temp_dir,
  wait_for,
} from '../tests/e2e/lib/index.mjs';

const RUNS = Number(process.env.RUNS ?? 15);
const PICKS = Number(process.env.PICKS ?? 5);
const ASSIST_TITLE = 'مساعد تافرين';

const median = (a) => {
  const s = [...a].sort((x, y) => x - y);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const print = (name, v) => console.log(`${name} ${typeof v === 'number' ? v.toFixed(1) : v}`);

const fixtures = await temp_dir('tavrin-bench-pictures-');
const photo = join(fixtures.dir, 'photo.jpg');
// a photo-like 12 MP JPEG (noise does not compress away): about 4 MB
execFileSync('convert', ['-size', '4000x3000', 'plasma:fractal', '-quality', '85', photo]);

const display = await start_display({ width: 1920, height: 1080 });
const backend = await start_backend({ env: display.env });
await backend.reset({ pairing: true });
const app = await start_program(display);
const { pick, click, count, type_into } = page_helpers(app, { timeout: 60_000 });
try {
  await app.wait_ready();
  await app.use_window('main');
  await type_into('#pair-code', backend.printed_code());
  await click('button', 'اربط الجهاز');
  await pick('.big-tile', { has: ASSIST_TITLE });

  // The store: 40 chats of 400 entries, every other chat with 10 thumbnails of about 20 KB.
  const stored = await app.execute_async(`
    const done = arguments[0];
    const c = document.createElement('canvas');
    c.width = 320; c.height = 240;
    const g = c.getContext('2d');
    for (let y = 0; y < 240; y += 4) for (let x = 0; x < 320; x += 4) {
      g.fillStyle = 'hsl(' + ((x + y * 3 + Math.random() * 60) % 360) + ',60%,50%)';
      g.fillRect(x, y, 4, 4);
    }
    const thumb = c.toDataURL('image/jpeg', 0.75);
    const kinds = ['me', 'say', 'step', 'step', 'say'];
    const chats = [];
    let thumbs = 0;
    for (let i = 0; i < 40; i++) {
      const entries = [];
      for (let j = 0; j < 400; j++) {
        if (i % 2 === 0 && j % 40 === 39) {
          entries.push({ kind: 'design', text: 'design-' + j + '.png', path: '/tmp/d' + j + '.png', thumb });
          thumbs += 1;
        } else {
          const kind = kinds[j % kinds.length];
          entries.push({ kind, text: (kind === 'me' ? 'طلب رقم ' : 'رد رقم ') + j + ' — ' + 'كلام '.repeat(j % 12) });
        }
      }
      chats.push({ id: 'chat-' + i, at: new Date(Date.UTC(2026, 11, 31, 0, 40 - i)).toISOString(), title: 'محادثة ' + i, entries });
    }
    const open = indexedDB.open('tavrin-pos');
    open.onsuccess = () => {
      const tx = open.result.transaction('kv', 'readwrite');
      tx.objectStore('kv').put(chats, 'assistant_chats');
      tx.oncomplete = () => done({ thumbs, bytes: JSON.stringify(chats).length });
    };`);
  print('store_thumbnails', stored.thumbs);
  print('store_megabytes', stored.bytes / 1e6);

  await click('.big-tile', { has: ASSIST_TITLE });
  await display.wait_window((w) => w.pid === app.pid && w.title === ASSIST_TITLE && w.width === 390);
  await app.use_window('assist');
  await click('.login .tile', { has: 'منى' });
  await app.send_keys(await pick('input[aria-label="PIN"]'), '1234\uE007');
  await pick('.assist-bubble');

  // ---- the chat drawn from the bubble, beside a bare kv_get of the store ----
  const bare_get = [];
  for (let i = 0; i < RUNS; i++)
    bare_get.push(
      await app.execute_async(`
        const done = arguments[0];
        const t0 = performance.now();
        const open = indexedDB.open('tavrin-pos');
        open.onsuccess = () => {
          const get = open.result.transaction('kv').objectStore('kv').get('assistant_chats');
          get.onsuccess = () => { open.result.close(); done(performance.now() - t0); };
        };`),
    );
  const sized = (w, h) =>
    display.wait_window(
      (x) => x.pid === app.pid && x.title === ASSIST_TITLE && x.width === w && x.height === h,
    );
  const chat_drawn = [];
  for (let i = 0; i < RUNS; i++) {
    await pick('.assist-bubble');
    await sized(76, 76);
    chat_drawn.push(
      await app.execute_async(`
        const done = arguments[0];
        const t0 = performance.now();
        // Enter on the focused bubble: the click of a pointer is its release
        document.querySelector('.assist-bubble').click();
        const seen = () => document.querySelectorAll('.assist-log .assist-msg').length > 0;
        const wait = () => seen() ? requestAnimationFrame(() => done(performance.now() - t0)) : requestAnimationFrame(wait);
        wait();`),
    );
    await sized(390, 580);
    await click('.assist-head-btn', 'خبّي');
  }
  print('bare_kv_get_store', median(bare_get));
  print('bubble_click_to_chat_drawn_frame', median(chat_drawn));

  // ---- modes: a click → the window at its size, and a frame; beside a bare desk_mode ----
  await sized(76, 76);
  await click('.assist-bubble');
  await sized(390, 580);
  const to_size = (how, arg, w, h) =>
    app.execute_async(
      `const [how, arg, w, h, done] = arguments;
       const t0 = performance.now();
       const fits = () => innerWidth === w && innerHeight === h;
       const finish = () => requestAnimationFrame(() => done(performance.now() - t0));
       const on = () => { if (fits()) { removeEventListener('resize', on); finish(); } };
       addEventListener('resize', on);
       if (how === 'click') {
         document.querySelector('.assist-head-btn[aria-label="' + arg + '"]').click();
         window.__bench_drawn = performance.now() - t0;
       }
       else window.__TAVRIN_IPC__.invoke('desk_mode', { mode: arg });`,
      [how, arg, w, h],
    );
  const modes = { click_big: [], click_chat: [], bare_big: [], bare_chat: [], big_drawn: [] };
  for (let i = 0; i < RUNS; i++) {
    modes.click_big.push(await to_size('click', 'كبّر', 960, 760));
    modes.big_drawn.push(await app.execute('return window.__bench_drawn;'));
    await sized(960, 760);
    modes.click_chat.push(await to_size('click', 'صغّر', 390, 580));
    await sized(390, 580);
    modes.bare_big.push(await to_size('bare', 'big', 960, 760));
    await sized(960, 760);
    modes.bare_chat.push(await to_size('bare', 'chat', 390, 580));
    await sized(390, 580);
  }
  for (const [k, v] of Object.entries(modes)) print(`mode_${k}`, median(v));

  // ---- a 400-entry chat picked in big → the next frame ----
  await click('.assist-head-btn', 'كبّر');
  await sized(960, 760);
  const picked = [];
  for (let i = 0; i < RUNS; i++) {
    picked.push(
      await app.execute_async(
        `const [n, done] = arguments;
         const item = document.querySelectorAll('.assist-chat-item')[n];
         const t0 = performance.now();
         item.click();
         requestAnimationFrame(() => done(performance.now() - t0));`,
        [1 + (i % 2) * 2],
      ),
    );
  }
  print('chat_picked_in_big_next_frame', median(picked));
  print('entries_drawn', await count('.assist-log > *'));
  await click('.assist-head-btn', 'صغّر');
  await sized(390, 580);

  // ---- a 12 MP JPEG picked → its chip, beside a bare read, decode, scale, encode and save ----
  await app.execute(`
    window.__bench_pick = null;
    document.addEventListener('change', (e) => {
      if (e.target.matches('[data-testid=assist-files]')) window.__bench_pick = { at: performance.now(), file: e.target.files[0] };
    }, true);
    return true;`);
  const chip = [];
  for (let i = 0; i < PICKS; i++) {
    await app.execute('window.__bench_pick = null; return true;');
    await app.send_keys(await pick('[data-testid=assist-files]'), photo);
    chip.push(
      await app.execute_async(`
        const done = arguments[0];
        const ready = () => window.__bench_pick && document.querySelector('.assist-chip:not(.loading) img');
        const wait = () => ready() ? done(performance.now() - window.__bench_pick.at) : setTimeout(wait, 2);
        wait();`),
    );
    await click('.assist-chip-x');
    await wait_for(async () => (await count('.assist-chip')) === 0, { what: 'the chip removed' });
  }
  const bare = { low: [], high: [] };
  for (let i = 0; i < PICKS * 2; i++) {
    const quality = i % 2 ? 'high' : 'low';
    bare[quality].push(
      await app.execute_async(
        `
        const [quality, done] = arguments;
        const file = window.__bench_pick.file;
        const t0 = performance.now();
        const reader = new FileReader();
        reader.onload = () => {
          const url = reader.result;
          window.__TAVRIN_IPC__.invoke('desk_save_file', { sub: 'uploads', name: 'bare.jpg', data: url.slice(url.indexOf(',') + 1) }).then(() => {
            const img = new Image();
            img.onload = () => {
              const c = document.createElement('canvas');
              c.width = 1600; c.height = 1200;
              const g = c.getContext('2d');
              g.fillStyle = '#fff'; g.fillRect(0, 0, 1600, 1200);
              g.imageSmoothingQuality = quality;
              g.drawImage(img, 0, 0, 1600, 1200);
              const jpeg = c.toDataURL('image/jpeg', 0.85);
              done(jpeg.length > 0 ? performance.now() - t0 : -1);
            };
            img.src = url;
          });
        };
        reader.readAsDataURL(file);`,
        [quality],
      ),
    );
  }
  print('pick_12mp_to_chip', median(chip));
  // the panel draws with imageSmoothingQuality "high"; the web view's default is "low"
  print('bare_read_save_decode_scale_encode_low', median(bare.low));
  print('bare_read_save_decode_scale_encode_high', median(bare.high));
  print('pick_ratio_to_low', median(chip) / median(bare.low));
  print('pick_ratio_to_high', median(chip) / median(bare.high));
} finally {
  await app.stop();
  await backend.stop();
  await display.stop();
  await fixtures.remove();
}
