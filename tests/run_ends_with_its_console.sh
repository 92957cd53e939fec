#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The launcher takes its console with it: a SIGTERM to ./run ends the console it started as a
# signal does (no port error for the simulator going away under it, which on a desktop would
# wait in a message box), and ./run ends with the console's status, 128+15.
#   run_ends_with_its_console.sh SOURCE_DIR
set -u
root=${1:?usage: run_ends_with_its_console.sh SOURCE_DIR}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

QT_QPA_PLATFORM=offscreen "$root/run" 2>"$out/err" &
run=$!
for _ in $(seq 1200); do grep -q "simulated vehicle" "$out/err" && break; sleep 0.1; done
console=""
for _ in $(seq 50); do console=$(pgrep -P "$run" -x subconsole) && break; sleep 0.1; done
if [ -z "$console" ]; then
  echo "FAIL: ./run started no console"; cat "$out/err"; kill "$run" 2>/dev/null; exit 1
fi
sleep 1 # the port open and the first ticks

kill -TERM "$run"
wait "$run"
status=$?
for _ in $(seq 50); do kill -0 "$console" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$console" 2>/dev/null; then
  echo "FAIL: the console outlived ./run"; kill "$console"; exit 1
fi
if grep -q "串口错误" "$out/err"; then
  echo "FAIL: the console saw its line go before the signal:"; cat "$out/err"; exit 1
fi
if [ "$status" -ne 143 ]; then
  echo "FAIL: ./run ended with status $status, not 143"; cat "$out/err"; exit 1
fi
echo "ok: ./run and its console ended together, status $status"
