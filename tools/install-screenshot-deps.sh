#!/usr/bin/env bash
# Installs, from Debian's packages, what `make screenshots` needs beyond the
# build: a virtual X server for Wine's X11 driver to draw on, ImageMagick's
# `import` to capture one window, `xwininfo` to find it and `xdotool` to
# press the box's OK button as a user would. Does nothing when all is there.
set -euo pipefail
source "$(dirname "$0")/apt_install.sh"

install_missing "screenshots (Xvfb, ImageMagick, xwininfo, xdotool, Wine's fonts)" \
  xvfb=Xvfb \
  imagemagick=import \
  x11-utils=xwininfo \
  xdotool=xdotool \
  fonts-wine=/usr/share/wine/fonts/marlett.ttf
