#!/usr/bin/env bash
# The agent's figures from a page of the real program against the local agent function (see
# bench/agent_roundtrip.mjs). It takes port 54321 as the e2e tests do: run it under their lock,
# `flock /tmp/tavrin-e2e.lock bash bench/agent.sh`.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
if [ ! -x "$BUILD/src/desk/desk_bench" ]; then
  cmake --build "$BUILD" --target desk_bench >/dev/null || { echo "desk_bench not built"; exit 1; }
fi
if [ ! -x "$BUILD/tavrin" ] || ! command -v WebKitWebDriver >/dev/null; then
  echo "# $BUILD/tavrin or WebKitWebDriver missing: no agent figures"
  exit 0
fi
echo "# the agent from a page of the real program (median of ${RUNS:-30}, ms)"
TAVRIN_BIN=${TAVRIN_BIN:-$PWD/$BUILD/tavrin} BUILD=$BUILD node bench/agent_roundtrip.mjs
