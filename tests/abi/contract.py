#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""The return values of each function, as talvorin.h and talvorin(3) state
them, must agree.

usage: contract.py HEADER MANPAGE MAP       compare the two
       contract.py --detects HEADER MANPAGE MAP
                                           the comparison fails on each of a
                                           few edited copies of the texts

Each statement of a function's results is reduced to a set of kinds:

  ok         0 (success)
  failed     the status of a failed request: 1..255 or -errno
  eio        -EIO named on its own
  badarg, badsize, badreply
             the TALVORIN_E_ codes

The header's statement is the "Returns" part of the comment above the
declaration.  The manual's is the function's own paragraph (the one that
starts with its name in bold) together with its subsection's "Each returns"
sentence, if any.  Every function of the export map that returns int must
have a statement in both.
"""
import re
import sys

KINDS = [
    ("ok", re.compile(r"\breturns?:?\s+0\b", re.I)),
    ("failed", re.compile(r"1\.\.255|-errno|\bnegative\b|status of (?:a |the )?(?:failed )?"
                          r"(?:first |second )?(?:read|write|request)|returns its status", re.I)),
    ("eio", re.compile(r"-EIO\b")),
    ("badarg", re.compile(r"\bTALVORIN_E_BADARG\b")),
    ("badsize", re.compile(r"\bTALVORIN_E_BADSIZE\b")),
    ("badreply", re.compile(r"\bTALVORIN_E_BADREPLY\b")),
]


def kinds(text):
    return {name for name, pattern in KINDS if pattern.search(text)}


def int_functions(header, exports):
    """Exported functions whose declared result is int."""
    found = set(re.findall(r"^int\s+(\w+)\s*\(", header, re.M))
    return sorted(found & exports)


def header_statements(header, names):
    """name -> the Returns part of the comment right above its declaration."""
    out = {}
    for name in names:
        m = re.search(r"/\*((?:(?!\*/).)*)\*/\s*int\s+" + name + r"\s*\(", header, re.S)
        if not m:
            continue
        comment = re.sub(r"^\s*\* ?", "", m.group(1), flags=re.M)
        at = comment.find("Returns")
        if at >= 0:
            out[name] = " ".join(comment[at:].split())
    return out


def roff_text(lines):
    """Plain text of man page source lines: requests and escapes dropped."""
    words = []
    for line in lines:
        if line.startswith(".") and not re.match(r"\.(B|I|BR|RB|IR|RI|BI|IB)\s", line):
            continue
        line = re.sub(r"^\.\w+\s*", "", line)
        line = re.sub(r"\\f[BIPR]", "", line)
        line = line.replace("\\-", "-").replace("\\~", " ").replace("\\&", "").replace('"', "")
        words.append(line)
    return " ".join(" ".join(words).split())


def man_statements(man, names):
    """name -> the manual's statements about it (see the module comment)."""
    body = man.split("\n.SH RETURN VALUE", 1)[0]
    out = {}
    for section in re.split(r"^\.SS .*$", body, flags=re.M)[1:]:
        paragraphs = re.split(r"^\.(?:TP|PP)\s*$", section, flags=re.M)
        shared = [roff_text(p.splitlines()) for p in paragraphs]
        shared = " ".join(t for t in shared if re.search(r"\bEach returns\b", t))
        for p in paragraphs:
            lines = [l for l in p.splitlines() if l.strip()]
            if not lines:
                continue
            m = re.match(r"\.BR\s+(\w+)\s+\(\)", lines[0])
            if m and m.group(1) in names:
                own = roff_text(lines)
                out[m.group(1)] = (shared + " " + own).strip()
    return out


def compare(header, man, exports):
    """The list of disagreements; empty when the texts agree."""
    names = int_functions(header, exports)
    problems = []
    if not names:
        return ["no exported int function found in the header"]
    h = header_statements(header, names)
    m = man_statements(man, set(names))
    for name in names:
        if name not in h:
            problems.append(f"{name}: the header states no return values")
            continue
        if name not in m:
            problems.append(f"{name}: talvorin(3) has no paragraph for it")
            continue
        hk, mk = kinds(h[name]), kinds(m[name])
        if "ok" not in hk:
            problems.append(f"{name}: the header does not state success (0)")
        if hk != mk:
            problems.append(f"{name}: header {sorted(hk)} but talvorin(3) {sorted(mk)}\n"
                            f"    header: {h[name]}\n    talvorin(3): {m[name]}")
    return problems


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def exports_of(map_text):
    return set(re.findall(r"^\s+([A-Za-z_]\w*);", map_text, re.M))


def detects(header, man, exports):
    """Each edit makes the texts disagree; the comparison must say so."""
    edits = [
        ("a status dropped from the manual",
         header, man.replace("when the byte is neither 0 nor 1: the record", "when the byte: the record", 1)
         .replace(".B TALVORIN_E_BADREPLY\nwhen the byte", "when the byte", 1)),
        ("a status added to the header",
         header.replace("Returns: 0, always.", "Returns: 0, always; TALVORIN_E_BADARG never.", 1), man),
        ("the size check dropped from one header comment",
         re.sub(r"(Sub-function 1\.  A word3 byte.*?Returns: 0, record filled; )TALVORIN_E_BADSIZE, no request made; ",
                r"\1", header, count=1, flags=re.S), man),
        ("a function's paragraph missing from the manual",
         header, man.replace(".BR talvorin_GetPowerExpenditureMode ()\n", ".B Reading\n", 1)),
    ]
    missed = []
    for what, h, m in edits:
        if (h, m) == (header, man):
            missed.append(f"{what}: the edit did not apply")
        elif not compare(h, m, exports):
            missed.append(f"{what}: not detected")
    return missed


def main(argv):
    check_detects = argv[1:2] == ["--detects"]
    args = argv[2:] if check_detects else argv[1:]
    if len(args) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    header, man, exports = read(args[0]), read(args[1]), exports_of(read(args[2]))
    problems = detects(header, man, exports) if check_detects else compare(header, man, exports)
    for p in problems:
        print("FAIL:", p)
    if not problems and check_detects:
        print("each edit that makes the texts disagree is detected")
    elif not problems:
        print("header and talvorin(3) agree on the return values of",
              len(int_functions(header, exports)), "functions")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
