#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
# talvorin-settings' desktop files as a distribution checks them: the
# desktop entry (desktop-file-validate), the AppStream metainfo
# (appstreamcli, without the network), the man page (man without warnings),
# the icons (loaded by GdkPixbuf at their sizes) and the translation
# template (xgettext finds the strings).
#   data.sh APP_DIR
set -u
app=$1
for tool in desktop-file-validate appstreamcli man xgettext; do
    command -v "$tool" >/dev/null || { echo "skipped: needs $tool"; exit 77; }
done
fail=0
check() { # WHAT COMMAND...
    what=$1; shift
    if out=$("$@" 2>&1); then echo "ok: $what"; else echo "FAIL: $what"; echo "$out"; fail=1; fi
}
check "desktop entry" desktop-file-validate "$app/data/org.talvorin.Settings.desktop"
check "metainfo" appstreamcli validate --no-net --pedantic "$app/data/org.talvorin.Settings.metainfo.xml"
manpage() {
    err=$(LC_ALL=C.UTF-8 MANROFFOPT=-ww MANWIDTH=80 man -l "$1" 2>&1 >/dev/null)
    [ -z "$err" ] || { echo "$err"; return 1; }
}
check "man page" manpage "$app/talvorin-settings.1"
icons() {
    /usr/bin/python3 - "$app/data/icons/hicolor" <<'PY'
import sys, gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
root = sys.argv[1]
for path, size in ((f"{root}/scalable/apps/org.talvorin.Settings.svg", 128),
                   (f"{root}/symbolic/apps/org.talvorin.Settings-symbolic.svg", 16)):
    p = GdkPixbuf.Pixbuf.new_from_file_at_size(path, size, size)
    assert (p.get_width(), p.get_height()) == (size, size), path
PY
}
check "icons" icons
pot() {
    cd "$app" && xgettext --language=Python --keyword=_ -o - $(grep -v '^#' po/POTFILES) | \
        grep -q '^msgid "Display item {item}"'
}
check "translatable strings" pot
exit "$fail"
