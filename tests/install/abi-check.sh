#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
# Compares the built library with the committed ABI baseline, restricted to
# the types and declarations of the public header.  Any reported difference
# fails, compatible ones (an added export) included.
set -u
abidiff=$1 baseline=$2 headers=$3 library=$4
"$abidiff" --fail-no-debug-info --headers-dir2 "$headers" "$baseline" "$library"
rc=$?
if [ "$rc" -ne 0 ]; then
    echo "abidiff exit status $rc against $baseline" >&2
    echo "if the change is intended: cmake --build --preset <preset> --target abi-baseline" >&2
fi
exit "$rc"
