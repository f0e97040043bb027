#!/usr/bin/env bash
# Save → receipt PDF written, in the real program (TAVRIN_PRINT_DIR) under Xvfb: the median of 10
# sales. Needs `make build` (build/tavrin) and poppler-utils. Options go to bench/print.mjs (--runs N).
set -euo pipefail
cd "$(dirname "$0")/.."
exec flock /tmp/tavrin-e2e.lock node bench/print.mjs "$@"
