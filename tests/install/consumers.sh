#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
# Installs into a staging prefix in the build tree, then builds two programs
# outside the source tree against that install alone: a C program through
# pkg-config (non-PIE) and a C++ program through find_package.  Where a mount
# namespace can be had, they are built with the source and build trees
# hidden but for the staging prefix.  Then both run under talvorin-sim (or,
# without a simulator, up to opening the device).
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

stage=$BUILD/tests/install/stage
ma=$(multiarch)
libdir=$stage/lib/$ma
flags="$CFLAGS${SANITIZE:+ -fsanitize=$SANITIZE}"

pc() { PKG_CONFIG_LIBDIR="$libdir/pkgconfig" PKG_CONFIG_PATH='' "$PKG_CONFIG" "$@" talvorin; }

build_c() {
    pc --cflags --libs >"$work/c.pkg-config" || return 1
    # shellcheck disable=SC2046,SC2086
    "$CC" $flags -std=c11 -Wall -Wextra -Wpedantic -Werror -fno-pie -no-pie $(pc --cflags) \
        "$work/src/consumer.c" -o "$work/consumer-c" $(pc --libs)
}

build_cxx() {
    local toolchain=()
    [ -n "$TOOLCHAIN" ] && toolchain=(--toolchain "$work/src/toolchain.cmake")
    CXXFLAGS=${SANITIZE:+-fsanitize=$SANITIZE} LDFLAGS=${SANITIZE:+-fsanitize=$SANITIZE} \
        "$CMAKE" -S "$work/src/consumer-cmake" -B "$work/cxx" "${toolchain[@]}" \
        -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_PREFIX_PATH="$stage" -DCMAKE_BUILD_TYPE=Release &&
        "$CMAKE" --build "$work/cxx"
}

# Hides the source and build trees, keeping the staging prefix where it is.
hide_trees() {
    mkdir -p "$work/keep" && mount --bind "$stage" "$work/keep" || return 1
    mount -t tmpfs -o mode=0755 hidden "$SOURCE" || return 1
    case $BUILD/ in
    "$SOURCE"/*) ;;
    *) mount -t tmpfs -o mode=0755 hidden "$BUILD" || return 1 ;;
    esac
    mkdir -p "$stage" && mount --bind "$work/keep" "$stage" || return 1
    [ ! -e "$SOURCE/include/talvorin.h" ] && [ ! -e "$BUILD/src" ]
}

if [ "${PHASE:-}" = build ]; then
    # In a mount namespace of its own (see below).
    hide_trees || { echo "cannot hide the source and build trees" >&2; exit 1; }
    build_c >"$work/c.log" 2>&1 || { cat "$work/c.log" >&2; exit 1; }
    build_cxx >"$work/cxx.log" 2>&1 || { cat "$work/cxx.log" >&2; exit 1; }
    exit 0
fi

rm -rf "$stage"
# The library's and the tools' components: the service's unit and udev
# rule may be configured to absolute system directories.
for component in Runtime Development Tools; do
    "$CMAKE" --install "$BUILD" --prefix "$stage" --component "$component" >>"$work/install.log" 2>&1 \
        || { cat "$work/install.log" >&2; fail "cmake --install --prefix $stage --component $component"; finish; }
done
mkdir -p "$work/src"
cp -R "$here/consumer.c" "$here/consumer-cmake" "$work/src/"
[ -n "$TOOLCHAIN" ] && cp "$TOOLCHAIN" "$work/src/toolchain.cmake"

if "$SOURCE/tests/private-mounts" true 2>/dev/null; then
    "$SOURCE/tests/private-mounts" "$0" "$@" PHASE=build WORK="$work" \
        || { fail "building the consumers with the trees hidden"; finish; }
else
    echo "note: no private mount namespace ($("$SOURCE/tests/private-mounts" true 2>&1)): building with the trees visible"
    build_c >"$work/c.log" 2>&1 || { cat "$work/c.log" >&2; fail "building the C consumer"; }
    build_cxx >"$work/cxx.log" 2>&1 || { cat "$work/cxx.log" >&2; fail "building the C++ consumer"; }
    [ "$failures" -eq 0 ] || finish
fi
c=$work/consumer-c
cxx=$work/cxx/consumer-cxx

# Nothing of the build or source tree but the staging prefix is named in
# the flags, the consumer's CMake build or the programs' run paths.
for tree in "$SOURCE" "$BUILD"; do
    leaks=$(grep -rIho "${tree}[^ \"';]*" "$work/c.pkg-config" "$work/cxx" | grep -v "^$stage\(/\|\$\)" | sort -u)
    expect_eq "paths into $tree other than the staging prefix" "" "$leaks"
done
expect_eq "run path of the C consumer" "" "$("$READELF" -d "$c" | grep -E '\((RPATH|RUNPATH)\)')"
cxx_runpath=$("$READELF" -d "$cxx" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\2/p')
case $cxx_runpath in
"" | "$libdir") ;;
*) fail "run path of the C++ consumer: $cxx_runpath" ;;
esac

lib_class=$("$READELF" -h "$libdir/libtalvorin.so.2" | sed -n 's/^ *Class: *//p')
for prog in "$c" "$cxx"; do
    expect_eq "ELF class of ${prog##*/}" "$lib_class" "$("$READELF" -h "$prog" | sed -n 's/^ *Class: *//p')"
    loaded=$(LD_LIBRARY_PATH=$libdir LD_TRACE_LOADED_OBJECTS=1 "$prog" | sed -n 's/^[[:space:]]*libtalvorin.so.2 => \([^ ]*\).*/\1/p')
    expect_eq "libtalvorin.so.2 loaded by ${prog##*/}" "$libdir/libtalvorin.so.2" "$loaded"
done
expect_eq "ELF type of the C consumer" "EXEC" "$("$READELF" -h "$c" | sed -n 's/^ *Type: *\([A-Z]*\).*/\1/p')"
expect_eq "ELF type of the C++ consumer" "DYN" "$("$READELF" -h "$cxx" | sed -n 's/^ *Type: *\([A-Z]*\).*/\1/p')"

# run NAME PROGRAM: the program's output and firmware requests under the
# simulator, against the expected files beside this script.
run() {
    local name=$1 prog=$2 status
    if [ -n "$SIM" ]; then
        LD_LIBRARY_PATH=$libdir "$SIM" --profile "$here/consumers.toml" --trace "$work/$name.trace" \
            -- "$prog" >"$work/$name.out" 2>"$work/$name.err"
        status=$?
        expect_eq "$name exit status" 0 "$status"
        expect_eq "$name output" "$(cat "$here/$name.out")" "$(cat "$work/$name.out")"
        expect_eq "$name messages" "" "$(cat "$work/$name.err")"
        expect_eq "$name firmware requests" "$(cat "$here/$name.requests")" \
            "$(sed -n 's/.* req=\([0-9a-f]*\) .* outcome=\(.*\)/\1 \2/p' "$work/$name.trace" 2>/dev/null)"
    else
        # No simulator built: everything up to opening the device.
        LD_LIBRARY_PATH=$libdir "$prog" "$work/no-device" >"$work/$name.out" 2>"$work/$name.err"
        status=$?
        expect_eq "$name exit status without a device" 3 "$status"
        expect_eq "$name output before the device" "$(sed '/^opened$/,$d' "$here/$name.out")" "$(cat "$work/$name.out")"
        expect_eq "$name messages" "$name: open $work/no-device: No such file or directory" "$(cat "$work/$name.err")"
    fi
}
[ -n "$SIM" ] || echo "note: talvorin-sim is not built; running the consumers up to the device open"
run consumer-c "$c"
run consumer-cxx "$cxx"

# The installed tools capture the consumers' machine, and the capture runs
# the same as the profile it was taken from.
if [ -x "$stage/bin/talvorinctl" ] && [ -x "$stage/bin/talvorin-sim" ]; then
    under() { LD_LIBRARY_PATH=$libdir "$stage/bin/talvorin-sim" --profile "$1" -- "$stage/bin/talvorinctl" "${@:2}"; }
    under "$here/consumers.toml" dump --output "$work/captured.toml" 2>"$work/dump.err"
    expect_eq "installed dump exit status" 0 "$?"
    expect_eq "installed dump messages" "" "$(cat "$work/dump.err")"
    expect_eq "installed show under the captured machine" "$(under "$here/consumers.toml" --json show 2>&1)" \
        "$(under "$work/captured.toml" --json show 2>&1)"
fi

finish
