# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""The package as installed (cmake --install, component Python): importable
from its dist-packages, with type hints, and its pytest plugin found
through the entry point, without -p."""
from __future__ import annotations

import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest


@pytest.fixture(scope="module")
def installed(tmp_path_factory) -> Path:
    cmake, build = os.environ.get("CMAKE"), os.environ.get("BUILD")
    if not cmake or not build:
        pytest.skip("no build tree named in $CMAKE and $BUILD")
    prefix = tmp_path_factory.mktemp("prefix")
    subprocess.run([cmake, "--install", build, "--component", "Python", "--prefix", str(prefix)],
                   check=True, capture_output=True)
    found = list(prefix.glob("lib/python3*/dist-packages"))
    assert len(found) == 1, found
    return found[0]


def test_installed_files(installed):
    names = {p.relative_to(installed).as_posix() for p in installed.rglob("*") if p.is_file()}
    sources = {f"talvorin/{p.name}" for p in (Path(__file__).parents[2] / "bindings/python/talvorin").iterdir()
               if p.suffix == ".py" or p.name == "py.typed"}
    info = {f"talvorin-2.0.0.dist-info/{n}" for n in ("METADATA", "entry_points.txt", "top_level.txt")}
    assert names == sources | info
    import talvorin
    metadata = (installed / "talvorin-2.0.0.dist-info" / "METADATA").read_text()
    assert f"\nVersion: {talvorin.__version__}\n" in metadata


def test_plugin_found_through_its_entry_point(installed, tmp_path):
    (tmp_path / "test_uses_fixture.py").write_text(textwrap.dedent("""
        import talvorin

        def modes():
            with talvorin.Device() as dev:
                return int(dev.get_power_expenditure_mode(talvorin.PowerSelector.HIGH))

        def test_high(talvorin_sim):
            assert talvorin_sim.run_function(modes, profile={"power": {"high": 2}}).value == 2
    """))
    env = {k: v for k, v in os.environ.items() if k != "PYTEST_DISABLE_PLUGIN_AUTOLOAD"}
    env["PYTHONPATH"] = str(installed)
    p = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                        str(tmp_path / "test_uses_fixture.py")],
                       capture_output=True, text=True, env=env, cwd=tmp_path)
    assert p.returncode == 0, p.stdout + p.stderr
    assert "1 passed" in p.stdout


def test_import_loads_no_library():
    """Importing the package (and so the plugin, in every pytest session
    once installed) leaves the library unloaded until its first use."""
    code = ("import talvorin, talvorin.pytest_plugin, talvorin.testing\n"
            "print(any('libtalvorin' in line for line in open('/proc/self/maps')))\n"
            "talvorin.library_version()\n"
            "print(any('libtalvorin' in line for line in open('/proc/self/maps')))\n")
    p = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert p.stdout.split() == ["False", "True"]


@pytest.mark.parametrize("case", ["no library", "the other word size"])
def test_load_error_says_which_word_size(tmp_path, case):
    """When the loader cannot load the library, the error says which word
    size this interpreter needs and how to get that library, and, when the
    loader met a library of the other size, that it cannot be used."""
    bits = 64 if sys.maxsize > 2**32 else 32
    arch, preset, other = ("amd64", "native", 32) if bits == 64 else ("i386", "default", 64)
    if case == "the other word size":
        # An ELF header of the other class is all the loader reads before refusing.
        elf_class = 1 if other == 32 else 2
        (tmp_path / "libtalvorin.so.2").write_bytes(b"\x7fELF" + bytes([elf_class, 1, 1]) + bytes(57))
    code = ("import talvorin\n"
            "try:\n"
            "    talvorin.library_version()\n"
            "except OSError as e:\n"
            "    print(e)\n"
            "else:\n"
            "    print('loaded')\n")
    env = {k: v for k, v in os.environ.items() if k != "TALVORIN_LIBRARY"}
    env["LD_LIBRARY_PATH"] = str(tmp_path)
    p = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, check=True)
    if p.stdout.strip() == "loaded":
        pytest.skip("a libtalvorin.so.2 of this word size is installed on this machine")
    message = p.stdout
    assert f"this Python is {bits}-bit and needs the {bits}-bit library" in message
    assert f"install libtalvorin2:{arch}" in message
    assert f"cmake --preset {preset}" in message
    assert (f"the {other}-bit library" in message) == (case == "the other word size"), message
