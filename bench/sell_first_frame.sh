#!/usr/bin/env bash
# The sell screen's first frame after navigation in the real program (bench/sell_first_frame.mjs):
# first sign-in of a start, home → sell after a start, home → sell again; the demo catalogue and
# 10,000 products. Options: --runs N, --before BIN (an earlier build, measured alternately).
set -euo pipefail
cd "$(dirname "$0")/.."
exec node bench/sell_first_frame.mjs "$@"
