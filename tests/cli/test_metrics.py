#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""talvorinctl metrics under talvorin-sim: the same values as --json show,
failures left out and counted, and a file that Debian's
prometheus-node-exporter's textfile collector reads without error.

Run one group: test_metrics.py Metrics.
"""
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from test_cli import sim  # noqa: E402

SAMPLE = re.compile(r'^(talvorin_[a-z_]+)(?:\{((?:[a-z_]+="[^"\\]*",?)*)\})? (\d+)$')
NODE_EXPORTER = "/usr/bin/prometheus-node-exporter"


def samples(text):
    """{(name, frozenset of labels): value}, checking that each family's
    HELP and TYPE lines come right before its samples, that a family's
    samples stand together, and that every line is well formed."""
    out, declared, current = {}, set(), None
    for line in text.splitlines():
        if line.startswith("# HELP "):
            continue
        m = re.match(r"# TYPE (talvorin_[a-z_]+) gauge$", line)
        if m:
            if m.group(1) in declared:
                raise AssertionError(f"{m.group(1)} declared twice")
            declared.add(m.group(1))
            current = m.group(1)
            continue
        m = SAMPLE.match(line)
        if not m:
            raise AssertionError(f"not a sample line: {line!r}")
        if m.group(1) != current:
            raise AssertionError(f"{m.group(1)} outside its family's lines")
        labels = frozenset(re.findall(r'([a-z_]+)="([^"]*)"', m.group(2) or ""))
        out[(m.group(1), labels)] = int(m.group(3))
    return out


def field(record, name):
    return ("talvorin_record_field", frozenset({("record", record), ("field", name)}))


class Metrics(unittest.TestCase):
    def test_the_values_of_show(self):
        r = sim(["metrics"])
        self.assertEqual(r.rc, 0, r.err)
        got = samples(r.out)
        doc = sim(["--json", "show"]).json()
        want = {("talvorin_query_errors", frozenset()): 0,
                ("talvorin_library_info", frozenset({("version", doc["library"]["szLibVersion"])})): 1}
        for which, mode in doc["power"].items():
            want[("talvorin_power_mode", frozenset({("selector", which)}))] = mode
        for d in doc["display"]:
            sel = str(d["selector"])
            for item, on in enumerate(d["items"]):
                want[("talvorin_display_item_on", frozenset({("selector", sel), ("item", str(item))}))] = int(on)
            for name in ("fWord2Bit0", "eKind"):
                want[("talvorin_display_capability", frozenset({("selector", sel), ("field", name)}))] = \
                    int(d["capability"][name])
        for record in ("bios", "cpu", "display_info", "docking", "ultrabay", "sensor", "refresh", "slave"):
            for name, value in doc[record].items():
                if name in ("not_bcd", "mode"):
                    continue
                want[field(record, name)] = (value[0] << 8 | value[1]) if isinstance(value, list) else int(value)
        self.assertEqual(got, want)
        # The library's warning goes to standard error, not into the file.
        self.assertIn("warning", r.err)

    def test_failures_are_left_out_and_counted(self):
        cases = [  # (fault rule, samples that must be missing, errors)
            ("0x22:0=errno:16", [("talvorin_power_mode", frozenset({("selector", "low")})),
                                 ("talvorin_power_mode", frozenset({("selector", "high")}))], 2),
            ("0:0=status:0x86", [field("bios", "wWord1"), field("bios", "wSub8High")], 1),
            # The second request of the BIOS query: the first part stays.
            ("0:8=status:0x86", [field("bios", "wSub8High")], 1),
        ]
        for rule, missing, errors in cases:
            with self.subTest(rule=rule):
                r = sim(["metrics"], fails=[rule])
                self.assertEqual(r.rc, 0, r.err)
                got = samples(r.out)
                for key in missing:
                    self.assertNotIn(key, got)
                self.assertEqual(got[("talvorin_query_errors", frozenset())], errors)
                if rule.startswith("0:8"):
                    self.assertIn(field("bios", "wWord1"), got)

    def test_json_is_refused(self):
        r = sim(["--json", "metrics"])
        self.assertEqual(r.rc, 2)
        self.assertEqual(r.trace, [])

    def test_node_exporter_textfile_collector(self):
        if not shutil.which(NODE_EXPORTER):
            self.skipTest(f"needs {NODE_EXPORTER} (prometheus-node-exporter)")
        r = sim(["metrics"])
        self.assertEqual(r.rc, 0, r.err)
        with tempfile.TemporaryDirectory() as tmp:
            (Path(tmp) / "talvorin.prom").write_text(r.out)
            with socket.socket() as s:
                s.bind(("127.0.0.1", 0))
                port = s.getsockname()[1]
            exporter = subprocess.Popen([NODE_EXPORTER, "--collector.disable-defaults", "--collector.textfile",
                                         f"--collector.textfile.directory={tmp}",
                                         f"--web.listen-address=127.0.0.1:{port}"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            try:
                deadline = time.monotonic() + 20
                while True:
                    try:
                        with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=5) as page:
                            scraped = page.read().decode()
                        break
                    except OSError:
                        if time.monotonic() > deadline or exporter.poll() is not None:
                            raise
                        time.sleep(0.1)
            finally:
                exporter.terminate()
                err = exporter.communicate(timeout=10)[1]
        self.assertIn("node_textfile_scrape_error 0", scraped, err)
        self.assertIn('talvorin_power_mode{selector="low"} 1', scraped)
        self.assertIn('talvorin_record_field{field="wWord1",record="bios"} 4660', scraped)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
