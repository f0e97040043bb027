#!/usr/bin/env bash
# Starts the program against the local backend (when the tree has one). Called by `make run`.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}

if [ -z "${DISPLAY:-}" ]; then
  cat >&2 <<'TEXT'
Tavrin needs an X11 display, and none is set (DISPLAY is empty).
Run it from a desktop session, or under a virtual display:
    xvfb-run -a make run
TEXT
  exit 1
fi
if [ ! -x "$BUILD/tavrin" ]; then
  echo "no program at $BUILD/tavrin: run make build first" >&2
  exit 1
fi

backend_pid=""
stop_backend() {
  if [ -n "$backend_pid" ] && kill -0 "$backend_pid" 2>/dev/null; then
    kill "$backend_pid" 2>/dev/null
    wait "$backend_pid" 2>/dev/null
  fi
}
trap stop_backend EXIT
trap 'exit 130' INT TERM

if [ -f tests/backend/server.mjs ]; then
  # The local backend keeps its paired devices and received records beside the program's own data,
  # so a device stays paired from one `make run` to the next.
  data_dir="${XDG_DATA_HOME:-$HOME/.local/share}/tavrin"
  mkdir -p "$data_dir"
  node tests/backend/server.mjs --data "$data_dir/local-backend.json" &
  backend_pid=$!
fi

"$BUILD/tavrin" "$@"
status=$?
exit $status
