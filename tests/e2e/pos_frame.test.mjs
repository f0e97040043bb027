// The point-of-sale frame end to end: pairing with the demo code, the cashier's PIN, opening a
// shift; a 401 back to pairing that keeps the shift; and, in the real program, a receipt printed to
// PDF on 80 mm and 58 mm paper.
//
// Knobs (for trial runs beside other tests): TAVRIN_BACKEND_URL (the backend the web build was
// made for; default http://127.0.0.1:54321) and TAVRIN_E2E_WEB_ROOT (default web/dist);
// TAVRIN_E2E_SHOTS=<folder> keeps screenshots of pairing, login and home in both languages.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdir, readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import {
  REPO,
  open_browser,
  program_binary,
  run,
  sleep,
  start_backend,
  start_display,
  start_program,
  temp_dir,
  wait_for,
} from './lib/index.mjs';

const BACKEND_URL = (process.env.TAVRIN_BACKEND_URL ?? 'http://127.0.0.1:54321').replace(/\/+$/, '');
const BACKEND_PORT = Number(new URL(BACKEND_URL).port || 80);
const WEB_ROOT = process.env.TAVRIN_E2E_WEB_ROOT ?? join(REPO, 'web/dist');
const SHOTS = process.env.TAVRIN_E2E_SHOTS ?? null;

const UNPAIRED = 'الجهاز ده اتفك ربطه من لوحة تافرين. اربطه تاني بكود جديد.';
const CASHIER = 'كريم';
const CASHIER_PIN = '5678';
const MM_PT = 72 / 25.4;

/** A screenshot of the whole display, once the last change has been painted. */
async function shot(name, display) {
  if (!SHOTS) return;
  await sleep(2000); // the web view repaints a moment after the page has changed
  await mkdir(SHOTS, { recursive: true });
  await display.screenshot(join(SHOTS, `${name}.png`));
}

/** The newest token the backend issued (the device just paired). */
async function newest_token(backend) {
  const { tokens } = await backend.state();
  return tokens.at(-1);
}

describe('in Chromium (outside the shell)', () => {
  let backend;
  let web;

  before(async () => {
    assert.ok(existsSync(join(WEB_ROOT, 'index.html')), `${WEB_ROOT} has no build: run \`make build\` first`);
    backend = await start_backend({ port: BACKEND_PORT });
  });
  after(async () => {
    await web?.close();
    await backend?.stop();
  });

  test('pair, sign in, open a shift; a 401 returns to pairing and keeps the shift', async () => {
    const { pairing_code } = await backend.reset({ pairing: true });
    web = await open_browser({ root: WEB_ROOT });
    const { page } = web;

    // Arabic first: right to left.
    await page.getByLabel('كود الربط').waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dir), 'rtl');
    await page.getByLabel('كود الربط').fill(pairing_code.toLowerCase());
    assert.equal(await page.getByLabel('كود الربط').inputValue(), pairing_code.toUpperCase());
    await page.getByRole('button', { name: 'اربط الجهاز' }).click();

    await page.getByRole('button', { name: /^الكاشير/ }).click();
    await page.getByRole('button', { name: new RegExp(CASHIER) }).click();
    await page.getByLabel('PIN').fill(CASHIER_PIN);
    await page.getByLabel('PIN').press('Enter');
    const cash = page.getByLabel('الفلوس في الدرج (ج)');
    await cash.waitFor();
    await sleep(500); // an Enter within the first 400 ms is ignored on purpose
    await cash.fill('١٥٠٠');
    await cash.press('Enter');
    await page.getByRole('searchbox').waitFor();

    // The opened shift reaches the backend through the outbox.
    const shift = await wait_for(
      async () => {
        const { records } = await backend.records({ type: 'shift' });
        return Object.values(records.shift ?? {})[0] ?? null;
      },
      { timeout: 30000, what: 'the shift to be uploaded' },
    );
    assert.equal(shift.body.staff_name, CASHIER);
    assert.equal(shift.body.opening_cash, 1500);
    assert.equal(shift.body.closed_at, null);

    // Unpaired in the back office: the next answer is a 401.
    await backend.revoke((await newest_token(backend)).token);
    await page.reload();
    await page.getByLabel('كود الربط').waitFor({ timeout: 30000 });
    await page.getByText(UNPAIRED).waitFor();

    // Pairing again finds the same shift open.
    const code = await backend.new_pair_code();
    await page.getByLabel('كود الربط').fill(code);
    await page.getByRole('button', { name: 'اربط الجهاز' }).click();
    const cashier_tile = page.getByRole('button', { name: /^الكاشير/ });
    await cashier_tile.waitFor();
    assert.match(await cashier_tile.innerText(), new RegExp(`شيفت مفتوح: ${CASHIER}`));
    assert.deepEqual(web.errors, []);
  });

  test('a receipt prints from a frame that runs no script, on one 80 mm strip', async () => {
    const { page } = web;
    await page.getByRole('button', { name: /^الكاشير/ }).click();
    await page.getByRole('button', { name: new RegExp(CASHIER) }).click();
    await page.getByLabel('PIN').fill(CASHIER_PIN);
    await page.getByLabel('PIN').press('Enter');
    await page.getByRole('searchbox').fill('6221234500035'); // the cola's barcode
    await page.getByRole('searchbox').press('Enter');
    await page.getByRole('button', { name: /^ادفع/ }).click();
    await page.locator('.modal button', { hasText: /^كاش$/ }).click();
    await page.locator('.modal button.primary').click();
    // The frame's document as it stands when it is printed (the frame goes away afterwards).
    const frame = await page.evaluate(
      () =>
        new Promise((resolve) => {
          let last = null;
          const timer = setInterval(() => {
            const f = document.querySelector('iframe');
            if (f?.contentDocument?.documentElement) {
              last = {
                sandbox: f.getAttribute('sandbox'),
                html: '<!doctype html>' + f.contentDocument.documentElement.outerHTML,
              };
            } else if (last) {
              clearInterval(timer);
              resolve(last);
            }
          }, 25);
        }),
    );
    assert.equal(frame.sandbox, 'allow-same-origin allow-modals');
    assert.match(frame.html, /@page \{ size: 80mm \d+mm; margin: 0 \}/);
    assert.match(frame.html, /كولا/);
    const sheet = await web.context.newPage();
    await sheet.setContent(frame.html);
    const pdf = await temp_dir('tavrin-chromium-print-');
    try {
      const path = join(pdf.dir, 'receipt.pdf');
      await sheet.pdf({ path, preferCSSPageSize: true, printBackground: true });
      const info = (await run('pdfinfo', [path])).stdout;
      assert.match(info, /Pages:\s+1\n/);
      const width_pt = Number(/Page size:\s+([\d.]+) x/.exec(info)[1]);
      assert.ok(Math.abs(width_pt / MM_PT - 80) < 1, info);
    } finally {
      await sheet.close();
      await pdf.remove();
    }
  });
});

describe('in the real program', () => {
  let display;
  let backend;
  let app;
  let prints;

  before(async () => {
    assert.ok(existsSync(program_binary()), `${program_binary()} is missing: run \`make build\` first`);
    display = await start_display();
    backend = await start_backend({ port: BACKEND_PORT });
    prints = await temp_dir('tavrin-prints-');
  });
  after(async () => {
    await app?.stop();
    await backend?.stop();
    await display?.stop();
    await prints?.remove();
  });

  async function wait_css(css, timeout = 30000) {
    return wait_for(async () => (await app.find_all(css))[0] ?? null, {
      timeout,
      what: css,
    });
  }

  /** The first element matching `css` whose text matches `re`. */
  async function wait_text(css, re, timeout = 30000) {
    return wait_for(
      async () => {
        for (const el of await app.find_all(css)) if (re.test(await app.text(el))) return el;
        return null;
      },
      { timeout, what: `${css} ${re}` },
    );
  }

  async function pdfs() {
    return (await readdir(prints.dir)).filter((f) => f.endsWith('.pdf')).sort();
  }

  async function pdf_facts(file) {
    const path = join(prints.dir, file);
    const info = await run('pdfinfo', [path]);
    const m = /Page size:\s+([\d.]+) x ([\d.]+) pts/.exec(info.stdout);
    const pages = Number(/Pages:\s+(\d+)/.exec(info.stdout)?.[1]);
    const text = (await run('pdftotext', ['-layout', path, '-'])).stdout.normalize('NFKC');
    return {
      path,
      width_mm: Number(m[1]) / MM_PT,
      height_mm: Number(m[2]) / MM_PT,
      pages,
      text,
    };
  }

  /**
   * The logo at the receipt's head, from the page drawn in grey at 150 dpi: the box of its dark
   * pixels (the first band of them in the top 30 mm), and how light the box's corners are. The demo logo is a black disc
   * on a transparent square, so its corners are paper; a logo printed as a black box has none.
   */
  async function logo_facts(pdf) {
    const base = join(prints.dir, 'logo-check');
    await run('pdftoppm', ['-r', '150', '-gray', '-singlefile', '-f', '1', '-l', '1', pdf, base]);
    const pgm = await readFile(base + '.pgm');
    const header = /^P5\s+(\d+)\s+(\d+)\s+255\s/.exec(pgm.toString('latin1', 0, 64));
    const [w, h] = [Number(header[1]), Number(header[2])];
    const px = pgm.subarray(header[0].length);
    // the logo: the first run of rows with dark pixels, down to the first row without any
    const band = Math.min(h, Math.round((30 / 25.4) * 150));
    let [x0, y0, x1, y1] = [w, band, -1, -1];
    for (let y = 0; y < band; y++) {
      let dark = false;
      for (let x = 0; x < w; x++) {
        if (px[y * w + x] >= 100) continue;
        dark = true;
        [x0, y0, x1, y1] = [Math.min(x0, x), Math.min(y0, y), Math.max(x1, x), Math.max(y1, y)];
      }
      if (!dark && y1 >= 0) break;
    }
    if (x1 < 0) return null;
    const at = (x, y) => px[Math.round(y) * w + Math.round(x)];
    const [dx, dy] = [(x1 - x0) * 0.06, (y1 - y0) * 0.06];
    const corners = [at(x0 + dx, y0 + dy), at(x1 - dx, y0 + dy), at(x0 + dx, y1 - dy), at(x1 - dx, y1 - dy)];
    return { width: x1 - x0 + 1, height: y1 - y0 + 1, corners };
  }

  /** Arabic may come out of a PDF in visual order; either order counts. */
  function has_text(text, wanted) {
    const flat = text.replace(/\s+/g, ' ');
    return flat.includes(wanted) || flat.includes([...wanted].reverse().join(''));
  }

  async function sell_one_cola() {
    const search = await wait_css('input[type=search], [role=searchbox]');
    await app.send_keys(search, '6221234500035\uE007'); // the cola's barcode: straight into the cart
    await app.click(await wait_text('button', /^ادفع/));
    await app.click(await wait_text('.modal button', /^كاش$/));
    await app.click(await wait_css('.modal button.primary'));
  }

  /** The catalogue the page keeps in its database (read without ever creating or upgrading it). */
  const stored_catalog = () =>
    app.execute_async(`const done = arguments[0];
      const open = indexedDB.open('tavrin-pos');
      open.onupgradeneeded = () => open.transaction.abort();
      open.onerror = () => done(null);
      open.onsuccess = () => {
        const db = open.result;
        const get = db.transaction('kv').objectStore('kv').get('catalog');
        get.onsuccess = () => { db.close(); done(get.result ?? null); };
        get.onerror = () => { db.close(); done(null); };
      };`);

  async function sign_in_and_open() {
    await app.click(await wait_text('button', /^الكاشير/));
    await app.click(await wait_text('button', new RegExp(CASHIER)));
    const pin = await wait_css('input[aria-label=PIN]');
    await app.send_keys(pin, CASHIER_PIN + '\uE007');
  }

  test('pair, sign in, open a shift, print a receipt on 80 mm and on 58 mm paper', async () => {
    const { pairing_code } = await backend.reset({ pairing: true });
    app = await start_program(display, {
      env: { TAVRIN_PRINT_DIR: prints.dir },
    });
    await app.wait_ready();

    const field = await wait_css('#pair-code');
    assert.equal(await app.execute('return document.documentElement.dir'), 'rtl');
    await shot('program-pair-ar', display);
    await app.click(await wait_text('button', /^English$/));
    await wait_text('h1', /Tavrin for Windows/);
    await shot('program-pair-en', display);
    await app.click(await wait_text('button', /^العربية$/));
    await wait_text('h1', /تافرين للويندوز/);

    await app.send_keys(field, pairing_code + '\uE007');
    await wait_text('button', /^الكاشير/);
    await shot('program-home-ar', display);
    await app.click(await wait_text('button', /^الكاشير/));
    await wait_text('button', new RegExp(CASHIER));
    await shot('program-login-ar', display);
    await app.click(await wait_text('button', new RegExp(CASHIER)));
    await app.send_keys(await wait_css('input[aria-label=PIN]'), CASHIER_PIN + '\uE007');
    const cash = await wait_css('#opening-cash');
    await sleep(500); // an Enter within the first 400 ms is ignored on purpose (a timed rule, no condition)
    await app.send_keys(cash, '500\uE007');
    await wait_css('input[type=search], [role=searchbox]');

    const device = (await newest_token(backend)).device_id;
    const receipt_no = device.slice(0, 4).toUpperCase() + '-00001';
    await sell_one_cola();
    const first = await wait_for(
      async () => {
        for (const f of await pdfs()) {
          const facts = await pdf_facts(f);
          if (facts.text.includes(receipt_no) && /فاتورة|SALES/.test(facts.text.replace(/\s+/g, '')))
            return facts;
          if (facts.text.includes(receipt_no) && has_text(facts.text, 'كولا')) return facts;
        }
        return null;
      },
      { timeout: 30000, what: 'the receipt PDF' },
    );
    assert.ok(Math.abs(first.width_mm - 80) < 1, `page width ${first.width_mm} mm`);
    assert.ok(has_text(first.text, 'كافيه النيل'), first.text);
    assert.ok(has_text(first.text, 'كولا'), first.text);
    assert.equal(first.pages, 1, 'one strip, not pages');
    // The shop's logo prints as a grey copy: a CSS filter would come out as a solid black box.
    const logo = await logo_facts(first.path);
    assert.ok(logo && logo.width > 40 && Math.abs(logo.width - logo.height) < 8, JSON.stringify(logo));
    assert.ok(
      logo.corners.every((v) => v > 200),
      `the logo's corners are paper: ${JSON.stringify(logo)}`,
    );

    // The receipt settings say 58 mm: a fresh load of the page takes the new catalogue.
    const { body: catalog } = await backend.pos(
      'catalog',
      {},
      { token: (await newest_token(backend)).token },
    );
    await backend.set_catalog({
      ...catalog,
      receipt: { ...(catalog.receipt ?? {}), width: 58 },
    });
    await app.navigate(await app.url());
    await app.wait_ready();
    await wait_for(async () => (await stored_catalog())?.receipt?.width === 58, {
      timeout: 30000,
      what: 'the page to store the 58 mm catalogue (its background load after start)',
    });
    await sign_in_and_open();
    await wait_css('input[type=search], [role=searchbox]');
    const before_count = (await pdfs()).length;
    await sell_one_cola();
    const second_no = device.slice(0, 4).toUpperCase() + '-00002';
    const second = await wait_for(
      async () => {
        const files = await pdfs();
        if (files.length <= before_count) return null;
        for (const f of files.slice(before_count)) {
          const facts = await pdf_facts(f);
          if (facts.text.includes(second_no)) return facts;
        }
        return null;
      },
      { timeout: 30000, what: 'the 58 mm receipt PDF' },
    );
    assert.ok(Math.abs(second.width_mm - 58) < 1, `page width ${second.width_mm} mm`);
    assert.ok(has_text(second.text, 'كولا'), second.text);
    assert.equal(second.pages, 1, 'one strip, not pages');
  });

  test('a language switch in one window reaches the open assistant window at once', async () => {
    await app?.stop();
    app = await start_program(display);
    await app.wait_ready();
    const toggle = await wait_css('button.lang');
    const before = await app.execute('return document.documentElement.lang');
    assert.deepEqual(await app.invoke('open_assistant', {}), {
      ok: true,
      value: null,
    });
    await app.use_window('assist');
    assert.equal(await app.execute('return document.documentElement.lang'), before);
    await app.use_window('main');
    await app.click(toggle);
    const after = before === 'ar' ? 'en' : 'ar';
    await app.use_window('assist');
    await wait_for(
      async () => (await app.execute('return document.documentElement.lang')) === after || null,
      {
        timeout: 10000,
        what: 'the assistant window to take the new language',
      },
    );
    const text = await app.execute('return document.body.innerText');
    assert.match(text, after === 'en' ? /[A-Za-z]/ : /[\u0600-\u06ff]/);
    await app.use_window('main');
    if (after === 'en') {
      await wait_text('button', /^Cashier/);
      await shot('program-home-en', display);
      await app.click(await wait_text('button', /^Cashier/));
      await wait_text('button', new RegExp(CASHIER));
      await shot('program-login-en', display);
      await app.click(await wait_text('button', /^Home$/));
    }
    await app.click(await wait_css('button.lang')); // back as it was
  });
});
