#!/usr/bin/env bash
# Desk agent figures: our capture of the screen to a 1280x720 JPEG against ImageMagick's import
# (and scrot when installed) on one private Xvfb screen, then desk_act round trip and stop latency
# from a page of the real program. Medians in milliseconds.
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

echo "# capture of 1920x1080 to a 1280x720 JPEG (median of $RUNS, ms)"
"$BENCH" "$RUNS" | tee "$work/ours.txt"
ours=$(awk '$1=="capture" {print $2}' "$work/ours.txt")
peers=()
im=$(time_ms import -window root -resize 1280x720 -quality 72 "$work/im.jpg")
echo "imagemagick_import $im"
peers+=("$im")
if command -v scrot >/dev/null; then
  sc=$(time_ms scrot -o -q 72 "$work/scrot.jpg")
  echo "scrot_no_resize $sc"
  peers+=("$sc")
fi
fastest=$(printf '%s\n' "${peers[@]}" | sort -n | head -1)
echo "ratio_fastest_peer_to_ours $(echo "scale=1; $fastest / $ours" | bc)"

if [ -x "$BUILD/tavrin" ] && command -v WebKitWebDriver >/dev/null; then
  echo "# desk_act from a page of the real program (ms)"
  TAVRIN_BIN=${TAVRIN_BIN:-$PWD/$BUILD/tavrin} node bench/desk_roundtrip.mjs
else
  echo "# $BUILD/tavrin or WebKitWebDriver missing: no round-trip figures"
fi
