#!/usr/bin/env bash
# The program beside the bare web-view floor (bench/webview_floor.cpp, built with the program):
# start → load finished, start → first contentful paint, memory (USS/PSS/RSS of all processes).
# Options go to bench/webview.mjs (--starts N, --settle MS; MEM_RUNS=N plain starts for memory).
set -euo pipefail
cd "$(dirname "$0")/.."
exec node bench/webview.mjs "$@"
