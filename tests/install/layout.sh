#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
# Installs with DESTDIR and prefix /usr and checks the installed tree: the
# library and its links in lib/<multiarch>, header, pkg-config file, CMake
# package (which versions and which pointer size it accepts), tools and
# their shell completion, the Python package.
set -u
. "$(dirname "$0")/lib.sh"

dest=$work/dest
DESTDIR=$dest "$CMAKE" --install "$BUILD" --prefix /usr >"$work/install.log" 2>&1 \
    || { cat "$work/install.log" >&2; fail "cmake --install"; finish; }

ma=$(multiarch)
lib=usr/lib/$ma
[ -n "$ma" ] || fail "the compiler reports no multiarch directory"

# Every expected entry, with its type: f file, l symlink to the given name.
expected=(
    "f usr/include/talvorin.h"
    "f $lib/libtalvorin.so.2.0.0"
    "l $lib/libtalvorin.so.2 libtalvorin.so.2.0.0"
    "l $lib/libtalvorin.so libtalvorin.so.2"
    "f $lib/pkgconfig/talvorin.pc"
    "f $lib/cmake/talvorin/talvorinConfig.cmake"
    "f $lib/cmake/talvorin/talvorinConfigVersion.cmake"
    "f $lib/cmake/talvorin/talvorinTargets.cmake"
    "f usr/share/man/man3/talvorin.3"
)
for tool in $TOOLS; do expected+=("f usr/bin/$tool"); done
for page in $TOOL_PAGES; do expected+=("f usr/share/man/$page"); done
for tool in $TOOLS; do
    expected+=("f usr/share/bash-completion/completions/$tool" "f usr/share/zsh/vendor-completions/_$tool")
done
# The service: program, bus files, polkit actions, unit, udev rule, user;
# the last three where the build was configured to put them (relative to
# the prefix, or absolute).
under() { case $1 in /*) echo "${1#/}" ;; *) echo "usr/$1" ;; esac; }
unit_dir=$(under "${UNIT_DIR:-lib/systemd/system}")
udev_dir=$(under "${UDEV_DIR:-lib/udev/rules.d}")
sysusers_dir=$(under "${SYSUSERS_DIR:-lib/sysusers.d}")
service_files=(
    usr/libexec/talvorind
    usr/share/dbus-1/interfaces/org.talvorin.Firmware1.xml
    usr/share/dbus-1/system.d/org.talvorin.Firmware1.conf
    usr/share/dbus-1/system-services/org.talvorin.Firmware1.service
    usr/share/polkit-1/actions/org.talvorin.firmware.policy
    "$unit_dir/talvorind.service"
    "$udev_dir/70-talvorind.rules"
    "$sysusers_dir/talvorind.conf"
    usr/share/man/man8/talvorind.8
    usr/share/man/man5/talvorind.conf.5
)
if [ "${SERVICE:-0}" = 1 ]; then
    for f in "${service_files[@]}"; do expected+=("f $f"); done
    grep -qx 'ExecStart=/usr/libexec/talvorind' "$dest/$unit_dir/talvorind.service" \
        || fail "the installed unit does not start /usr/libexec/talvorind"
fi
# The Python package and its metadata.
py=usr/lib/python3/dist-packages
if [ "${PYTHON:-0}" = 1 ]; then
    expected+=("f $py/talvorin/__init__.py" "f $py/talvorin/py.typed"
        "f $py/talvorin-2.0.0.dist-info/METADATA" "f $py/talvorin-2.0.0.dist-info/entry_points.txt")
fi
# The window: its package, launcher, desktop entry, metainfo, icons, man page.
settings_files=(
    usr/bin/talvorin-settings
    "$py/talvorin_settings/__init__.py"
    "$py/talvorin_settings/window.py"
    usr/share/applications/org.talvorin.Settings.desktop
    usr/share/metainfo/org.talvorin.Settings.metainfo.xml
    usr/share/icons/hicolor/scalable/apps/org.talvorin.Settings.svg
    usr/share/icons/hicolor/symbolic/apps/org.talvorin.Settings-symbolic.svg
    usr/share/man/man1/talvorin-settings.1
)
if [ "${SETTINGS:-0}" = 1 ]; then
    for f in "${settings_files[@]}"; do expected+=("f $f"); done
    [ -x "$dest/usr/bin/talvorin-settings" ] || fail "not executable: usr/bin/talvorin-settings"
fi
for entry in "${expected[@]}"; do
    read -r type path target <<<"$entry"
    case $type in
    f) if [ ! -f "$dest/$path" ] || [ -L "$dest/$path" ]; then fail "not installed as a file: $path"; fi ;;
    l) expect_eq "link $path" "$target" "$(readlink "$dest/$path")" ;;
    esac
done
for tool in $TOOLS; do
    [ -x "$dest/usr/bin/$tool" ] || fail "not executable: usr/bin/$tool"
done

# Nothing lands beside the multiarch directory or outside the prefix.
stray=$(cd "$dest" && find . \( -type f -o -type l \) ! -path "./$lib/*" ! -path ./usr/include/talvorin.h \
    ! -path "./usr/share/man/*" ! -path "./usr/bin/*" ! -path "./usr/share/bash-completion/completions/*" \
    ! -path "./usr/share/zsh/vendor-completions/*" | sed 's|^\./||' | sort)
[ "${PYTHON:-0}" = 1 ] && stray=$(grep -v -e "^$py/talvorin/" -e "^$py/talvorin-2.0.0.dist-info/" <<<"$stray")
[ "${SERVICE:-0}" = 1 ] && stray=$(grep -vxF -f <(printf '%s\n' "${service_files[@]}") <<<"$stray")
[ "${SETTINGS:-0}" = 1 ] && stray=$(grep -v -e "^$py/talvorin_settings/" -e "^usr/share/applications/" \
    -e "^usr/share/metainfo/" -e "^usr/share/icons/hicolor/" <<<"$stray")
expect_eq "files outside the expected directories" "" "$stray"

# Install components, one per binary package: each installed file belongs to
# exactly one of them, and together they install the whole tree.
component_of() {
    case $1 in
    usr/libexec/talvorind | usr/share/dbus-1/* | usr/share/polkit-1/* | "$unit_dir"/* | "$udev_dir"/* | \
        "$sysusers_dir"/* | usr/share/man/man8/talvorind.8 | usr/share/man/man5/talvorind.conf.5) echo Service ;;
    "$lib/libtalvorin.so.2" | "$lib"/libtalvorin.so.2.*) echo Runtime ;;
    usr/bin/talvorin-settings | "$py"/talvorin_settings/* | usr/share/applications/* | usr/share/metainfo/* | \
        usr/share/icons/* | usr/share/man/man1/talvorin-settings.1) echo Settings ;;
    usr/include/* | "$lib/libtalvorin.so" | "$lib"/pkgconfig/* | "$lib"/cmake/* | usr/share/man/man3/*) echo Development ;;
    usr/bin/* | usr/share/man/man[15]/* | usr/share/bash-completion/* | usr/share/zsh/*) echo Tools ;;
    "$py"/*) echo Python ;;
    *) echo none ;;
    esac
}
all_files=$(cd "$dest" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
union=""
# A component the build left out fails to install (tests/build checks that).
components=(Runtime Development)
[ -n "$TOOLS" ] && components+=(Tools)
[ "${SERVICE:-0}" = 1 ] && components+=(Service)
[ "${PYTHON:-0}" = 1 ] && components+=(Python)
[ "${SETTINGS:-0}" = 1 ] && components+=(Settings)
for component in "${components[@]}"; do
    cdest=$work/component-$component
    DESTDIR=$cdest "$CMAKE" --install "$BUILD" --prefix /usr --component "$component" \
        >"$work/install-$component.log" 2>&1 || { cat "$work/install-$component.log" >&2; fail "cmake --install --component $component"; continue; }
    files=$(cd "$cdest" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
    [ -n "$files" ] || fail "component $component installs nothing"
    for f in $files; do
        expect_eq "component of $f" "$(component_of "$f")" "$component"
    done
    union+="$files"$'\n'
done
expect_eq "files of the components against the whole install" "$all_files" \
    "$(sed '/^$/d' <<<"$union" | sort)"

dyn=$("$READELF" -d "$dest/$lib/libtalvorin.so.2.0.0")
grep -q 'Library soname: \[libtalvorin.so.2\]' <<<"$dyn" || fail "SONAME is not libtalvorin.so.2"
# No installed program or library keeps a run path (into the build tree).
# shellcheck disable=SC2086
for elf in "$dest/$lib/libtalvorin.so.2.0.0" ${TOOLS:+$(printf "$dest/usr/bin/%s " $TOOLS)}; do
    "$READELF" -d "$elf" | grep -Eq '\((RPATH|RUNPATH)\)' && fail "installed with a run path: ${elf#"$dest"/}"
done

# pkg-config, as a program built for this system would query it.
pc() { PKG_CONFIG_LIBDIR="$dest/$lib/pkgconfig" PKG_CONFIG_PATH='' "$PKG_CONFIG" "$@" talvorin; }
expect_eq "pkg-config version" 2.0.0 "$(pc --modversion)"
expect_eq "pkg-config prefix" /usr "$(pc --variable=prefix)"
expect_eq "pkg-config libdir" "/usr/lib/$ma" "$(pc --variable=libdir)"
expect_eq "pkg-config includedir" /usr/include "$(pc --variable=includedir)"
# shellcheck disable=SC2016
grep -qx 'Libs: -L${libdir} -ltalvorin' "$dest/$lib/pkgconfig/talvorin.pc" || fail "pkg-config Libs line"

# find_package: which requests the installed package satisfies.  A "target"
# probe is configured like this build (its toolchain file, if any) and
# searches the prefix; a "native" probe, for the build host's own pointer
# size, is pointed at the package directory itself.
mkdir -p "$work/probe"
cat >"$work/probe/CMakeLists.txt" <<'PROBE'
cmake_minimum_required(VERSION 3.16)
project(probe C)
find_package(talvorin ${REQUEST} CONFIG)
if(talvorin_FOUND)
  get_target_property(type talvorin::talvorin TYPE)
  get_target_property(inc talvorin::talvorin INTERFACE_INCLUDE_DIRECTORIES)
  get_target_property(soname talvorin::talvorin IMPORTED_SONAME_${CONFIG})
  message(STATUS "probe: found ${talvorin_VERSION} ${type} ${soname} ${inc}")
else()
  message(STATUS "probe: not found")
endif()
PROBE
config=$(tr '[:lower:]' '[:upper:]' <<<"$BUILD_TYPE")
# shellcheck disable=SC2086
own_size=$("$CC" $CFLAGS -dM -E - </dev/null | sed -n 's/^#define __SIZEOF_POINTER__ //p')
host_size=$(cc -dM -E - </dev/null | sed -n 's/^#define __SIZEOF_POINTER__ //p')
found="found 2.0.0 SHARED_LIBRARY libtalvorin.so.2 $dest/usr/include"
# request  probe   expected result
cases=(
    "2       target  $found"
    "2.0     target  $found"
    "2.0.0   target  $found"
    "1       target  not found"
    "2.1     target  not found"
    "3       target  not found"
)
[ "$own_size" != "$host_size" ] && cases+=("2       native  not found")
n=0
for c in "${cases[@]}"; do
    read -r request probe want <<<"$c"
    n=$((n + 1))
    if [ "$probe" = target ]; then
        how=(-DCMAKE_PREFIX_PATH="$dest/usr")
        [ -n "$TOOLCHAIN" ] && how+=(--toolchain "$TOOLCHAIN")
    else
        how=(-Dtalvorin_DIR="$dest/$lib/cmake/talvorin")
    fi
    out=$("$CMAKE" -S "$work/probe" -B "$work/probe/b$n" "${how[@]}" -DREQUEST="$request" \
        -DCONFIG="$config" 2>&1)
    got=$(sed -n 's/^-- probe: //p' <<<"$out")
    expect_eq "find_package(talvorin $request) from a $probe probe" "$want" "$got"
done

finish
