// What every function of the local backend answers with: JSON or text with the CORS header of an
// allowed origin, errors as an HTTP status with {"error": code}, and bodies read within a limit.

export class HttpError extends Error {
  // `detail` (optional) is told to the control routes' callers as `message`.
  constructor(status, code, detail = null) {
    super(code);
    this.status = status;
    this.code = code;
    this.detail = detail;
  }
}

// The program's own origin and the local origins of the browser tests.
export function origin_allowed(origin) {
  if (origin === 'tavrin://app') return true;
  return /^http:\/\/(127\.0\.0\.1|localhost)(:\d{1,5})?$/.test(origin);
}

export function cors_headers(req) {
  const origin = req.headers.origin;
  if (typeof origin !== 'string' || !origin_allowed(origin)) return { Vary: 'Origin' };
  return { 'Access-Control-Allow-Origin': origin, Vary: 'Origin' };
}

export function send_json(req, res, status, value) {
  if (res.writableEnded || res.destroyed) return;
  const text = JSON.stringify(value);
  res.writeHead(status, {
    ...cors_headers(req),
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': Buffer.byteLength(text),
  });
  res.end(text);
}

export function send_text(req, res, status, text, type = 'text/html; charset=utf-8') {
  if (res.writableEnded || res.destroyed) return;
  res.writeHead(status, {
    ...cors_headers(req),
    'Content-Type': type,
    'Content-Length': Buffer.byteLength(text),
  });
  res.end(text);
}

// Reads the whole body as text. Past `limit` bytes the rest is read and thrown away, so that the
// client, still sending, gets the 413 rather than a reset connection; a body far past the limit is
// cut off all the same.
export function read_body_within(req, limit) {
  const hard_limit = limit + 64 * 1024 * 1024;
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > hard_limit) {
        reject(new HttpError(413, 'too_large'));
        req.destroy();
        return;
      }
      if (size <= limit) chunks.push(c);
    });
    req.on('end', () => {
      if (size > limit) reject(new HttpError(413, 'too_large'));
      else resolve(Buffer.concat(chunks).toString('utf8'));
    });
    req.on('error', reject);
  });
}

export function parse_json_object(text) {
  let value;
  try {
    value = text === '' ? {} : JSON.parse(text);
  } catch {
    throw new HttpError(400, 'bad_json');
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) throw new HttpError(400, 'bad_json');
  return value;
}
