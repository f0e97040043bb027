// One set of page verbs over both engines, so a road is written once and run in Chromium
// (playwright-core) and in the real program (WebKitWebDriver): click, fill, enter, count, texts,
// wait, gone, disabled, reload, click_and_answer, and the receipts printed so far read back as text.
import { execFileSync } from 'node:child_process';
import { readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { open_browser } from './browser.mjs';
import { start_display } from './display.mjs';
import { ELEMENT, PICK, pick_in_page } from './page.mjs';
import { start_program } from './program.mjs';
import { temp_dir, wait_for } from './proc.mjs';

// WebKit's PDFs carry Arabic as presentation forms with embedding marks: read them back as text.
export function pdf_text(file) {
  const raw = execFileSync('pdftotext', ['-layout', file, '-']).toString();
  return raw.normalize('NFKC').replace(/[\u200e\u200f\u202a-\u202e]/g, '');
}

/** The verbs over a program session from start_program, acting on its current window. */
export function program_verbs(app) {
  const pick = (css, want) =>
    wait_for(
      async () => {
        const found = await app.execute(PICK, [css, want ?? null]);
        return found?.[0]?.[ELEMENT] ?? null;
      },
      { what: `${css} ${JSON.stringify(want ?? '')}` },
    );
  const count = async (css, want) => (await app.execute(PICK, [css, want ?? null])).length;
  return {
    click: async (css, want) => app.click(await pick(css, want)),
    async fill(css, text) {
      const el = await pick(css);
      await app.clear(el);
      await app.send_keys(el, text);
    },
    enter: async (css) => app.send_keys(await pick(css), '\uE007'),
    count,
    texts: (css) =>
      app.execute('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);', [css]),
    wait: (css, want) => pick(css, want),
    gone: (css) => wait_for(async () => (await count(css)) === 0, { what: `${css} gone` }),
    disabled: async (css, want) =>
      app.execute('return arguments[0].disabled;', [{ [ELEMENT]: await pick(css, want) }]),
    async reload() {
      await app.navigate(await app.url());
      await app.wait_ready();
    },
    async click_and_answer(css, want, answer) {
      const el = await pick(css, want);
      // The click returns while the page's box is open; answer it through WebDriver.
      await app.click(el).catch(() => {});
      await wait_for(async () => (await app.call('GET', '/alert/text').catch(() => null)) !== null, {
        what: 'the page box',
      });
      if (answer !== null) await app.call('POST', '/alert/text', { text: answer });
      await app.call('POST', '/alert/accept', {});
    },
  };
}

/**
 * The web build in headless Chromium. Every print goes through a hidden frame: each document it
 * is given is kept (across a reload too) and made into a PDF when `printed` asks.
 */
export async function chromium_driver(root) {
  const b = await open_browser({ root, goto: false });
  const { page, context } = b;
  const pdfs = await temp_dir('chromium-pdf-');
  await context.addInitScript(() => {
    // Pages that may not use storage (the PDF sheets) keep nothing.
    let store;
    try {
      store = window.sessionStorage;
    } catch {
      return;
    }
    window.__printed = JSON.parse(store.getItem('__printed') ?? '[]');
    new MutationObserver((list) => {
      for (const m of list)
        for (const n of m.addedNodes) {
          if (n.tagName !== 'IFRAME' || !n.srcdoc) continue;
          window.__printed.push(n.srcdoc);
          store.setItem('__printed', JSON.stringify(window.__printed));
          // Headless Chromium's print() can swallow the next click; the PDF is made from the document.
          n.addEventListener('load', () => (n.contentWindow.print = () => {}));
        }
    }).observe(document, { childList: true, subtree: true });
  });
  await page.goto(b.url);
  const pick = (css, want) =>
    wait_for(
      async () => {
        const found = await page.evaluateHandle(
          ([f, c, w]) => new Function('return ' + f)()([c, w])[0] ?? null,
          [String(pick_in_page), css, want ?? null],
        );
        return found.asElement();
      },
      { what: `${css} ${JSON.stringify(want ?? '')}` },
    );
  return {
    page,
    click: async (css, want) => (await pick(css, want)).click(),
    fill: async (css, text) => (await pick(css)).fill(text),
    enter: async (css) => (await pick(css)).press('Enter'),
    count: (css, want) =>
      page.evaluate(
        ([f, c, w]) => new Function('return ' + f)()([c, w]).length,
        [String(pick_in_page), css, want ?? null],
      ),
    texts: (css) => page.locator(css).allTextContents(),
    wait: (css, want) => pick(css, want),
    gone: (css) => page.locator(css).first().waitFor({ state: 'detached' }),
    disabled: async (css, want) => (await pick(css, want)).isDisabled(),
    reload: () => page.reload(),
    async click_and_answer(css, want, answer) {
      page.once('dialog', (dlg) => dlg.accept(answer ?? undefined));
      await (await pick(css, want)).click();
    },
    async printed(n) {
      const docs = await wait_for(async () => {
        const got = await page.evaluate(() => window.__printed);
        return got.length >= n ? got : null;
      });
      const texts = [];
      for (const [i, html] of docs.entries()) {
        const p = await context.newPage();
        await p.setContent(html);
        const file = join(pdfs.dir, `print-${i + 1}.pdf`);
        writeFileSync(file, await p.pdf({ width: '80mm', printBackground: true }));
        await p.close();
        texts.push(pdf_text(file));
      }
      return texts;
    },
    /** Ends the browser; answers the page errors it saw. */
    async close() {
      if (process.env.TAVRIN_E2E_SHOT)
        await page.screenshot({ path: process.env.TAVRIN_E2E_SHOT }).catch(() => {});
      const errors = b.errors;
      await b.close();
      await pdfs.remove();
      return errors;
    },
  };
}

/** The real program on a fresh display, printing into a folder of its own that `printed` reads. */
export async function program_driver() {
  const display = await start_display();
  const prints = await temp_dir('program-print-');
  let app;
  try {
    app = await start_program(display, { env: { TAVRIN_PRINT_DIR: prints.dir } });
    await app.wait_ready();
  } catch (e) {
    await app?.stop();
    await display.stop();
    await prints.remove();
    throw e;
  }
  return {
    app,
    display,
    ...program_verbs(app),
    async printed(n) {
      const files = await wait_for(
        () => {
          const pdfs = readdirSync(prints.dir)
            .filter((f) => /^print-\d+\.pdf$/.test(f))
            .sort();
          return pdfs.length >= n ? pdfs : null;
        },
        { timeout: 30_000, what: `${n} prints` },
      );
      // A PDF is complete once pdftotext can read it.
      return wait_for(() => {
        try {
          return files.map((f) => pdf_text(join(prints.dir, f)));
        } catch {
          return null;
        }
      });
    },
    async close() {
      await app.stop();
      await display.stop();
      await prints.remove();
      return [];
    },
  };
}

/** Runs `road` on a driver from `open` and ends it; the page may have thrown nothing meanwhile. */
export async function run_road(open, road) {
  const d = await open();
  let errors;
  try {
    await road(d);
  } finally {
    errors = await d.close();
  }
  if (errors.length > 0) throw new Error(`the page threw: ${errors.map((e) => e.message ?? e).join('; ')}`);
}
