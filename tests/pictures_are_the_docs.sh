#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The pictures in docs/ are what tools/screenshots draws today, pixel for pixel: a change to a
# window that the pictures do not show yet fails here. Draw them again with
#   xvfb-run -a build/tools/screenshots docs   (the windows)
#   xvfb-run -a build/tools/webpictures docs   (the browser page, in Chromium)
set -euo pipefail
source_dir=$1 screenshots=$2
shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
unset QT_QPA_PLATFORM # on a real (virtual) X server, as the pictures were drawn
# A tool that ends with its windows still open: what a leak check would say of it is no fault
# of the pictures (the sanitized build runs this too).
ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -s "-screen 0 1024x768x24" "$screenshots" "$shots" >/dev/null 2>&1 ||
  { echo "screenshots failed" >&2; exit 1; }
status=0
for drawn in "$shots"/*.png; do
  name=$(basename "$drawn")
  if ! cmp -s "$drawn" "$source_dir/docs/$name"; then
    echo "docs/$name is not what the console draws now: xvfb-run -a build/tools/$(basename "$screenshots") docs" >&2
    status=1
  fi
done
[ -n "$(ls "$shots")" ] || { echo "screenshots drew nothing" >&2; exit 1; }
exit $status
