#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
# Checks one property of the built libtalvorin.so with readelf, nm and
# objdump.  Usage: elf_check.sh CHECK LIBRARY [ARG...]
#   exports MAP     exported defined symbols = the version script's globals
#   soname          SONAME, file name and links
#   needed          NEEDED is libc.so.6 alone
#   no-init         no INIT, FINI or their arrays in the dynamic section
#   no-textrel      no text relocations, no symbolic binding
#   machine BITS    ELF32 i386 (32) or ELF64 x86-64 (64)
#   no-cxx          no C++ symbol, exported or imported
#   imports SAN     every import in the allowed set; ioctl, not __ioctl_time64
#   copy-reloc EXE  EXE is a non-PIE executable holding szTalvorinName
#                   through a copy relocation
# Exit status: 0 pass, 1 fail, 77 skipped (with the reason on stdout).
set -euo pipefail
export LC_ALL=C

check=$1 lib=$2
shift 2

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }

dynamic() { readelf -d -W "$lib"; }
# Dynamic symbols as "NAME BIND TYPE VIS NDX" without version suffixes.
dynsyms() {
    readelf --dyn-syms -W "$lib" | awk '$1 ~ /^[0-9]+:$/ && NF >= 8 { sub(/@.*/, "", $8); print $8, $5, $4, $6, $7 }'
}
sanitized() { [ "${1:-}" = "sanitize" ]; }

case $check in
exports)
    map=$1
    # The names between "global:" and "local:", one per line.
    want=$(sed -e 's|/\*.*\*/||g' "$map" | tr -s ' \t\n;' '\n' |
        awk '/^global:$/ { on = 1; next } /^local:$/ { on = 0 } on && /^[A-Za-z_][A-Za-z0-9_]*$/' | sort)
    [ -n "$want" ] || fail "no global names parsed from $map"
    got=$(nm -D --defined-only "$lib" | awk '{ print $3 }' | sort)
    if [ "$got" != "$want" ]; then
        diff <(echo "$want") <(echo "$got") >&2 || true
        fail "exported symbols differ from $map (< map, > library)"
    fi
    # Unversioned: no version definitions, no name@VERSION on an export.
    if dynamic | grep -q '(VERDEF)'; then fail "the library defines symbol versions"; fi
    if nm -D --defined-only "$lib" | grep -q '@'; then fail "an export carries a version"; fi
    # Functions are global default-visibility code; the name is writable
    # 9-byte data, default visibility (not protected: a copy relocation in
    # the calling program must take it over).
    while read -r name bind type vis ndx; do
        [ "$bind" = GLOBAL ] || fail "$name is $bind, not GLOBAL"
        [ "$vis" = DEFAULT ] || fail "$name has visibility $vis"
        if [ "$name" = szTalvorinName ]; then
            [ "$type" = OBJECT ] || fail "szTalvorinName is $type, not OBJECT"
        else
            [ "$type" = FUNC ] || fail "$name is $type, not FUNC"
        fi
    done < <(dynsyms | awk '$5 != "UND"')
    read -r section size < <(objdump -T "$lib" | awk '$NF == "szTalvorinName" { print $(NF-3), $(NF-2) }')
    [ "$section" = .data ] || fail "szTalvorinName is in $section, not .data"
    [ $((16#$size)) -eq 9 ] || fail "szTalvorinName has size $((16#$size)), not 9"
    ;;
soname)
    soname=$(dynamic | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [ "$soname" = libtalvorin.so.2 ] || fail "SONAME is '$soname'"
    dir=$(dirname "$lib")
    [ "$(basename "$lib")" = libtalvorin.so.2.0.0 ] || fail "file is $(basename "$lib")"
    [ "$(readlink "$dir/libtalvorin.so.2")" = libtalvorin.so.2.0.0 ] || fail "libtalvorin.so.2 link"
    [ "$(readlink "$dir/libtalvorin.so")" = libtalvorin.so.2 ] || fail "libtalvorin.so link"
    ;;
needed)
    sanitized "${1:-}" && skip "the sanitizer runtimes are NEEDED by design in this build"
    needed=$(dynamic | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
    [ "$needed" = "libc.so.6 " ] || fail "NEEDED is: $needed"
    ;;
no-init)
    sanitized "${1:-}" && skip "sanitizers register the library through constructors and the start files"
    if dynamic | grep -E '\((INIT|FINI|INIT_ARRAY|FINI_ARRAY|PREINIT_ARRAY)(SZ)?\)'; then
        fail "initialisation or finalisation entries in the dynamic section"
    fi
    ;;
no-textrel)
    if dynamic | grep -E '\(TEXTREL\)|\(FLAGS\).*TEXTREL'; then fail "text relocations"; fi
    if dynamic | grep -E '\(SYMBOLIC\)|\(FLAGS\).*SYMBOLIC'; then fail "symbolic binding"; fi
    ;;
machine)
    header=$(readelf -h "$lib")
    case $1 in
    32) class=ELF32 machine='Intel 80386' ;;
    64) class=ELF64 machine='Advanced Micro Devices X86-64' ;;
    *) fail "unknown width $1" ;;
    esac
    grep -Eq "Class: +$class\$" <<<"$header" || fail "not $class"
    grep -Eq "Machine: +$machine\$" <<<"$header" || fail "not $machine"
    grep -Eq "Type: +DYN " <<<"$header" || fail "not a shared object"
    ;;
no-cxx)
    # __cxa_finalize is the C start files' teardown hook (sanitized builds
    # only), not a C++ runtime symbol.
    bad=$(dynsyms | awk '{ print $1 }' | grep -E '^_Z|^__cxa_|^__gxx_|^_Unwind_' | grep -vx __cxa_finalize || true)
    [ -z "$bad" ] || fail "C++ symbols: $(head -n 10 <<<"$bad" | tr "\n" " ")"
    if dynamic | grep -E '\(NEEDED\).*(libstdc\+\+|libgcc_s)'; then fail "needs a C++ runtime"; fi
    ;;
imports)
    allowed='ioctl __errno_location printf __printf_chk puts putchar strncpy __strncpy_chk memcpy memset
             __stack_chk_fail'
    if sanitized "${1:-}"; then
        # Sanitizer entry points, and the weak references of the start files
        # that the sanitizer link brings in.
        allowed+=' _ITM_deregisterTMCloneTable _ITM_registerTMCloneTable __cxa_finalize __gmon_start__'
        extra='^__(asan|ubsan|sanitizer)_'
    else
        extra='^$'
    fi
    imports=$(dynsyms | awk '$5 == "UND" && $1 != "" { print $1 }' | sort -u)
    for name in $imports; do
        if ! grep -qw -- "$name" <<<"$allowed" && ! grep -Eq "$extra" <<<"$name"; then
            fail "unexpected import $name"
        fi
    done
    grep -qx ioctl <<<"$imports" || fail "ioctl is not imported"
    if grep -qx __ioctl_time64 <<<"$imports"; then fail "__ioctl_time64 is imported"; fi
    ;;
copy-reloc)
    exe=$1
    readelf -h "$exe" | grep -Eq 'Type: +EXEC ' || fail "$exe is not a non-PIE executable"
    readelf -r -W "$exe" | grep -E 'R_(386|X86_64)_COPY' | grep -qw szTalvorinName ||
        fail "$exe has no copy relocation for szTalvorinName"
    ;;
*)
    fail "unknown check $check"
    ;;
esac
echo "ok: $check"
