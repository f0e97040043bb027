#!/usr/bin/env bash
# The keystroke figure in WebKitGTK (bench/sell_webkit.mjs): the sell screen over 10,000 products
# in a bare WebKitGTK window, keys from xdotool 30 ms apart. Options: --keys N.
set -euo pipefail
cd "$(dirname "$0")/.."
exec node bench/sell_webkit.mjs "$@"
