# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""Real parts for the service's tests: a private system bus (dbus-daemon with
a configuration of its own and the project's bus policy), the real polkitd on
it in a private mount namespace with the shipped actions, python-dbusmock's
logind and upower, and talvorind under talvorin-sim, run as the unit runs it:
as its own system user (made from the shipped sysusers file when missing),
with its groups, umask 0077 and a state directory of its own.  Clients are
busctl and gdbus, as root or as uid 65534.  Everything needs root, to make
and become those users; without it a test is skipped.

Environment: TALVORIND, TALVORIN_SIM, TALVORIN_SOURCE_DIR (the repository),
TALVORIN_LIBRARY (for copies of the programs, see Stack.program).
"""
import json
import os
import pwd
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

TALVORIND = os.environ.get("TALVORIND", "")
SIM = os.environ.get("TALVORIN_SIM", "")
SOURCE = Path(os.environ.get("TALVORIN_SOURCE_DIR", Path(__file__).resolve().parents[2]))
SERVICE_DIR = SOURCE / "tools" / "talvorind"
NAME = "org.talvorin.Firmware1"
PATH = "/org/talvorin/Firmware1"
IFACE = "org.talvorin.Firmware1"
NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
# A second unprivileged user, for a refusal that must not touch nobody's grant.
USERS = {"nobody": NOBODY, "daemon": ["setpriv", "--reuid=daemon", "--regid=daemon", "--clear-groups"]}
SYSUSERS = SERVICE_DIR / "talvorind.sysusers"
# The unit's User= and Group=: the user of the sysusers file's u line.
SERVICE_USER = next(line.split()[1] for line in SYSUSERS.read_text().splitlines() if line.startswith("u "))
# The service as the unit starts it: that user, its group and supplementary
# groups (initgroups), no capability left (setpriv drops them with uid 0).
AS_SERVICE = ["setpriv", f"--reuid={SERVICE_USER}", f"--regid={SERVICE_USER}", "--init-groups"]
SERVICE_UMASK = 0o077
USERS[SERVICE_USER] = AS_SERVICE

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <auth>EXTERNAL</auth>
  <listen>unix:path={dir}/bus.sock</listen>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
    <!-- the mocked login and power daemons, as their own policies allow -->
    <allow send_destination="org.freedesktop.login1"/>
    <allow send_destination="org.freedesktop.UPower"/>
    <allow send_destination="org.freedesktop.UPower.PowerProfiles"/>
    <allow send_destination="net.hadess.PowerProfiles"/>
  </policy>
  <!-- root may watch the bus (BusMonitor, for the calls a client makes) -->
  <policy user="root">
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Monitoring"/>
  </policy>
  <policy user="root">
    <allow own="org.freedesktop.login1"/>
    <allow own="org.freedesktop.UPower"/>
    <allow own="org.freedesktop.UPower.PowerProfiles"/>
    <allow own="net.hadess.PowerProfiles"/>
  </policy>
  <!-- activatable daemons of a test's own (empty unless a test adds one) -->
  <servicedir>{dir}/services</servicedir>
  <includedir>{dir}/system.d</includedir>
</busconfig>
"""


def have(*programs):
    return all(shutil.which(p) for p in programs)


PRIVATE_MOUNTS = str(Path(__file__).resolve().parents[1] / "private-mounts")


def private_mounts():
    """The command prefix that runs a command in a private mount namespace
    (tests/private-mounts, which prepares one in a chroot too); raises
    unittest.SkipTest with the reason when none can be had."""
    probe = subprocess.run([PRIVATE_MOUNTS, "true"], capture_output=True)
    if probe.returncode != 0:
        raise unittest.SkipTest("no private mount namespace here: " + probe.stderr.decode().strip())
    return [PRIVATE_MOUNTS]


def service_account():
    """The service's user and group as (uid, gid), made by systemd-sysusers
    from the shipped file if this system does not have them yet (as the
    package's installation would)."""
    try:
        entry = pwd.getpwnam(SERVICE_USER)
    except KeyError:
        r = subprocess.run(["systemd-sysusers", str(SYSUSERS)], capture_output=True, text=True)
        if r.returncode != 0:
            raise AssertionError(f"systemd-sysusers {SYSUSERS}: {r.stderr}")
        entry = pwd.getpwnam(SERVICE_USER)
    return entry.pw_uid, entry.pw_gid


class Stack:
    """A private system bus and what runs on it; stop() ends it all."""

    def __init__(self):
        # Before the bus, whose policy names the user.
        self.uid, self.gid = service_account()
        self.dir = Path(tempfile.mkdtemp(prefix="talvorind-test-"))
        # polkitd and uid 65534 reach the socket and read the policies.
        self.dir.chmod(0o755)
        self.procs = []
        (self.dir / "system.d").mkdir()
        (self.dir / "services").mkdir()
        shutil.copy(SERVICE_DIR / "org.talvorin.Firmware1.conf", self.dir / "system.d")
        polkit_conf = Path("/usr/share/dbus-1/system.d/org.freedesktop.PolicyKit1.conf")
        if polkit_conf.exists():
            shutil.copy(polkit_conf, self.dir / "system.d")
        (self.dir / "bus.conf").write_text(BUS_CONFIG.format(dir=self.dir))
        out = subprocess.run(["dbus-daemon", "--config-file", str(self.dir / "bus.conf"), "--fork",
                              "--print-address=1", "--print-pid=1"],
                             check=True, capture_output=True, text=True).stdout.split()
        self.address, self.bus_pid = out[0], int(out[1])
        self.env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={self.dir}/bus.sock")
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.service = None
        # The state directory as systemd makes StateDirectory=: the
        # service's own, 0700.
        self.state = self.dir / "state"
        self.state.mkdir(mode=0o700)
        os.chown(self.state, self.uid, self.gid)
        # Where the simulator, run as the service's user, writes its trace
        # and the machine it leaves (--save).
        self.output = self.dir / "service"
        self.output.mkdir(mode=0o755)
        os.chown(self.output, self.uid, self.gid)
        self.config = self.dir / "talvorind.conf"
        self.save = self.output / "save.toml"
        self.trace = self.output / "trace"
        self.log = self.dir / "talvorind.log"
        self.copies = None
        self.sim, self.talvorind = self.program(SIM), self.program(TALVORIND)

    # --- parts -------------------------------------------------------------

    def spawn(self, cmd, **kw):
        p = subprocess.Popen(cmd, env=self.env, start_new_session=True, **kw)
        self.procs.append(p)
        return p

    def program(self, path):
        """path, or when the service's user cannot run it there (a build
        tree under a private home) a copy of it in the test's directory,
        which finds a copy of the library by LD_LIBRARY_PATH."""
        if subprocess.run(AS_SERVICE + ["test", "-x", path], capture_output=True).returncode == 0:
            return path
        if self.copies is None:
            self.copies = self.dir / "bin"
            self.copies.mkdir(mode=0o755)
            library = os.environ.get("TALVORIN_LIBRARY")
            if library:
                shutil.copy(library, self.copies / "libtalvorin.so.2")
            self.env["LD_LIBRARY_PATH"] = str(self.copies)
        copy = self.copies / Path(path).name
        shutil.copy(path, copy)
        return str(copy)

    def start_service(self, profile=None, fails=(), device=None, wait=True, extra_sim=()):
        cmd = [self.sim, "--trace", str(self.trace), "--save", str(self.save)]
        if profile:
            cmd += ["--profile", str(profile)]
        for f in fails:
            cmd += ["--fail", f]
        cmd += list(extra_sim)
        cmd += ["--", self.talvorind, "--config", str(self.config), "--state-dir", str(self.state)]
        if device:
            cmd += ["--device", device]
        return self.run_service(cmd, wait=wait)

    def run_service(self, cmd, wait=True):
        """Runs cmd (the simulator with talvorind inside it) as the unit
        runs the service, its output in the log, and waits for the name."""
        self.log_file = open(self.log, "w")  # this start's log only
        self.service = self.spawn(AS_SERVICE + list(cmd), stdout=self.log_file, stderr=subprocess.STDOUT,
                                  umask=SERVICE_UMASK)
        if wait:
            self.wait_for_name(NAME)
            owner = self.busctl("call", "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "GetConnectionUnixUser", "s", NAME)
            if owner.stdout.split()[-1:] != [str(self.uid)]:
                raise AssertionError(f"{NAME} is not owned by {SERVICE_USER}: {owner.stdout}{owner.stderr}")
        return self.service

    def stop_service(self):
        """Ends the service; the simulator then writes --save."""
        if self.service and self.service.poll() is None:
            os.killpg(self.service.pid, signal.SIGTERM)
            self.service.wait(timeout=20)
        rc = self.service.returncode
        self.service = None
        self.log_file.close()
        return rc

    def service_running(self):
        return self.service is not None and self.service.poll() is None

    def service_log(self):
        return self.log.read_text() if self.log.exists() else ""

    def wait_for_name(self, name, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            r = self.busctl("call", "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "NameHasOwner", "s", name)
            if r.returncode == 0 and r.stdout.strip() == "b true":
                return
            if self.service is not None and self.service.poll() is not None:
                raise AssertionError(f"talvorind ended ({self.service.returncode}): {self.service_log()}")
            time.sleep(0.05)
        raise AssertionError(f"{name} did not appear on the bus: {self.service_log()}")

    def start_polkit(self, rules="", actions=()):
        """The real polkitd with our actions (and the action files named),
        and a rule of the test's own, bound over the system's directories in
        a private mount namespace.  Raises unittest.SkipTest when that
        cannot be had."""
        polkitd = "/usr/lib/polkit-1/polkitd"
        if os.geteuid() != 0 or not Path(polkitd).exists() or not have("unshare"):
            raise unittest.SkipTest("the real polkitd needs root, /usr/lib/polkit-1/polkitd and unshare")
        private = private_mounts()
        actions_extra, actions, rules_dir = actions, self.dir / "actions", self.dir / "rules.d"
        actions.mkdir()
        rules_dir.mkdir()
        for policy in (SERVICE_DIR / "org.talvorin.firmware.policy", *actions_extra):
            shutil.copy(policy, actions)
        (rules_dir / "50-test.rules").write_text(rules)
        for p in (actions, rules_dir, *actions.iterdir(), *rules_dir.iterdir()):
            p.chmod(0o755 if p.is_dir() else 0o644)
        script = (f"mount --bind {actions} /usr/share/polkit-1/actions && "
                  f"mount --bind {rules_dir} /etc/polkit-1/rules.d && exec {polkitd} --no-debug")
        self.polkit_log = open(self.dir / "polkitd.log", "w")
        self.spawn([*private, "sh", "-c", script],
                   stdout=self.polkit_log, stderr=subprocess.STDOUT)
        self.wait_for_name("org.freedesktop.PolicyKit1")

    def start_mock(self, template, parameters=None):
        """A python-dbusmock template (logind, upower, power_profiles_daemon)
        on the private bus; its process."""
        cmd = ["/usr/bin/python3", "-m", "dbusmock", "--system", "--template", template]
        if parameters:
            import json
            cmd += ["--parameters", json.dumps(parameters)]
        process = self.spawn(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wait_for_name({"logind": "org.freedesktop.login1", "upower": "org.freedesktop.UPower",
                            "power_profiles_daemon": "net.hadess.PowerProfiles"}[template])
        return process

    # --- clients -----------------------------------------------------------

    def busctl(self, *args, user=None, timeout=30):
        cmd = USERS.get(user, []) + ["busctl", "--system"] + list(args)
        return subprocess.run(cmd, env=self.env, capture_output=True, text=True, timeout=timeout)

    def gdbus(self, *args, user=None, timeout=30):
        cmd = USERS.get(user, []) + ["gdbus", *args[:1], "--system"] + list(args[1:])
        return subprocess.run(cmd, env=self.env, capture_output=True, text=True, timeout=timeout)

    def get(self, prop, user=None):
        return self.busctl("get-property", NAME, PATH, IFACE, prop, user=user)

    def call(self, method, signature="", *args, user=None, interactive=False, timeout=30):
        flags = ["--allow-interactive-authorization=yes"] if interactive else \
            ["--allow-interactive-authorization=no"]
        return self.busctl(*flags, "call", NAME, PATH, IFACE, method, signature, *[str(a) for a in args],
                           user=user, timeout=timeout)

    def properties_changed(self, action):
        """The service's PropertiesChanged signals while action() ran, as
        BusMonitor.properties_changed() gives them, and every message seen
        (for a failure's message)."""
        with BusMonitor(self) as bus:
            action()
        return bus.properties_changed(), bus.messages

    def requests(self):
        """The firmware requests in the trace, one per line."""
        if not self.trace.exists():
            return []
        return [line for line in self.trace.read_text().splitlines() if line and not line.startswith("#")]

    def writes(self):
        """The write requests in the trace (power and display, sub-function 1)."""
        return [line for line in self.requests() if re.search(r"\breq=(22|10)01", line)]

    def stop(self):
        if self.service_running():
            self.stop_service()
        for p in reversed(self.procs):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                    p.wait(timeout=10)
                except (ProcessLookupError, subprocess.TimeoutExpired):
                    os.killpg(p.pid, signal.SIGKILL)
                    p.wait()
        try:
            os.kill(self.bus_pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        for f in ("log_file", "polkit_log"):
            if hasattr(self, f):
                getattr(self, f).close()
        shutil.rmtree(self.dir, ignore_errors=True)


class ServiceTest(unittest.TestCase):
    """Each test on its own bus."""

    def setUp(self):
        if not (TALVORIND and SIM):
            self.fail("TALVORIND and TALVORIN_SIM must name the programs under test")
        if not have("dbus-daemon", "busctl", "setpriv"):
            self.skipTest("needs dbus-daemon, busctl and setpriv")
        if os.geteuid() != 0:
            self.skipTest("needs root, to run the service and the clients as their own users")
        self.stack = Stack()
        self.addCleanup(self.stack.stop)

    def wait_for(self, prop, value, timeout=5):
        """The property's busctl text once it is value, or at the timeout."""
        deadline = time.monotonic() + timeout
        while True:
            got = self.assertOk(self.stack.get(prop)).strip()
            if got == value or time.monotonic() > deadline:
                return got
            time.sleep(0.1)

    def stays(self, prop, value):
        time.sleep(0.6)  # longer than a refresh of the cache
        self.assertEqual(self.assertOk(self.stack.get(prop)).strip(), value)

    def spoof(self, path, signal, *args):
        """A signal sent by uid 65534 straight to the service's unique name."""
        owner = self.assertOk(self.stack.busctl("call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner", "s", NAME)).split()[1]
        self.assertOk(self.stack.gdbus("emit", "--object-path", path, "--signal", signal, "--dest", owner.strip('"'),
                                       *args, user="nobody"))

    def assertOk(self, r):
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def assertError(self, r, name, text=""):
        """A gdbus call that failed with the D-Bus error name (gdbus prints
        the name and the message; busctl only the message)."""
        self.assertNotEqual(r.returncode, 0, r.stdout)
        self.assertIn(name, r.stderr)
        self.assertIn(text, r.stderr)
        return r.stderr


# --- what the test files share -------------------------------------------------

PROPERTIES = {
    "LibraryVersion": "s", "PowerModeLow": "u", "PowerModeHigh": "u", "DisplayItems0": "ab",
    "DisplayItems1": "ab", "DisplayCapability0": "a{sv}", "DisplayCapability1": "a{sv}", "Bios": "a{sv}",
    "Cpu": "a{sv}", "DisplayInfo": "a{sv}", "Docking": "a{sv}", "Ultrabay": "a{sv}", "Sensor": "a{sv}",
    "Refresh": "a{sv}", "Slave": "a{sv}", "Statuses": "a{si}", "SavedSettings": "a{sv}", "FollowPowerProfile": "b",
    "PowerProfile": "s", "SettingsLayers": "as",
}


REQUESTS_PER_SNAPSHOT = 25


REFRESH_INTERVAL = 0.25


LOCK_WAIT = 5


# An allowed user's change is decided within this many seconds (past any
# wait for the device lock), whatever other callers do.
DECIDED_WITHIN = 5


# What callers cause is logged at most CALLER_BURST lines per CALLER_INTERVAL.
CALLER_BURST, CALLER_INTERVAL = 10, 10


def gdbus_call(stack, method, *args, user=None, interactive=False):
    extra = ["--interactive"] if interactive else []
    return stack.gdbus("call", "--dest", NAME, "--object-path", PATH, "--method", f"{IFACE}.{method}",
                       *extra, *[str(a) for a in args], user=user)


def members(iface):
    """An interface element as comparable data."""
    out = {}
    for m in iface:
        if m.tag not in ("method", "property", "signal"):
            continue
        args = tuple((a.get("name"), a.get("type"), a.get("direction")) for a in m.findall("arg"))
        notes = tuple(sorted((a.get("name"), a.get("value")) for a in m.findall("annotation")))
        out[(m.tag, m.get("name"))] = (m.get("type"), m.get("access"), args, notes)
    return out


def firmware_power(save_text):
    """The power modes the simulator was left with (word2 of [power])."""
    m = re.search(r"\[power\][^\[]*?word2\s*=\s*(0x[0-9a-f]+)", save_text)
    word2 = int(m.group(1), 16)
    return word2 & 0xFF, word2 >> 8


def hold_lock(stack):
    """Starts the service inside a simulator where flock(1) holds the
    device's lock from before the service starts until the test touches
    the file returned."""
    held, release = stack.output / "held", stack.output / "release"
    script = ('flock /dev/smapi sh -c \'touch "$0"; while [ ! -e "$1" ]; do sleep 0.02; done\' "$3" "$4" & '
              'while [ ! -e "$3" ]; do sleep 0.02; done; "$0" --config "$1" --state-dir "$2"; wait')
    cmd = [stack.sim, "--save", str(stack.save), "--", "/bin/sh", "-c", script, stack.talvorind,
           str(stack.config), str(stack.state), str(held), str(release)]
    stack.run_service(cmd)
    return release


def change_in_background(stack, method, signature, *args, user=None):
    return subprocess.Popen(USERS.get(user, []) + ["busctl", "--system", "call", NAME, PATH, IFACE, method,
                                                           signature, *args],
                            env=stack.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def flood(stack, user, *args):
    """tests/service/flood.py as user, in the background."""
    script = stack.dir / "flood.py"
    if not script.exists():
        shutil.copy(Path(__file__).resolve().parent / "flood.py", script)
    return subprocess.Popen(USERS[user] + ["/usr/bin/python3", str(script), *map(str, args)], env=stack.env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def service_pid(stack):
    return int(stack.busctl("call", "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "GetConnectionUnixProcessID", "s", NAME).stdout.split()[1])


class Watch:
    """The service's largest RSS (KiB) and the lines it logged while the
    with-block ran."""

    def __init__(self, stack):
        self.stack, self.pid, self.rss_kib = stack, service_pid(stack), 0

    def sample(self):
        while not self.done:
            status = Path(f"/proc/{self.pid}/status")
            if status.exists():
                m = re.search(r"VmRSS:\s+(\d+)", status.read_text())
                if m:
                    self.rss_kib = max(self.rss_kib, int(m.group(1)))
            time.sleep(0.1)

    def __enter__(self):
        import threading
        self.done, self.lines = False, len(self.stack.service_log().splitlines())
        self.started = time.monotonic()
        self.thread = threading.Thread(target=self.sample)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.done = True
        self.thread.join()
        self.seconds = time.monotonic() - self.started
        self.lines = len(self.stack.service_log().splitlines()) - self.lines

    def report(self, what):
        print(f"{what}: {self.seconds:.1f} s, talvorind RSS at most {self.rss_kib} KiB, "
              f"{self.lines} log lines ({self.lines / self.seconds:.1f}/s)", file=sys.stderr)


# Rules of the tests' own, so that both grants and refusals come from polkitd.
RULES = """
polkit.addRule(function(action, subject) {
    if (action.id.indexOf("org.talvorin.") != 0)
        return polkit.Result.NOT_HANDLED;
    if (subject.user == "daemon")
        return polkit.Result.NO;
    if (subject.user == "nobody" && action.id == "org.talvorin.firmware.change-settings") {
        SLOW
        return polkit.Result.YES;
    }
    return polkit.Result.NOT_HANDLED;
});
"""


CHANGE_DENIED = "org.freedesktop.DBus.Error.AccessDenied"


AUTH_REQUIRED = "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"


def mock_call(stack, name, path, method, *args, user=None):
    return stack.gdbus("call", "--dest", name, "--object-path", path, "--method", method, *args, user=user)


def ini(path):
    """KEY=VALUE lines of a unit-like file, by section (last value wins)."""
    sections, current = {}, None
    for line in Path(path).read_text().splitlines():
        line = line.strip()
        if not line or line[0] in "#;":
            continue
        if line.startswith("["):
            current = sections.setdefault(line.strip("[]"), {})
        else:
            key, _, value = line.partition("=")
            current[key] = value
    return sections


class BusMonitor:
    """The messages to and from the service while the with-block runs, seen
    by busctl monitor as root: messages (busctl's JSON objects), calls (the
    method calls to the service as (interface, member) pairs, in order) and
    properties_changed().

    The bus hands a monitor its copies in the order it routes them, and the
    service sends in order: so a Ping of the harness's own sent after the
    block, and its answer, are printed after every call made in the block
    and everything the service sent before answering.  The messages are
    read up to that answer, however slowly busctl prints on a loaded
    machine.  Each Ping has a path of its own, so that none is taken for
    another or for a call of the block."""

    PING_PATH = "/org/talvorin/test/monitor"
    # Seconds for busctl to print what it was sent: generous, since only a
    # monitor that never prints anything reaches it.
    TIMEOUT = 30

    def __init__(self, stack):
        self.stack, self.calls, self.messages, self.pings = stack, [], [], 0

    def _ping(self):
        self.pings += 1
        path = f"{self.PING_PATH}/p{self.pings}"
        self.stack.busctl("call", NAME, path, "org.freedesktop.DBus.Peer", "Ping")
        return path

    def _until(self, path, timeout):
        """The messages busctl prints before the answer to the Ping on path,
        or None if it prints no such answer within timeout seconds."""
        seen, ping, deadline = [], None, time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            # stdout is unbuffered (a raw pipe read a byte at a time by
            # readline), so that no line waits in a buffer select() cannot see.
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                return None
            line = self.proc.stdout.readline()
            if not line:
                return None
            try:
                m = json.loads(line)
            except ValueError:
                continue
            if m.get("type") == "method_call" and m.get("path") == path:
                ping = (m.get("cookie"), m.get("sender"))
            elif ping and m.get("type") in ("method_return", "error") and \
                    (m.get("reply_cookie"), m.get("destination")) == ping:
                return seen
            else:
                seen.append(m)

    def __enter__(self):
        self.proc = subprocess.Popen(["busctl", "--system", "monitor", "--json=short", NAME], env=self.stack.env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)
        # A Ping sent before busctl became a monitor is never seen: ping
        # again until one is, waiting longer each time.
        deadline, wait = time.monotonic() + self.TIMEOUT, 0.2
        while time.monotonic() < deadline and self.proc.poll() is None:
            if self._until(self._ping(), wait) is not None:
                return self
            wait = min(wait * 2, 5)
        self.proc.kill()
        raise AssertionError("busctl monitor saw nothing: " + self.proc.communicate()[1].decode(errors="replace"))

    def __exit__(self, *exc):
        try:
            seen = self._until(self._ping(), self.TIMEOUT)
            if seen is None and exc[0] is None:
                raise AssertionError(f"busctl monitor did not print the closing Ping within {self.TIMEOUT} s")
            # Pings of the opening (and their answers) that busctl printed
            # after the one awaited are the harness's, not the block's.
            # (A cookie is its sender's: a call is its sender and cookie, an
            # answer its destination and reply cookie.)
            own = {(m.get("sender"), m.get("cookie")) for m in seen or []
                   if m.get("type") == "method_call" and m.get("path", "").startswith(self.PING_PATH + "/")}
            self.messages = [m for m in seen or [] if (m.get("sender"), m.get("cookie")) not in own
                             and (m.get("destination"), m.get("reply_cookie")) not in own]
            self.calls = [(m.get("interface"), m.get("member")) for m in self.messages
                          if m.get("type") == "method_call" and m.get("destination") == NAME]
        finally:
            self.proc.terminate()
            self.proc.communicate(timeout=10)

    def properties_changed(self):
        """The service's PropertiesChanged signals, as (changed, invalidated):
        changed maps a property to its value as plain data (an a{sv} to a
        dict of {"type", "data"} objects, as busctl prints variants)."""
        return [({name: value["data"] for name, value in m["payload"]["data"][1].items()}, m["payload"]["data"][2])
                for m in self.messages if m.get("type") == "signal" and m.get("member") == "PropertiesChanged"]
