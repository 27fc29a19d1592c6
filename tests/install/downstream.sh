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
# its call asked for and files taken from the project's source directory
# (a trace written and the device, from its build directory).
commands=$("$ctest" --test-dir "$work/build" -N -V | sed -n 's/^[0-9]*: Test command: //p')
power=$work/build/power
expected="$simulator \"--\" \"$power\" \"1\" \"2\"
$simulator \"--profile\" \"$work/src/machine.toml\" \"--\" \"$power\" \"2\" \"0\"
$simulator \"--fail\" \"0x22:0#2=errno:5\" \"--\" \"$power\" \"fails:-5\"
$simulator \"--replay\" \"$work/src/power.trace\" \"--\" \"$power\" \"0\" \"1\"
$simulator \"--replay\" \"$work/src/power.trace\" \"--replay-order=any\" \"--\" \"$power\" \"0\" \"1\"
$simulator \"--trace\" \"$work/build/record.trace\" \"--\" \"$power\" \"1\" \"2\"
$simulator \"--device\" \"$work/build/smapi\" \"--\" \"$power\" \"@$work/build/smapi\" \"1\" \"2\"
$simulator \"--replay\" \"$work/src/short.trace\" \"--\" \"$power\" \"1\" \"2\""
expect_eq "registered test commands" "$expected" "$commands"

"$ctest" --test-dir "$work/build" -E diverges --output-on-failure >"$work/ctest.log" 2>&1 \
    || { cat "$work/ctest.log" >&2; fail "the downstream tests"; }
grep -q "100% tests passed, 0 tests failed out of 7" "$work/ctest.log" || fail "seven downstream tests passed"
expect_eq "the conversation TRACE recorded" "# talvorin-sim trace 1 2" \
    "$(head -1 "$work/build/record.trace") $(grep -c '^pid=.* req=22000000' "$work/build/record.trace")"

# A program that departs from its trace fails its test, saying where.
if "$ctest" --test-dir "$work/build" -R diverges --output-on-failure >"$work/diverges.log" 2>&1; then
    fail "a test whose program departs from its trace passed"
fi
grep -qF "talvorin-sim: replay: request 2: expected none (the trace has 1 request), got power expenditure modes (0x22/0)" \
    "$work/diverges.log" || { cat "$work/diverges.log" >&2; fail "the divergence message"; }

# Calls that contradict themselves, or that a misspelled keyword would turn
# into arguments of the program, stop the configuration.
fn=talvorin_add_simulated_test
while IFS='|' read -r call message; do
    configure -DBAD_CALL="$call" >"$work/bad.log" 2>&1 && fail "the $call call was accepted"
    tr -s ' \n' ' ' <"$work/bad.log" | grep -qF "$fn(bad): $message" \
        || { cat "$work/bad.log" >&2; fail "the message for the $call call"; }
done <<'EOF'
contradiction|REPLAY excludes PROFILE and FAIL
misspelled|'TRAC' is not a keyword (NAME, PROFILE, FAIL, REPLAY, REPLAY_ORDER, TRACE, DEVICE, COMMAND) nor the value of one
after|TRACE after COMMAND: the keywords come before COMMAND, which takes every word after it
swallowed|FAIL 'TRAC' is not a fault rule (FUNCTION:SUBFUNCTION[#N]=status:S
order|REPLAY_ORDER must be strict or any, not 'random'
EOF

# Without the simulator (libtalvorin-dev without talvorin-tools) the project
# skips its simulated tests; a call made anyway names the package.
nosim=$work/stage-nosim
cp -R "$stage" "$nosim" && rm "$nosim/bin/talvorin-sim"
rm -rf "$work/build"
configure -DCMAKE_PREFIX_PATH="$nosim" >"$work/nosim.log" 2>&1 \
    || { cat "$work/nosim.log" >&2; fail "configuring without the simulator"; }
grep -q "talvorin-sim is not installed (talvorin-tools): no simulated tests" "$work/nosim.log" \
    || { cat "$work/nosim.log" >&2; fail "the skip without the simulator"; }
rm -rf "$work/build"
configure -DCMAKE_PREFIX_PATH="$nosim" -DCALL_ANYWAY=ON >"$work/nosim.log" 2>&1 \
    && fail "a call without the simulator was accepted"
tr -s ' \n' ' ' <"$work/nosim.log" | grep -qF "$fn(builtin): the simulator talvorin-sim is not installed at $nosim/bin/talvorin-sim: it comes with the talvorin-tools package." \
    || { cat "$work/nosim.log" >&2; fail "the message without the simulator"; }

finish
