#!/usr/bin/env bash
# Desk agent figures on one private Xvfb screen: our capture of the screen to a 1280x720 JPEG beside
# the floor (XShmGetImage, area reduction, libjpeg-turbo from BGRX, one thread) in process, on all
# CPUs and on one; whole processes beside ImageMagick's import and scrot; then desk_act round
# trip and stop latency from a page of the real program. Milliseconds.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
RUNS=${RUNS:-30}
BENCH=$BUILD/src/desk/desk_bench
if [ ! -x "$BENCH" ]; then
  cmake --build "$BUILD" --target desk_bench >/dev/null || { echo "desk_bench not built"; exit 1; }
fi

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A free display number of our own.
for n in $(seq "${DESK_BENCH_DISPLAY_FROM:-96}" 140); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset +extension RANDR >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do xdpyinfo -display ":$n" >/dev/null 2>&1 && break; sleep 0.1; done
  if xdpyinfo -display ":$n" >/dev/null 2>&1; then export DISPLAY=":$n"; break; fi
  kill "$xvfb_pid" 2>/dev/null; xvfb_pid=""
done
[ -n "$xvfb_pid" ] || { echo "no free X display"; exit 1; }

# Something like a busy screen: texture with lines of text (Latin and Arabic) on the root.
line='Tavrin POS 1234567890 فاتورة بيع رقم ٢٠٢٦ '
text=$(for _ in $(seq 40); do printf '%s%s%s\n' "$line" "$line" "$line"; done)
convert -size 1920x1080 plasma:fractal -blur 0x2 \
  \( -size 1920x1080 xc:none -fill black -pointsize 20 -annotate +20+30 "$text" \) -composite \
  "$work/screen.png" 2>/dev/null
display -window root "$work/screen.png" 2>/dev/null

median() { sort -n | awk '{a[NR]=$1} END {if (NR==0) print "nan"; else if (NR%2) print a[(NR+1)/2]; else printf "%.2f\n", (a[NR/2]+a[NR/2+1])/2}'; }
time_ms() { # runs "$@" RUNS times, prints the median wall time
  for _ in $(seq "$RUNS"); do
    s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N)
    echo "scale=2; ($e - $s) / 1000000" | bc
  done | median
}

ratio() { echo "scale=2; $1 / $2" | bc; }
# Whole process, RUNS times: median wall (ms) and mean CPU of the process and its threads (ms,
# from perf when it is there).
whole() {
  local wall cpu=""
  wall=$(time_ms "$@")
  if command -v perf >/dev/null; then
    cpu=$(perf stat -x, -r "$RUNS" -e task-clock "$@" 2>&1 >/dev/null | awk -F, '/task-clock/ {printf "%.2f", $1}')
  fi
  echo "$wall ${cpu:-nan}"
}

echo "# capture of 1920x1080 to a 1280x720 JPEG in process, beside the floor in the same process (median of $RUNS, ms)"
"$BENCH" "$RUNS" | tee "$work/ours.txt"
get() { awk -v k="$1" '$1==k {print $2}' "$2"; }
echo "ratio_wall $(ratio "$(get capture "$work/ours.txt")" "$(get floor "$work/ours.txt")")"
echo "ratio_cpu $(ratio "$(get capture_cpu "$work/ours.txt")" "$(get floor_cpu "$work/ours.txt")")"
echo "# the same on one CPU (taskset -c 0)"
taskset -c 0 "$BENCH" "$RUNS" | grep -E '^(capture|floor|threads_allowed)' | tee "$work/one.txt"
echo "ratio_one_cpu_wall $(ratio "$(get capture "$work/one.txt")" "$(get floor "$work/one.txt")")"

echo "# whole process, start to JPEG file written: wall median, CPU mean (ms)"
echo "ours_process $(whole "$BENCH" once "$work/ours.jpg")"
echo "floor_process $(whole "$BENCH" floor-once "$work/floor.jpg")"
echo "imagemagick_import $(whole import -window root -resize 1280x720 -quality 72 "$work/im.jpg")"
if command -v scrot >/dev/null; then
  echo "scrot_no_resize $(whole scrot -o -q 72 "$work/scrot.jpg")"
else
  echo "scrot not installed (Debian package scrot): no figure"
fi

if [ -x "$BUILD/tavrin" ] && command -v WebKitWebDriver >/dev/null; then
  echo "# desk_act from a page of the real program (ms)"
  TAVRIN_BIN=${TAVRIN_BIN:-$PWD/$BUILD/tavrin} node bench/desk_roundtrip.mjs
else
  echo "# $BUILD/tavrin or WebKitWebDriver missing: no round-trip figures"
fi
