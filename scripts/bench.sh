#!/usr/bin/env bash
# Runs every benchmark in bench/ (each bench/*.sh prints its own figures). Not part of `make test`.
set -uo pipefail
cd "$(dirname "$0")/.."
status=0
for b in bench/*.sh; do
  [ -e "$b" ] || continue
  echo "== $b"
  bash "$b" || status=1
done
exit $status
