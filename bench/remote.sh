#!/usr/bin/env bash
# The figures of a task from WhatsApp in the real program against the local agent function (see
# bench/remote_roundtrip.mjs). It takes port 54321 as the e2e tests do: run it under their lock,
# `flock /tmp/tavrin-e2e.lock bash bench/remote.sh`.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
if [ ! -x "$BUILD/tavrin" ] || ! command -v WebKitWebDriver >/dev/null; then
  echo "# $BUILD/tavrin or WebKitWebDriver missing: no WhatsApp task figures"
  exit 0
fi
echo "# a task from WhatsApp in the real program (median of ${RUNS:-15}, ms; CPU in % of a core)"
TAVRIN_BIN=${TAVRIN_BIN:-$PWD/$BUILD/tavrin} node bench/remote_roundtrip.mjs
