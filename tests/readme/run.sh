#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
# Runs the README's marked blocks as a reader would, against this build
# installed into a scratch prefix (its bin, library, pkg-config and Python
# directories on the usual variables: what an install into /usr gives).
#
# A block is marked by the HTML comment on the line before its opening
# fence, which Markdown does not show:
#   <!-- runnable -->                 a shell block, run with bash -e
#   <!-- runnable file=NAME -->       any block, written to NAME for later ones
#   <!-- runnable bits=32|64 ... -->  only in a build of that word size
# Every block runs in one scratch directory, in the README's order, each
# bounded by TIMEOUT seconds.  A marker that no fence follows fails.
#
#   run.sh README=... BUILD=... CMAKE=... BITS=32|64 PYTHON=ON|OFF [TIMEOUT=60]
set -u
for arg; do
    printf -v "${arg%%=*}" '%s' "${arg#*=}"
done
TIMEOUT=${TIMEOUT:-60}

work=$(mktemp -d "${TMPDIR:-/tmp}/talvorin-readme.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
mkdir "$work/run"

if ! "$CMAKE" --install "$BUILD" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    echo "FAIL: cmake --install into the scratch prefix" >&2
    exit 1
fi
libdir=$(find "$prefix" -name libtalvorin.so.2 -printf '%h\n' -quit)
[ -n "$libdir" ] || { echo "FAIL: the install holds no libtalvorin.so.2" >&2; exit 1; }
export PATH=$prefix/bin:$PATH
export LD_LIBRARY_PATH=$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
export PKG_CONFIG_PATH=$libdir/pkgconfig
export MANPATH=$prefix/share/man:
pydir=$(find "$prefix/lib" -maxdepth 3 -type d -name dist-packages -print -quit)
[ -z "$pydir" ] || export PYTHONPATH=$pydir
# A user's own shell, not this test's: no simulator around it.
unset TALVORIN_SIM

ran=0 failed=0 skipped=0
# run_block LINE WORDS FILE: the block from README line LINE, its marker's words.
run_block() {
    local line=$1 words=$2 body=$3 word name="" bits="" status=0
    for word in $words; do
        case $word in
        file=*) name=${word#file=} ;;
        bits=*) bits=${word#bits=} ;;
        *) echo "FAIL: README:$line: unknown marker word '$word'" >&2; failed=$((failed + 1)); return ;;
        esac
    done
    if [ -n "$bits" ] && [ "$bits" != "$BITS" ]; then
        echo "--- README:$line: for a $bits-bit build, not this $BITS-bit one"
        return
    fi
    # Python blocks need the binding, which this build may leave out.
    if [ "$PYTHON" != ON ] && grep -qE '^(import |from |.*python3)' "$body"; then
        echo "--- README:$line: SKIPPED, the build has no Python binding (TALVORIN_BUILD_PYTHON=OFF)"
        skipped=$((skipped + 1))
        return
    fi
    if [ -n "$name" ]; then
        echo "--- README:$line: writes $name"
        cp "$body" "$work/run/$name"
        return
    fi
    echo "--- README:$line:"
    sed 's/^/  $ /' "$body"
    (cd "$work/run" && exec timeout --kill-after=5 "$TIMEOUT" bash -e "$body") || status=$?
    ran=$((ran + 1))
    if [ "$status" -ne 0 ]; then
        if [ "$status" -eq 124 ]; then
            echo "FAIL: README:$line: the block did not end within $TIMEOUT s" >&2
        else
            echo "FAIL: README:$line: the block exited $status" >&2
        fi
        failed=$((failed + 1))
    fi
}

n=0 marker="" words="" body=""
while IFS= read -r text || [ -n "$text" ]; do
    n=$((n + 1))
    if [ -n "$body" ]; then
        if [[ $text =~ ^\`\`\`[[:space:]]*$ ]]; then
            run_block "$marker" "$words" "$body"
            body=""
        else
            printf '%s\n' "$text" >>"$body"
        fi
    elif [ -n "$marker" ]; then
        if [[ $text =~ ^\`\`\`[a-z]*$ ]]; then
            body=$work/block.$marker
            : >"$body"
        else
            echo "FAIL: README:$marker: the runnable marker is not followed by a fenced block" >&2
            failed=$((failed + 1))
            marker=""
        fi
        continue
    fi
    [ -n "$body" ] && continue
    if [[ $text =~ ^\<!--\ runnable(\ (.*))?\ --\>$ ]]; then
        marker=$n words=${BASH_REMATCH[2]}
    else
        marker=""
    fi
done <"$README"
[ -z "$body" ] || { echo "FAIL: README:$marker: the block never ends" >&2; failed=$((failed + 1)); }

echo "$ran block(s) run, $failed failed, $skipped skipped"
[ "$ran" -gt 0 ] || { echo "FAIL: no runnable block in $README" >&2; exit 1; }
[ "$failed" -eq 0 ] || exit 1
[ "$skipped" -eq 0 ] || exit 77
