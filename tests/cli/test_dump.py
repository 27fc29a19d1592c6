#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""talvorinctl dump and profiles by name, under talvorin-sim.

RoundTrip: for a profile P, dump under P gives Q; talvorinctl --json show
under P and under Q print the same document, and their traces have the same
request, reply and outcome columns.  One table over the repository's
profiles, the built-in machine and profiles with fault rules.

Dump: the requests are the library's, each once, never a write; the output
file is replaced whole or not at all; no device is a clear error.

Edits: a field by name uncommented in a dump and changed changes that field
alone.

Saves: --save writes each table as dump does.

Names: a profile given by name shows, field for field, what it says.

Environment: TALVORINCTL and TALVORIN_SIM, the two programs under test.
"""
import os
import stat
import subprocess
import sys
import tempfile
import tomllib
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from test_cli import CTL, EDGE, KNOWN, SIM, sim  # noqa: E402

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
BY_NAME = HERE / "by_name.toml"
CORPUS = ROOT / "tests/fuzz/corpus/fuzz_sim_profile"

EXIT_PARTIAL = 3  # dump: profile written, some queries failed


def fail_rules(*rules):
    """[[fail]] tables, each rule given as (function, subfunction, key, value)."""
    return "".join(f"\n[[fail]]\nfunction = {f}\nsubfunction = {s}\n{k} = {v}\n" for f, s, k, v in rules)


# name, profile (a path, None for the built-in machine, or text added to
# known.toml), dump's exit status, outcomes that dump cannot reproduce.
ROUND_TRIPS = [
    ("built-in", None, 0, {}),
    ("cli/known", KNOWN, 0, {}),
    ("cli/edge", EDGE, 0, {}),
    ("cli/by_name", BY_NAME, 0, {}),
    ("install/consumers", ROOT / "tests/install/consumers.toml", 0, {}),
    # ioctl_smapi turns a positive return into -EIO: dump records errno 5.
    ("corpus/faults", CORPUS / "faults.toml", EXIT_PARTIAL, {"return:1": "errno:5"}),
    ("fail: cpu status, sub8 errno, refresh errno",
     fail_rules((1, 0, "status", "0x84"), (0, 8, "errno", 5), (0, 9, "errno", 16)), EXIT_PARTIAL, {}),
    ("fail: bios first request", fail_rules((0, 0, "status", "0x86")), EXIT_PARTIAL, {}),
    ("fail: display reads", fail_rules((0x10, 0, "errno", 19)), EXIT_PARTIAL, {}),
    ("fail: power read, display write",
     fail_rules((0x22, 0, "status", 1), (0x10, 1, "status", 2)), EXIT_PARTIAL, {}),
    ("fail: every sysinfo query", fail_rules(*[(0, s, "status", 0x80 + s) for s in (0, 1, 2, 3, 4, 6, 7, 9)]),
     EXIT_PARTIAL, {}),
]


def corpus_rows():
    """The fuzz corpus's profiles that the simulator loads (the others are
    refused on purpose, so have no machine to capture)."""
    rows, refused = [], []
    for path in sorted(CORPUS.glob("*.toml")):
        if path.name == "faults.toml":
            continue  # in ROUND_TRIPS, with what it cannot reproduce
        p = subprocess.run([SIM, "--profile", str(path), "--", "/bin/true"], capture_output=True, timeout=60)
        if p.returncode == 125:
            refused.append(path.name)
        else:
            rows.append(("corpus/" + path.stem, path, 0, {}))
    return rows, refused


def columns(run, rewrite=None):
    """The request, reply and outcome of each trace line, in order."""
    rewrite = rewrite or {}
    result = []
    for line in run.trace:
        f = dict(x.split("=", 1) for x in line.split())
        result.append((f["req"], f["reply"], rewrite.get(f["outcome"], f["outcome"])))
    return result


class RoundTrip(unittest.TestCase):
    def test_dump_reproduces_the_machine(self):
        rows, refused = corpus_rows()
        loaded = {name.split("/")[1] for name, *_ in rows}
        self.assertLessEqual({"badreply", "by_name", "default", "known"}, loaded)
        print(f"corpus profiles refused by the simulator, not round-tripped: {refused}", file=sys.stderr)
        for name, profile, want_rc, rewrite in ROUND_TRIPS + rows:
            with self.subTest(profile=name), tempfile.TemporaryDirectory() as tmp:
                if isinstance(profile, str):
                    path = Path(tmp) / "p.toml"
                    path.write_text(KNOWN.read_text() + profile)
                    profile = path
                d = sim(["dump"], profile=profile)
                self.assertEqual(d.rc, want_rc, d.err)
                self.assertEqual(d.err.count("talvorinctl: dump: "), d.err.count("\n"), d.err)
                q = Path(tmp) / "q.toml"
                q.write_text(d.out)

                under_p = sim(["--json", "show"], profile=profile)
                under_q = sim(["--json", "show"], profile=q)
                self.assertEqual(under_q.rc, under_p.rc, under_q.err)
                self.assertEqual(under_q.json(), under_p.json())
                self.assertEqual(under_q.err, under_p.err)
                self.assertEqual(columns(under_q), columns(under_p, rewrite))


class Dump(unittest.TestCase):
    def test_requests_are_the_librarys_each_once(self):
        for profile, args in [(None, []), (KNOWN, []), (KNOWN, ["--refresh-mode", "0x4d"])]:
            with self.subTest(profile=profile, args=args):
                d = sim(["dump"] + args, profile=profile)
                self.assertEqual(d.rc, 0, d.err)
                show = sim(["show"] + args, profile=profile)
                dumped = [req.hex() for _, _, req, _ in d.requests()]
                self.assertEqual(len(dumped), len(set(dumped)), "a request made twice")
                self.assertEqual(set(dumped), {req.hex() for _, _, req, _ in show.requests()})
                # No write: sub-function 1 of the display and power functions.
                self.assertFalse([r for f, s, r, _ in d.requests() if f in (0x10, 0x22) and s != 0])

    def test_profile_says_what_captured_it(self):
        d = sim(["--device", "/dev/smapi", "dump"], profile=KNOWN)
        first, second = d.out.splitlines()[:2]
        self.assertRegex(first, r"^# A machine captured by talvorinctl \S+ \(library \S+\) from /dev/smapi$")
        self.assertRegex(second, r"^# on \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC, ")
        doc = tomllib.loads(d.out)
        self.assertEqual(doc["bios"]["dword4"], 0xDEAD1234)  # bits the library does not decode
        self.assertIn("#   wDword5High : 0x1a (not BCD)\n", d.out)
        self.assertIn("#   wWord3High = 500\n", d.out)

    def test_failed_queries_are_recorded_and_named(self):
        d = sim(["dump"], fails=["0x10:0=status:0x84", "0:1=errno:5"])
        self.assertEqual(d.rc, EXIT_PARTIAL)
        self.assertEqual(d.err.splitlines(), [
            "talvorinctl: dump: CPU information (0x00/1): Input/output error",
            "talvorinctl: dump: display, selector 0 (0x10/0): firmware status 0x84",
            "talvorinctl: dump: display, selector 1 (0x10/0): firmware status 0x84",
        ])
        self.assertEqual(tomllib.loads(d.out)["fail"], [
            {"function": 0x00, "subfunction": 1, "errno": 5},
            {"function": 0x10, "subfunction": 0, "status": 0x84},
        ])

    def test_a_failure_a_rule_cannot_hold_is_explained(self):
        # Only the second display read fails; a rule would fail both.
        d = sim(["dump"], fails=["0x10:0#2=errno:16"])
        self.assertEqual(d.rc, EXIT_PARTIAL)
        doc = tomllib.loads(d.out)
        self.assertNotIn("fail", doc)
        self.assertIn("selector0", doc["display"])
        self.assertNotIn("selector1", doc["display"])
        self.assertIn("# [display.selector1] not captured: 0x10/0 failed here (Device or resource busy)", d.out)

    def test_output_file(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = Path(tmp) / "machine.toml"
            old = os.umask(0o027)
            try:
                d = sim(["dump", "--output", str(out)], profile=KNOWN)
            finally:
                os.umask(old)
            self.assertEqual((d.rc, d.out, d.err), (0, "", ""))
            self.assertEqual(tomllib.loads(out.read_text())["bios"]["word1"], 0x1234)
            self.assertEqual(stat.S_IMODE(out.stat().st_mode), 0o640)
            # Replacing a file keeps its mode and leaves nothing beside it.
            out.chmod(0o604)
            d = sim(["dump", "-o", str(out)], profile=EDGE)
            self.assertEqual(d.rc, 0, d.err)
            self.assertEqual(tomllib.loads(out.read_text())["cpu"]["word3"], 0xFEFE)
            self.assertEqual(stat.S_IMODE(out.stat().st_mode), 0o604)
            self.assertEqual(sorted(p.name for p in Path(tmp).iterdir()), ["machine.toml"])

    def test_unwritable_output(self):
        with tempfile.TemporaryDirectory() as tmp:
            cases = [
                ([tmp + "/no/such/dir/m.toml"], "No such file or directory", True),
                ([tmp], "Is a directory", True),
                (["/dev/full"], "No space left on device", False),
            ]
            for args, reason, before_requests in cases:
                with self.subTest(args=args):
                    d = sim(["dump", "--output"] + args)
                    self.assertEqual(d.rc, 1, d.err)
                    self.assertIn(reason, d.err)
                    self.assertTrue(d.err.startswith("talvorinctl: dump: "), d.err)
                    if before_requests:
                        self.assertEqual(d.trace, [], "requests made for an output that cannot be written")
                    self.assertEqual(list(Path(tmp).iterdir()), [], "something left behind")
            # Standard output that cannot be written.
            with open("/dev/full", "w") as full:
                p = subprocess.run([SIM, "--", CTL, "dump"], stdout=full, stderr=subprocess.PIPE, text=True,
                                   timeout=60)
            self.assertEqual(p.returncode, 1)
            self.assertEqual(p.stderr, "talvorinctl: dump: standard output: No space left on device\n")

    def test_no_device(self):
        p = subprocess.run([CTL, "--device", "/nonexistent/smapi", "dump"], capture_output=True, text=True,
                           timeout=60)
        self.assertEqual((p.returncode, p.stdout), (1, ""))
        self.assertTrue(p.stderr.startswith("talvorinctl: cannot open /nonexistent/smapi: No such file"), p.stderr)


# JSON path of each named field in talvorinctl --json show.
def shown(doc, table, name):
    if table == "bios_sub8":
        return doc["bios"][name]
    if table.startswith("display."):
        d = doc["display"][int(table[-1])]
        if name.startswith("item"):
            return d["items"][int(name[4:])]
        return d["capability"][name]
    return doc[table][name]


# Fields by name that share bits: a change to one shows in the others.
SHARED_BITS = [{"achWord2", "wWord2High", "wWord2Low"}, {"eKind", "fWord2Bit0"}]


def another_value(text):
    """A valid value other than the one dump wrote: a flag flipped, a hex
    number's low bit flipped, a decimal one less (or 1 for 0), the low
    bit of a pair's high byte flipped."""
    if text in ("true", "false"):
        return "false" if text == "true" else "true"
    if text.startswith("["):
        high, low = (int(x, 16) for x in text.strip("[]").split(","))
        return f"[{high ^ 1:#04x}, {low:#04x}]"
    if text.startswith("0x"):
        return hex(int(text, 16) ^ 1)
    return str(int(text) - 1 if int(text) > 0 else 1)


def flat(doc, path=()):
    """Every leaf of a JSON document by its path."""
    if isinstance(doc, dict):
        return {k: v for key, sub in doc.items() for k, v in flat(sub, path + (key,)).items()}
    if isinstance(doc, list):
        return {k: v for i, sub in enumerate(doc) for k, v in flat(sub, path + (i,)).items()}
    return {path: doc}


def field_path(table, name):
    """The path of a field by name in talvorinctl --json show."""
    if table == "bios_sub8":
        return ("bios", name)
    if table.startswith("display."):
        selector = int(table[-1])
        if name.startswith("item"):
            return ("display", selector, "items", int(name[4:]))
        return ("display", selector, "capability", name)
    return (table, name)


class Edits(unittest.TestCase):
    def test_uncommented_field_changes_that_field_alone(self):
        # For every field by name that dump writes by name: dump, uncomment
        # it, change its value, load; show then differs in that field (and
        # those sharing its bits) alone.
        captured = sim(["dump"])
        self.assertEqual(captured.rc, 0, captured.err)
        lines = captured.out.splitlines()
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp) / "machine.toml"
            path.write_text(captured.out)
            base = flat(sim(["--json", "show"], profile=path).json())
            table, edited, shown_raw = None, 0, 0
            for i, line in enumerate(lines):
                if line.startswith("["):
                    table = line.strip("[]")
                    continue
                if not line.startswith("#   "):
                    continue
                name, sep, value = line[4:].partition(" = ")
                name = name.split()[0]
                if not sep:
                    shown_raw += 1  # not by name: "0x1a (not BCD)"
                    continue
                new = another_value(value.strip())
                with self.subTest(field=f"{table}.{name}", value=new):
                    path.write_text("\n".join(lines[:i] + [f"{name} = {new}"] + lines[i + 1:]) + "\n")
                    r = sim(["--json", "show"], profile=path)
                    self.assertEqual(r.rc, 0, r.err)
                    got = flat(r.json())
                    differ = {k for k in base.keys() | got.keys() if base.get(k) != got.get(k)}
                    # The leaves of a field (an array's elements among them).
                    mine = field_path(table, name)
                    self.assertTrue(any(k[:len(mine)] == mine for k in differ), differ)
                    shared = [field_path(table, n) for n in next((g for g in SHARED_BITS if name in g), {name})]
                    others = {k for k in differ if not any(k[:len(p)] == p for p in shared)}
                    self.assertEqual(others, set())
                    edited += 1
        self.assertEqual(edited + shown_raw, 58, "every field by name")
        self.assertGreater(edited, 50)


def tables(text):
    """The tables of a profile as written: header line to the next blank."""
    blocks = {}
    for block in text.split("\n\n"):
        if block.startswith("["):
            blocks[block.splitlines()[0]] = block.rstrip("\n")
    return blocks


class Saves(unittest.TestCase):
    def test_save_writes_what_dump_writes(self):
        # One writer: a state saved by the simulator holds each table as a
        # capture does, raw words and the fields by name as comments.
        for profile in (KNOWN, EDGE, BY_NAME):
            with self.subTest(profile=profile.name), tempfile.TemporaryDirectory() as tmp:
                saved = Path(tmp) / "saved.toml"
                captured = sim(["dump"], profile=profile, extra=["--save", str(saved)])
                self.assertEqual(captured.rc, 0, captured.err)
                self.assertEqual(tables(saved.read_text()), tables(captured.out))
                self.assertIn("# By name, as talvorinctl shows them:\n", saved.read_text())


class Names(unittest.TestCase):
    def test_every_name_shows_as_given(self):
        profile = tomllib.loads(BY_NAME.read_text())
        doc = sim(["--json", "show"], profile=BY_NAME).json()
        self.assertEqual(doc["errors"], [])
        tables = dict(profile)
        tables.update({"display." + k: v for k, v in tables.pop("display").items()})
        raw = {"extra", "word1", "word2", "word3", "dword4", "dword5"}
        count = 0
        for table, fields in tables.items():
            for name, value in fields.items():
                if name in raw:
                    continue
                with self.subTest(field=f"{table}.{name}"):
                    self.assertEqual(shown(doc, table, name), value)
                    count += 1
        self.assertEqual(count, 58, "by_name.toml gives every field by name")

    def test_names_that_disagree_are_refused_with_both_lines(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp) / "both.toml"
            path.write_text("[display.selector0]\nword2 = 0x0101\nfWord2Bit0 = false\n\neKind = 1\n")
            p = subprocess.run([SIM, "--profile", str(path), "--", "/bin/true"], capture_output=True, text=True,
                               timeout=60)
        self.assertEqual(p.returncode, 125)
        self.assertEqual(p.stderr, f"talvorin-sim: {path}:5: display.selector0.eKind disagrees with "
                                   "display.selector0.fWord2Bit0 (line 3) on bits of word2\n")

if __name__ == "__main__":
    if not CTL or not SIM:
        sys.exit("set TALVORINCTL and TALVORIN_SIM")
    unittest.main()
