#!/usr/bin/env bash
# Embedded files: the cost of serving the largest file of this build and a synthetic 10 MB asset
# (decoded per request as before, first request, later requests), then the embedding step of the
# build on a web/dist copy holding that 10 MB asset: first run (brotli at quality 11) and a run
# after one other file changed (only that one is compressed again).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
BENCH=$BUILD/config/embedded_bench
cmake --build "$BUILD" --target embedded_bench >/dev/null || { echo "embedded_bench not built"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/dist/assets" "$work/out"
echo "# serving (ms; later requests in microseconds)"
"$BENCH" "${RUNS:-1000}" --write "$work/dist/assets/model-AbCd1234.wasm"
[ -d web/dist ] && cp -r web/dist/. "$work/dist/"

seconds() { # runs "$@", prints its wall time in seconds
  local s e
  s=$(date +%s%N)
  "$@" >/dev/null
  e=$(date +%s%N)
  echo "scale=2; ($e - $s) / 1000000000" | bc
}
echo "# embedding step of the build (s)"
echo "embed_first_run_s $(seconds node scripts/generate_context.mjs embed "$work/dist" "$work/out")"
echo "<!-- changed -->" >>"$work/dist/index.html"
echo "embed_after_one_change_s $(seconds node scripts/generate_context.mjs embed "$work/dist" "$work/out")"
echo "embed_nothing_changed_s $(seconds node scripts/generate_context.mjs embed "$work/dist" "$work/out")"

if [ -x "$BUILD/tavrin" ] && command -v WebKitWebDriver >/dev/null; then
  echo "# fetch() from a page of the real program, after the first load (ms)"
  node bench/embedded_page.mjs
else
  echo "# $BUILD/tavrin or WebKitWebDriver missing: no page figures"
fi
