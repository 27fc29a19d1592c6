#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
# The build tree's programs find the library by an absolute RUNPATH only: an
# empty entry (a leading or trailing ':', or '::') or a relative one makes
# the loader search the current directory, where a planted library would
# be loaded.
#   runpath_check.sh PROGRAM...
status=0
for f in "$@"; do
    path=$(readelf -d "$f" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p')
    case ":$path:" in
        *::*) echo "$f: RUNPATH '$path' has an empty entry"; status=1; continue ;;
    esac
    old_ifs=$IFS
    IFS=:
    for entry in $path; do
        case $entry in
            /* | '$ORIGIN'*) ;;
            *) echo "$f: RUNPATH '$path' has the relative entry '$entry'"; status=1 ;;
        esac
    done
    IFS=$old_ifs
done
exit $status
