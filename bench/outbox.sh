#!/usr/bin/env bash
# Outbox benchmarks: draining 10,000 queued entries to the local backend (entries per second) and
# writing one sale with its outbox entry (median time). The store is fake-indexeddb in Node, so the
# figures compare versions of our code rather than predict the web view's own IndexedDB.
set -uo pipefail
cd "$(dirname "$0")/../web"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
npx vitest run --config ../bench/vitest.bench.config.mts --reporter=dot outbox.bench >"$log" 2>&1
status=$?
grep -aoE '(sale \+ outbox|drain [0-9]).*' "$log"
if [ $status -ne 0 ]; then
  tail -n 40 "$log"
  echo "outbox benchmark failed"
fi
exit $status
