#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
# Installs the man pages and checks that each renders without a warning,
# both through groff and through man -l, that talvorin-sim(1) refers to the
# profile format's page talvorin-profile(5), and that talvorin(3) names every
# exported symbol, each of which has a page that sources talvorin(3), and
# that its example compiles.
set -u
. "$(dirname "$0")/lib.sh"

dest=$work/dest
DESTDIR=$dest "$CMAKE" --install "$BUILD" --prefix /usr >"$work/install.log" 2>&1 \
    || { cat "$work/install.log" >&2; fail "cmake --install"; finish; }
cd "$dest/usr/share/man" || { fail "no man pages installed"; finish; }

pages=(man*/*)
[ -f man3/talvorin.3 ] || fail "talvorin.3 is not installed"
[ -f man5/talvorin-profile.5 ] || fail "talvorin-profile.5 is not installed"
grep -q '^\.BR talvorin-profile (5)' man1/talvorin-sim.1 2>/dev/null \
    || fail "talvorin-sim(1) does not refer to talvorin-profile(5)"
for page in "${pages[@]}"; do
    # .so requests resolve against the manual's top directory, the cwd.
    warnings=$(groff -man -ww -z "$page" 2>&1)
    expect_eq "groff warnings for $page" "" "$warnings"
    MANROFFOPT=-ww MANWIDTH=80 man -l "$page" >"$work/page.txt" 2>"$work/page.err"
    expect_eq "man -l $page: exit status" 0 "$?"
    expect_eq "man -l $page: messages" "" "$(cat "$work/page.err")"
    grep -q '^NAME' "$work/page.txt" || fail "man -l $page shows no NAME section"
    whatis=$(lexgrog "$page" 2>&1) || fail "lexgrog cannot read the NAME line of $page: $whatis"
done

names=$(lexgrog man3/talvorin.3 | sed 's/^[^"]*"//; s/ - .*//' | tr -d ' ' | tr , '\n')
exports=$(sed -n 's/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\);.*/\1/p' "$MAP")
[ -n "$exports" ] || fail "no exported names read from $MAP"
for name in $exports; do
    grep -qx "$name" <<<"$names" || fail "talvorin(3) does not name $name"
    expect_eq "man3/$name.3" ".so man3/talvorin.3" "$(cat "man3/$name.3" 2>&1)"
done

# The example in talvorin(3) compiles against the installed header.
sed -n '/^\.SH EXAMPLES/,/^\.EE/p' man3/talvorin.3 | sed '1,/^\.EX/d; /^\.EE/d; s/\\e/\\/g; s/\\-/-/g' \
    >"$work/example.c"
grep -q 'main' "$work/example.c" || fail "no example program in talvorin(3)"
# shellcheck disable=SC2086
"$CC" $CFLAGS -std=c11 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$dest/usr/include" "$work/example.c" \
    || fail "the example in talvorin(3) does not compile"

finish
