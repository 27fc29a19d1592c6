# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
# Shared by the install tests: KEY=VALUE arguments, failure bookkeeping and
# a scratch directory outside the source and build trees.

for arg; do
    printf -v "${arg%%=*}" '%s' "${arg#*=}"
done

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# expect_eq WHAT EXPECTED ACTUAL
expect_eq() {
    [ "$2" = "$3" ] || fail "$1: expected '$2', got '$3'"
}

finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
}

if [ -n "${WORK:-}" ]; then
    work=$WORK
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/talvorin-install.XXXXXX")
    trap 'rm -rf "$work"' EXIT
fi

# The multiarch directory the compiler reports for this build's flags.
multiarch() {
    # shellcheck disable=SC2086
    "$CC" $CFLAGS -print-multiarch
}
