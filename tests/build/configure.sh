#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
# Configures this source tree as a fresh build would, with Debian packages
# hidden (an empty tmpfs over their files, in a mount namespace of its own):
# each missing dependency stops the configure naming its Debian package, and
# the build options leave out what depends on it.  Exit 77: no mount
# namespace to be had.
set -u
. "$(dirname "$0")/../install/lib.sh"

# One case: configure with OPTIONS (comma-separated -D settings) while HIDDEN
# (comma-separated paths) look empty (a file: not executable); print the exit status, then the output.
if [ "${PHASE:-}" = case ]; then
    IFS=, read -ra hide <<<"$HIDDEN"
    for path in "${hide[@]}"; do
        if [ -f "$path" ]; then
            mount --bind /dev/null "$path" || { echo "cannot hide $path"; exit 1; }
        elif [ -n "$path" ]; then
            mount -t tmpfs -o mode=0755 hidden "$path" || { echo "cannot hide $path"; exit 1; }
        fi
    done
    IFS=, read -ra opts <<<"$OPTIONS"
    toolchain=()
    [ -n "$TOOLCHAIN" ] && toolchain=(--toolchain "$TOOLCHAIN")
    out=$("$CMAKE" -S "$SOURCE" -B "$DIR" "${toolchain[@]}" "${opts[@]}" 2>&1)
    echo "status $?"
    echo "$out"
    [ -f "$DIR/Makefile" ] && "$CMAKE" --build "$DIR" --target help 2>&1 | sed -n 's/^\.\.\. /target /p'
    exit 0
fi

private=$SOURCE/tests/private-mounts
why=$("$private" true 2>&1) || { echo "no private mount namespace: $why"; exit 77; }

gtest=/usr/src/googletest
cli11=/usr/share/cmake/CLI11
json=/usr/share/cmake/nlohmann_json
toml=/usr/include/toml++
systemd=/usr/include/systemd
# The service's libsystemd, of the build's architecture.
systemd_package=libsystemd-dev
[ -n "$TOOLCHAIN" ] && systemd_package=libsystemd-dev:i386
for path in "$gtest" "$cli11" "$json" "$toml" "$systemd"; do
    [ -d "$path" ] || { fail "not installed, so cannot be hidden: $path"; finish; }
done

# name | -D options | hidden paths | expected: "ok" or the Debian package the error names |
# targets that must exist (+) or must not (-)
cases=(
    "no-gtest-tests-off|-DBUILD_TESTING=OFF|$gtest|ok|+talvorin +talvorinctl +talvorin-sim +bench_library -talvorin_unit"
    "no-gtest-tests-on|-DBUILD_TESTING=ON|$gtest|googletest|"
    "no-cli11|-DBUILD_TESTING=OFF|$cli11|libcli11-dev|"
    "no-json|-DBUILD_TESTING=OFF|$json|nlohmann-json3-dev|"
    "no-toml|-DBUILD_TESTING=OFF|$toml|libtomlplusplus-dev|"
    "library-only|-DBUILD_TESTING=OFF,-DTALVORIN_BUILD_TOOLS=OFF,-DTALVORIN_BUILD_BENCH=OFF|$gtest,$cli11,$json,$toml|ok|+talvorin -talvorinctl -talvorin-sim -bench_library -sim_roundtrip"
    "no-tools-with-tests|-DBUILD_TESTING=ON,-DTALVORIN_BUILD_TOOLS=OFF|$cli11,$json,$toml|ok|+talvorin_unit +bench_library -sim_roundtrip -sim_e2e_test -talvorinctl"
    "no-systemd|-DBUILD_TESTING=OFF|$systemd|$systemd_package|"
    "no-service|-DBUILD_TESTING=OFF,-DTALVORIN_BUILD_SERVICE=OFF|$systemd|ok|+talvorinctl +talvorin-sim -talvorind -service_bench"
)
for c in "${cases[@]}"; do
    IFS='|' read -r name options hidden want targets <<<"$c"
    log=$work/$name.log
    before=$failures
    "$private" "$0" "$@" PHASE=case OPTIONS="$options" HIDDEN="$hidden" \
        DIR="$work/$name" >"$log" 2>&1
    status=$(sed -n '1s/^status //p' "$log")
    if [ "$want" = ok ]; then
        expect_eq "$name: configure status" 0 "$status"
    else
        [ "$status" != 0 ] || fail "$name: the configure succeeded"
        # CMake wraps its messages: compare with the lines joined.
        tr -s " \n" "  " <"$log" | grep -q "install the Debian package $want (apt-get install $want)" ||
            fail "$name: no error naming $want"
    fi
    for t in $targets; do
        case $t in
        +*) grep -qx "target ${t#+}" "$log" || fail "$name: no target ${t#+}" ;;
        -*) grep -qx "target ${t#-}" "$log" && fail "$name: target ${t#-} is there" ;;
        esac
    done
    [ "$failures" -eq "$before" ] || sed 's/^/  | /' "$log" | tail -n 20 >&2
done

# A build directory first configured where python3 was missing gets the
# Python binding once python3 is there, without being told; until then
# installing the binding fails and says why.  Only /usr/bin is searched.
python=$(readlink -f /usr/bin/python3)
if [ -x "$python" ]; then
    dir=$work/python-later
    PATH=/usr/bin:/bin "$private" "$0" "$@" PHASE=case \
        OPTIONS=-DBUILD_TESTING=OFF,-DTALVORIN_BUILD_SERVICE=OFF HIDDEN="$python" DIR="$dir" >"$work/python-before.log" 2>&1
    expect_eq "configure without python3" "status 0" "$(head -n 1 "$work/python-before.log")"
    DESTDIR=$work/python-before "$CMAKE" --install "$dir" --component Python >"$work/python-before.install" 2>&1 &&
        fail "installing the Python component that was not built succeeded"
    tr -s " \n" "  " <"$work/python-before.install" | grep -q "component Python was not built .*TALVORIN_BUILD_PYTHON=OFF" ||
        fail "installing the Python component that was not built does not say why: $(cat "$work/python-before.install")"
    PATH=/usr/bin:/bin "$CMAKE" "$dir" >"$work/python-after.log" 2>&1 || fail "configure again with python3"
    DESTDIR=$work/python-after "$CMAKE" --install "$dir" --component Python >>"$work/python-after.log" 2>&1 ||
        fail "installing the Python component once python3 is there"
    [ -n "$(find "$work/python-after" -path '*/talvorin/__init__.py')" ] ||
        { fail "the binding is not installed once python3 is there"; tail -n 20 "$work/python-after.log" >&2; }
    DESTDIR=$work/python-typo "$CMAKE" --install "$dir" --component python >"$work/python-typo.log" 2>&1 &&
        fail "installing a component that does not exist succeeded"
    grep -q "no install component python" "$work/python-typo.log" || fail "a misspelled component is not named"
else
    fail "no /usr/bin/python3 to hide"
fi
finish
