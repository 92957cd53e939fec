#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every script and tool (the console's own options are tested with it) answers --help with its
# usage on stdout and status 0, and an option it does not know with a usage error on stderr and
# status 2, before doing anything else.
#   tools_answer_help.sh SOURCE_DIR BUILD_DIR
set -u
src=${1:?usage: tools_answer_help.sh SOURCE_DIR BUILD_DIR}
bin=${2:?usage: tools_answer_help.sh SOURCE_DIR BUILD_DIR}
failed=0
for tool in "$src/test" "$src/tools/deps" "$src/tools/version" "$src/tools/bench" "$src/tools/soak" "$src/tools/fuzz" \
            "$src/tools/checkpackage" "$src/tools/fleet" "$bin/tools/fleet" "$bin/tools/subsim" "$bin/tools/latency" "$bin/tools/mapwatch" \
            "$bin/tools/screenshots" "$bin/tools/webpictures" "$bin/tools/webviewers"; do
  help=$("$tool" --help 2>/dev/null); status=$?
  if [ "$status" -ne 0 ] || [ -z "$help" ]; then
    echo "FAIL: $tool --help: status $status${help:+, with}${help:-, without} its usage"; failed=1
  fi
  error=$("$tool" --no-such-option 2>&1 >/dev/null); status=$?
  if [ "$status" -ne 2 ] || [ -z "$error" ]; then
    echo "FAIL: $tool --no-such-option: status $status"; failed=1
  fi
done
# ./run's own (its --help is tested with its other options, tests/run_ends_with_its_console.sh).
"$src/run" --no-such-option >/dev/null 2>&1; status=$?
[ "$status" -eq 2 ] || { echo "FAIL: ./run --no-such-option: status $status"; failed=1; }
# Each of its options that takes a value, given none, gets the usage too (not bash's own error).
for option in --device --replay --speed --record --port --mqtt --mqtt-ca --mqtt-password-file --mqtt-protocol \
              --mqtt-client-id --depth-alarm --serve --serve-token --max-depth --max-vertical-speed; do
  error=$("$src/run" "$option" 2>&1 >/dev/null); status=$?
  if [ "$status" -ne 2 ] || ! grep -q '^usage: ./run' <<<"$error"; then
    echo "FAIL: ./run $option without its value: status $status: $error"; failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "ok: every tool answers --help and refuses an unknown option"
exit "$failed"
