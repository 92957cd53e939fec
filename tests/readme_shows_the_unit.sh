#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The README's systemd unit is the one the package ships, line for line.
#   readme_shows_the_unit.sh SOURCE_DIR
set -u
src=${1:?usage: readme_shows_the_unit.sh SOURCE_DIR}
shown=$(sed -n '/^```ini$/,/^```$/p' "$src/README.md" | sed '1d;$d')
shipped=$(sed -n '/^\[Unit\]/,$p' "$src/packaging/subconsole.service")
if [ "$shown" != "$shipped" ]; then
  echo "FAIL: the README's unit is not packaging/subconsole.service:"
  diff <(echo "$shipped") <(echo "$shown")
  exit 1
fi
echo "ok: the README shows the unit the package ships"
