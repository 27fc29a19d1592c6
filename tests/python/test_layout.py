# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""The ctypes records against include/talvorin.h's own size and offset
checks, in this Python and in an i386 one ($TALVORIN_PYTHON_I386) where
there is one; the prototypes against the library's export list."""
from __future__ import annotations

import ctypes
import json
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import SOURCE
from talvorin import _abi

HEADER = SOURCE / "include" / "talvorin.h"
EXPORTS = SOURCE / "src" / "libtalvorin.map"

DUMP = """
import ctypes, json
from talvorin import _abi
out = {"pointer": ctypes.sizeof(ctypes.c_void_p), "records": {}}
for name, cls in _abi.RECORDS.items():
    fields = {}
    for f in cls._fields_:
        member = getattr(cls, f[0])
        fields[f[0]] = member.offset
        for a in getattr(cls, "_anonymous_", ()):
            if a == f[0]:
                fields.update({g[0]: member.offset + getattr(f[1], g[0]).offset for g in f[1]._fields_})
    out["records"][name] = {"size": ctypes.sizeof(cls), "fields": fields}
print(json.dumps(out))
"""


def header_checks() -> tuple[dict[str, int], dict[str, dict[str, int]]]:
    text = HEADER.read_text()
    sizes = {t: int(s, 0) for t, s in re.findall(r"^TALVORIN_SIZE\((\w+), (\w+)\);", text, re.M)}
    offsets: dict[str, dict[str, int]] = {}
    for t, f, o in re.findall(r"^TALVORIN_AT\((\w+), (\w+), (\w+)\);", text, re.M):
        offsets.setdefault(t, {})[f] = int(o, 0)
    assert sizes and offsets, "no layout checks found in the header"
    return sizes, offsets


POINTER = 8 if sys.maxsize > 2**32 else 4


@pytest.mark.parametrize("pointer,other", [(8, "TALVORIN_PYTHON_X86_64"), (4, "TALVORIN_PYTHON_I386")],
                         ids=["x86-64", "i386"])
def test_records_match_the_header(pointer, other):
    python = sys.executable if pointer == POINTER else os.environ.get(other)
    if not python:
        pytest.skip(f"no {pointer * 8}-bit Python here (name one in ${other}): that word size's layouts "
                    "are checked only by the header's own static asserts, in its build")
    env = {**os.environ, "PYTHONPATH": str(Path(_abi.__file__).parents[1])}
    dump = json.loads(subprocess.run([python, "-c", DUMP], capture_output=True, text=True, check=True,
                                     env=env).stdout)
    assert dump["pointer"] == pointer
    sizes, offsets = header_checks()
    records = dump["records"]
    assert set(records) == set(sizes)
    for name, size in sizes.items():
        assert records[name]["size"] == size, name
        fields = records[name]["fields"]
        for field, offset in offsets.get(name, {}).items():
            assert fields.get(field) == offset, f"{name}.{field}"
        # Every field is checked by the header but the first (offset 0) and
        # the unions, whose members are.
        unchecked = {f for f, o in fields.items() if o} - set(offsets.get(name, {})) - {"_byte1"}
        assert not unchecked, f"{name}: {unchecked} has no offset check in the header"


def test_prototypes_cover_the_exports():
    exported = set(re.findall(r"^\s+(\w+);", EXPORTS.read_text(), re.M))
    assert set(_abi.PROTOTYPES) | {"szTalvorinName"} == exported


def test_records_are_the_c_records_by_name():
    """Each record class has its C record's members by name and in order
    (cbStruct aside), around what a query adds: its argument before them
    (mode), the fields not in BCD after them (not_bcd)."""
    from dataclasses import fields

    from talvorin import records

    extras = {"mode", "not_bcd"}
    for name, ctype in _abi.RECORDS.items():
        if not hasattr(ctype, "_fields_") or ctype._fields_[0][0] != "cbStruct":
            continue
        cls = getattr(records, name.removeprefix("talvorin_"))
        members = [f[0] for f in ctype._fields_[1:]]
        own = [f.name for f in fields(cls)]
        assert [n for n in own if n not in extras] == members, name
        assert own[:1] != ["not_bcd"] and own[-1:] != ["mode"], name
    # What a failed second BIOS request leaves: the first reply's members.
    partial = [f.name for f in fields(records.PartialBiosInfo) if f.name not in extras]
    assert partial == [f[0] for f in _abi.talvorin_BiosInfo._fields_[1:9]]


LACKING = """
import errno, json, os, sys, warnings
method, args = sys.argv[1], json.loads(sys.argv[2])
with warnings.catch_warnings(record=True) as seen:
    warnings.simplefilter("always")
    import talvorin
    from talvorin import _abi
    dev = talvorin.Device.from_fd(os.open("/dev/null", os.O_RDONLY))
    out = []
    for _ in range(2):
        out.append(talvorin.byte_of_bcd8(0x42))
        try:
            getattr(dev, method)(*args)
        except OSError as e:
            out.append([type(e).__name__, errno.errorcode[e.errno], e.strerror])
with open("/proc/self/maps") as maps:
    loaded = sorted({line.split()[-1] for line in maps if _abi.SONAME in line})
print(json.dumps({"out": out, "warnings": [[w.category.__name__, str(w.message)] for w in seen],
                  "loaded": loaded}))
"""

# (the export the library lacks, a method that needs it, its arguments)
LACKS = [
    ("talvorin_GetSensorInfo", "get_sensor_info", []),
    ("talvorin_SetPowerExpenditureMode", "set_power_expenditure_mode", [0, 1]),
]


@pytest.mark.parametrize("export,method,args", LACKS, ids=[c[0] for c in LACKS])
def test_library_lacking_an_export(tmp_path, export, method, args):
    """One warning names the missing export; the calls that need it say so,
    the others work."""
    built = os.environ.get("TALVORIN_LIBRARY")
    if not built:
        pytest.skip("no library named in $TALVORIN_LIBRARY")
    # A copy of the build's library whose dynamic symbol of that name is
    # renamed (same length), so that the loader no longer finds it.
    data = Path(built).read_bytes()
    name = export.encode()
    assert b"\0" + name + b"\0" in data
    lacking = tmp_path / _abi.SONAME
    lacking.write_bytes(data.replace(b"\0" + name + b"\0", b"\0" + name[:-1] + b"#\0"))
    env = {**os.environ, "LD_LIBRARY_PATH": str(tmp_path), "PYTHONPATH": str(Path(_abi.__file__).parents[1])}
    p = subprocess.run([sys.executable, "-c", LACKING, method, json.dumps(args)], env=env, capture_output=True,
                       text=True, timeout=60)
    assert p.returncode == 0, p.stderr
    got = json.loads(p.stdout)
    assert got["loaded"] == [str(lacking)]
    said = ["OSError", "ENOSYS", f"{_abi.SONAME} lacks {export}: a library of another interface than this binding's"]
    assert got["out"] == [42, said, 42, said]
    assert len(got["warnings"]) == 1
    category, text = got["warnings"][0]
    assert category == "RuntimeWarning" and f"{_abi.SONAME} lacks {export}:" in text


def _query_records():
    """The query records of _abi: (C name, record name), each C record
    starting with cbStruct."""
    return [(c, c.removeprefix("talvorin_")) for c, t in _abi.RECORDS.items() if t._fields_[0][0] == "cbStruct"]


@pytest.mark.parametrize("cname,name", _query_records(), ids=[n for _, n in _query_records()])
def test_every_query_record_is_exported_with_its_method(cname, name):
    """A query record of _abi is a class of talvorin and of talvorin.records
    (pickled by that name), exported by both, and Device has its method,
    named after it, returning it; the library's function fills its C
    record."""
    import pickle

    import talvorin
    from talvorin import records

    cls = getattr(talvorin, name, None)
    assert cls is not None and name in talvorin.__all__ and name in records.__all__
    assert getattr(records, name) is cls and pickle.loads(pickle.dumps(cls)) is cls
    method = getattr(talvorin.Device, "get_" + re.sub(r"(?<!^)(?=[A-Z])", "_", name).lower(), None)
    assert method is not None, f"Device has no method for {name}"
    assert method.__annotations__["return"] == name
    function = f"talvorin_Get{name}"
    assert function in method.__doc__
    assert _abi.PROTOTYPES[function][1][-1]._type_ is _abi.RECORDS[cname]


class _Library:
    """In the library's place: each function records its call, fills the
    record's members with distinct values (flags alternately 1 and 0) and
    returns ``status``."""

    def __init__(self, status: int) -> None:
        self.status, self.calls = status, []

    def __getattr__(self, function: str):
        def call(fd, record):
            self.calls.append((function, fd, type(record), record.cbStruct))
            for i, (member, _ctype) in enumerate(record._fields_[1:]):
                setattr(record, member, i % 2 if member.startswith("f") else 0x10 + i)
            return self.status
        return call


@pytest.mark.parametrize("row", _abi.QUERIES, ids=[q.name for q in _abi.QUERIES])
def test_rows_make_methods_that_read_their_record(row):
    """The methods made from _abi.Queries: their own C function on the
    Device's descriptor with a size-stamped record of the row, each member
    read into the field of its name (flags as bool); a non-zero status
    raised for that function."""
    from dataclasses import fields

    import talvorin

    ctype = _abi.RECORDS[f"talvorin_{row.record.__name__}"]
    dev = talvorin.Device.from_fd(0)
    dev._lib = _Library(0)
    got = getattr(dev, row.name)()
    assert dev._lib.calls == [(row.function, 0, ctype, ctypes.sizeof(ctype))]
    want = {m: (bool(i % 2) if m.startswith("f") else 0x10 + i) for i, (m, _) in enumerate(ctype._fields_[1:])}
    assert type(got) is row.record and {f.name: getattr(got, f.name) for f in fields(got)} == want
    assert all(type(getattr(got, m)) is type(v) for m, v in want.items())

    dev._lib = _Library(0x84)
    with pytest.raises(talvorin.FirmwareError) as e:
        getattr(dev, row.name)()
    assert (e.value.status, e.value.function) == (0x84, row.function)
