#!/usr/bin/env bash
# The screens' catalogue reader on 10,000 products beside the bare JSON parse of the answer (median
# times in Node; the web view's engine differs, the ratio is what to compare between versions).
set -uo pipefail
cd "$(dirname "$0")/../web"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
npx vitest run --config ../bench/vitest.bench.config.mts --reporter=dot catalog.bench >"$log" 2>&1
status=$?
grep -aoE 'catalogue of [0-9]+ products.*' "$log"
if [ $status -ne 0 ]; then
  tail -n 40 "$log"
  echo "catalogue benchmark failed"
fi
exit $status
