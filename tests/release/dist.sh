#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
# The source tarball of HEAD: scripts/dist twice gives the same bytes and a
# SHA-256 that matches them; every entry lies under talvorin-VERSION/, owned
# by 0:0, with the commit's time.  Then the unpacked tarball alone, as a
# distribution builds it: reuse lint, the default preset configured with the
# tests, built and tested as below.  Skipped (exit 77) outside a git checkout,
# so in the unpacked tarball itself.
#
# The tarball holds exactly the tracked files (checked below), so what it
# can lack against a checkout is git itself: the configuration (which reads
# every CMakeLists.txt and finds every listed source) and the scripts.  So
# the whole tree is configured, but only the library, the tools and the
# unit tests are built (TARGET), and the tests that need nothing more run
# (TESTS): most of them, at a bit over half the compiler time of a whole
# build.
#
#   dist.sh SOURCE=DIR VERSION=V CMAKE=cmake CTEST=ctest TARGET=T TESTS=RE EXCLUDE=RE [JOBS=N]
set -u
for arg; do
    printf -v "${arg%%=*}" '%s' "${arg#*=}"
done
JOBS=${JOBS:-4}

if [ "$(git -C "$SOURCE" rev-parse --show-toplevel 2>/dev/null)" != "$SOURCE" ]; then
    echo "not a git checkout: $SOURCE (an unpacked tarball has nothing to make one from)"
    exit 77
fi
[ -z "$(git -C "$SOURCE" status --porcelain --untracked-files=no)" ] ||
    echo "note: uncommitted changes are not in the tarball; this tests HEAD"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
work=$(mktemp -d "${TMPDIR:-/tmp}/talvorin-dist.XXXXXX")
trap 'rm -rf "$work"' EXIT
name=talvorin-$VERSION

for run in 1 2; do
    "$SOURCE/scripts/dist" --output "$work/$run" >"$work/dist-$run.log" 2>&1 ||
        { cat "$work/dist-$run.log" >&2; echo "FAIL: scripts/dist (run $run)" >&2; exit 1; }
done
cmp "$work/1/$name.tar.xz" "$work/2/$name.tar.xz" || fail "two runs gave different tarballs"
cmp "$work/1/$name.tar.xz.sha256" "$work/2/$name.tar.xz.sha256" || fail "two runs gave different checksums"
(cd "$work/1" && sha256sum --check --quiet "$name.tar.xz.sha256") || fail "the checksum does not match the tarball"

# Owner, time and place of every entry, and that it holds what git tracks.
epoch=$(git -C "$SOURCE" log -1 --format=%ct HEAD)
python3 - "$work/1/$name.tar.xz" "$name" "$epoch" <<'EOF' || fail "tarball entries"
import sys, tarfile
path, top, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
bad = []
with tarfile.open(path) as tar:
    members = tar.getmembers()
    for m in members:
        if m.name != top and not m.name.startswith(top + "/"):
            bad.append(f"{m.name}: outside {top}/")
        if (m.uid, m.gid) != (0, 0) or m.mtime != epoch:
            bad.append(f"{m.name}: owner {m.uid}:{m.gid}, time {m.mtime}")
        if m.isfile() and m.mode not in (0o644, 0o755):
            bad.append(f"{m.name}: mode {m.mode:o}")
print("\n".join(bad[:20]), file=sys.stderr)
sys.exit(1 if bad or not members else 0)
EOF
tracked=$(git -C "$SOURCE" ls-files | sort)
listed=$(tar -tJf "$work/1/$name.tar.xz" | sed -n "s|^$name/||p" | grep -v '/$' | grep -v '^$' | sort)
[ "$tracked" = "$listed" ] || fail "the tarball does not hold exactly the tracked files: $(diff <(echo "$tracked") <(echo "$listed") | head -5)"

# Built and tested from the tarball alone: TARGET, and the tests that match
# TESTS but not EXCLUDE.
tar -xJf "$work/1/$name.tar.xz" -C "$work"
tree=$work/$name
if command -v reuse >/dev/null; then
    (cd "$tree" && reuse lint --quiet) || { (cd "$tree" && reuse lint | tail -n 20) >&2; fail "reuse lint in the tarball"; }
fi
if ! (cd "$tree" && "$CMAKE" --preset default -DBUILD_TESTING=ON) >"$work/configure.log" 2>&1; then
    tail -n 30 "$work/configure.log" >&2; fail "configure from the tarball"
elif ! (cd "$tree" && "$CMAKE" --build --preset default -j "$JOBS" --target "$TARGET") >"$work/build.log" 2>&1; then
    tail -n 30 "$work/build.log" >&2; fail "build from the tarball"
elif ! (cd "$tree" && "$CTEST" --preset default -j "$JOBS" -R "$TESTS" -E "$EXCLUDE") >"$work/ctest.log" 2>&1; then
    grep -E 'FAIL|Failed|\*\*\*' "$work/ctest.log" | tail -n 30 >&2; fail "ctest from the tarball"
else
    grep -E 'tests passed|Skipped' "$work/ctest.log"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "$name.tar.xz: reproducible, $(stat -c %s "$work/1/$name.tar.xz") bytes; builds and passes its tests"
