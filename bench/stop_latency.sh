#!/usr/bin/env bash
# Ctrl+Alt+Q → stop while a window operation waits on a paused window manager, in the real program
# under Xvfb + openbox. Needs `make build` (build/tavrin). Options go to bench/stop_latency.mjs
# (--runs N).
set -euo pipefail
cd "$(dirname "$0")/.."
exec node bench/stop_latency.mjs "$@"
