// Driving a page WITHOUT WebDriver, through WebKit's remote inspector (the program started with
// WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:PORT; its pages must allow developer extras, which the
// program's --automation switch turns on). Needed where a WebDriver session changes what is being
// tested: while a session runs, WebKit's automation grants capture requests itself and the web
// view's own permission handling never runs.
import { request } from 'node:http';
import { randomBytes } from 'node:crypto';
import { wait_for } from './proc.mjs';

const open_paths = new Set(); // "port/path" of pages with an open inspector connection

/** The inspectable pages: [{name, url, path}] (path: the WebSocket path of each). */
export async function inspector_targets(port) {
  const res = await fetch(`http://127.0.0.1:${port}/`, { signal: AbortSignal.timeout(5000) });
  const html = await res.text();
  const out = [];
  const re =
    /<div class="targetname">(.*?)<\/div><div class="targeturl">(.*?)<\/div>.*?'Main\.html\?ws=' \+ window\.location\.host \+ '([^']+)'/gs;
  for (const m of html.matchAll(re))
    out.push({ name: unescape_html(m[1]), url: unescape_html(m[2]), path: m[3] });
  return out;
}

function unescape_html(s) {
  return s
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&amp;/g, '&');
}

// A minimal WebSocket client (text frames only): enough for the inspector protocol.
function ws_connect(port, path) {
  return new Promise((resolve, reject) => {
    const key = randomBytes(16).toString('base64');
    const req = request({
      host: '127.0.0.1',
      port,
      path,
      headers: {
        Connection: 'Upgrade',
        Upgrade: 'websocket',
        'Sec-WebSocket-Version': '13',
        'Sec-WebSocket-Key': key,
      },
      timeout: 10000,
    });
    req.once('error', reject);
    req.once('timeout', () => req.destroy(new Error('inspector WebSocket handshake timed out')));
    req.once('response', (res) => reject(new Error(`inspector WebSocket refused: ${res.statusCode}`)));
    req.once('upgrade', (_res, socket, head) => {
      // messages wait in `queue` until a handler is set: the first ones may come with the handshake
      const handlers = { message: null, close: () => {} };
      const queue = [];
      const deliver = (text) => (handlers.message ? handlers.message(text) : queue.push(text));
      let buf = Buffer.alloc(0);
      let parts = [];
      const on_data = (d) => {
        buf = Buffer.concat([buf, d]);
        for (;;) {
          if (buf.length < 2) return;
          const fin = (buf[0] & 0x80) !== 0;
          const op = buf[0] & 0x0f;
          let len = buf[1] & 0x7f;
          let off = 2;
          if (len === 126) {
            if (buf.length < 4) return;
            len = buf.readUInt16BE(2);
            off = 4;
          } else if (len === 127) {
            if (buf.length < 10) return;
            len = Number(buf.readBigUInt64BE(2));
            off = 10;
          }
          const masked = (buf[1] & 0x80) !== 0;
          const mask_off = off;
          if (masked) off += 4;
          if (buf.length < off + len) return;
          let payload = buf.subarray(off, off + len);
          if (masked) payload = payload.map((b, i) => b ^ buf[mask_off + (i % 4)]);
          buf = buf.subarray(off + len);
          if (op === 8) {
            socket.end();
            return;
          }
          if (op === 9) {
            send_frame(0x0a, payload);
            continue;
          }
          if (op === 1 || op === 2 || op === 0) {
            parts.push(Buffer.from(payload));
            if (fin) {
              const text = Buffer.concat(parts).toString('utf8');
              parts = [];
              deliver(text);
            }
          }
        }
      };
      socket.on('data', on_data);
      socket.on('close', () => handlers.close());
      socket.on('error', () => {});
      function send_frame(op, payload) {
        const mask = randomBytes(4);
        const n = payload.length;
        const head = n < 126 ? Buffer.alloc(2) : n < 65536 ? Buffer.alloc(4) : Buffer.alloc(10);
        head[0] = 0x80 | op;
        if (n < 126) head[1] = 0x80 | n;
        else if (n < 65536) {
          head[1] = 0x80 | 126;
          head.writeUInt16BE(n, 2);
        } else {
          head[1] = 0x80 | 127;
          head.writeBigUInt64BE(BigInt(n), 2);
        }
        const body = Buffer.from(payload.map((b, i) => b ^ mask[i % 4]));
        socket.write(Buffer.concat([head, mask, body]));
      }
      resolve({
        send: (text) => send_frame(1, Buffer.from(text, 'utf8')),
        on_message: (fn) => {
          handlers.message = fn;
          for (const text of queue.splice(0)) fn(text);
        },
        on_close: (fn) => (handlers.close = fn),
        close: () => {
          try {
            send_frame(8, Buffer.alloc(0));
          } catch {
            // already closed
          }
          socket.destroy();
        },
      });
      if (head.length) on_data(head);
    });
    req.end();
  });
}

/**
 * Connects to the inspectable page whose URL or name matches `match` (default: the first one).
 * Returns {evaluate(expression) → the awaited value, close()}.
 */
export async function inspect_page(port, { match = () => true, timeout = 20000 } = {}) {
  const target = await wait_for(async () => (await inspector_targets(port)).find((t) => match(t)), {
    timeout,
    what: 'an inspectable page',
  });
  const ws = await ws_connect(port, target.path);
  let next = 1;
  const pending = new Map();
  let page_target = null;
  ws.on_message((text) => {
    const msg = JSON.parse(text);
    if (msg.method === 'Target.targetCreated' && msg.params?.targetInfo?.type === 'page') {
      page_target = msg.params.targetInfo.targetId;
    } else if (msg.method === 'Target.dispatchMessageFromTarget') {
      const inner = JSON.parse(msg.params.message);
      if (inner.id && pending.has(inner.id)) {
        pending.get(inner.id)(inner);
        pending.delete(inner.id);
      }
    }
  });
  try {
    await wait_for(() => page_target, { timeout, what: 'the inspector page target' });
  } catch (e) {
    ws.close(); // a half-open connection would keep the page from the next one
    throw e;
  }

  function send(method, params) {
    const id = next++;
    ws.send(
      JSON.stringify({
        id,
        method: 'Target.sendMessageToTarget',
        params: { targetId: page_target, message: JSON.stringify({ id, method, params }) },
      }),
    );
    return new Promise((resolve, reject) => {
      const t = setTimeout(() => {
        pending.delete(id);
        reject(new Error(`inspector ${method} got no answer`));
      }, timeout);
      pending.set(id, (m) => {
        clearTimeout(t);
        if (m.error) reject(new Error(`inspector ${method}: ${m.error.message}`));
        else resolve(m.result);
      });
    });
  }

  open_paths.add(`${port}${target.path}`);
  return {
    target,
    send,
    /** Evaluates `expression` in the page (a promise is awaited); resolves its JSON value. */
    async evaluate(expression) {
      // WebKit's Runtime.evaluate does not await: wrap in a promise and await it by object id
      const r = await send('Runtime.evaluate', {
        expression: `Promise.resolve((${expression}))`,
        returnByValue: false,
        emulateUserGesture: false,
      });
      if (r.wasThrown) throw new Error(`page threw: ${JSON.stringify(r.result?.description ?? r.result)}`);
      const a = await send('Runtime.awaitPromise', {
        promiseObjectId: r.result.objectId,
        returnByValue: true,
      });
      if (a.wasThrown)
        throw new Error(`page rejected: ${JSON.stringify(a.result?.description ?? a.result?.value)}`);
      return a.result?.value;
    },
    close: () => {
      open_paths.delete(`${port}${target.path}`);
      ws.close();
    },
  };
}

/**
 * Connects to the page whose bridge label is `label` ("main", "assist"), waiting for it to be
 * inspectable. Resolves the connection of inspect_page().
 */
export async function inspect_window(port, label, { timeout = 20000 } = {}) {
  return wait_for(
    async () => {
      for (const t of await inspector_targets(port)) {
        if (open_paths.has(`${port}${t.path}`)) continue; // one inspector per page at a time
        const page = await inspect_page(port, { match: (x) => x.path === t.path, timeout: 5000 });
        const l = await page
          .evaluate('window.__TAVRIN_IPC__ ? window.__TAVRIN_IPC__.label : null')
          .catch(() => null);
        if (l === label) return page;
        page.close();
      }
      return null;
    },
    { timeout, what: `an inspectable page labelled ${label}` },
  );
}
