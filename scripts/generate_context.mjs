#!/usr/bin/env node
// Build-time generator of the application configuration and the embedded interface files.
//   node generate_context.mjs config <tavrin.json> <out.cpp> <backend_url> <app_id> <pubkey> <version>
//   node generate_context.mjs embed <dist dir> <out dir>
// Nothing of it is read at run time: the output is C++ compiled into the program.
import { readFileSync, writeFileSync, readdirSync, statSync, mkdirSync, rmSync, existsSync } from 'node:fs';
import { join, relative, resolve, sep } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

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

function embed(dist, out_dir) {
  dist = resolve(dist);
  out_dir = resolve(out_dir);
  const blob_dir = join(out_dir, 'embedded');
  rmSync(blob_dir, { recursive: true, force: true });
  mkdirSync(blob_dir, { recursive: true });
  const files = existsSync(dist) ? list_files(dist) : [];
  const rows = [];
  const blobs = [];
  files.forEach((file, i) => {
    const data = readFileSync(file);
    const br = brotliCompressSync(data, {
      params: {
        [constants.BROTLI_PARAM_QUALITY]: 11,
        [constants.BROTLI_PARAM_SIZE_HINT]: data.length,
      },
    });
    const blob = join(blob_dir, `${i}.br`);
    writeFileSync(blob, br);
    const path = '/' + relative(dist, file).split(sep).join('/');
    blobs.push(`__asm__(".section .rodata\\n.balign 16\\n.global tavrin_embedded_${i}\\ntavrin_embedded_${i}:\\n.incbin \\"${blob}\\"\\n.global tavrin_embedded_${i}_end\\ntavrin_embedded_${i}_end:\\n.previous\\n");
extern "C" const std::uint8_t tavrin_embedded_${i}[];
extern "C" const std::uint8_t tavrin_embedded_${i}_end[];`);
    rows.push(
      `    {${cpp(path)}, {tavrin_embedded_${i}, std::size_t(tavrin_embedded_${i}_end - tavrin_embedded_${i})}, ${data.length}},`,
    );
  });
  const text = `// Generated at build time from web/dist; do not edit.
#include "config/context_data.hpp"

#include <cstdint>

${blobs.join('\n')}

namespace tavrin::config::generated {

namespace {
const tavrin::framework::EmbeddedFile FILES[] = {
${rows.join('\n')}
    {"", {}, 0},
};
} // namespace

std::span<const tavrin::framework::EmbeddedFile> embedded_files() {
  return {FILES, ${rows.length}};
}

} // namespace tavrin::config::generated
`;
  // always rewritten: the blobs it includes were rewritten too
  writeFileSync(join(out_dir, 'embedded_files.cpp'), text);
}

const [mode, ...rest] = process.argv.slice(2);
if (mode === 'config') config(...rest);
else if (mode === 'embed') embed(...rest);
else {
  console.error('usage: generate_context.mjs config|embed ...');
  process.exit(2);
}
