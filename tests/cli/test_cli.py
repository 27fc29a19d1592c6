#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""talvorinctl run under talvorin-sim: whole outputs against golden files, the
JSON documents, setters seen by later reads, concurrent setters that lose no
change, every kind of failure, usage errors (and the raw guard) that make no
request, the device's path and access, and standard output that cannot be
written.

Environment: TALVORINCTL and TALVORIN_SIM, the two programs under test, and
TALVORIN_LIBRARY, the library talvorinctl loads.
TALVORIN_REGEN_GOLDEN=1 rewrites the golden files from the tool's output;
review every change before committing it.
"""
import grp
import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
GOLDEN = HERE / "golden"
KNOWN = HERE / "known.toml"
EDGE = HERE / "edge.toml"
CTL = os.environ.get("TALVORINCTL", "")
SIM = os.environ.get("TALVORIN_SIM", "")
LIBRARY = os.environ.get("TALVORIN_LIBRARY", "")
REGEN = os.environ.get("TALVORIN_REGEN_GOLDEN") == "1"

TRACE_VERSION = "# talvorin-sim trace 1"
HINT = "Try 'talvorinctl {}--help' for more information.\n"


class Run:
    def __init__(self, rc, out, err, trace):
        self.rc, self.out, self.err, self.trace = rc, out, err, trace

    def json(self):
        return json.loads(self.out)

    def requests(self):
        """The trace as (function, subfunction, request block, outcome)."""
        result = []
        for line in self.trace:
            fields = dict(f.split("=", 1) for f in line.split())
            req = bytes.fromhex(fields["req"])
            result.append((req[0], req[1], req, fields["outcome"]))
        return result


def sim(args, profile=KNOWN, fails=(), extra=(), command=None):
    """Runs talvorinctl ARGS (or COMMAND) under the simulator with a trace."""
    with tempfile.TemporaryDirectory() as tmp:
        trace = Path(tmp) / "trace"
        cmd = [SIM, "--trace", str(trace)]
        if profile:
            cmd += ["--profile", str(profile)]
        for f in fails:
            cmd += ["--fail", f]
        cmd += list(extra) + ["--"] + (command or [CTL] + list(args))
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=60)
        lines = trace.read_text().splitlines() if trace.exists() else []
    # The request lines, after the version line.
    if lines:
        if lines[0] != TRACE_VERSION:
            raise AssertionError("trace without its version line: " + lines[0])
        lines = lines[1:]
    if p.returncode == 125:
        raise AssertionError("talvorin-sim could not run the tool:\n" + p.stderr)
    return Run(p.returncode, p.stdout, p.stderr, lines)


def golden(test, name, text):
    path = GOLDEN / name
    if REGEN:
        path.write_text(text)
    test.assertEqual(text, path.read_text(), f"output differs from {path}")


# golden file name, arguments: every command in both forms on known.toml.
OUTPUTS = [
    ("show", ["show"]),
    ("bios", ["bios"]),
    ("cpu", ["cpu"]),
    ("display-info", ["display-info"]),
    ("docking", ["docking"]),
    ("ultrabay", ["ultrabay"]),
    ("sensor", ["sensor"]),
    ("refresh", ["refresh"]),
    ("refresh-0x1234", ["refresh", "0x1234"]),
    ("slave", ["slave"]),
    ("display", ["display"]),
    ("display-selector1", ["display", "--selector", "1"]),
    ("power", ["power"]),
    ("power-high", ["power", "high"]),
    ("raw", ["raw", "0", "3"]),
    ("version", ["version"]),
]

# The same on edge.toml, for the records it changes.
EDGE_OUTPUTS = [
    ("bios", ["bios"]),
    ("cpu", ["cpu"]),
    ("docking", ["docking"]),
    ("slave", ["slave"]),
    ("power", ["power"]),
]


# The library's one warning on known.toml (a byte 0x1a in the BIOS record),
# as the library prints it and as talvorinctl passes it on in text.
LIBRARY_WARNING = ("talvorin: Warning: value 0x1a which is supposed to be in BCD "
                   "format is not; not converting.")
TEXT_WARNING = ("talvorinctl: warning: value 0x1a which is supposed to be in BCD "
                "format is not; not converting.\n")
WARNS = {"show", "bios"}


class Outputs(unittest.TestCase):
    def test_text_and_json(self):
        for name, args in OUTPUTS:
            with self.subTest(name=name):
                text = sim(args)
                self.assertEqual((text.rc, text.err), (0, TEXT_WARNING if name in WARNS else ""))
                golden(self, name + ".txt", text.out)
                js = sim(["--json"] + args)
                self.assertEqual((js.rc, js.err), (0, ""))
                doc = js.json()  # exactly one document: json.loads rejects trailing text
                golden(self, name + ".json", json.dumps(doc, indent=2) + "\n")
                self.assertEqual(doc["errors"], [])
                # --json=short: the same document on one line, for logs.
                short = sim(["--json=short"] + args)
                self.assertEqual((short.rc, short.out.count("\n")), (0, 1))
                self.assertEqual(short.json(), doc)

    def test_edges_of_the_decoding(self):
        for name, args in EDGE_OUTPUTS:
            with self.subTest(name=name):
                text = sim(["-q"] + args, profile=EDGE)
                self.assertEqual((text.rc, text.err), (0, ""))
                golden(self, "edge-" + name + ".txt", text.out)
                doc = sim(["--json"] + args, profile=EDGE).json()
                golden(self, "edge-" + name + ".json", json.dumps(doc, indent=2) + "\n")

    def test_bcd_warning_kept_out_of_the_data(self):
        # Text: the records alone on standard output, the warning on standard
        # error unless --quiet; JSON lists it either way.
        for quiet in ([], ["-q"], ["--quiet"]):
            with self.subTest(quiet=quiet):
                text = sim(quiet + ["bios"])
                self.assertTrue(text.out.startswith("bios\n"), text.out)
                self.assertNotIn("Warning", text.out)
                self.assertEqual(text.err, "" if quiet else TEXT_WARNING)
                js = sim(quiet + ["--json", "bios"])
                self.assertEqual(js.err, "")
                self.assertEqual(js.json()["warnings"], [LIBRARY_WARNING])
        doc = sim(["--json", "bios"]).json()
        self.assertEqual(doc["bios"]["wDword5High"], 0x1A)
        self.assertEqual(doc["bios"]["not_bcd"], ["wDword5High"])
        # 0xff is not BCD either, but the library stores it without a warning.
        self.assertEqual(sim(["--json", "slave"]).json()["slave"]["not_bcd"], ["wWord2Low"])

    def test_requests_carry_the_arguments(self):
        cases = [
            (["refresh", "0x1234"], "00093412" + "00" * 12),
            (["show", "--refresh-mode", "77"], "00094d00" + "00" * 12),
            (["raw", "-y", "0x22", "0", "1", "0x0203", "65535", "0x04050607", "4294967295"],
             "2200" "0100" "0302" "ffff" "07060504" "ffffffff"),
            (["raw", "0", "0x000000000000000000009"], "0009" + "00" * 14),
            (["raw", "--yes", "0", "010"], "000a" + "00" * 14),  # decimal, not octal
        ]
        for args, want in cases:
            with self.subTest(args=args):
                self.assertIn(want, [req.hex() for _, _, req, _ in sim(args).requests()])


# setter, reader, what the reader's JSON must hold afterwards.
SETTERS = [
    (["display", "set", "2", "on"], ["display", "--selector", "1"],
     lambda d: d["display"][0]["items"], [False, True, True, True, False, True]),
    (["display", "set", "3", "off"], ["display", "--selector", "1"],
     lambda d: d["display"][0]["items"], [False, True, False, False, False, True]),
    (["display", "set", "5", "off"], ["display", "--selector", "1"],
     lambda d: d["display"][0]["items"], [False, True, False, True, False, False]),
    (["power", "set", "low", "0"], ["power"], lambda d: d["power"], {"low": 0, "high": 2}),
    (["power", "set", "high", "1"], ["power"], lambda d: d["power"], {"low": 1, "high": 1}),
    (["power", "set", "high", "0x2"], ["power", "high"], lambda d: d["power"], {"high": 2}),
]


class Setters(unittest.TestCase):
    def test_change_seen_by_a_later_process(self):
        for setter, reader, pick, want in SETTERS:
            with self.subTest(setter=setter), tempfile.TemporaryDirectory() as tmp:
                state = Path(tmp) / "state.toml"
                r = sim(setter, extra=["--save", str(state)])
                self.assertEqual((r.rc, r.err), (0, ""))
                later = sim(["--json"] + reader, profile=state)
                self.assertEqual(later.rc, 0, later.err)
                self.assertEqual(pick(later.json()), want)

    def test_messages(self):
        # The known machine: item 2 off, low 1, high 2.  (args, text, JSON,
        # write requests made)
        cases = [
            (["display", "set", "2", "on"], "display item 2 set on\n",
             {"display_set": {"item": 2, "on": True, "changed": True}}, 1),
            (["power", "set", "low", "2"], "power low set to mode 2\n",
             {"power_set": {"which": "low", "mode": 2, "changed": True}}, 1),
            # The value already set: read, not written.
            (["display", "set", "2", "off"], "display set item 2 off: already so\n",
             {"display_set": {"item": 2, "on": False, "changed": False}}, 0),
            (["power", "set", "high", "2"], "power set high to mode 2: already so\n",
             {"power_set": {"which": "high", "mode": 2, "changed": False}}, 0),
            # --check: what would change, never written, exit 0.
            (["power", "set", "--check", "low=0", "high=2"],
             "power set low to mode 0: would change\npower set high to mode 2: already so\n",
             {"power_set": [{"which": "low", "mode": 0, "changed": True},
                            {"which": "high", "mode": 2, "changed": False}]}, 0),
            (["display", "set", "2", "on", "--check"], "display set item 2 on: would change\n",
             {"display_set": {"item": 2, "on": True, "changed": True}}, 0),
        ]
        for args, text, doc, writes in cases:
            with self.subTest(args=args):
                r = sim(args)
                self.assertEqual((r.rc, r.out, r.err), (0, text, ""))
                self.assertEqual(len([q for q in r.requests() if q[1] == 1]), writes, r.trace)
                got = sim(["--json"] + args).json()
                self.assertEqual(got, {**doc, "warnings": [], "errors": []})

    def test_one_machine_several_processes(self):
        with tempfile.TemporaryDirectory() as tmp:
            display_json, power_json = Path(tmp) / "display.json", Path(tmp) / "power.json"
            script = ('"$0" display set 4 on && "$0" power set low 2 && '
                      '"$0" --json display --selector 1 >"$1" && "$0" --json power >"$2"')
            r = sim([], command=["/bin/sh", "-c", script, CTL, str(display_json), str(power_json)])
            self.assertEqual((r.rc, r.err), (0, ""))
            self.assertEqual(r.out, "display item 4 set on\npower low set to mode 2\n")
            display = json.loads(display_json.read_text())
            power = json.loads(power_json.read_text())
        self.assertEqual(display["display"][0]["items"], [False, True, False, True, True, True])
        self.assertEqual(power["power"], {"low": 2, "high": 2})
        self.assertEqual(len({line.split()[0] for line in r.trace}), 4, "four processes")



# Where the command line surprised a new user: display states in every
# spelling, several changes in one call (under one lock, all or a report of
# what was applied), --json's value apart from it.  Arguments, faults, exit
# status, standard output (None: a JSON document), standard error, then a
# reader and what its JSON must hold afterwards (known.toml: items 1, 3 and
# 5 on; modes 1 and 2).
ITEMS = ["display", "--selector", "1"]
SURPRISES = [
    (["display", "set", "2", "1"], [], 0, "display item 2 set on\n", "",
     ITEMS, [False, True, True, True, False, True]),
    (["display", "set", "2", "true"], [], 0, "display item 2 set on\n", "",
     ITEMS, [False, True, True, True, False, True]),
    (["display", "set", "2", "ON"], [], 0, "display item 2 set on\n", "",
     ITEMS, [False, True, True, True, False, True]),
    (["display", "set", "3", "0"], [], 0, "display item 3 set off\n", "",
     ITEMS, [False, True, False, False, False, True]),
    (["display", "set", "3", "False"], [], 0, "display item 3 set off\n", "",
     ITEMS, [False, True, False, False, False, True]),
    (["display", "set", "3", "Off"], [], 0, "display item 3 set off\n", "",
     ITEMS, [False, True, False, False, False, True]),
    (["display", "set", "0=on", "1=off", "4=TRUE"], [], 0,
     "display item 0 set on\ndisplay item 1 set off\ndisplay item 4 set on\n", "",
     ITEMS, [True, False, False, True, True, True]),
    (["power", "set", "low=2", "high=1"], [], 0, "power low set to mode 2\npower high set to mode 1\n", "",
     ["power"], {"low": 2, "high": 1}),
    (["power", "set", "high=0"], [], 0, "power high set to mode 0\n", "", ["power"], {"low": 1, "high": 0}),
    # The second write fails: the first stays, the third is not tried.
    (["display", "set", "0=on", "1=off", "4=on"], ["0x10:1#2=status:0x85"], 1, "display item 0 set on\n",
     "talvorinctl: display set item 1: firmware status 0x85\n"
     "talvorinctl: display set: applied: item 0 on; not applied: item 1 off, item 4 on\n",
     ITEMS, [True, True, False, True, False, True]),
    (["power", "set", "low=2", "high=0"], ["0x22:1#1=errno:16"], 1, "",
     "talvorinctl: power set low: Device or resource busy\n"
     "talvorinctl: power set: applied: none; not applied: low to mode 2, high to mode 0\n",
     ["power"], {"low": 1, "high": 2}),
    # Refused before any request.
    (["display", "set", "1=on", "2"], [], 2, "",
     "talvorinctl: '2' is not ITEM=STATE: give every change so, or one as ITEM STATE\n"
     + HINT.format("display set "), None, None),
    (["display", "set", "1=on", "1=off"], [], 2, "",
     "talvorinctl: ITEM 1 given more than once\n" + HINT.format("display set "), None, None),
    (["display", "set", "1=on", "6=on"], [], 2, "",
     "talvorinctl: ITEM: 6 is out of range 0..5\n" + HINT.format("display set "), None, None),
    (["power", "set", "low=2", "hihg=1"], [], 2, "",
     "talvorinctl: WHICH: 'hihg' is not low or high; did you mean 'high'?\n" + HINT.format("power set "),
     None, None),
    (["--json", "short"], [], 2, None,
     "talvorinctl: unknown command 'short'; did you mean '--json=short'?\n" + HINT.format(""), None, None),
    (["show", "--json", "pretty"], [], 2, None,
     "talvorinctl: unexpected argument 'pretty'; did you mean '--json=pretty'?\n" + HINT.format("show "),
     None, None),
]


class CommandLine(unittest.TestCase):
    def test_surprises(self):
        for args, fails, rc, out, err, reader, want in SURPRISES:
            with self.subTest(args=args, fails=fails), tempfile.TemporaryDirectory() as tmp:
                state = Path(tmp) / "state.toml"
                r = sim(args, fails=fails, extra=["--save", str(state)])
                self.assertEqual((r.rc, r.out if out is not None else None, r.err), (rc, out, err))
                if reader is None:
                    self.assertEqual(r.trace, [], "a refusal made a request")
                    continue
                later = sim(["--json"] + reader, profile=state)
                self.assertEqual(later.rc, 0, later.err)
                doc = later.json()
                self.assertEqual(doc["display"][0]["items"] if reader == ITEMS else doc["power"], want)

    def test_several_changes_in_json(self):
        r = sim(["--json=short", "display", "set", "0=on", "2=on"], fails=["0x10:1#2=status:0x85"])
        self.assertEqual(r.rc, 1)
        self.assertEqual(r.json(), {"display_set": [{"item": 0, "on": True, "changed": True}], "warnings": [],
                                    "errors": [
            {"what": "display set item 2", "status": 0x85, "message": "firmware status 0x85"},
            {"what": "display set", "status": None, "message": "applied: item 0 on; not applied: item 2 on"}]})
        r = sim(["--json=short", "power", "set", "low=0", "high=1"])
        self.assertEqual(r.json()["power_set"], [{"which": "low", "mode": 0, "changed": True},
                                                 {"which": "high", "mode": 1, "changed": True}])

    def test_dump_offers_no_json(self):
        p = subprocess.run([CTL, "dump", "--help"], capture_output=True, text=True, timeout=60)
        self.assertEqual(p.returncode, 0)
        self.assertNotIn("--json", p.stdout)
        self.assertIn("--device", p.stdout)


def simulated_opens_share_a_file():
    """True when two opens of the simulated device share one open file: the
    second open can then take an exclusive lock that the first holds."""
    probe = 'exec 3<>/dev/smapi && flock -x 3 && flock -n -x /dev/smapi true'
    return sim([], command=["/bin/sh", "-c", probe]).rc == 0


class Race(unittest.TestCase):
    def test_concurrent_setters_lose_no_change(self):
        # Four setters at once, each a separate process changing its own
        # item or mode by read-modify-write on one machine: with the lock,
        # every round ends with all four changes.  (Without it, about half
        # the rounds here lost one.)  Needs a simulated open file per open,
        # as a real node has: a lock on a shared open file excludes no one.
        if simulated_opens_share_a_file():
            self.skipTest("talvorin-sim gives every simulated open the same open file, "
                          "so flock cannot exclude; this test needs one open file per open")
        rounds = 20
        script = r"""
            ctl=$0 rounds=$1 i=0
            while [ $i -lt $rounds ]; do
                "$ctl" display set 2 on & "$ctl" display set 4 on &
                "$ctl" power set low 2 & "$ctl" power set high 0 & wait
                "$ctl" --json=short display --selector 1 && "$ctl" --json=short power
                "$ctl" display set 2 off & "$ctl" display set 4 off &
                "$ctl" power set low 0 & "$ctl" power set high 1 & wait
                "$ctl" --json=short display --selector 1 && "$ctl" --json=short power
                i=$((i + 1))
            done >"$2" 2>&1
        """
        with tempfile.TemporaryDirectory() as tmp:
            out = Path(tmp) / "out"
            r = sim([], command=["/bin/sh", "-c", script, CTL, str(rounds), str(out)])
            lines = out.read_text().splitlines()
        self.assertEqual(r.rc, 0, r.err)
        # Setters print one line each; the reads are the JSON lines.
        docs = [json.loads(line) for line in lines if line.startswith("{")]
        self.assertEqual(len(docs), 4 * rounds, lines)
        lost = []
        for k in range(0, len(docs), 2):
            on = k % 4 == 0
            items, power = docs[k]["display"][0]["items"], docs[k + 1]["power"]
            got = (items[2], items[4], power["low"], power["high"])
            want = (True, True, 2, 0) if on else (False, False, 0, 1)
            if got != want:
                lost.append((k // 4, "on" if on else "off", got))
        self.assertEqual(lost, [], f"changes lost in {len(lost)} of {2 * rounds} phases")


# --fail, arguments, the messages on stderr, the JSON keys that must be null.
FAULTS = [
    ("0:0=status:0x84", ["bios"], ["bios: firmware status 0x84"], ["bios"]),
    ("0:1=errno:5", ["cpu"], ["cpu: Input/output error"], ["cpu"]),
    ("0:2=errno:25", ["display-info"], ["display-info: Inappropriate ioctl for device"], ["display_info"]),
    ("0:3=return:1", ["docking"], ["docking: Input/output error"], ["docking"]),
    # errno 1028 with a status byte 0 gives no cause: never success.
    ("0:4=errno:1028", ["ultrabay"], ["ultrabay: Input/output error"], ["ultrabay"]),
    ("0:7=status:0xff", ["sensor"], ["sensor: firmware status 0xff"], ["sensor"]),
    ("0:9=errno:16", ["refresh"], ["refresh: Device or resource busy"], ["refresh"]),
    ("0:6=status:1", ["slave"], ["slave: firmware status 0x01"], ["slave"]),
    ("0x10:1=status:0x85", ["display", "set", "2", "on"], ["display set item 2: firmware status 0x85"],
     ["display_set"]),
    ("0x10:0=errno:4", ["display", "set", "2", "on"], ["display set item 2: Interrupted system call"],
     ["display_set"]),
    ("0x22:1=status:0x90", ["power", "set", "low", "0"], ["power set low: firmware status 0x90"],
     ["power_set"]),
    ("0x22:0=errno:16", ["power"], ["power low: Device or resource busy",
                                    "power high: Device or resource busy"], []),
    ("0x22:0#2=status:0x86", ["power"], ["power high: firmware status 0x86"], []),
    ("0x10:0#1=status:0x86", ["display", "--selector", "0"],
     ["display capability selector 0: firmware status 0x86"], []),
    ("0x10:0#4=errno:4", ["display", "--selector", "1"],
     ["display item 2 selector 1: Interrupted system call"], []),
    ("0:1=errno:5", ["show"], ["cpu: Input/output error"], ["cpu"]),
    ("0x22:0=status:0x84", ["raw", "0x22", "0"], ["raw: firmware status 0x84"], []),
]


class Faults(unittest.TestCase):
    def test_each_failure(self):
        for spec, args, messages, nulls in FAULTS:
            with self.subTest(fail=spec, args=args):
                stderr = "".join(f"talvorinctl: {m}\n" for m in messages)
                text = sim(["--quiet"] + args, fails=[spec])
                self.assertEqual((text.rc, text.err), (1, stderr))
                js = sim(["--json"] + args, fails=[spec])
                self.assertEqual((js.rc, js.err), (1, stderr))
                doc = js.json()
                self.assertEqual([f"{e['what']}: {e['message']}" for e in doc["errors"]], messages)
                for key in nulls:
                    self.assertIsNone(doc[key])

    def test_status_numbers_in_json(self):
        cases = [("0:0=status:0x84", ["bios"], 0x84), ("0:1=errno:5", ["cpu"], -5),
                 ("0:4=errno:1028", ["ultrabay"], -5), ("0:2=errno:25", ["display-info"], -25)]
        for spec, args, status in cases:
            with self.subTest(fail=spec):
                self.assertEqual(sim(["--json"] + args, fails=[spec]).json()["errors"][0]["status"], status)

    def test_failed_record_prints_nothing(self):
        r = sim(["cpu"], fails=["0:1=status:0x84"])
        self.assertEqual(r.out, "")

    def test_partial_bios_record(self):
        # The second request fails: the first reply's fields are still shown.
        text = sim(["bios"], fails=["0:8=status:0x84"])
        self.assertEqual((text.rc, text.err), (1, TEXT_WARNING + "talvorinctl: bios: firmware status 0x84\n"))
        golden(self, "bios-partial.txt", text.out)
        doc = sim(["--json", "bios"], fails=["0:8=status:0x84"]).json()["bios"]
        self.assertEqual((doc["wWord1"], doc["wDword4Low"], doc["wSub8High"], doc["wSub8Low"]),
                         (0x1234, 34, None, None))

    def test_show_goes_on_after_a_failure(self):
        doc = sim(["--json", "show"], fails=["0:1=errno:5"]).json()
        self.assertIsNone(doc["cpu"])
        for key in ("bios", "display_info", "docking", "ultrabay", "sensor", "refresh", "slave", "library"):
            self.assertIsNotNone(doc[key], key)
        self.assertEqual(doc["power"], {"low": 1, "high": 2})

    def test_raw_failure_still_shows_the_block(self):
        raw = sim(["--json", "raw", "0x22", "0"], fails=["0x22:0=status:0x84"]).json()["raw"]
        self.assertEqual((raw["result"], raw["reply"]["status"]), (0x84, 0x84))

    def test_bad_reply_shows_the_record(self):
        text = sim(["display", "--selector", "1"], profile=EDGE)
        self.assertEqual((text.rc, text.err),
                         (1, "talvorinctl: display capability selector 1: TALVORIN_E_BADREPLY\n"))
        golden(self, "edge-display-badreply.txt", text.out)
        doc = sim(["--json", "display", "--selector", "1"], profile=EDGE).json()
        self.assertEqual(doc["display"][0]["capability"], {"fWord2Bit0": True, "eKind": 2, "status": 0x1090})
        self.assertEqual(doc["errors"], [{"what": "display capability selector 1", "status": 0x1090,
                                          "message": "TALVORIN_E_BADREPLY"}])


# arguments, the message after "talvorinctl: ", the command whose --help is named.
USAGE = [
    (["frobnicate"], "unknown command 'frobnicate'", ""),
    (["dispaly"], "unknown command 'dispaly'; did you mean 'display'?", ""),
    (["display", "sett", "2", "on"], "unknown command 'sett'; did you mean 'set'?", "display "),
    (["/x", "--devcie"], "unknown command '/x'", ""),
    ([], "no command given", ""),
    (["--frob", "show"], "unknown option '--frob'", "show "),
    (["--devcie", "/x", "show"], "unknown option '--devcie'; did you mean '--device'?", "show "),
    (["show", "--refresh-mod=1"], "unknown option '--refresh-mod'; did you mean '--refresh-mode'?", "show "),
    (["display", "--selectr", "1"], "unknown option '--selectr'; did you mean '--selector'?", "display "),
    (["--json=pretyy", "show"], "--json: 'pretyy' is not pretty or short; did you mean 'pretty'?", "show "),
    (["--quiet=x", "show"], "--quiet takes no value", "show "),
    (["display", "set", "6", "on"], "ITEM: 6 is out of range 0..5", "display set "),
    (["display", "set", "0x6", "on"], "ITEM: 0x6 is out of range 0..5", "display set "),
    (["display", "set", "2", "maybe"], "STATE: 'maybe' is not on, off, 1, 0, true or false", "display set "),
    (["display", "set", "2", "offf"], "STATE: 'offf' is not on, off, 1, 0, true or false; did you mean 'off'?",
     "display set "),
    # too short to guess from (and as close to on as to off)
    (["display", "set", "2", "of"], "STATE: 'of' is not on, off, 1, 0, true or false", "display set "),
    (["display", "set", "2"], "missing STATE", "display set "),
    (["display", "--selector", "2"], "--selector: 2 is out of range 0..1", "display "),
    (["display", "--selector", "1", "set", "2", "on"],
     "--selector cannot be used with 'display set', which uses the setter's selector", "display set "),
    (["power", "set", "low", "3"], "MODE: 3 is out of range 0..2", "power set "),
    (["power", "set", "medium", "1"], "WHICH: 'medium' is not low or high", "power set "),
    (["power", "set", "lwo", "1"], "WHICH: 'lwo' is not low or high; did you mean 'low'?", "power set "),
    (["power", "low", "set", "high", "1"], "unexpected argument 'low' before 'set'", "power set "),
    (["power", "sideways"], "WHICH: 'sideways' is not low or high", "power "),
    (["refresh", "65536"], "MODE: 65536 is out of range 0..65535 (0xffff)", "refresh "),
    (["show", "--refresh-mode", "0x10000"], "--refresh-mode: 0x10000 is out of range 0..65535 (0xffff)", "show "),
    (["raw", "0x100", "0"], "FUNCTION: 0x100 is out of range 0..255 (0xff)", "raw "),
    (["raw", "0", "256"], "SUBFUNCTION: 256 is out of range 0..255 (0xff)", "raw "),
    (["raw", "0", "0", "0x10000"], "WORD1: 0x10000 is out of range 0..65535 (0xffff)", "raw "),
    (["raw", "0", "0", "0", "0", "65536"], "WORD3: 65536 is out of range 0..65535 (0xffff)", "raw "),
    (["raw", "0", "0", "0", "0", "0", "0x100000000"],
     "DWORD4: 0x100000000 is out of range 0..4294967295 (0xffffffff)", "raw "),
    (["raw", "0", "0", "0", "0", "0", "0", "4294967296"],
     "DWORD5: 4294967296 is out of range 0..4294967295 (0xffffffff)", "raw "),
    (["raw", "0", "0", "0", "0", "0", "0", "0", "0"], "unexpected argument '0'", "raw "),
    (["raw", "0"], "missing SUBFUNCTION", "raw "),
    (["raw", "abc", "0"], "FUNCTION: 'abc' is not a number (decimal or 0x hex)", "raw "),
    (["raw", "12x", "0"], "FUNCTION: '12x' is not a number (decimal or 0x hex)", "raw "),
    (["raw", "0x", "0"], "FUNCTION: '0x' is not a number (decimal or 0x hex)", "raw "),
    (["raw", "0xg", "0"], "FUNCTION: '0xg' is not a number (decimal or 0x hex)", "raw "),
    (["raw", "1e3", "0"], "FUNCTION: '1e3' is not a number (decimal or 0x hex)", "raw "),
    (["raw", "0", "+1"], "SUBFUNCTION: '+1' is not a number (decimal or 0x hex)", "raw "),
    (["raw", "0", " 1"], "SUBFUNCTION: ' 1' is not a number (decimal or 0x hex)", "raw "),
    (["raw", "0", "99999999999999999999999"],
     "SUBFUNCTION: 99999999999999999999999 is out of range 0..255 (0xff)", "raw "),
    (["bios", "extra"], "unexpected argument 'extra'", "bios "),
    (["--device"], "--device needs a value", ""),
]

# raw without --yes: every request the library makes to read passes, anything
# else is refused.  Arguments, and the refusal's detail ("" when sent).
RAW_GUARD = [
    (["0", "0"], ""), (["0", "1"], ""), (["0", "2", "0x300"], ""), (["0", "3"], ""), (["0", "4"], ""),
    (["0", "6"], ""), (["0", "7"], ""), (["0", "9", "0xffff"], ""), (["0", "9"], ""),
    # the BIOS query's second request sends the first reply's bytes back
    (["0", "8", "1", "2", "3", "4", "5"], ""),
    (["0x10", "0", "0"], ""), (["0x10", "0", "1"], ""), (["0x22", "0"], ""),
    # the two firmware writes
    (["0x10", "1", "0x0400"], "function 0x10 sub-function 0x01"),
    (["0x22", "1", "0x0102"], "function 0x22 sub-function 0x01"),
    # functions and sub-functions nobody knows
    (["0x99", "0"], "function 0x99 sub-function 0x00"),
    (["0", "5"], "function 0x00 sub-function 0x05"),
    (["0", "0x0a"], "function 0x00 sub-function 0x0a"),
    # a read sub-function with inputs the library never sends
    (["0x10", "0", "2"], "function 0x10 sub-function 0x00 with these inputs"),
    (["0", "2"], "function 0x00 sub-function 0x02 with these inputs"),
    (["0", "1", "0", "1"], "function 0x00 sub-function 0x01 with these inputs"),
    (["0x22", "0", "0", "0", "0", "0", "1"], "function 0x22 sub-function 0x00 with these inputs"),
]


def check_usage_error(test, args, message, command):
    """A usage error: one line and the hint, exit 2, no request; with --json
    also a document whose "errors" holds the message."""
    for form in ([], ["--json"], ["--json=short"]):
        r = sim(form + args)
        test.assertEqual(r.err, f"talvorinctl: {message}\n" + HINT.format(command))
        test.assertEqual((r.rc, r.trace), (2, []))
        if not form:
            test.assertEqual(r.out, "")
        else:
            test.assertEqual(r.json(), {"warnings": [], "errors": [
                {"what": "usage", "status": None, "message": message}]})


class Usage(unittest.TestCase):
    def test_usage_errors_make_no_request(self):
        for args, message, command in USAGE:
            with self.subTest(args=args):
                check_usage_error(self, args, message, command)

    def test_simulator_shares_the_style(self):
        # talvorin-sim words its usage errors with the same helper.
        cases = [
            (["--profle", "x", "--", "true"], "unknown option '--profle'; did you mean '--profile'?"),
            (["--trace"], "--trace needs a value"),
            (["--no-sync-wakeup=1", "--", "true"], "--no-sync-wakeup takes no value"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                p = subprocess.run([SIM] + args, capture_output=True, text=True, timeout=60)
                lines = p.stderr.splitlines()
                self.assertEqual((p.returncode, lines[0], lines[-1]),
                                 (125, f"talvorin-sim: {message}",
                                  "Try 'talvorin-sim --help' for more information."))

    def test_raw_guard(self):
        for args, refused in RAW_GUARD:
            with self.subTest(args=args):
                if refused:
                    check_usage_error(self, ["raw"] + args,
                                      f"raw: {refused} is not one of the library's read queries; "
                                      "add --yes (-y) to send it", "raw ")
                    for yes in ("-y", "--yes"):
                        # Sent; the simulated firmware may refuse it (exit 1).
                        r = sim(["raw", yes] + args)
                        self.assertIn(r.rc, (0, 1), r.err)
                        self.assertEqual(len(r.trace), 1)
                else:
                    r = sim(["raw"] + args)
                    self.assertEqual((r.rc, len(r.trace)), (0, 1), r.err)

    def test_help_and_version(self):
        cases = [
            (["--help"], "Usage: talvorinctl [OPTIONS] COMMAND"),
            (["display", "--help"], "Usage: talvorinctl display [OPTIONS] [COMMAND]"),
            (["display", "set", "--help"], "Usage: talvorinctl display set [OPTIONS] ITEM STATE"),
            (["raw", "--help"], "Usage: talvorinctl raw [OPTIONS] FUNCTION SUBFUNCTION [WORD1]"),
            (["--version"], "talvorinctl 2.0.0 (library 2.0)\n"),
            (["-V"], "talvorinctl 2.0.0 (library 2.0)\n"),
            (["--json", "--version"], "talvorinctl 2.0.0 (library 2.0)\n"),
        ]
        for args, first in cases:
            with self.subTest(args=args):
                r = sim(args)
                self.assertEqual((r.rc, r.err, r.trace), (0, "", []))
                self.assertIn(first, r.out)

    def test_help_ends_with_the_exit_statuses_and_the_manual_page(self):
        out = sim(["--help"]).out
        tail = out[out.index("\nExit status: "):]
        for status in ("0 on success", "1 if an operation failed", "2 on a usage error", "3 if dump"):
            self.assertIn(status, tail)
        self.assertTrue(out.endswith("\nSee talvorinctl(1).\n"), out[-200:])

    def test_command_help_lists_the_global_options(self):
        for args in (["show"], ["display"], ["display", "set"], ["power", "set"], ["raw"], ["version"]):
            with self.subTest(args=args):
                out = sim(args + ["--help"]).out
                globals_at = out.index("Global options:\n")
                for option in ("--device PATH", "--json [=pretty|short]", "-q,--quiet"):
                    self.assertIn(option, out[globals_at:])

    def test_global_options_after_the_command(self):
        r = sim(["power", "--json"])
        self.assertEqual(r.rc, 0, r.err)
        self.assertEqual(r.json()["power"], {"low": 1, "high": 2})


class Device(unittest.TestCase):
    def test_missing_device(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = str(Path(tmp) / "smapi")
            for form in ([], ["--json"]):
                with self.subTest(form=form):
                    p = subprocess.run([CTL, "--device", path] + form + ["bios"],
                                       capture_output=True, text=True, timeout=60)
                    self.assertEqual(p.returncode, 1)
                    self.assertEqual(p.stderr,
                                     f"talvorinctl: cannot open {path}: No such file or directory\n"
                                     "talvorinctl: hint: no SMAPI driver here; try the tool on a simulated "
                                     "machine: talvorin-sim -- talvorinctl show\n")
                    if form:
                        self.assertEqual(json.loads(p.stdout), {"warnings": [], "errors": [
                            {"what": f"cannot open {path}", "status": -2,
                             "message": "No such file or directory"}]})
                    else:
                        self.assertEqual(p.stdout, "")

    def test_device_path_option(self):
        # The simulated device answers at its own path only.
        with tempfile.TemporaryDirectory() as tmp:
            path = str(Path(tmp) / "smapi0")
            r = sim(["--device", path, "power"], extra=["--device", path])
            self.assertEqual((r.rc, r.err), (0, ""))
            self.assertEqual(len(r.trace), 2)
            r = sim(["--device", path, "power"])
            self.assertEqual(r.rc, 1)
            self.assertIn("cannot open", r.err)
            self.assertEqual(r.trace, [])

    def test_read_only_access(self):
        # A node the user may only read: reading commands open it read-only
        # (here a plain file, so the request itself fails), setters do not.
        with tempfile.TemporaryDirectory() as tmp:
            os.chmod(tmp, 0o755)
            node = Path(tmp) / "smapi"
            node.write_bytes(b"")
            node.chmod(0o444)
            # root may write anything: run as nobody then, from copies of
            # the tool and the library that nobody can reach wherever the
            # build tree is.
            # A node named with --device is that node or nothing: the tool
            # does not turn to talvorind (no system bus here in any case)
            # and says how to get access to the node.
            user, ctl, env = [], CTL, dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={tmp}/no-bus")
            st = node.stat()
            owner = f"{pwd.getpwuid(st.st_uid).pw_name}:{grp.getgrgid(st.st_gid).gr_name}"
            hint = f"talvorinctl: hint: {node} is {owner} mode 0444: only root may open it to write\n"
            if os.geteuid() == 0:
                user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
                ctl = shutil.copy(CTL, tmp)
                shutil.copy(LIBRARY, Path(tmp) / "libtalvorin.so.2")
                env["LD_LIBRARY_PATH"] = tmp
            cases = [
                (["bios"], "talvorinctl: bios: Inappropriate ioctl for device\n"),
                (["raw", "0x22", "0"], "talvorinctl: raw: Inappropriate ioctl for device\n"),
                (["display", "set", "1", "on"], f"talvorinctl: cannot open {node}: Permission denied\n" + hint),
                (["power", "set", "low", "1"], f"talvorinctl: cannot open {node}: Permission denied\n" + hint),
                (["raw", "-y", "0x22", "1"], f"talvorinctl: cannot open {node}: Permission denied\n" + hint),
            ]
            for args, err in cases:
                with self.subTest(args=args):
                    p = subprocess.run(user + [ctl, "--device", str(node)] + args,
                                       capture_output=True, text=True, timeout=60, env=env)
                    self.assertEqual((p.returncode, p.stderr), (1, err))
            if os.geteuid() != 0:
                return
            # A group that may write: its members may.
            os.chown(node, 0, 65534)
            node.chmod(0o660)
            group = grp.getgrgid(65534).gr_name
            p = subprocess.run(["setpriv", "--reuid=65533", "--regid=65533", "--clear-groups", ctl, "--device",
                                str(node), "power", "set", "low", "1"],
                               capture_output=True, text=True, timeout=60, env=env)
            self.assertEqual((p.returncode, p.stderr), (1, f"talvorinctl: cannot open {node}: Permission denied\n"
                             f"talvorinctl: hint: {node} is root:{group} mode 0660: run as root or as a member of "
                             f"group {group}\n"))


# arguments, a shell redirection that breaks standard output, what comes on
# standard error before the one line that reports it, and the reason.
FULL, CLOSED = (">/dev/full", "No space left on device"), (">&-", "Bad file descriptor")
STREAMS = [
    (["--version"], FULL, ""), (["-V"], FULL, ""), (["--help"], FULL, ""),
    (["display", "--help"], FULL, ""), (["display", "set", "--help"], FULL, ""),
    (["version"], FULL, ""), (["--json", "version"], FULL, ""),
    (["-q", "show"], FULL, ""), (["--json", "show"], FULL, ""), (["--json=short", "bios"], FULL, ""),
    (["display", "set", "0", "on"], FULL, ""),
    (["--json", "frobnicate"], FULL, "talvorinctl: unknown command 'frobnicate'\n" + HINT.format("")),
    (["--version"], CLOSED, ""), (["-V"], CLOSED, ""), (["--help"], CLOSED, ""),
    (["power", "--help"], CLOSED, ""), (["version"], CLOSED, ""),
    (["-q", "bios"], CLOSED, ""), (["--json", "power"], CLOSED, ""),
]


class Streams(unittest.TestCase):
    def test_output_that_cannot_be_written(self):
        # Never success when standard output lost what was written.
        for args, (redirect, reason), before in STREAMS:
            with self.subTest(args=args, redirect=redirect):
                r = sim([], command=["/bin/sh", "-c", f'exec "$0" "$@" {redirect}', CTL] + args)
                self.assertEqual((r.rc, r.err), (1, before + f"talvorinctl: standard output: {reason}\n"))

    def test_closed_descriptors_are_not_reused(self):
        # The device must not open as descriptor 0, 1 or 2: the change is made
        # whichever of them is closed.
        cases = [(">&-", 1, "talvorinctl: standard output: Bad file descriptor\n"), ("<&-", 0, ""),
                 ("2>&-", 0, ""), ("<&- >&- 2>&-", 1, "")]
        for redirect, rc, err in cases:
            with self.subTest(redirect=redirect), tempfile.TemporaryDirectory() as tmp:
                state = Path(tmp) / "state.toml"
                r = sim([], extra=["--save", str(state)],
                        command=["/bin/sh", "-c", f'exec "$0" display set 0 on {redirect}', CTL])
                self.assertEqual((r.rc, r.err), (rc, err))
                # The value read first, then the setter's read and write.
                self.assertEqual([o for _, _, _, o in r.requests()], ["ok", "ok", "ok"])
                items = sim(["--json", "display", "--selector", "1"], profile=state).json()["display"][0]["items"]
                self.assertTrue(items[0])


if __name__ == "__main__":
    if not CTL or not SIM:
        sys.exit("set TALVORINCTL and TALVORIN_SIM")
    unittest.main()
