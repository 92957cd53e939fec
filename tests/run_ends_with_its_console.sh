#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# ./run as a user starts it. First its options, on a stand-in tree whose tools/deps, cmake,
# console and simulator only note what they were given: the help comes before any building,
# its own errors are its own, the console gets what it should and the simulator only what is
# its. Then the real ./run: a SIGTERM to it ends the console it started as a signal does (no
# port error for the simulator going away under it, which on a desktop would wait in a message
# box), and ./run ends with the console's status, 128+15.
#   run_ends_with_its_console.sh SOURCE_DIR
set -u
root=${1:?usage: run_ends_with_its_console.sh SOURCE_DIR}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=0

stand_in=$out/tree
mkdir -p "$stand_in/tools" "$stand_in/build/tools" "$stand_in/bin"
cp "$root/run" "$stand_in/run"
export NOTES=$out/notes
cat >"$stand_in/tools/deps" <<'EOF'
#!/bin/sh
echo "deps $*" >>"$NOTES/calls"
EOF
# Building makes the console; STAND_IN_BUILD_FAILS makes the build fail as a compiler does.
cat >"$stand_in/bin/cmake" <<'EOF'
#!/bin/sh
echo "cmake $*" >>"$NOTES/calls"
case "$1" in --build) ;; *) exit 0 ;; esac
echo "[ 40%] Building CXX object CMakeFiles/subcore.dir/session/session.cpp.o"
if [ -n "${STAND_IN_BUILD_FAILS:-}" ]; then
  echo "session/session.cpp:12:1: error: expected ';' before '}' token" >&2
  exit 2
fi
echo "[ 90%] Built target subcore"
cp "$STAND_IN_CONSOLE" build/subconsole
EOF
cat >"$out/console" <<'EOF'
#!/bin/sh
if [ "$1" = --help ]; then echo "  --port <DEVICE>"; echo "  --alarm"; exit 0; fi
echo "$*" >"$NOTES/console"
if [ -n "${SUBCONSOLE_MQTT_PASSWORD+set}" ]; then echo password >>"$NOTES/console"; fi
# The password through its pipe, and whether the ./run that started it still holds it.
while [ $# -gt 0 ]; do
  if [ "$1" = --mqtt-password-file ]; then echo "password file: $(cat "$2")" >>"$NOTES/console"; fi
  shift
done
if tr '\0' '\n' </proc/$PPID/environ | grep -q secret; then echo "in ./run's environment" >>"$NOTES/console"; fi
EOF
cat >"$stand_in/build/tools/subsim" <<'EOF'
#!/bin/sh
shift 2 # --log FILE
echo "$*" >"$NOTES/sim"
if [ -n "${SUBCONSOLE_MQTT_PASSWORD+set}" ]; then echo password >>"$NOTES/sim"; fi
echo /dev/pts/stand-in
exec sleep 30
EOF
chmod +x "$stand_in/run" "$stand_in/tools/deps" "$stand_in/bin/cmake" "$out/console" "$stand_in/build/tools/subsim"
export STAND_IN_CONSOLE=$out/console
touch "$stand_in/build/CMakeCache.txt"
cp "$out/console" "$stand_in/build/subconsole"

# case NAME STATUS CONSOLE SIM [VAR=VALUE...] -- ARGS...: ./run ARGS, with the environment
# changed so, ends with STATUS; the console was given CONSOLE and the simulator SIM ("-": not
# started). Its stderr is in $NOTES/err for more checks.
case_() {
  local name=$1 status=$2 console=$3 sim=$4
  shift 4
  local env=()
  while [ "$1" != -- ]; do env+=("$1"); shift; done
  shift
  rm -rf "$NOTES"; mkdir -p "$NOTES"
  env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u SUBCONSOLE_MQTT_PASSWORD DISPLAY=:stand-in PATH="$stand_in/bin:$PATH" "${env[@]}" "$stand_in/run" "$@" >"$NOTES/out" 2>"$NOTES/err"
  local got=$? gotconsole gotsim
  gotconsole=$(head -1 "$NOTES/console" 2>/dev/null || echo -)
  gotsim=$(head -1 "$NOTES/sim" 2>/dev/null || echo -)
  if [ "$got" -ne "$status" ] || [ "$gotconsole" != "$console" ] || [ "$gotsim" != "$sim" ]; then
    echo "FAIL: $name: ./run $*: status $got (not $status), console '$gotconsole' (not '$console'), simulator '$gotsim' (not '$sim')"
    sed 's/^/  | /' "$NOTES/err"
    failed=1
    return 1
  fi
}
says() { # says NAME FILE TEXT: the last case wrote TEXT into FILE
  grep -qF -- "$3" "$NOTES/$2" || { echo "FAIL: $1: its $2 lacks '$3':"; sed 's/^/  | /' "$NOTES/$2"; failed=1; }
}

if case_ "the help before anything is built" 0 - - -- --help; then
  says "the help" out "usage: ./run"
  says "the help" out "--depth-alarm M"
  [ ! -e "$NOTES/calls" ] || { echo "FAIL: ./run --help installed or built first:"; cat "$NOTES/calls"; failed=1; }
fi
case_ "-v is the version" 0 "--version" - -- -v
case_ "--port is --device" 0 "--port /dev/x --alarm" - -- --port /dev/x
case_ "the alarm by default" 0 "--port /dev/pts/stand-in --alarm" "" --
case_ "--no-alarm" 0 "--port /dev/pts/stand-in" "" -- --no-alarm
case_ "the pilots' options pass through" 0 \
  "--port /dev/pts/stand-in --dive-display --depth-alarm 12.5 --record dives --alarm" "--noise 0.01" \
  -- --dive-display --depth-alarm 12.5 --record dives --sim --noise 0.01
case_ "--headless needs no display" 0 "--port /dev/pts/stand-in --headless --alarm" "" DISPLAY= -- --headless
case_ "without a display and --headless" 1 - - DISPLAY= --
# The broker's password reaches the console through a pipe of its own, and stays in the
# environment of neither ./run, nor the console, nor the simulator.
if case_ "the broker's password is the console's alone" 0 \
  "--port /dev/pts/stand-in --mqtt mqtt://pilot@b/x --mqtt-password-file /dev/fd/3 --alarm" "" \
  SUBCONSOLE_MQTT_PASSWORD=secret -- --mqtt mqtt://pilot@b/x; then
  says "the password" console "password file: secret"
  ! grep -qx password "$NOTES/console" || { echo "FAIL: the console was given SUBCONSOLE_MQTT_PASSWORD"; failed=1; }
  ! grep -q "in ./run's environment" "$NOTES/console" || { echo "FAIL: ./run kept the password in its environment"; failed=1; }
  ! grep -q password "$NOTES/sim" || { echo "FAIL: the simulator was given SUBCONSOLE_MQTT_PASSWORD"; failed=1; }
fi
case_ "the password on a real vehicle" 0 "--port /dev/x --mqtt mqtt://b --mqtt-password-file /dev/fd/3 --alarm" - \
  SUBCONSOLE_MQTT_PASSWORD=secret -- --device /dev/x --mqtt mqtt://b && says "the password" console "password file: secret"
case_ "a password file of the pilot's own wins" 0 "--port /dev/pts/stand-in --mqtt mqtt://b --mqtt-password-file pw --alarm" "" \
  SUBCONSOLE_MQTT_PASSWORD=secret -- --mqtt mqtt://b --mqtt-password-file pw
case_ "no broker, no password" 0 "--port /dev/pts/stand-in --alarm" "" SUBCONSOLE_MQTT_PASSWORD=secret --
for refused in "--speed 2" "--replay dive.raw --device /dev/x" "--device /dev/x --sim --fail 3" "--no-such-option" \
  "--depth-alarm 0" "--headless --plot"; do
  # shellcheck disable=SC2086 # the options, one word each
  if case_ "./run $refused is refused" 2 - - -- $refused; then
    says "./run $refused" err "./run: "
    says "./run $refused" err "usage: ./run"
    ! grep -q "subconsole" <(head -1 "$NOTES/err") || { echo "FAIL: ./run $refused: the console's error"; failed=1; }
    [ ! -e "$NOTES/calls" ] || { echo "FAIL: ./run $refused built first"; failed=1; }
  fi
done
# The first run says what it is doing, and shows the build's progress, or its errors.
rm -f "$stand_in/build/subconsole"
if case_ "the first build" 0 "--version" - -- --version; then
  says "the first build" err "building the console (about half a minute the first time)"
  says "the first build" err "[ 40%] Building CXX object CMakeFiles/subcore.dir/session/session.cpp.o"
fi
rm -f "$stand_in/build/subconsole"
rm -rf "$NOTES"; mkdir -p "$NOTES"
env PATH="$stand_in/bin:$PATH" STAND_IN_BUILD_FAILS=1 "$stand_in/run" --version >/dev/null 2>"$NOTES/err"
status=$?
[ "$status" -ne 0 ] || { echo "FAIL: a failed build: ./run ended with status 0"; failed=1; }
says "a failed build" err "session/session.cpp:12:1: error: expected ';' before '}' token"
[ "$failed" -eq 0 ] && echo "ok: ./run's options"

# The real ./run.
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
exit "$failed"
