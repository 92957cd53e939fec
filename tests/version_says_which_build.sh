#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Which build is which: tools/version says the release at its tag, and VERSION+gitDATE.COMMIT at
# any other commit; a tree outside git (a source package) says its changelog's; a tree that lies
# inside another repository does not take that one's commits. The built programs say the same.
#   version_says_which_build.sh SOURCE_DIR BUILD_DIR
set -u
src=${1:?usage: version_says_which_build.sh SOURCE_DIR BUILD_DIR}
bin=${2:?usage: version_says_which_build.sh SOURCE_DIR BUILD_DIR}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=0
expect() { # expect NAME GOT WANTED
  [ "$2" = "$3" ] || { echo "FAIL: $1: '$2', not '$3'"; failed=1; }
}

want=$("$src/tools/version")
expect "subconsole --version" "$("$bin/subconsole" --version)" "subconsole $want"
expect "subsim --version" "$("$bin/tools/subsim" --version)" "subsim $want"

tree=$out/tree
mkdir -p "$tree/tools" "$tree/debian"
cp "$src/tools/version" "$tree/tools/"
printf 'subconsole (2.1.0) stable; urgency=medium\n\n  * A release.\n\n -- A <a@example.org>  Mon, 04 Jan 2027 08:00:00 +0000\n' >"$tree/debian/changelog"
expect "outside git" "$("$tree/tools/version")" "2.1.0"
expect "outside git, no entry" "$("$tree/tools/version" --changelog-entry)" ""

g() { git -C "$tree" -c user.name=t -c user.email=t@example.org "$@" >/dev/null; }
g init -q
g add .
GIT_COMMITTER_DATE="2027-01-04T08:00:00Z" g commit -qm release
g tag -a v2.1.0 -m "2.1.0"
expect "at the release's tag" "$("$tree/tools/version")" "2.1.0"
echo change >"$tree/file"
g add file
GIT_COMMITTER_DATE="2027-01-05T23:30:00Z" g commit -qm after
commit=$(git -C "$tree" rev-parse --short=7 HEAD)
expect "a commit after it" "$("$tree/tools/version")" "2.1.0+git20270105.$commit"
entry=$("$tree/tools/version" --changelog-entry)
expect "its changelog entry" "$(head -1 <<<"$entry")" "subconsole (2.1.0+git20270105.$commit) UNRELEASED; urgency=medium"
grep -q "^ -- A <a@example.org>  Tue, 05 Jan 2027 23:30:00 +0000$" <<<"$entry" || { echo "FAIL: the entry's date: $entry"; failed=1; }
# Debian orders it after the release and before the next.
dpkg --compare-versions "2.1.0+git20270105.$commit" gt 2.1.0 || { echo "FAIL: the snapshot sorts before its release"; failed=1; }
dpkg --compare-versions "2.1.0+git20270105.$commit" lt 2.1.1 || { echo "FAIL: the snapshot sorts after the next release"; failed=1; }

inner=$tree/unpacked
mkdir -p "$inner/tools" "$inner/debian"
cp "$src/tools/version" "$inner/tools/"
cp "$tree/debian/changelog" "$inner/debian/"
expect "a tree inside another repository" "$("$inner/tools/version")" "2.1.0"

[ "$failed" -eq 0 ] && echo "ok: the version says which build it is"
exit "$failed"
