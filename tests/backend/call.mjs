// How the backend's own tests call it: an action as a client sends it (headers and body as given,
// so a test can leave the key out or send a body that is not JSON), and the test-only controls.

/** POSTs `body` to base + path: resolves {status, json (null when the answer is not JSON), text, headers}. */
export async function call(base, path, body, { tok, key, headers = {}, signal } = {}) {
  const h = { 'content-type': 'application/json', ...headers };
  if (key != null) h.apikey = key;
  if (tok) h['x-pos-token'] = tok;
  const res = await fetch(base + path, {
    method: 'POST',
    headers: h,
    body: typeof body === 'string' ? body : JSON.stringify(body),
    signal,
  });
  const text = await res.text();
  let json = null;
  try {
    json = JSON.parse(text);
  } catch {
    // left null: some answers are not JSON on purpose
  }
  return { status: res.status, json, text, headers: res.headers };
}

/** A test-only control of the backend under base: resolves {status, json}. */
export async function control(base, method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: res.status, json: await res.json() };
}
