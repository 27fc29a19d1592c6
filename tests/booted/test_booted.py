#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""talvorind on a booted Debian 12 system: the project's Debian packages
installed with apt in a root file system made by mmdebstrap (kept in
$TALVORIN_CACHE_DIR), booted with systemd as PID 1 in systemd-nspawn, the
real dbus-daemon, logind and polkitd, and the service as its shipped unit
runs it, under the simulator by a test-only drop-in.  Users: alice in an
active local session on seat0, bob with no session and a polkit rule that
grants him changes, carol with no session and no rule, admin (group sudo)
whose password a polkit text agent asks for.

Run as root: tests/booted/test_booted.py.  Packages: build/packages/ as
scripts/package left them, else built here from a clone of HEAD into
build/booted-packages/ (either only when not older than the last commit:
uncommitted changes are not packaged).  When systemd cannot boot a container on this
machine, every case is skipped with the reason.  --junit FILE writes the
outcomes as ctest's JUnit report, which scripts/test adds up.

    TALVORIN_CACHE_DIR=DIR   where the root file system is kept
                             (default ${XDG_CACHE_HOME:-~/.cache}/talvorin)
    TALVORIN_JOBS=N          parallel jobs for the package builds
    TALVORIN_BOOTED_PACKAGES=DIR  the .deb files to install, as they are
"""
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

TOP = Path(__file__).resolve().parents[2]
CACHE = Path(os.environ.get("TALVORIN_CACHE_DIR")
             or Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache") / "talvorin")
ROOT_TAR = CACHE / "booted-bookworm.tar"
ROOT_MAX_AGE = 7 * 24 * 3600
# What the system needs beyond --variant=important: the bus, logind's PAM
# module, polkit with its text agent, and the i386 runtime of the i386
# package's dependencies.
ROOT_PACKAGES = ["systemd", "systemd-sysv", "dbus", "polkitd", "pkexec", "libpam-systemd", "util-linux",
                 "libc6:i386", "libstdc++6:i386", "libgcc-s1:i386", "libsystemd0:i386"]
NAME = "org.talvorin.Firmware1"
OBJECT = "/org/talvorin/Firmware1"
IFACE = "org.talvorin.Firmware1"
ADMIN_PASSWORD = "booted-test"

# The simulator in place of the driver, test only.  The sim's device is
# /run/talvorin-test/smapi, a stand-in character node (numbers of the
# local/experimental range, which no driver here has), and /dev/smapi a
# link to it that the no-node case removes and puts back.
DROP_IN = """\
# Test only: talvorind under the firmware simulator, which emulates the
# driver at the system-call boundary.  It needs seccomp (its filter) and
# pidfd_getfd (the descriptors of the calls it answers) beyond
# @system-service, and RestrictSUIDSGID=no: with it, openat2, which the
# simulator resolves paths with, is answered ENOSYS.
[Service]
ExecStart=
ExecStart=/usr/bin/talvorin-sim --device /run/talvorin-test/smapi -- /usr/libexec/talvorind
SystemCallFilter=seccomp pidfd_getfd
RestrictSUIDSGID=no
"""
TMPFILES = """\
# Test only: a stand-in for the driver's node, and /dev/smapi leading to it.
d /run/talvorin-test 0755 root root -
c /run/talvorin-test/smapi 0660 root talvorind - 240:0
L /dev/smapi - - - - /run/talvorin-test/smapi
"""
# Made at boot, before the service (the container's own systemd-tmpfiles
# leaves /dev alone).
NODE_UNIT = """\
[Unit]
Description=Stand-in SMAPI node (test only)
DefaultDependencies=no
Before=talvorind.service sysinit.target
After=systemd-sysusers.service

[Service]
Type=oneshot
RemainAfterExit=yes
ExecStart=systemd-tmpfiles --create /etc/tmpfiles.d/talvorin-test.conf

[Install]
WantedBy=sysinit.target
"""
# A login session on seat0, which has no virtual terminals in a container:
# pam_systemd takes the seat from the environment.
SEAT0 = "-p PAMName=login -E XDG_SEAT=seat0"
RULE = """\
polkit.addRule(function(action, subject) {
    if (action.id == "org.talvorin.firmware.change-settings" && subject.user == "bob")
        return polkit.Result.YES;
    return polkit.Result.NOT_HANDLED;
});
"""


def run(cmd, timeout=600, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, **kw)


def why_not():
    """Why this machine cannot run the tier, or ""."""
    if os.geteuid() != 0:
        return "needs root (systemd-nspawn, a root file system with its owners)"
    missing = [p for p in ("systemd-nspawn", "mmdebstrap", "dpkg-buildpackage", "nsenter") if not shutil.which(p)]
    if missing:
        return "needs " + ", ".join(missing)
    return ""


def packages():
    """The .deb files to install: scripts/package's, else built here; none
    older than the last commit (both are built from a clone of HEAD)."""
    head = int(run(["git", "-C", str(TOP), "log", "-1", "--format=%ct"]).stdout.strip() or 0)
    given = os.environ.get("TALVORIN_BOOTED_PACKAGES")
    for where in [Path(given)] if given else (TOP / "build" / "packages", TOP / "build" / "booted-packages"):
        debs = {Path(d).name.split("_")[0] + ":" + Path(d).name.rsplit("_", 1)[1][:-4]: Path(d)
                for d in glob.glob(str(where / "*.deb")) if "-dbgsym_" not in d}
        if all(k in debs for k in ("talvorind:amd64", "talvorin-tools:amd64", "libtalvorin2:amd64",
                                   "talvorind:i386", "libtalvorin2:i386")) and \
                (given or min(d.stat().st_mtime for d in debs.values()) >= head):
            return debs, f"{where} (made {time.ctime(debs['talvorind:amd64'].stat().st_mtime)})"
    if given:
        raise AssertionError(f"TALVORIN_BOOTED_PACKAGES={given} lacks a package of talvorind, talvorin-tools or "
                             "libtalvorin2 (amd64 and i386)")
    out = TOP / "build" / "booted-packages"
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    work = Path(tempfile.mkdtemp(prefix="talvorin-booted-build."))
    try:
        run(["git", "clone", "-q", "--no-local", str(TOP), str(work / "src")], check=True)
        jobs = os.environ.get("TALVORIN_JOBS", str(os.cpu_count()))
        env = dict(os.environ, DEB_BUILD_OPTIONS=f"nocheck parallel={jobs}")
        for args in (["-b", "--build-profiles=nocheck"],
                     ["-B", "--host-arch", "i386", "--build-profiles=nocheck,pkg.talvorin.multilib"]):
            r = run(["dpkg-buildpackage", "-us", "-uc", *args], cwd=work / "src", env=env, timeout=1200)
            if r.returncode != 0:
                raise AssertionError("dpkg-buildpackage " + " ".join(args) + " failed:\n" + r.stdout[-3000:]
                                     + r.stderr[-3000:])
        for deb in work.glob("*.deb"):
            shutil.move(str(deb), out)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return packages()[0], f"{out.relative_to(TOP)} (built now)"


def root_tarball():
    if ROOT_TAR.exists() and time.time() - ROOT_TAR.stat().st_mtime < ROOT_MAX_AGE:
        return f"kept from {time.ctime(ROOT_TAR.stat().st_mtime)}"
    CACHE.mkdir(parents=True, exist_ok=True)
    new = ROOT_TAR.with_suffix(".tar.new")
    cmd = ["mmdebstrap", "--quiet", "--variant=important", "--architectures=amd64,i386",
           "--include=" + ",".join(ROOT_PACKAGES), "--format=tar", "bookworm", str(new)]
    sources = Path("/etc/apt/sources.list.d/debian.sources")
    if sources.exists():
        cmd.append(str(sources))
    r = run(cmd, timeout=1200)
    if r.returncode != 0:
        new.unlink(missing_ok=True)
        raise AssertionError("mmdebstrap failed: " + r.stderr[-3000:])
    new.rename(ROOT_TAR)
    return "made now"


class Container:
    """The root file system, booted with systemd-nspawn; sh() runs a shell
    command inside it as root, in all its namespaces."""

    def __init__(self, root, log):
        self.root, self.log, self.nspawn, self.leader = root, log, None, None

    def boot(self, timeout=90):
        env = dict(os.environ, SYSTEMD_NSPAWN_UNIFIED_HIERARCHY="1")
        self.console = open(self.log, "a")
        self.nspawn = subprocess.Popen(
            ["systemd-nspawn", "-q", "-b", "-D", str(self.root), "-M", "talvorin-booted", "--register=no",
             "--keep-unit", "--system-call-filter=bpf", "--console=read-only"],
            stdin=subprocess.DEVNULL, stdout=self.console, stderr=subprocess.STDOUT, env=env,
            start_new_session=True)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.nspawn.poll() is not None:
                raise unittest.SkipTest(f"systemd-nspawn ended ({self.nspawn.returncode}) before the system "
                                        f"ran: {self.tail()}")
            if self.leader is None:
                children = run(["ps", "-o", "pid=", "--ppid", str(self.nspawn.pid)]).stdout.split()
                self.leader = int(children[0]) if children else None
            if self.leader is not None:
                state = self.sh("systemctl is-system-running", timeout=20).stdout.strip()
                if state in ("running", "degraded"):
                    return state
            time.sleep(0.5)
        self.kill()
        raise unittest.SkipTest(f"systemd did not boot the container within {timeout} s: {self.tail()}")

    def tail(self):
        self.console.flush()
        return " | ".join(Path(self.log).read_text(errors="replace").splitlines()[-8:])

    def sh(self, script, timeout=60, input=None):
        return run(["nsenter", "-t", str(self.leader), "-a", "/bin/sh", "-c", script], timeout=timeout,
                   input=input)

    def poweroff(self, timeout=60):
        self.sh("systemctl poweroff", timeout=10)
        try:
            self.nspawn.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
        self.leader = None
        self.console.close()

    def kill(self):
        if self.nspawn and self.nspawn.poll() is None:
            os.killpg(self.nspawn.pid, 9)
            self.nspawn.wait()


def provision(root, debs):
    """Installs the packages with apt and the test's users, drop-in, node
    and rule, without booting (systemd-nspawn runs apt in the root)."""
    for key in ("talvorind:amd64", "talvorin-tools:amd64", "libtalvorin2:amd64", "talvorind:i386",
                "libtalvorin2:i386"):
        arch = root / "root/debs" / key.split(":")[1]
        arch.mkdir(parents=True, exist_ok=True)
        shutil.copy(debs[key], arch)
    (root / "etc/systemd/system/talvorind.service.d").mkdir(parents=True, exist_ok=True)
    (root / "etc/systemd/system/talvorind.service.d/50-simulator.conf").write_text(DROP_IN)
    (root / "etc/tmpfiles.d/talvorin-test.conf").write_text(TMPFILES)
    (root / "etc/systemd/system/talvorin-test-node.service").write_text(NODE_UNIT)
    (root / "etc/polkit-1/rules.d").mkdir(parents=True, exist_ok=True)
    (root / "etc/polkit-1/rules.d/50-talvorin-test.rules").write_text(RULE)
    script = f"""set -e
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -q /root/debs/amd64/*.deb
for u in alice bob carol; do useradd -m -s /bin/sh $u; done
useradd -m -s /bin/sh -G sudo admin
echo admin:{ADMIN_PASSWORD} | chpasswd
echo LANG=C.UTF-8 >/etc/default/locale
systemctl enable talvorin-test-node.service
"""
    r = run(["systemd-nspawn", "-q", "-D", str(root), "--register=no", "--keep-unit", "/bin/sh", "-c", script],
            timeout=600, env=dict(os.environ, SYSTEMD_NSPAWN_UNIFIED_HIERARCHY="1"))
    if r.returncode != 0:
        raise AssertionError("provisioning failed:\n" + r.stdout[-3000:] + r.stderr[-3000:])
    return r.stdout


class Booted(unittest.TestCase):
    """One container for all cases, in order (each builds on the state the
    one before left: numbered)."""

    @classmethod
    def setUpClass(cls):
        reason = why_not()
        if reason:
            raise unittest.SkipTest(reason)
        cls.started = time.monotonic()
        cls.debs, made = packages()
        print(f"packages: {made}", file=sys.stderr)
        print(f"root file system: {ROOT_TAR} ({root_tarball()})", file=sys.stderr)
        cls.work = Path(tempfile.mkdtemp(prefix="talvorin-booted."))
        cls.root = cls.work / "root"
        cls.root.mkdir()
        run(["tar", "-C", str(cls.root), "--numeric-owner", "-xf", str(ROOT_TAR)], check=True)
        provision(cls.root, cls.debs)
        cls.box = Container(cls.root, cls.work / "console.log")
        print(f"booted: {cls.box.boot()} after {time.monotonic() - cls.started:.0f} s", file=sys.stderr)
        cls.cursor = cls.box.sh("journalctl -n 0 --show-cursor --no-pager | sed -n 's/^-- cursor: //p'").stdout.strip()

    @classmethod
    def tearDownClass(cls):
        if hasattr(cls, "box"):
            cls.box.poweroff()
            cls.box.kill()
        if hasattr(cls, "work"):
            shutil.rmtree(cls.work, ignore_errors=True)
        if hasattr(cls, "started"):
            print(f"booted tier: {time.monotonic() - cls.started:.0f} s", file=sys.stderr)

    # --- helpers ------------------------------------------------------------

    def ok(self, script, timeout=60, input=None):
        r = self.box.sh(script, timeout=timeout, input=input)
        self.assertEqual(r.returncode, 0, f"{script}\n{r.stdout}{r.stderr}")
        return r.stdout

    def as_user(self, user, command):
        """A user with no login session (setpriv keeps the caller's)."""
        return self.box.sh(f"setpriv --reuid={user} --regid={user} --init-groups {command} </dev/null", timeout=60)

    def in_session(self, user, command, input=None):
        """A user in an active local session on seat0 (pam_systemd through
        the unit's PAM login)."""
        return self.box.sh(f"systemd-run --quiet --wait --pipe --uid={user} {SEAT0} {command}", timeout=60,
                           input=input)

    def in_session_answering(self, user, command, prompt, answer, timeout=60):
        """in_session() on a terminal of its own (systemd-run's), typing
        answer once prompt has appeared on it; (status, what the terminal
        showed)."""
        p = subprocess.Popen(["nsenter", "-t", str(self.box.leader), "-a", "systemd-run", "--quiet", "--wait",
                              "--pty", f"--uid={user}", *SEAT0.split(), "/bin/sh", "-c", command],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        shown, deadline = b"", time.monotonic() + timeout
        os.set_blocking(p.stdout.fileno(), False)
        answered = False
        while p.poll() is None and time.monotonic() < deadline:
            chunk = p.stdout.read() or b""
            shown += chunk
            if not answered and prompt.encode() in shown:
                p.stdin.write(answer.encode() + b"\n")
                p.stdin.close()
                answered = True
            time.sleep(0.05)
        if p.poll() is None:
            p.kill()
        p.wait()
        shown += p.stdout.read() or b""
        p.stdout.close()
        if not p.stdin.closed:
            p.stdin.close()
        return p.returncode, shown.decode(errors="replace")

    def journal_errors(self):
        return self.box.sh(f"journalctl -p err --no-pager -q --after-cursor='{self.cursor}'").stdout

    def power_low(self):
        return self.ok(f"busctl get-property {NAME} {OBJECT} {IFACE} PowerModeLow").strip()

    def wait_active(self, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.box.sh("systemctl is-active talvorind").stdout.strip() == "active" and \
                    self.box.sh(f"busctl get-property {NAME} {OBJECT} {IFACE} PowerModeLow").returncode == 0:
                return
            time.sleep(0.2)
        self.fail("talvorind did not serve: " + self.box.sh("systemctl status talvorind").stdout)

    # --- cases --------------------------------------------------------------

    def exposure(self, which):
        """systemd-analyze security of the unit as shipped (without the
        test's drop-in), on the running system."""
        drop_in = "/etc/systemd/system/talvorind.service.d/50-simulator.conf"
        out = self.ok(f"mv {drop_in} /root/ && systemctl daemon-reload && "
                      "systemd-analyze security --no-pager talvorind; s=$?; "
                      f"mv /root/50-simulator.conf {drop_in} && systemctl daemon-reload; exit $s")
        level = float(out.rsplit("Overall exposure level for talvorind.service:", 1)[1].split()[0])
        print(f"systemd-analyze security talvorind (online, {which} unit): {level}", file=sys.stderr)
        self.assertLessEqual(level, 1.0, out)

    def test_01_exposure_of_the_shipped_unit(self):
        self.exposure("amd64")

    def test_02_bus_activation(self):
        self.ok("systemctl stop talvorind")
        r = self.as_user("carol", f"busctl --system get-property {NAME} {OBJECT} {IFACE} PowerModeLow")
        self.assertEqual((r.returncode, r.stdout.strip()), (0, "u 1"), r.stderr)
        self.assertEqual(self.ok("systemctl is-active talvorind").strip(), "active")
        self.assertEqual(self.ok("systemctl show -p User --value talvorind").strip(), "talvorind")
        self.assertEqual(self.ok("ps -o user= -C talvorind").split(), ["talvorind"])

    def test_03_an_active_local_user_changes_settings(self):
        # The node is not alice's: talvorinctl goes to the service by itself.
        r = self.in_session("alice", "talvorinctl power set low 0")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(self.power_low(), "u 0")
        r = self.in_session("alice", "talvorinctl --bus --json=short power set high 0")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(json.loads(r.stdout)["power_set"], {"which": "high", "mode": 0, "changed": True})

    def test_04_a_user_without_session_or_rule_is_refused_clearly(self):
        started = time.monotonic()
        r = self.as_user("carol", "talvorinctl power set low 2")
        self.assertLess(time.monotonic() - started, 5)
        self.assertEqual(r.returncode, 1)
        self.assertIn("talvorinctl: power set low: Permission denied", r.stderr)
        self.assertIn("hint: polkit allows org.talvorin.firmware.change-settings after authentication, which was "
                      "not asked for", r.stderr)
        self.assertEqual(self.power_low(), "u 0")

    def test_05_a_rule_grants_a_user_without_session(self):
        r = self.as_user("bob", "talvorinctl --bus power set low 2")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(self.power_low(), "u 2")

    def test_06_an_administrator_authenticates_on_a_text_login(self):
        # alice saves the settings (an administrator's right): the text
        # agent talvorinctl starts asks for admin's password on her
        # terminal.
        status, shown = self.in_session_answering("alice", "talvorinctl saved save", "Password:", ADMIN_PASSWORD)
        self.assertIn("AUTHENTICATING FOR org.talvorin.firmware.change-saved-settings", shown)
        self.assertEqual(status, 0, shown)
        self.assertIn("PowerModeLow=2", self.ok("cat /var/lib/talvorin/settings"))
        # Without a terminal nothing is asked.
        r = self.in_session("alice", "talvorinctl saved clear")
        self.assertEqual(r.returncode, 1)
        self.assertIn("after authentication, which was not asked for", r.stderr)

    def test_07_saved_settings_last_across_a_restart_and_a_reboot(self):
        self.ok("systemctl restart talvorind")
        self.wait_active()
        # A new simulator starts from the machine's defaults (low 1): what
        # is read is the saved setting, applied at start.
        self.assertEqual(self.power_low(), "u 2")
        self.assertEqual(self.journal_errors(), "")  # the journal may not outlive the boot
        self.box.poweroff()
        print(f"rebooting after {time.monotonic() - self.started:.0f} s", file=sys.stderr)
        self.box.boot()
        type(self).cursor = self.box.sh(
            "journalctl -n 0 --show-cursor --no-pager | sed -n 's/^-- cursor: //p'").stdout.strip()
        self.wait_active()
        self.assertEqual(self.power_low(), "u 2")
        self.assertIn("at start: applied saved", self.ok("journalctl -b -u talvorind --no-pager"))

    def test_08_no_node_answers_at_once_and_serves_once_it_appears(self):
        self.ok("systemctl stop talvorind && rm /dev/smapi")
        started = time.monotonic()
        r = self.as_user("carol", f"busctl --system get-property {NAME} {OBJECT} {IFACE} PowerModeLow")
        waited = time.monotonic() - started
        print(f"no node: the client had its answer after {waited:.2f} s (with bus activation)", file=sys.stderr)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("no firmware device: /dev/smapi does not exist", r.stderr)
        self.assertLess(waited, 1.0)
        started = time.monotonic()
        r = self.as_user("carol", "talvorinctl --bus power")
        self.assertLess(time.monotonic() - started, 1.0)
        self.assertIn("hint: talvorind has no firmware device: /dev/smapi does not exist", r.stderr)
        # The node appears: the service restarts by itself and serves.
        self.ok("systemd-tmpfiles --create /etc/tmpfiles.d/talvorin-test.conf")
        self.wait_active()
        self.assertEqual(self.power_low(), "u 2")
        self.assertIn("/dev/smapi appeared", self.ok("journalctl -b -u talvorind --no-pager"))

    def test_09_the_i386_service_on_the_amd64_system(self):
        out = self.ok("DEBIAN_FRONTEND=noninteractive apt-get install -y -q /root/debs/i386/*.deb 2>&1", timeout=300)
        self.assertNotIn("Could not execute systemctl", out)
        self.assertEqual(self.ok("dpkg-query -W -f '${Architecture}' talvorind"), "i386")
        self.exposure("i386")
        self.ok("systemctl restart talvorind")
        self.wait_active()
        r = self.in_session("alice", "talvorinctl power set low 1")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(self.power_low(), "u 1")
        # The program serving is the 32-bit one (ELF class 1), alive.
        self.assertEqual(self.ok("od -An -tx1 -j4 -N1 /proc/$(pgrep -x talvorind)/exe").strip(), "01")
        self.assertEqual(self.ok("systemctl is-active talvorind").strip(), "active")

    def test_10_no_error_in_the_journal(self):
        self.assertEqual(self.journal_errors(), "")


class Recording(unittest.TextTestResult):
    """Every outcome, for the report: (name, run | fail | notrun, text)."""

    def __init__(self, *args, **kw):
        super().__init__(*args, **kw)
        self.outcomes = []

    def addSuccess(self, test):
        super().addSuccess(test)
        self.outcomes.append((test.id(), "run", ""))

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self.outcomes.append((test.id(), "fail", self.failures[-1][1]))

    def addError(self, test, err):
        super().addError(test, err)
        self.outcomes.append((test.id(), "fail", self.errors[-1][1]))

    def addSkip(self, test, reason):
        super().addSkip(test, reason)
        self.outcomes.append((test.id(), "notrun", reason))


def junit(outcomes, path):
    """The outcomes as ctest's JUnit report has them, which scripts/test
    adds up: a skip is "notrun" with a SKIP_ message, its reason the last
    line of its output."""
    import xml.etree.ElementTree as ET
    suite = ET.Element("testsuite", name="booted", tests=str(len(outcomes)))
    for name, status, text in outcomes:
        case = ET.SubElement(suite, "testcase", name=name.rsplit(".", 1)[-1], classname="booted", status=status)
        if status == "notrun":
            ET.SubElement(case, "skipped", message="SKIP_BOOTED")
        elif status == "fail":
            ET.SubElement(case, "failure", message=text.strip().splitlines()[-1] if text.strip() else "failed")
        ET.SubElement(case, "system-out").text = text
    ET.ElementTree(suite).write(path, encoding="unicode", xml_declaration=True)


if __name__ == "__main__":
    args = sys.argv[1:]
    report = None
    if args[:1] == ["--junit"]:
        report, args = args[1], args[2:]
    runner = unittest.TextTestRunner(verbosity=2, resultclass=Recording)
    result = unittest.main(argv=[sys.argv[0]] + args, testRunner=runner, exit=False).result
    if report:
        junit(result.outcomes, report)
    count = {status: sum(1 for o in result.outcomes if o[1] == status) for status in ("run", "fail", "notrun")}
    print(f"booted: {count['run']} passed, {count['fail']} failed, {count['notrun']} skipped")
    failed = count["fail"]
    sys.exit(1 if failed else 0)
