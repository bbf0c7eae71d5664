#!/usr/bin/env bash
# Installs, from Debian's packages, what `make screenshots` needs beyond the
# build: a virtual X server for Wine's X11 driver to draw on, ImageMagick's
# `import` to capture one window, `xwininfo` to find it and `xdotool` to
# press the box's OK button as a user would. Does nothing when all is there.
set -euo pipefail

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# package name -> a file that proves it is installed
declare -A wanted=(
  [xvfb]=/usr/bin/Xvfb
  [imagemagick]=/usr/bin/import
  [x11-utils]=/usr/bin/xwininfo
  [xdotool]=/usr/bin/xdotool
  [fonts-wine]=/usr/share/wine/fonts/marlett.ttf
)

missing=()
for pkg in "${!wanted[@]}"; do
  [ -e "${wanted[$pkg]}" ] || missing+=("$pkg")
done
[ "${#missing[@]}" -eq 0 ] && exit 0

echo "install-screenshot-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
as_root apt-get update -qq
as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
