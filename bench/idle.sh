#!/usr/bin/env bash
# The till left alone on the sell screen: CPU of the web process and the host (see
# bench/idle_cpu.mjs). It takes port 54321 as the e2e tests do: run it under their lock,
# `flock /tmp/tavrin-e2e.lock bash bench/idle.sh`. BEFORE=<an earlier build/tavrin> measures that
# one too, after ours, in the same run.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
if [ ! -x "$BUILD/tavrin" ] || ! command -v WebKitWebDriver >/dev/null; then
  echo "# $BUILD/tavrin or WebKitWebDriver missing: no idle figures"
  exit 0
fi
echo "# the sell screen idle, 300 products, before and after a wheel scroll (% of one core)"
TAVRIN_BIN=${TAVRIN_BIN:-$PWD/$BUILD/tavrin} node bench/idle_cpu.mjs
if [ -n "${BEFORE:-}" ]; then
  echo "# the same with $BEFORE"
  TAVRIN_BIN=$BEFORE node bench/idle_cpu.mjs | sed 's/^/before_/'
fi
