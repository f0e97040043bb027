// The web build outside the program: web/dist served on a free 127.0.0.1 port by a tiny static
// server, opened in Debian's Chromium through playwright-core (headless, no display needed).
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';
import { chromium } from 'playwright-core';
import { REPO } from './proc.mjs';

export const CHROMIUM = process.env.TAVRIN_CHROMIUM ?? '/usr/bin/chromium';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.webp': 'image/webp',
  '.ico': 'image/x-icon',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.ttf': 'font/ttf',
  '.wasm': 'application/wasm',
  '.onnx': 'application/octet-stream',
  '.mp3': 'audio/mpeg',
  '.wav': 'audio/wav',
  '.txt': 'text/plain; charset=utf-8',
};

/**
 * Serves `root` (default web/dist) on 127.0.0.1. "/" is index.html; a path outside the folder or
 * not in it is 404. Returns {url, port, close(), requests} (requests: the paths asked for).
 */
export async function serve_folder(root = join(REPO, 'web/dist'), { port = 0, headers = {} } = {}) {
  const base = normalize(root);
  const requests = [];
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    requests.push(path);
    const file = normalize(join(base, path === '/' ? 'index.html' : path));
    if (file !== base && !file.startsWith(base + sep)) {
      res.writeHead(404).end('not found');
      return;
    }
    try {
      if (!(await stat(file)).isFile()) throw new Error('not a file');
      const body = await readFile(file);
      res.writeHead(200, {
        'content-type': TYPES[extname(file).toLowerCase()] ?? 'application/octet-stream',
        'cache-control': 'no-store',
        ...headers,
      });
      res.end(req.method === 'HEAD' ? undefined : body);
    } catch {
      res.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
    }
  });
  await new Promise((r) => server.listen(port, '127.0.0.1', r));
  const actual = server.address().port;
  return {
    url: `http://127.0.0.1:${actual}`,
    port: actual,
    requests,
    close: () => new Promise((r) => server.close(() => r())),
  };
}

/**
 * Serves the web build and opens it in headless Chromium.
 * options: root, path (default "/"), viewport ({width, height}; default 1280x800), locale,
 * context (more playwright context options), launch (more launch options), goto (false: do not
 * open the page yet).
 * Returns {browser, context, page, url (the opened page), origin, server, errors, close()}.
 * `errors` collects the pages' uncaught exceptions, for a final assertion.
 */
export async function open_browser({
  root,
  path = '/',
  viewport = { width: 1280, height: 800 },
  locale = 'ar-EG',
  context: context_options = {},
  launch = {},
  goto = true,
} = {}) {
  const server = await serve_folder(root);
  let browser;
  try {
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--use-fake-ui-for-media-stream',
        '--use-fake-device-for-media-stream',
      ],
      ...launch,
    });
    const context = await browser.newContext({ viewport, locale, ...context_options });
    const errors = [];
    context.on('page', (p) => p.on('pageerror', (e) => errors.push(e)));
    const page = await context.newPage();
    page.on('pageerror', (e) => errors.push(e));
    const url = server.url + path;
    if (goto) await page.goto(url);
    return {
      browser,
      context,
      page,
      url,
      origin: server.url,
      server,
      errors,
      async close() {
        await browser.close().catch(() => {});
        await server.close();
      },
    };
  } catch (e) {
    await browser?.close().catch(() => {});
    await server.close();
    throw e;
  }
}
