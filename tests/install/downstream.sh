#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
# Installs into a staging prefix of its own, then checks what a downstream
# project gets to test its programs under the simulator: the pkg-config
# variable naming it, and talvorin_add_simulated_test() from the CMake
# package, used by the project in downstream/ and run with ctest.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

stage=$BUILD/tests/install/stage-downstream
ma=$(multiarch)
libdir=$stage/lib/$ma
ctest=$(dirname "$CMAKE")/ctest

if [ -z "$SIM" ]; then
    echo "note: talvorin-sim is not built; nothing to run downstream tests under"
    finish
fi

rm -rf "$stage"
# The library's and the tools' components: the service's unit and udev
# rule may be configured to absolute system directories.
for component in Runtime Development Tools; do
    "$CMAKE" --install "$BUILD" --prefix "$stage" --component "$component" >>"$work/install.log" 2>&1 \
        || { cat "$work/install.log" >&2; fail "cmake --install --prefix $stage --component $component"; finish; }
done

# pkg-config names the installed simulator, and it runs.
simulator=$(PKG_CONFIG_LIBDIR="$libdir/pkgconfig" PKG_CONFIG_PATH='' "$PKG_CONFIG" --variable=simulator talvorin)
expect_eq "pkg-config simulator" "$stage/bin/talvorin-sim" "$simulator"
expect_eq "the simulator's version" "talvorin-sim 2.0.0" "$("$simulator" --version 2>&1)"

# The downstream project, built against the staged install alone.
cp -R "$here/downstream" "$work/src"
toolchain=()
[ -n "$TOOLCHAIN" ] && toolchain=(--toolchain "$TOOLCHAIN")
configure() {
    CFLAGS=${SANITIZE:+-fsanitize=$SANITIZE} LDFLAGS=${SANITIZE:+-fsanitize=$SANITIZE} \
        "$CMAKE" -S "$work/src" -B "$work/build" "${toolchain[@]}" -DCMAKE_C_COMPILER="$CC" \
        -DCMAKE_PREFIX_PATH="$stage" -DCMAKE_BUILD_TYPE=Release "$@"
}
if ! { configure >"$work/configure.log" 2>&1 && "$CMAKE" --build "$work/build" >"$work/build.log" 2>&1; }; then
    cat "$work/configure.log" "$work/build.log" 2>/dev/null >&2
    fail "building the downstream project"
    finish
fi

# Each test runs its program under the staged simulator, with the options
# its call asked for and files taken from the project's source directory.
commands=$("$ctest" --test-dir "$work/build" -N -V | sed -n 's/^[0-9]*: Test command: //p')
power=$work/build/power
expected="$simulator \"--\" \"$power\" \"1\" \"2\"
$simulator \"--profile\" \"$work/src/machine.toml\" \"--\" \"$power\" \"2\" \"0\"
$simulator \"--fail\" \"0x22:0#2=errno:5\" \"--\" \"$power\" \"fails:-5\"
$simulator \"--replay\" \"$work/src/power.trace\" \"--\" \"$power\" \"0\" \"1\"
$simulator \"--replay\" \"$work/src/short.trace\" \"--\" \"$power\" \"1\" \"2\""
expect_eq "registered test commands" "$expected" "$commands"

"$ctest" --test-dir "$work/build" -E diverges --output-on-failure >"$work/ctest.log" 2>&1 \
    || { cat "$work/ctest.log" >&2; fail "the downstream tests"; }
grep -q "100% tests passed, 0 tests failed out of 4" "$work/ctest.log" || fail "four downstream tests passed"

# A program that departs from its trace fails its test, saying where.
if "$ctest" --test-dir "$work/build" -R diverges --output-on-failure >"$work/diverges.log" 2>&1; then
    fail "a test whose program departs from its trace passed"
fi
grep -qF "talvorin-sim: replay: request 2: expected none (the trace has 1 request), got 22000000000000000000000000000000" \
    "$work/diverges.log" || { cat "$work/diverges.log" >&2; fail "the divergence message"; }

# A call that contradicts itself stops the configuration.
configure -DBAD_CALL=ON >"$work/bad.log" 2>&1 && fail "a call with REPLAY and PROFILE was accepted"
grep -q "talvorin_add_simulated_test(bad): REPLAY excludes PROFILE and FAIL" "$work/bad.log" \
    || { cat "$work/bad.log" >&2; fail "the message for a call with REPLAY and PROFILE"; }

finish
