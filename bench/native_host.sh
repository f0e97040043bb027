#!/usr/bin/env bash
# The native host's figures: start to page load, memory after start, bridge round trip, second
# start. Needs `make build` (build/tavrin). Options go to bench/native_host.mjs
# (--starts N, --calls N, --settle MS).
set -euo pipefail
cd "$(dirname "$0")/.."
exec node bench/native_host.mjs "$@"
