#!/usr/bin/env node
// The local backend for `make run` and the tests:
//   node tests/backend/server.mjs [--port P] [--host H] [--data FILE]
// The apikey is TAVRIN_BACKEND_KEY (default "tavrin-dev-key"). Prints its address, a pairing code
// and the demo PINs, then serves until it is stopped.
import { parseArgs } from 'node:util';
import { DEFAULT_KEY, DEFAULT_PORT, create_backend } from './app.mjs';
import { DEMO_STAFF } from './seed.mjs';

const { values } = parseArgs({
  options: {
    port: { type: 'string', default: String(DEFAULT_PORT) },
    host: { type: 'string', default: '127.0.0.1' },
    data: { type: 'string' },
    help: { type: 'boolean', default: false },
  },
});

if (values.help) {
  console.log('usage: node tests/backend/server.mjs [--port P] [--host H] [--data FILE]');
  process.exit(0);
}

const port = Number(values.port);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error(`bad port: ${values.port}`);
  process.exit(2);
}

let backend;
try {
  backend = create_backend({
    key: process.env.TAVRIN_BACKEND_KEY || DEFAULT_KEY,
    data_file: values.data ?? null,
    log: (line) => console.log(line),
  });
} catch (e) {
  // A data file we cannot read is left as it is rather than replaced by an empty state.
  console.error(`cannot use the data file ${values.data}: ${e.message}`);
  process.exit(1);
}

try {
  await backend.listen(port, values.host);
} catch (e) {
  console.error(`cannot listen on ${values.host}:${port}: ${e.message}`);
  process.exit(1);
}
console.log(`Demo PINs: ${DEMO_STAFF.map((s) => `${s.name} (${s.role}) ${s.pin}`).join(' · ')}`);

const stop = () => backend.close().then(() => process.exit(0));
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
