#!/usr/bin/env bash
# The assistant panel's figures from the real program (see bench/assistant_panel.mjs). It takes
# port 54321 as the e2e tests do: run it under their lock, `flock /tmp/tavrin-e2e.lock bash bench/assistant.sh`.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
if [ ! -x "$BUILD/tavrin" ] || ! command -v WebKitWebDriver >/dev/null; then
  echo "# $BUILD/tavrin or WebKitWebDriver missing: no assistant panel figures"
  exit 0
fi
echo "# the assistant panel in the real program (medians, ms on the page's clock)"
TAVRIN_BIN=${TAVRIN_BIN:-$PWD/$BUILD/tavrin} node bench/assistant_panel.mjs
