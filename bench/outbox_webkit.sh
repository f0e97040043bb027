#!/usr/bin/env bash
# The outbox drain in the program's own engine (WebKitGTK under Xvfb): 10,000 queued sales drained
# to the local backend on port 54321, listing the whole outbox per push and then only the first 100.
# Needs `make build` (build/tavrin). Options go to bench/outbox_webkit.mjs (--backlog N, --runs N).
set -euo pipefail
cd "$(dirname "$0")/.."
exec node bench/outbox_webkit.mjs "$@"
