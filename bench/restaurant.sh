#!/usr/bin/env bash
# Restaurant figures in headless Chromium: tables dialog, kitchen display, a check's cart change and
# paying a table, as medians. Needs web/node_modules and tests/node_modules (playwright-core).
set -euo pipefail
cd "$(dirname "$0")/.."
exec node bench/restaurant.mjs "$@"
