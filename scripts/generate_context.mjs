#!/usr/bin/env node
// Build-time generator of the application configuration and the embedded interface files.
//   node generate_context.mjs config <tavrin.json> <out.cpp> <backend_url> <app_id> <pubkey> <version>
//   node generate_context.mjs embed <dist dir> <out dir>
// Nothing of it is read at run time: the output is C++ compiled into the program.
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync, readdirSync, statSync, mkdirSync, rmSync, existsSync, renameSync } from 'node:fs';
import { basename, extname, join, relative, resolve, sep } from 'node:path';
import { promisify } from 'node:util';
import { brotliCompress, constants } from 'node:zlib';

const brotli_compress = promisify(brotliCompress);

const cpp = (s) => JSON.stringify(String(s)); // a JSON string is a valid C++ narrow literal for UTF-8 text

function write_if_changed(path, text) {
  if (existsSync(path) && readFileSync(path, 'utf8') === text) return;
  writeFileSync(path, text);
}

function config(json_path, out_path, backend_url, app_id, pubkey, version) {
  if (!/^\d+(\.\d+){0,3}$/.test(version ?? '')) throw new Error(`bad version ${version}`);
  const url = new URL(backend_url);
  const base = backend_url.replace(/\/+$/, '');
  const vars = { BACKEND_ORIGIN: url.origin, BACKEND_URL: base, UPDATER_PUBKEY: pubkey };
  const fill = (s) => s.replace(/\$\{(\w+)\}/g, (_, k) => {
    if (!(k in vars)) throw new Error(`unknown setting ${k}`);
    return vars[k];
  });
  const c = JSON.parse(readFileSync(json_path, 'utf8'));
  const windows = c.windows.map(
    (w) => `    WindowDefinition{
        .label = ${cpp(w.label)},
        .page = ${cpp(w.url)},
        .title = ${cpp(w.title)},
        .size = {${w.width}, ${w.height}},
        .min_size = Size{${w.minWidth}, ${w.minHeight}},
        .maximized = ${!!w.maximized},
        .transparent = ${!!w.transparent},
        .decorations = ${w.decorations ?? true},
        .resizable = ${w.resizable ?? true},
        .always_on_top = ${w.alwaysOnTop ?? false},
    },`,
  );
  const csp = c.security.csp.map(
    ([name, sources]) => `    CspDirective{${cpp(name)}, {${sources.map((s) => cpp(fill(s))).join(', ')}}},`,
  );
  const caps = c.capabilities.map(
    (k) => `    Capability{${cpp(k.identifier)}, {${k.windows.map(cpp).join(', ')}}, {${k.permissions
      .map(cpp)
      .join(', ')}}},`,
  );
  const text = `// Generated at build time from config/tavrin.json; do not edit.
#include "config/context_data.hpp"

namespace tavrin::config::generated {

using namespace tavrin::framework;

const char* const PRODUCT_NAME = ${cpp(c.productName)};
const char* const PACKAGE_NAME = ${cpp(c.packageName)};
const char* const VERSION = ${cpp(version)};
const char* const IDENTIFIER = ${cpp(app_id)};
const char* const BACKEND_URL = ${cpp(base)};
const char* const UPDATER_PUBKEY = ${cpp(fill(c.updater.pubkey))};
const char* const UPDATER_INSTALL_MODE = ${cpp(c.updater.installMode)};

std::vector<WindowDefinition> windows() {
  return {
${windows.join('\n')}
  };
}

std::vector<CspDirective> csp_directives() {
  return {
${csp.join('\n')}
  };
}

std::vector<std::string> updater_endpoints() {
  return {${c.updater.endpoints.map((e) => cpp(fill(e))).join(', ')}};
}

std::vector<Capability> capabilities() {
  return {
${caps.join('\n')}
  };
}

} // namespace tavrin::config::generated
`;
  write_if_changed(out_path, text);
}

function list_files(dir) {
  const out = [];
  for (const name of readdirSync(dir).sort()) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) out.push(...list_files(p));
    else out.push(p);
  }
  return out;
}

// Brotli at quality 11 costs seconds per megabyte, so each stored file is kept in the build folder
// under the hash of what it holds (and of the settings): a build compresses only the files that
// changed since the last one, several at once.
const BROTLI_QUALITY = 11;

// Kept as they are: large binaries that a page loads at once (the program serves them from its own
// bytes, with nothing to decode while the page waits) and formats that are compressed already.
const RAW_EXTENSIONS = new Set(['.wasm', '.onnx', '.png', '.jpg', '.jpeg', '.webp', '.gif', '.woff2', '.woff', '.mp3']);

const is_raw = (file) => RAW_EXTENSIONS.has(extname(file).toLowerCase());

async function stored(file, cache_dir) {
  const data = readFileSync(file);
  const raw = is_raw(file);
  const hash = createHash('sha256')
    .update(raw ? 'raw\0' : `brotli-q${BROTLI_QUALITY}\0`)
    .update(data)
    .digest('hex');
  const path = join(cache_dir, `${hash}.${raw ? 'raw' : 'br'}`);
  if (!existsSync(path)) {
    const bytes = raw
      ? data
      : await brotli_compress(data, {
          params: {
            [constants.BROTLI_PARAM_QUALITY]: BROTLI_QUALITY,
            [constants.BROTLI_PARAM_SIZE_HINT]: data.length,
          },
        });
    // a build cut off midway must not leave half a file under a good name
    const part = `${path}.${process.pid}.part`;
    writeFileSync(part, bytes);
    renameSync(part, path);
  }
  return { path, size: data.length, raw };
}

async function embed(dist, out_dir) {
  dist = resolve(dist);
  out_dir = resolve(out_dir);
  // the blobs are named by their content, so that the table (which names them) changes with them
  const cache_dir = join(out_dir, 'embedded-blobs');
  for (const old of ['embedded', 'embedded-brotli']) rmSync(join(out_dir, old), { recursive: true, force: true });
  mkdirSync(cache_dir, { recursive: true });
  const files = existsSync(dist) ? list_files(dist) : [];
  const blobs_of = await Promise.all(files.map((file) => stored(file, cache_dir)));
  const rows = [];
  const blobs = [];
  files.forEach((file, i) => {
    const { path: blob, size, raw } = blobs_of[i];
    const path = '/' + relative(dist, file).split(sep).join('/');
    blobs.push(`__asm__(".section .rodata\\n.balign 16\\n.global tavrin_embedded_${i}\\ntavrin_embedded_${i}:\\n.incbin \\"${blob}\\"\\n.global tavrin_embedded_${i}_end\\ntavrin_embedded_${i}_end:\\n.previous\\n");
extern "C" const std::uint8_t tavrin_embedded_${i}[];
extern "C" const std::uint8_t tavrin_embedded_${i}_end[];`);
    rows.push(
      `    {${cpp(path)}, {tavrin_embedded_${i}, std::size_t(tavrin_embedded_${i}_end - tavrin_embedded_${i})}, ${size}, Stored::${raw ? 'raw' : 'brotli'}},`,
    );
  });
  // what no file of this build uses goes, so the cache holds one build's files
  const used = new Set(blobs_of.map((b) => basename(b.path)));
  for (const name of readdirSync(cache_dir)) if (!used.has(name)) rmSync(join(cache_dir, name), { force: true });
  const text = `// Generated at build time from web/dist; do not edit.
#include "config/context_data.hpp"

#include <cstdint>

${blobs.join('\n')}

namespace tavrin::config::generated {

namespace {
using tavrin::framework::Stored;
const tavrin::framework::EmbeddedFile FILES[] = {
${rows.join('\n')}
    {"", {}, 0, Stored::brotli},
};
} // namespace

std::span<const tavrin::framework::EmbeddedFile> embedded_files() {
  return {FILES, ${rows.length}};
}

} // namespace tavrin::config::generated
`;
  // the blobs are named by their content: the same text means the same bytes, nothing to compile
  write_if_changed(join(out_dir, 'embedded_files.cpp'), text);
}

const [mode, ...rest] = process.argv.slice(2);
if (mode === 'config') config(...rest);
else if (mode === 'embed')
  embed(...rest).catch((e) => {
    console.error(e);
    process.exit(1);
  });
else {
  console.error('usage: generate_context.mjs config|embed ...');
  process.exit(2);
}
