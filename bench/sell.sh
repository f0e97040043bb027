#!/usr/bin/env bash
# Sell screen figures over 10,000 products in headless Chromium: keystroke → tiles and
# Save → reset, as medians. Needs web/node_modules and tests/node_modules (playwright-core).
# On the build machine (2026-12-31, --runs 40, load about 3): keystroke → tiles in the DOM about
# 7 ms, through the next frame about 11 ms (p90 17-21 ms); Save → reset about 22 ms.
set -euo pipefail
cd "$(dirname "$0")/.."
exec node bench/sell.mjs "$@"
