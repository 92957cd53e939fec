#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tools/deps as a user without sudo (or whose sudo refuses) meets it: what is missing is named
# with the one line that installs it; a package the console only recommends stops no ./run, but
# stops ./test, whose pictures are drawn in it. dpkg-query, id and sudo are stand-ins on a PATH
# that holds nothing else.
#   deps_without_sudo.sh SOURCE_DIR
set -u
src=${1:?usage: deps_without_sudo.sh SOURCE_DIR}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=0

bin=$out/bin
mkdir -p "$bin"
ln -s "$(command -v grep)" "$bin/grep"
# Everything is installed but what MISSING names.
cat >"$bin/dpkg-query" <<'STAND_IN'
#!/bin/bash
for p in $MISSING; do [ "$p" = "${!#}" ] && exit 1; done
printf 'install ok installed'
STAND_IN
printf '#!/bin/bash\necho 1000\n' >"$bin/id"
chmod +x "$bin/dpkg-query" "$bin/id"

# case NAME STATUS SUDO MISSING -- ARGS...: tools/deps ARGS ends with STATUS, with SUDO (none,
# refusing) and the packages MISSING; stderr is in $out/err.
case_() {
  local name=$1 status=$2 sudo=$3 missing=$4
  shift 5
  rm -f "$bin/sudo"
  if [ "$sudo" = refusing ]; then
    printf '#!/bin/bash\necho "pilot is not in the sudoers file." >&2\nexit 1\n' >"$bin/sudo"
    chmod +x "$bin/sudo"
  fi
  MISSING=$missing PATH=$bin /bin/bash "$src/tools/deps" "$@" >/dev/null 2>"$out/err"
  local got=$?
  if [ "$got" -ne "$status" ]; then
    echo "FAIL: $name: status $got, not $status:"; cat "$out/err"; failed=1
  fi
  if grep -q "command not found" "$out/err"; then echo "FAIL: $name: a command was not found:"; cat "$out/err"; failed=1; fi
  if ! grep -qx "  apt-get install --no-install-recommends $missing" "$out/err"; then
    echo "FAIL: $name: no line that installs $missing:"; cat "$out/err"; failed=1
  fi
}

case_ "a compiler missing, no sudo" 1 none "cmake g++" -- run
case_ "a compiler missing, sudo refusing" 1 refusing "g++" -- run
case_ "a recommended font missing, no sudo" 0 none "fonts-noto-cjk" -- run
grep -q "going on without fonts-noto-cjk" "$out/err" || { echo "FAIL: ./run's deps do not say they go on:"; cat "$out/err"; failed=1; }
case_ "a recommended font missing, sudo refusing" 0 refusing "fonts-cwtex-fs" -- run
case_ "a recommended font missing for the tests" 1 none "fonts-noto-cjk" -- test
case_ "a test tool missing" 1 none "mosquitto" -- test

[ "$failed" -eq 0 ] && echo "ok: without sudo tools/deps names what is missing and the line that installs it"
exit "$failed"
