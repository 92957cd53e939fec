#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The manual pages built from the programs' --help render without a warning from man or
# groff, in a UTF-8 locale and in the plain C one (where a character outside ASCII has no
# glyph), and each names every long option its program's --help lists.
#   manual_pages_render.sh BUILD_DIR
set -u
build=${1:?usage: manual_pages_render.sh BUILD_DIR}
export MANWIDTH=80
failed=0
for program in "$build/subconsole" "$build/tools/subsim"; do
  page="$build/packaging/$(basename "$program").1.gz"
  for locale in C.UTF-8 C; do
    warnings=$(LC_ALL=$locale man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "FAIL: $page, LC_ALL=$locale, man: $warnings"; failed=1; }
    warnings=$(zcat "$page" | LC_ALL=$locale groff -ww -man -Tascii 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "FAIL: $page, LC_ALL=$locale, groff: $warnings"; failed=1; }
  done
  text=$(LC_ALL=C.UTF-8 man -l "$page" 2>/dev/null | col -b)
  # A word broken at a hyphenation point right behind an opening parenthesis ("(‐" at a
  # line's end) reads as a stray dash.
  broken=$(grep -nE '\((‐|-)$' <<<"$text")
  [ -z "$broken" ] || { echo "FAIL: $page breaks a word behind a parenthesis at 80 columns: $broken"; failed=1; }
  for option in $("$program" --help | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u); do
    grep -qF -- "$option" <<<"$text" || { echo "FAIL: $page lacks $option"; failed=1; }
  done
done
[ "$failed" -eq 0 ] && echo "ok: the manual pages render cleanly and name every option"
exit "$failed"
