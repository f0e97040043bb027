// The embedding step: every file of web/dist in the table with its size and how it is stored, each
// stored file kept under its content's hash, so that a build compresses only what changed. Run by
// CTest.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliDecompressSync } from 'node:zlib';

const GENERATOR = fileURLToPath(new URL('./generate_context.mjs', import.meta.url));

function setup() {
  const root = mkdtempSync(join(tmpdir(), 'tavrin-embed-'));
  const dist = join(root, 'dist');
  const out = join(root, 'out');
  mkdirSync(join(dist, 'assets'), { recursive: true });
  mkdirSync(out);
  const embed = () => execFileSync(process.execPath, [GENERATOR, 'embed', dist, out]);
  const cache = () =>
    Object.fromEntries(
      readdirSync(join(out, 'embedded-blobs')).map((n) => [
        n,
        statSync(join(out, 'embedded-blobs', n)).mtimeMs,
      ]),
    );
  const table = () => readFileSync(join(out, 'embedded_files.cpp'), 'utf8');
  return { root, dist, out, embed, cache, table };
}

test('each file is listed with its size and its brotli blob decodes to it', () => {
  const t = setup();
  try {
    writeFileSync(join(t.dist, 'index.html'), '<!doctype html>');
    writeFileSync(join(t.dist, 'assets', 'a-12345678.js'), 'x'.repeat(5000));
    t.embed();
    const text = t.table();
    assert.match(text, /\{"\/assets\/a-12345678\.js", \{tavrin_embedded_0, [^}]+\}, 5000, Stored::brotli\},/);
    assert.match(text, /\{"\/index\.html", \{tavrin_embedded_1, [^}]+\}, 15, Stored::brotli\},/);
    assert.match(text, /return \{FILES, 2\};/);
    const blobs = [...text.matchAll(/\.incbin \\"([^"\\]+)\\"/g)].map((m) => m[1]);
    assert.equal(blobs.length, 2);
    assert.equal(brotliDecompressSync(readFileSync(blobs[0])).toString(), 'x'.repeat(5000));
    assert.equal(brotliDecompressSync(readFileSync(blobs[1])).toString(), '<!doctype html>');
  } finally {
    rmSync(t.root, { recursive: true, force: true });
  }
});

test('a build compresses only what changed, keeps the table when nothing did, and forgets removed files', () => {
  const t = setup();
  try {
    writeFileSync(join(t.dist, 'index.html'), 'one');
    writeFileSync(join(t.dist, 'assets', 'big-12345678.wasm'), Buffer.alloc(200_000, 7));
    t.embed();
    const first = t.cache();
    assert.equal(Object.keys(first).length, 2);
    const table_mtime = statSync(join(t.out, 'embedded_files.cpp')).mtimeMs;

    t.embed(); // nothing changed: not even the table is written
    assert.deepEqual(t.cache(), first);
    assert.equal(statSync(join(t.out, 'embedded_files.cpp')).mtimeMs, table_mtime);

    writeFileSync(join(t.dist, 'index.html'), 'two');
    t.embed();
    const second = t.cache();
    const kept = Object.keys(first).filter((n) => n in second);
    assert.equal(kept.length, 1, 'the unchanged file keeps its blob');
    assert.equal(second[kept[0]], first[kept[0]], 'and is not compressed again');
    assert.equal(Object.keys(second).length, 2, 'the blob of the old index.html is gone');

    rmSync(join(t.dist, 'assets', 'big-12345678.wasm'));
    t.embed();
    assert.equal(Object.keys(t.cache()).length, 1);
    assert.match(t.table(), /return \{FILES, 1\};/);
  } finally {
    rmSync(t.root, { recursive: true, force: true });
  }
});

test('WebAssembly, models and compressed formats are stored as they are, the rest in brotli', () => {
  const t = setup();
  try {
    const cases = [
      ['vad/ort-wasm-simd-threaded.wasm', Buffer.alloc(3000, 1), 'raw'],
      ['vad/silero_vad_v5.onnx', Buffer.from([0, 1, 2, 3, 255]), 'raw'],
      ['assets/mark-12345678.PNG', Buffer.alloc(100, 9), 'raw'],
      ['fonts/a.woff2', Buffer.alloc(10, 2), 'raw'],
      ['vad/ort-wasm-simd-threaded.mjs', Buffer.from('export {}'.repeat(50)), 'brotli'],
      ['vad/vad.worklet.bundle.min.js', Buffer.from('x'.repeat(300)), 'brotli'],
      ['mark.svg', Buffer.from('<svg/>'.repeat(40)), 'brotli'],
    ];
    for (const [path, data] of cases) {
      mkdirSync(join(t.dist, path, '..'), { recursive: true });
      writeFileSync(join(t.dist, path), data);
    }
    t.embed();
    const text = t.table();
    const rows = new Map(
      [...text.matchAll(/\{"([^"]+)", \{tavrin_embedded_(\d+), [^}]+\}, (\d+), Stored::(\w+)\},/g)].map((m) => [
        m[1],
        { index: Number(m[2]), size: Number(m[3]), stored: m[4] },
      ]),
    );
    const blobs = new Map(
      [...text.matchAll(/tavrin_embedded_(\d+):\\n\.incbin \\"([^"\\]+)\\"/g)].map((m) => [Number(m[1]), m[2]]),
    );
    for (const [path, data, stored] of cases) {
      const row = rows.get('/' + path);
      assert.ok(row, path);
      assert.equal(row.stored, stored, path);
      assert.equal(row.size, data.length, path);
      const blob = readFileSync(blobs.get(row.index));
      assert.deepEqual(stored === 'raw' ? blob : brotliDecompressSync(blob), data, path);
    }
  } finally {
    rmSync(t.root, { recursive: true, force: true });
  }
});
