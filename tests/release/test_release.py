#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""What a release carries, against the one version of the CMake project:
the top of NEWS and of debian/changelog, the manual pages as built (header,
no placeholder left, installed paths under FILES), the tools' --version;
debian/copyright against every file's own licence; the example profile and
trace that the packages install.

Environment: SOURCE and BUILD, the trees; VERSION and RELEASE_DATE, the
project's; TALVORINCTL and TALVORIN_SIM for the tools' checks.
"""
import fnmatch
import os
import re
import subprocess
import sys
import unittest
from pathlib import Path

SOURCE = Path(os.environ.get("SOURCE", "."))
BUILD = Path(os.environ.get("BUILD", "."))
VERSION = os.environ.get("VERSION", "")
RELEASE_DATE = os.environ.get("RELEASE_DATE", "")
CTL = os.environ.get("TALVORINCTL", "")
SIM = os.environ.get("TALVORIN_SIM", "")
EXAMPLES = SOURCE / "tools" / "talvorin-sim" / "examples"


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=60, **kw)


class Version(unittest.TestCase):
    def test_news_opens_with_this_release(self):
        lines = (SOURCE / "NEWS").read_text().splitlines()
        heading = next(line for line in lines if line.strip())
        self.assertEqual(heading, f"talvorin {VERSION} ({RELEASE_DATE})")
        # Every entry is headed the same way, the newest first.
        entries = [m.group(1) for line in lines for m in [re.match(r"talvorin (\S+) \(\d{4}-\d\d-\d\d\)$", line)] if m]
        self.assertEqual(entries[0], VERSION)
        self.assertEqual(len(entries), len(set(entries)), "an entry appears twice")

    def test_debian_changelog_names_this_version(self):
        first = (SOURCE / "debian" / "changelog").read_text().splitlines()[0]
        m = re.match(r"^talvorin \((?:\d+:)?([^)\s]+?)(?:-[^-)\s]+)?\) ", first)
        self.assertIsNotNone(m, first)
        self.assertEqual(m.group(1), VERSION)

    def test_manual_pages_carry_the_release(self):
        pages = sorted(p for p in (BUILD / "man").glob("man*/*") if not p.read_text().startswith(".so "))
        self.assertGreaterEqual(len(pages), 1, "no manual page in the build tree")
        for page in pages:
            with self.subTest(page=page.name):
                text = page.read_text()
                th = [line for line in text.splitlines() if line.startswith(".TH ")]
                self.assertEqual(len(th), 1)
                fields = re.findall(r'"[^"]*"|\S+', th[0])
                self.assertEqual(fields[3:5], [RELEASE_DATE, f'"talvorin {VERSION}"'])
                self.assertEqual(re.findall(r"@[A-Za-z_]+@", text), [])
                # A reader has the installed files, not the source tree.
                self.assertEqual(re.findall(r"(?<![-/\w])(?:src|tools|tests|cmake|debian|scripts|bench|man)/\S*"
                                            r"|\S+\.[ch]pp\b", text), [])
                # FILES names installed paths, not the source tree's.
                files = re.search(r"^\.SH FILES\n(.*?)(?=^\.SH |\Z)", text, re.M | re.S)
                for item in re.findall(r"^\.TP\n(.*)$", files.group(1), re.M) if files else []:
                    path = item.split()[1].strip('"')
                    self.assertTrue(path.startswith("/"), f"FILES names {path}")

    @unittest.skipUnless(CTL and SIM, "built without the tools")
    def test_the_tools_report_it(self):
        major_minor = ".".join(VERSION.split(".")[:2])
        cases = [([CTL, "--version"], f"talvorinctl {VERSION} (library {major_minor})\n"),
                 ([SIM, "--version"], f"talvorin-sim {VERSION}\n")]
        for cmd, want in cases:
            with self.subTest(cmd=cmd[0]):
                p = run(cmd)
                self.assertEqual((p.returncode, p.stdout, p.stderr), (0, want, ""))


def tracked_files():
    """The files of the source tree: git's list in a checkout, else every
    file outside the build trees (an unpacked tarball)."""
    if (SOURCE / ".git").exists():
        p = run(["git", "-C", str(SOURCE), "ls-files", "-z"])
        if p.returncode == 0:
            return [f for f in p.stdout.split("\0") if f]
    found = []
    for root, dirs, files in os.walk(SOURCE):
        rel = Path(root).relative_to(SOURCE)
        if rel == Path("."):
            dirs[:] = [d for d in dirs if d not in ("build", ".git")]
        found += [str(rel / f) if rel != Path(".") else f for f in files]
    return found


def dep5(path):
    """The stanzas of a machine-readable copyright file: [(patterns, licence)]."""
    stanzas = []
    for para in re.split(r"\n\s*\n", path.read_text()):
        fields, key = {}, None
        for line in para.splitlines():
            if line.startswith((" ", "\t")) and key:
                fields[key] += " " + line.strip()
            elif ":" in line:
                key, value = line.split(":", 1)
                fields[key] = value.strip()
        if "Files" in fields:
            stanzas.append((fields["Files"].split(), fields["License"].splitlines()[0].split()[0]))
    return stanzas


def licence_by(stanzas, name):
    """The licence the last matching stanza gives NAME, as the format says."""
    found = None
    for patterns, licence in stanzas:
        if any(fnmatch.fnmatchcase(name, p) for p in patterns):
            found = licence
    return found


class Copyright(unittest.TestCase):
    def test_debian_copyright_agrees_with_every_file(self):
        debian = dep5(SOURCE / "debian" / "copyright")
        reuse = dep5(SOURCE / ".reuse" / "dep5")
        files = [f for f in tracked_files() if not f.startswith("LICENSES/") and f != ".reuse/dep5"]
        self.assertGreater(len(files), 100)
        seen = set()
        for name in files:
            with open(SOURCE / name, "rb") as f:
                head = f.read(1024).decode("utf-8", "replace").splitlines()[:6]
            own = [m.group(1) for line in head for m in [re.search(r"SPDX-License-Identifier: (\S+)", line)] if m]
            licence = own[0] if own else licence_by(reuse, name)
            with self.subTest(file=name):
                self.assertIsNotNone(licence, "no licence of its own and none in .reuse/dep5")
                self.assertEqual(licence_by(debian, name), licence)
            seen.add(licence)
        # FSFAP: the window's AppStream metadata, which must be permissive.
        self.assertEqual(seen, {"GPL-2.0-or-later", "LGPL-2.1-or-later", "FSFAP"})


@unittest.skipUnless(CTL and SIM, "built without the tools")
class Examples(unittest.TestCase):
    """The example profile is the built-in machine, and the example trace is
    the conversation of `talvorinctl show` with it."""

    def test_profile_is_the_built_in_machine(self):
        builtin = run([SIM, "--", CTL, "--json", "show"])
        example = run([SIM, "--profile", str(EXAMPLES / "machine.toml"), "--", CTL, "--json", "show"])
        self.assertEqual(builtin.returncode, 0, builtin.stderr)
        self.assertEqual((example.returncode, example.stderr), (0, ""))
        self.assertEqual(example.stdout, builtin.stdout)

    def test_trace_replays_show(self):
        builtin = run([SIM, "--", CTL, "show"])
        replayed = run([SIM, "--replay", str(EXAMPLES / "show.trace"), "--", CTL, "show"])
        self.assertEqual((replayed.returncode, replayed.stderr), (0, ""))
        self.assertEqual(replayed.stdout, builtin.stdout)


if __name__ == "__main__":
    if not VERSION or not RELEASE_DATE:
        sys.exit("set SOURCE, BUILD, VERSION and RELEASE_DATE")
    unittest.main()
