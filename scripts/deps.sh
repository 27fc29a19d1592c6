# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
# Sourced by the scripts: makes sure that what a script needs is installed.
# As root it installs what is missing with apt-get; otherwise it prints the
# command to run and fails.
#
#   talvorin_install_deps [GROUP...]   GROUP: demo, test, package
#                                      (none: demo and test)

# Building the library and the tools (the i386 and native builds, and the
# header-only libraries of the tools; libsystemd's sd-bus for the service,
# in both architectures): all that scripts/demo needs, with man-db for the
# "man -l" that it suggests next.
talvorin_packages_demo=(
  g++-multilib cmake make
  libcli11-dev nlohmann-json3-dev libtomlplusplus-dev
  libsystemd-dev libsystemd-dev:i386
  man-db
)
# Every test: GoogleTest (built from source per architecture); ABI guard;
# command-line tests; install tests (pkg-config, man -l, groff, readelf,
# unshare); completion tests (both shells, bash-completion's loader);
# fuzzing (clang with its i386 libFuzzer and sanitizer runtimes), analysis,
# coverage; benchmarks (peak memory by GNU time and valgrind); the licence
# of every file (reuse); the source tarball (git, xz); the service's tests:
# a private bus (dbus-daemon), the real polkitd, busctl and systemd-analyze
# (systemd), gdbus (libglib2.0-bin), python-dbusmock's logind, upower and
# power_profiles_daemon, the real power-profiles-daemon (its holds), the
# node exporter's textfile collector (talvorinctl metrics), setpriv,
# unshare and flock (util-linux); the Python binding's tests
# (pytest); the window's tests: PyGObject with GTK 4 and libadwaita, Xvfb,
# the accessibility bus and pyatspi, screenshots (imagemagick, xwininfo),
# the desktop files' validators (desktop-file-utils, appstream, gettext),
# the SVG loader of gdk-pixbuf that reads the window's icon (librsvg2-common).
talvorin_packages_test=(
  googletest
  abigail-tools python3 pkg-config man-db groff-base binutils util-linux
  bash zsh bash-completion
  clang libclang-rt-14-dev clang-tidy cppcheck gcovr
  time valgrind
  dbus-daemon polkitd systemd libglib2.0-bin python3-dbusmock
  power-profiles-daemon prometheus-node-exporter
  reuse git xz-utils
  python3-pytest
  python3-gi gir1.2-gtk-4.0 gir1.2-adw-1 xvfb at-spi2-core python3-pyatspi
  imagemagick x11-utils desktop-file-utils appstream gettext librsvg2-common
)
# The Debian packages: build-essential (dpkg-buildpackage checks for it),
# debhelper and lintian; autopkgtest in a throwaway
# root file system (mmdebstrap, arch-test for an i386 one, uidmap for its
# user namespace); for the i386 build with the multilib compilers, the i386
# binutils (strip, objcopy) and the i386 C and C++ runtimes that
# dpkg-shlibdeps reads the dependencies from.
talvorin_packages_package=(
  build-essential dpkg-dev debhelper dh-python lintian git
  autopkgtest mmdebstrap uidmap arch-test
  binutils-i686-linux-gnu libc6:i386 libstdc++6:i386
)

# The booted-system tier: a Debian 12 root file system (mmdebstrap) booted
# with systemd as PID 1 (systemd-nspawn from systemd-container), entered
# with nsenter (util-linux); it builds the packages itself when
# scripts/package has not (the package group).
talvorin_packages_booted=(
  systemd-container mmdebstrap util-linux
)

talvorin_missing() {
  local group p
  for group; do
    local -n list="talvorin_packages_$group"
    for p in "${list[@]}"; do
      dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
    done
  done
}

talvorin_install_deps() {
  local groups=("$@") missing foreign=""
  [ ${#groups[@]} -gt 0 ] || groups=(demo test)
  missing=$(talvorin_missing "${groups[@]}" | tr '\n' ' ')
  [ -z "${missing// }" ] && return 0
  # Packages of another architecture need it enabled in dpkg first.
  if [[ " $missing" == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    foreign="dpkg --add-architecture i386 && "
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "${0##*/}: missing packages: $missing" >&2
    echo "${0##*/}: run: sudo sh -c '${foreign}apt-get update && apt-get install -y $missing'" >&2
    return 1
  fi
  [ -z "$foreign" ] || echo "${0##*/}: adding the i386 architecture to dpkg (dpkg --add-architecture i386)" >&2
  echo "${0##*/}: installing $missing" >&2
  export DEBIAN_FRONTEND=noninteractive
  [ -z "$foreign" ] || dpkg --add-architecture i386
  apt-get update -qq && apt-get install -y -qq --no-install-recommends $missing >/dev/null
}
