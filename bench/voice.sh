#!/usr/bin/env bash
# The voice mode's figures: the detector's model per 32 ms frame and its load in the program's
# engine (MiniBrowser) beside Chromium (bench/voice_detector.mjs); in the real program on a private
# sound server, switch on → listening and utterance end → `stt` sent (bench/voice_program.mjs);
# bridge round trips while a page loads the detector's files for the first time
# (bench/voice_first_load.mjs) and what serving the runtime holds the GTK thread
# (embedded_bench). It takes port 54321 as the e2e tests do: run it under their lock,
# `flock /tmp/tavrin-e2e.lock bash bench/voice.sh`.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
status=0
echo "# the detector's model, ten passes of the spoken fixture (ms)"
node bench/voice_detector.mjs || status=1
if [ ! -x "$BUILD/tavrin" ] || ! command -v WebKitWebDriver >/dev/null; then
  echo "# $BUILD/tavrin or WebKitWebDriver missing: no program figures"
  exit $status
fi
export TAVRIN_BIN=${TAVRIN_BIN:-$PWD/$BUILD/tavrin}
echo "# the voice mode in the real program, system capture (ms)"
node bench/voice_program.mjs || status=1
echo "# bridge round trips during the first load of the detector's files (ms)"
node bench/voice_first_load.mjs || status=1
if cmake --build "$BUILD" --target embedded_bench >/dev/null 2>&1; then
  echo "# serving the largest embedded file (the detector's runtime) on the GTK thread"
  "$BUILD/config/embedded_bench" 200 | grep '^largest_'
fi
exit $status
