# Sourced by scripts/test and scripts/demo: makes sure the toolchain and the
# header-only libraries are installed.  As root it installs them with
# apt-get; otherwise it prints the command to run and fails.
talvorin_packages=(
  # the i386 and native builds, and the header-only libraries of the tools
  g++-multilib cmake make pkg-config
  libcli11-dev nlohmann-json3-dev libtomlplusplus-dev
  # ABI guard; command-line tests; install tests (man -l, groff, readelf, unshare)
  abigail-tools python3 man-db groff-base binutils util-linux
  # completion tests: both shells, and bash-completion's loader
  bash zsh bash-completion
  # fuzzing (clang with its i386 libFuzzer and sanitizer runtimes), analysis, coverage
  clang libclang-rt-14-dev clang-tidy cppcheck gcovr
  # benchmarks: peak memory by GNU time and valgrind's massif
  time valgrind
)

talvorin_missing() {
  local p
  for p in "${talvorin_packages[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
  done
  [ -d /usr/src/googletest ] || echo googletest
}

talvorin_install_deps() {
  local missing
  missing=$(talvorin_missing | tr '\n' ' ')
  [ -z "${missing// }" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "${0##*/}: missing packages: $missing" >&2
    echo "${0##*/}: run: sudo apt-get install -y $missing" >&2
    return 1
  fi
  echo "${0##*/}: installing $missing" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq --no-install-recommends $missing >/dev/null
}
