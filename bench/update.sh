#!/usr/bin/env bash
# One update of a 20 MB package from the local backend as the program does it (check, download
# verified as it arrives, unpack, flush, switch; median of 5), beside `curl -o`, `minisign -V` and
# `tar -xzf` of the same files in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
RUNS=${RUNS:-5}
cmake --build "$BUILD" --target update_bench >/dev/null || { echo "update_bench not built"; exit 1; }
command -v minisign >/dev/null || { echo "minisign is not installed (scripts/install-deps.sh)"; exit 1; }

work=$(mktemp -d)
backend_pid=""
cleanup() {
  [ -n "$backend_pid" ] && kill "$backend_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

version=9.9.9
pkg="$work/tavrin-$version"
mkdir -p "$pkg/bin"
printf '#!/bin/sh\n' >"$pkg/bin/tavrin"
chmod 755 "$pkg/bin/tavrin"
echo "$version" >"$pkg/VERSION"
head -c 20000000 /dev/urandom >"$pkg/bin/payload" # about what a build with the voice model weighs
tar -C "$work" -czf "$work/pkg.tar.gz" "tavrin-$version"
minisign -G -W -p "$work/k.pub" -s "$work/k.key" >/dev/null 2>&1
minisign -S -s "$work/k.key" -m "$work/pkg.tar.gz" >/dev/null 2>&1
pubkey=$(base64 -w0 "$work/k.pub")
signature=$(base64 -w0 "$work/pkg.tar.gz.minisig")

node tests/backend/server.mjs --port 0 >"$work/backend.log" 2>&1 &
backend_pid=$!
for _ in $(seq 100); do
  url=$(grep -o 'on http://[^/ ]*' "$work/backend.log" | head -1 | cut -c4-) || true
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || { echo "the local backend did not start"; exit 1; }
curl -sf -X PUT --data-binary "@$work/pkg.tar.gz" "$url/__test/storage/raw/bench/pkg.tar.gz" >/dev/null
pkg_url="$url/storage/v1/object/public/bench/pkg.tar.gz"
feed=$(printf '{"version":"%s","platforms":{"linux-%s":{"url":"%s","signature":"%s"}}}' \
  "$version" "$(uname -m)" "$pkg_url" "$signature")
node -e 'fetch(process.argv[1] + "/__test/storage", {method: "POST", headers: {"content-type": "application/json"},
  body: JSON.stringify({path: "bench/feed.json", text: process.argv[2], type: "application/json"})}).then((r) => process.exit(r.ok ? 0 : 1))' \
  "$url" "$feed"

echo "# ours, median of $RUNS (ms)"
"$BUILD/src/framework/update_bench" "$url/storage/v1/object/public/bench/feed.json" "$pubkey" "$version" "$work" "$RUNS"

median_ms() { # runs "$@" RUNS times, prints the median wall time in ms
  local times=() s e
  for _ in $(seq "$RUNS"); do
    s=$(date +%s%N)
    "$@" >/dev/null 2>&1
    e=$(date +%s%N)
    times+=($(((e - s) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((RUNS + 1) / 2))p" | awk '{printf "%.1f\n", $1 / 1000}'
}
untar() {
  rm -rf "$work/x" && mkdir "$work/x" && tar -C "$work/x" -xzf "$work/pkg.tar.gz"
}
echo "# the same files with the usual tools, median of $RUNS (ms)"
echo "curl_o_ms $(median_ms curl -sf -o "$work/dl.tar.gz" "$pkg_url")"
echo "minisign_v_ms $(median_ms minisign -V -p "$work/k.pub" -m "$work/pkg.tar.gz")"
echo "tar_xzf_ms $(median_ms untar)"
