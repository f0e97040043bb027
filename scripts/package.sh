#!/usr/bin/env bash
# The Linux layout of the program, from a build folder:
#   scripts/package.sh package [BUILD]          writes BUILD/tavrin-<version>.tar.gz (one folder
#                                                tavrin-<version>/: bin/tavrin, VERSION, desktop entry, icon)
#   scripts/package.sh install [BUILD] [PREFIX] installs as PREFIX/<version>/ with a relative link
#                                                PREFIX/current, ~/.local/bin/tavrin and a desktop entry
# Called by `make package` and `make install`. PREFIX is ~/.local/opt/tavrin unless given.
set -euo pipefail
cd "$(dirname "$0")/.."
action=${1:?package or install}
BUILD=${2:-build}
PREFIX=${3:-${PREFIX:-$HOME/.local/opt/tavrin}}
BIN_DIR=${BIN_DIR:-$HOME/.local/bin}
APPS_DIR=${APPS_DIR:-$HOME/.local/share/applications}

program="$BUILD/tavrin"
[ -x "$program" ] || { echo "no program at $program: run make build first" >&2; exit 1; }
version=$(sed -n 's/^TAVRIN_VERSION:STRING=//p' "$BUILD/CMakeCache.txt")
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "no version in $BUILD/CMakeCache.txt" >&2; exit 1; }
folder="tavrin-$version"

# the version's folder as the package holds it, in a fresh temporary place
stage() { # dir exec_path
  local dir=$1 exec_path=$2
  mkdir -p "$dir/bin" "$dir/share/applications" "$dir/share/icons"
  install -m 0755 "$program" "$dir/bin/tavrin"
  printf '%s\n' "$version" >"$dir/VERSION"
  install -m 0644 web/public/tavrin-mark.svg "$dir/share/icons/tavrin.svg"
  cat >"$dir/share/applications/tavrin.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Tavrin
Name[ar]=تافرين
Comment=Point of sale
Exec=$exec_path
Icon=$3
Terminal=false
Categories=Office;Finance;
StartupNotify=true
DESKTOP
}

case "$action" in
package)
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  stage "$tmp/$folder" tavrin tavrin
  out="$BUILD/$folder.tar.gz"
  # no owners, no times that differ between builds of the same files
  tar --sort=name --owner=0 --group=0 --numeric-owner --mode='u+rwX,go+rX,go-w' --mtime='@0' \
    -C "$tmp" -czf "$out.part" "$folder"
  mv -f "$out.part" "$out"
  echo "$out"
  echo "sign it: minisign -S -s <secret key> -m $out (writes $out.minisig)"
  ;;
install)
  mkdir -p "$PREFIX" "$BIN_DIR" "$APPS_DIR"
  PREFIX=$(cd "$PREFIX" && pwd)
  staging="$PREFIX/.staging-install-$$"
  rm -rf "$staging"
  trap 'rm -rf "$staging"' EXIT
  stage "$staging/$folder" "$PREFIX/current/bin/tavrin" "$PREFIX/current/share/icons/tavrin.svg"
  sync -f "$staging/$folder/bin/tavrin" 2>/dev/null || sync
  current=$(readlink "$PREFIX/current" 2>/dev/null || true)
  if [ -e "$PREFIX/$version" ]; then
    # the same version again: the old folder goes aside first, so `current` never names a half one
    mv -T "$PREFIX/$version" "$staging/previous"
  fi
  mv -T "$staging/$folder" "$PREFIX/$version"
  ln -s "$version" "$PREFIX/.current-install-$$"
  mv -T "$PREFIX/.current-install-$$" "$PREFIX/current"
  ln -sfn "$PREFIX/current/bin/tavrin" "$BIN_DIR/tavrin"
  install -m 0644 "$PREFIX/current/share/applications/tavrin.desktop" "$APPS_DIR/tavrin.desktop"
  echo "installed $version in $PREFIX (current was ${current:-none}); start it with $BIN_DIR/tavrin"
  ;;
*)
  echo "unknown action $action (package or install)" >&2
  exit 2
  ;;
esac
