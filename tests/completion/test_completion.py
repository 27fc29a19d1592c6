#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""Shell completion of talvorinctl and talvorin-sim, called as the shells
call it, and checked against the tools' --help, which CLI11 writes from the
same definitions that parse the command line.

Environment: TALVORINCTL, TALVORIN_SIM (the programs), BASH_COMPLETION_DIR
(the bash files) and ZSH_COMPLETION_DIR (the zsh files made from them).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CTL = os.environ.get("TALVORINCTL", "")
SIM = os.environ.get("TALVORIN_SIM", "")
BASH_DIR = Path(os.environ.get("BASH_COMPLETION_DIR", "."))
ZSH_DIR = Path(os.environ.get("ZSH_COMPLETION_DIR", "."))
FUNCTION = {"talvorinctl": "__talvorinctl_complete", "talvorin-sim": "__talvorin_sim_complete"}

# bash: sets the COMP_ variables as bash does for a completion and calls the
# function with the command, the word and the word before it.
BASH = r'''
source "$1"; fn=$2; shift 2
COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
"$fn" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
'''

# zsh: runs the installed file as zsh runs a completion function, with what
# zsh's completion system provides around it: words, CURRENT and PREFIX set,
# compdef a no-op, and compadd printing the matches it is given.
ZSH = r'''
compdef() { :; }
compset() { return 1; }
compadd() {
  local -a m
  while (( $# )); do
    case $1 in
      -a) shift; m+=("${(@P)1}") ;;
      -) shift; m+=("$@"); break ;;
      -S|-P) shift ;;
    esac
    shift
  done
  print -rl -- "${m[@]}"
}
words=("$@"); CURRENT=$#; PREFIX=${words[CURRENT]}
source "$COMPLETION_FILE"
'''


BASH_COMPLETION = "source /usr/share/bash-completion/bash_completion\n"


def words_of(line, shell):
    """The words of a command line, split as the shell does: bash breaks
    "--opt=value" at the "=" too."""
    words = line.split(" ")
    if shell == "bash":
        split = []
        for w in words:
            if "=" in w and w.startswith("-"):
                name, _, value = w.partition("=")
                split += [name, "=", value] if value else [name, "="]
            else:
                split.append(w)
        words = split
    return words


def complete(tool, line, shell="bash", cwd=None):
    """What the completion offers for the last word of line."""
    words = words_of(line, shell)
    if shell == "bash":
        cmd = ["bash", "--norc", "-c", BASH, "bash", str(BASH_DIR / f"{tool}.bash"), FUNCTION[tool]] + words
    else:
        cmd = ["zsh", "-f", "-c", ZSH, "zsh"] + words
    env = dict(os.environ, COMPLETION_FILE=str(ZSH_DIR / f"_{tool}"))
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=30, cwd=cwd, env=env)
    # zsh's completion function fails when it adds nothing: not an error.
    if (p.returncode != 0 and shell == "bash") or p.stderr:
        raise AssertionError(f"{shell} failed on {line!r}: {p.stderr}")
    got = [w for w in p.stdout.splitlines() if w]
    if shell == "zsh":  # zsh keeps the matches that begin with the word
        got = [w for w in got if w.startswith(words[-1])]
    return sorted(set(got))


FILES = "<files>"  # the names in the directory the completion runs in
SAME = "<same>"    # zsh offers what bash offers

CTL_GLOBALS = ["--bus", "--device", "--no-ask-password", "--json", "--json=pretty", "--json=short", "-q", "--quiet", "-h", "--help"]
COMMANDS = ["show", "bios", "cpu", "display-info", "docking", "ultrabay", "sensor", "refresh", "slave",
            "display", "power", "raw", "saved", "dump", "metrics", "watch", "version"]

# tool, command line (its last word is completed), what is offered, and what
# zsh offers where it differs: for "--opt=value", one word to zsh and three
# to bash, zsh completes the whole word; None where it has no such form.
CASES = [
    ("talvorinctl", "talvorinctl ", COMMANDS, SAME),
    ("talvorinctl", "talvorinctl di", ["display", "display-info"], SAME),
    ("talvorinctl", "talvorinctl -", CTL_GLOBALS + ["-V", "--version"], SAME),
    ("talvorinctl", "talvorinctl --j", ["--json", "--json=pretty", "--json=short"], SAME),
    ("talvorinctl", "talvorinctl --json=", ["pretty", "short"], ["--json=pretty", "--json=short"]),
    ("talvorinctl", "talvorinctl --json=s", ["short"], ["--json=short"]),
    ("talvorinctl", "talvorinctl --json ", COMMANDS, SAME),
    ("talvorinctl", "talvorinctl --device ", FILES, SAME),
    ("talvorinctl", "talvorinctl --device=", FILES, None),
    ("talvorinctl", "talvorinctl --device x -q di", ["display", "display-info"], SAME),
    ("talvorinctl", "talvorinctl show -", CTL_GLOBALS + ["--refresh-mode"], SAME),
    ("talvorinctl", "talvorinctl show --refresh-mode ", [], SAME),
    ("talvorinctl", "talvorinctl bios ", [], SAME),
    ("talvorinctl", "talvorinctl display ", ["set"], SAME),
    ("talvorinctl", "talvorinctl display -", CTL_GLOBALS + ["--selector"], SAME),
    ("talvorinctl", "talvorinctl display --selector ", ["0", "1"], SAME),
    ("talvorinctl", "talvorinctl display --selector 1 ", ["set"], SAME),
    ("talvorinctl", "talvorinctl display set ", ["0", "1", "2", "3", "4", "5"], SAME),
    ("talvorinctl", "talvorinctl display set 3 ", ["on", "off"], SAME),
    ("talvorinctl", "talvorinctl display set 3 o", ["on", "off"], SAME),
    ("talvorinctl", "talvorinctl display set 3 on ", [], SAME),
    ("talvorinctl", "talvorinctl --json display set 3 of", ["off"], SAME),
    ("talvorinctl", "talvorinctl power ", ["low", "high", "set"], SAME),
    ("talvorinctl", "talvorinctl power low ", [], SAME),
    ("talvorinctl", "talvorinctl power set ", ["low", "high"], SAME),
    ("talvorinctl", "talvorinctl power set h", ["high"], SAME),
    ("talvorinctl", "talvorinctl power set low ", ["0", "1", "2"], SAME),
    ("talvorinctl", "talvorinctl power set low 2 ", [], SAME),
    ("talvorinctl", "talvorinctl raw -", CTL_GLOBALS + ["-y", "--yes"], SAME),
    ("talvorinctl", "talvorinctl raw 0 ", [], SAME),
    ("talvorinctl", "talvorinctl saved ", ["save", "clear"], SAME),
    ("talvorinctl", "talvorinctl saved save ", [], SAME),
    ("talvorinctl", "talvorinctl --no-ask-password saved c", ["clear"], SAME),
    ("talvorinctl", "talvorinctl dump -", [g for g in CTL_GLOBALS if not g.startswith("--json")]
     + ["-o", "--output", "--refresh-mode"], SAME),
    ("talvorinctl", "talvorinctl dump --output ", FILES, SAME),
    ("talvorinctl", "talvorinctl dump -o ", FILES, SAME),
    ("talvorin-sim", "talvorin-sim -", ["--device", "--device-owner", "--device-group", "--device-mode", "--profile", "--save", "--fail", "--trace", "--replay",
                                        "--replay-order", "--passthrough", "--no-sync-wakeup", "--control",
                                        "--connect", "-h", "--help", "-V", "--version", "--"],
     SAME),
    ("talvorin-sim", "talvorin-sim --p", ["--profile", "--passthrough"], SAME),
    ("talvorin-sim", "talvorin-sim --replay ", FILES, SAME),
    ("talvorin-sim", "talvorin-sim ", ["--"], SAME),
    ("talvorin-sim", "talvorin-sim --profile ", FILES, SAME),
    ("talvorin-sim", "talvorin-sim --save ", FILES, SAME),
    ("talvorin-sim", "talvorin-sim --trace ", FILES, SAME),
    ("talvorin-sim", "talvorin-sim --device ", FILES, SAME),
    ("talvorin-sim", "talvorin-sim --profile=", FILES, None),
    ("talvorin-sim", "talvorin-sim --fail ", [], SAME),
    ("talvorin-sim", "talvorin-sim --profile p.toml -- talvorinc", ["talvorinctl"], SAME),
    ("talvorin-sim", "talvorin-sim --profile p.toml talvorinc", ["talvorinctl"], SAME),
    ("talvorin-sim", "talvorin-sim --replay-order ", ["any", "strict"], SAME),
    ("talvorin-sim", "talvorin-sim --control ", FILES, SAME),
]


class Completion(unittest.TestCase):
    def test_cases(self):
        with tempfile.TemporaryDirectory() as tmp:
            files = ["machine.toml", "trace.log"]
            for f in files:
                (Path(tmp) / f).write_text("")
            # A program to find after "--".
            bin_dir = Path(tmp) / "bin"
            bin_dir.mkdir()
            shutil.copy(CTL, bin_dir / "talvorinctl")
            os.environ["PATH"] = f"{bin_dir}:{os.environ['PATH']}"
            for shell in ("bash", "zsh"):
                for tool, line, want, zsh_want in CASES:
                    if shell == "zsh":
                        if zsh_want is None:
                            continue
                        want = want if zsh_want == SAME else zsh_want
                    with self.subTest(shell=shell, line=line):
                        expected = sorted(files + ["bin"]) if want == FILES else sorted(want)
                        self.assertEqual(complete(tool, line, shell, cwd=tmp), expected)


    def test_command_after_dashes(self):
        # With bash-completion loaded, the words after "talvorin-sim --" are
        # completed by the command's own completion, found where
        # bash-completion looks for it, under the name it is installed as.
        script = BASH_COMPLETION + r'''
source "$1"; shift
COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
__talvorin_sim_complete talvorin-sim "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
'''
        with tempfile.TemporaryDirectory() as tmp:
            (Path(tmp) / "completions").mkdir()
            shutil.copy(BASH_DIR / "talvorinctl.bash", Path(tmp) / "completions" / "talvorinctl")
            env = dict(os.environ, BASH_COMPLETION_USER_DIR=tmp,
                       PATH=f"{Path(CTL).parent}:{os.environ['PATH']}")
            cases = [(["--trace", "t", "--", "talvorinctl", "display", "set", "1", ""], ["off", "on"]),
                     (["--", "talvorinctl", "--json", "di"], ["display", "display-info"])]
            for words, want in cases:
                with self.subTest(words=words):
                    p = subprocess.run(["bash", "--norc", "-c", script, "bash", str(BASH_DIR / "talvorin-sim.bash"),
                                        "talvorin-sim"] + words, capture_output=True, text=True, env=env, timeout=30)
                    self.assertEqual((p.returncode, p.stderr), (0, ""))
                    self.assertEqual(sorted(p.stdout.split()), want)


def help_of(program, path):
    """The options, positionals and commands that --help lists for a
    command: {"options": {name: type}, "positionals": [(name, type)],
    "commands": [name]}."""
    p = subprocess.run([program] + path + ["--help"], capture_output=True, text=True, timeout=30)
    assert p.returncode == 0, p.stderr
    result = {"options": {}, "positionals": [], "commands": []}
    section = None
    for line in p.stdout.splitlines():
        if re.match(r"^\S.*:$", line):
            section = line[:-1]
            continue
        m = re.match(r"^  (\S+)(?: (\S+))?", line)
        if not m or line.startswith("   "):
            continue
        name, kind = m.group(1), m.group(2) or ""
        if section in ("Options", "Global options"):
            for n in name.split(","):
                result["options"][n] = kind
        elif section == "Positionals":
            result["positionals"].append((name, kind))
        elif section == "Commands":
            result["commands"].append(name)
    return result


def values_of(kind):
    """The values completion must offer for an argument of this type: the
    words of "a|b", the numbers of a range up to 9; None for any value."""
    kind = kind.split(":", 1)
    if "|" in kind[0]:
        return sorted(kind[0].split("|"))
    m = re.match(r"0\.\.(\d)$", kind[1]) if kind[0] == "NUMBER" and len(kind) > 1 else None
    return [str(v) for v in range(int(m.group(1)) + 1)] if m else None


class AgainstTheHelp(unittest.TestCase):
    """Completion offers what --help lists, no more and no less."""

    def check_command(self, tool, program, path):
        h = help_of(program, path)
        line = " ".join([tool] + path)
        offered = complete(tool, line + " -")
        # An option taking one of some words is offered as --opt=word too.
        plain = sorted(o for o in offered if "=" not in o)
        self.assertEqual(plain, sorted(o for o in h["options"] if o != "--"), line)
        for option, kind in h["options"].items():
            m = re.match(r"\[=(.*)\]$", kind)
            if m:
                self.assertEqual([o for o in offered if o.startswith(option + "=")],
                                 [f"{option}={v}" for v in m.group(1).split("|")], option)
            elif kind in ("PATH", "FILE") or kind.startswith(("PATH=", "FILE=")):
                with tempfile.TemporaryDirectory() as tmp:
                    (Path(tmp) / "f").write_text("")
                    self.assertEqual(complete(tool, f"{line} {option} ", cwd=tmp), ["f"], option)
            elif kind:
                v = values_of(kind)
                self.assertEqual(complete(tool, f"{line} {option} "), v or [], option)
        # The words after the command: its commands, then each positional's values.
        args = []
        for k, (name, kind) in enumerate(h["positionals"] or [("", "")]):
            want = sorted((h["commands"] if k == 0 else []) + (values_of(kind) or [] if name else []))
            self.assertEqual(complete(tool, " ".join([line] + args + [""])), want, f"{line} {name}")
            args.append((values_of(kind) or ["0"])[0] if name else "")
        for sub in h["commands"]:
            self.check_command(tool, program, path + [sub])
        return h

    def test_talvorinctl(self):
        h = self.check_command("talvorinctl", CTL, [])
        self.assertEqual(h["commands"], COMMANDS)

    def test_talvorin_sim(self):
        h = help_of(SIM, [])
        offered = complete("talvorin-sim", "talvorin-sim -")
        self.assertEqual(sorted(o for o in offered if o != "--"), sorted(h["options"]))
        for option, kind in h["options"].items():
            if kind.startswith(("PATH", "FILE")):
                with tempfile.TemporaryDirectory() as tmp:
                    (Path(tmp) / "f").write_text("")
                    self.assertEqual(complete("talvorin-sim", f"talvorin-sim {option} ", cwd=tmp), ["f"], option)
            elif values_of(kind):
                self.assertEqual(complete("talvorin-sim", f"talvorin-sim {option} "), values_of(kind), option)


if __name__ == "__main__":
    if not all((CTL, SIM, BASH_DIR, ZSH_DIR)):
        sys.exit("set TALVORINCTL, TALVORIN_SIM, BASH_COMPLETION_DIR and ZSH_COMPLETION_DIR")
    unittest.main()
