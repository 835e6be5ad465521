#!/usr/bin/python3
"""A small network of namespaces with real multicast DNS responders, for the network tests.

    netrig.py run -- COMMAND [ARGS...]   build the rig, run COMMAND in the client namespace,
                                         tear the rig down, exit with COMMAND's status
    netrig.py shell                      the same with an interactive shell (for trying by hand)

Layout (documentation addresses, 192.0.2.0/24), one bridge namespace and three hosts on veth
pairs, every namespace private to this run (names carry the rig's process id):

    client  192.0.2.1   dbus-daemon + avahi-daemon; COMMAND runs here
    avahi   192.0.2.10  dbus-daemon + avahi-daemon; the test publishes with avahi-publish
    zeroconf 192.0.2.20 python3-zeroconf publishing "Zeroconf Unit" (zeroconf_publish.py)
    bridge  192.0.2.254 the bridge itself; nothing listens on UDP 5353 here; routes to:
    remote  198.51.100.20 python3-zeroconf publishing "Remote Unit", on a subnet of its own:
                        browsing never sees it, a unicast question to its address reaches it

COMMAND gets DBUS_SYSTEM_BUS_ADDRESS of the client's bus and NETRIG_* variables:
NETRIG_CLIENT_ADDR, NETRIG_CLIENT_AVAHI_PID (the client's avahi-daemon, which the command may stop),
NETRIG_CLIENT_AVAHI_START (a script that starts the client's avahi-daemon again, in the
foreground, from inside the client namespace), NETRIG_AVAHI_ADDR, NETRIG_AVAHI_BUS, NETRIG_ZEROCONF_ADDR,
NETRIG_ZEROCONF_NAME, NETRIG_ZEROCONF_READY (holds the publisher's process id: SIGUSR1 changes its
TXT record in place), NETRIG_SILENT_ADDR, NETRIG_REMOTE_ADDR, NETRIG_REMOTE_NAME, NETRIG_DIR,
NETRIG_TAG (the namespaces are named <tag>-<host>).

Without root or network namespaces the rig prints why and exits 77 (ctest's skip code), except
under CI (CI set), where that is a failure. Namespaces and daemons are removed on every exit,
on SIGTERM/SIGINT/SIGHUP too; rigs left by a killed run are swept at the next start.
"""

import fcntl
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"  # Debian's, where python3-zeroconf lives
PREFIX = "pxrig"
# Each rig holds an exclusive lock on <LOCKS>/<tag>.lock while it lives; a rig whose lock can be
# taken is gone, whatever happened to its process.
LOCKS = os.path.join(tempfile.gettempdir(), "pixavon-netrig-locks")
READY_TIMEOUT = 20.0

HOSTS = [
    # key, address, runs avahi-daemon
    ("client", "192.0.2.1", True),
    ("avahi", "192.0.2.10", True),
    ("zeroconf", "192.0.2.20", False),
]
BRIDGE_ADDR = "192.0.2.254"
ZEROCONF_NAME = "Zeroconf Unit"
# A host on another subnet behind the bridge namespace, which routes: its multicast never
# reaches the client, so it can only be added by its address.
REMOTE_ADDR = "198.51.100.20"
REMOTE_GATEWAY = "198.51.100.254"
REMOTE_NAME = "Remote Unit"

DBUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

AVAHI_CONFIG = """[server]
host-name={host}
domain-name=local
use-ipv4=yes
use-ipv6=yes
allow-interfaces=eth0
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000

[wide-area]
enable-wide-area=no

[publish]
publish-hinfo=no
publish-workstation=no

[reflector]
enable-reflector=no
"""


def log(message):
    print("netrig: " + message, file=sys.stderr, flush=True)


def run(*args, check=True):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if check and result.returncode != 0:
        raise RigError("%s: %s" % (" ".join(args), result.stderr.strip()))
    return result


class RigError(Exception):
    pass


def namespace_names():
    result = run("ip", "netns", "list", check=False)
    return [line.split()[0] for line in result.stdout.splitlines() if line.strip()]


def kill_namespace(ns):
    pids = run("ip", "netns", "pids", ns, check=False).stdout.split()
    for pid in pids:
        try:
            os.kill(int(pid), signal.SIGKILL)
        except (ProcessLookupError, ValueError):
            pass
    run("ip", "netns", "del", ns, check=False)


def lock_path(tag):
    return os.path.join(LOCKS, tag + ".lock")


def sweep_stale():
    """Removes what rigs left that ended without tearing down (killed with SIGKILL, for example):
    their namespaces with every process inside, and their temporary folder."""
    os.makedirs(LOCKS, exist_ok=True)
    tags = set()
    for ns in namespace_names():
        match = re.match(r"^(%s\d+)-" % PREFIX, ns)
        if match:
            tags.add(match.group(1))
    for tag in sorted(tags):
        with open(lock_path(tag), "a") as lock:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                continue  # that rig is alive
            log("removing what rig %s left behind" % tag)
            for ns in namespace_names():
                if ns.startswith(tag + "-"):
                    kill_namespace(ns)
            for folder in glob.glob(os.path.join(tempfile.gettempdir(), "pixavon-netrig-%s-*" % tag[len(PREFIX):])):
                shutil.rmtree(folder, ignore_errors=True)


class Rig:
    def __init__(self):
        self.tag = "%s%d" % (PREFIX, os.getpid())
        os.makedirs(LOCKS, exist_ok=True)
        self.lock = open(lock_path(self.tag), "a")
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        self.dir = tempfile.mkdtemp(prefix="pixavon-netrig-%d-" % os.getpid())
        self.namespaces = []
        self.processes = []
        self.bus = {}

    def ns(self, key):
        return "%s-%s" % (self.tag, key)

    def add_namespace(self, key):
        name = self.ns(key)
        run("ip", "netns", "add", name)
        self.namespaces.append(name)
        run("ip", "-n", name, "link", "set", "lo", "up")
        return name

    def start(self, args, log_name, env=None, new_session=True):
        log_path = os.path.join(self.dir, log_name)
        log_file = open(log_path, "w")
        process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log_file,
                                   stderr=subprocess.STDOUT, env=env,
                                   start_new_session=new_session)
        log_file.close()
        self.processes.append(process)
        return process, log_path

    def wait_for(self, what, test, process, log_path):
        deadline = time.monotonic() + READY_TIMEOUT
        while time.monotonic() < deadline:
            if test():
                return
            if process.poll() is not None:
                break
            time.sleep(0.02)
        with open(log_path, errors="replace") as f:
            tail = f.read()[-2000:]
        raise RigError("%s did not come up:\n%s" % (what, tail))

    def build(self):
        bridge = self.add_namespace("bridge")
        run("ip", "-n", bridge, "link", "add", "br0", "type", "bridge", "stp_state", "0",
            "mcast_snooping", "0")
        run("ip", "-n", bridge, "addr", "add", BRIDGE_ADDR + "/24", "dev", "br0")
        run("ip", "-n", bridge, "link", "set", "br0", "up")
        for key, address, _ in HOSTS:
            host = self.add_namespace(key)
            port = "p-" + key[:8]
            run("ip", "-n", bridge, "link", "add", port, "type", "veth", "peer", "name", "eth0",
                "netns", host)
            run("ip", "-n", bridge, "link", "set", port, "master", "br0", "up")
            # No duplicate address detection: the link-local IPv6 address is usable at once.
            run("ip", "netns", "exec", host, "sysctl", "-q", "-w",
                "net.ipv6.conf.eth0.accept_dad=0")
            run("ip", "-n", host, "addr", "add", address + "/24", "dev", "eth0")
            run("ip", "-n", host, "link", "set", "eth0", "up")
            run("ip", "-n", host, "route", "add", "224.0.0.0/4", "dev", "eth0")
            run("ip", "-n", host, "route", "add", "198.51.100.0/24", "via", BRIDGE_ADDR)

        remote = self.add_namespace("remote")
        run("ip", "-n", bridge, "link", "add", "p-remote", "type", "veth", "peer", "name", "eth0",
            "netns", remote)
        run("ip", "-n", bridge, "addr", "add", REMOTE_GATEWAY + "/24", "dev", "p-remote")
        run("ip", "-n", bridge, "link", "set", "p-remote", "up")
        run("ip", "netns", "exec", bridge, "sysctl", "-q", "-w", "net.ipv4.ip_forward=1")
        run("ip", "-n", remote, "addr", "add", REMOTE_ADDR + "/24", "dev", "eth0")
        run("ip", "-n", remote, "link", "set", "eth0", "up")
        run("ip", "-n", remote, "route", "add", "default", "via", REMOTE_GATEWAY)

        starting = []
        for key, address, with_avahi in HOSTS:
            if with_avahi:
                starting.append(self.start_avahi(key))
        starting.append(self.start_zeroconf("zeroconf", dict((k, a) for k, a, _ in HOSTS)["zeroconf"],
                                            ZEROCONF_NAME, "Z-0042"))
        starting.append(self.start_zeroconf("remote", REMOTE_ADDR, REMOTE_NAME, "R-0007"))
        for what, test, process, log_path in starting:
            self.wait_for(what, test, process, log_path)

    def start_avahi(self, key):
        host_dir = os.path.join(self.dir, key)
        os.mkdir(host_dir)
        socket_path = os.path.join(host_dir, "system_bus_socket")
        with open(os.path.join(host_dir, "dbus.conf"), "w") as f:
            f.write(DBUS_CONFIG.format(socket=socket_path))
        # The host name starts with the rig's tag so that two rigs never share one.
        with open(os.path.join(host_dir, "avahi-daemon.conf"), "w") as f:
            f.write(AVAHI_CONFIG.format(host="%s-%s" % (self.tag, key)))
        bus = "unix:path=" + socket_path
        self.bus[key] = bus

        # In the host's namespace (it needs none), so that a sweep finds it with the others.
        dbus, dbus_log = self.start(["ip", "netns", "exec", self.ns(key), "dbus-daemon",
                                     "--config-file=" + os.path.join(host_dir, "dbus.conf"),
                                     "--nofork", "--nopidfile", "--nosyslog"], key + "-dbus.log")
        self.wait_for("dbus-daemon of " + key, lambda: os.path.exists(socket_path), dbus, dbus_log)

        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=bus)
        # A private /run: avahi-daemon keeps its pid file and socket in /run/avahi-daemon.
        script = ("mount -t tmpfs tmpfs /run && mkdir -p /run/avahi-daemon && "
                  "exec avahi-daemon --no-chroot --no-drop-root --no-rlimits --no-proc-title -f \"$0\"")
        daemon = ["unshare", "--mount", "--propagation", "private", "sh", "-c", script,
                  os.path.join(host_dir, "avahi-daemon.conf")]
        # ip netns exec, unshare and the shell's last command all exec: the process started is
        # the daemon itself.
        avahi, avahi_log = self.start(["ip", "netns", "exec", self.ns(key)] + daemon,
                                      key + "-avahi.log", env=env)
        with open(os.path.join(host_dir, "avahi-daemon.pid"), "w") as f:
            f.write("%d\n" % avahi.pid)
        with open(os.path.join(host_dir, "start-avahi-daemon"), "w") as f:
            f.write("#!/bin/sh\nexport DBUS_SYSTEM_BUS_ADDRESS='%s'\nexec %s\n"
                    % (bus, " ".join("'%s'" % part for part in daemon)))
        os.chmod(os.path.join(host_dir, "start-avahi-daemon"), 0o755)

        def ready():
            with open(avahi_log, errors="replace") as f:
                return "Server startup complete" in f.read()
        return ("avahi-daemon of " + key, ready, avahi, avahi_log)

    def start_zeroconf(self, key, address, name, unique_id):
        ready_file = os.path.join(self.dir, key + ".ready")
        process, log_path = self.start(
            ["ip", "netns", "exec", self.ns(key), PYTHON, os.path.join(HERE, "zeroconf_publish.py"),
             "--address", address, "--name", name, "--unique-id", unique_id, "--ready", ready_file],
            key + ".log")
        return ("python3-zeroconf publisher on " + key, lambda: os.path.exists(ready_file), process, log_path)

    def environment(self):
        addresses = dict((k, a) for k, a, _ in HOSTS)
        return dict(os.environ,
                    DBUS_SYSTEM_BUS_ADDRESS=self.bus["client"],
                    AVAHI_COMPAT_NOWARN="1",
                    NETRIG_CLIENT_ADDR=addresses["client"],
                    NETRIG_CLIENT_AVAHI_PID=os.path.join(self.dir, "client", "avahi-daemon.pid"),
                    NETRIG_CLIENT_AVAHI_START=os.path.join(self.dir, "client", "start-avahi-daemon"),
                    NETRIG_AVAHI_ADDR=addresses["avahi"],
                    NETRIG_AVAHI_BUS=self.bus["avahi"],
                    NETRIG_ZEROCONF_ADDR=addresses["zeroconf"],
                    NETRIG_ZEROCONF_NAME=ZEROCONF_NAME,
                    NETRIG_SILENT_ADDR=BRIDGE_ADDR,
                    NETRIG_ZEROCONF_READY=os.path.join(self.dir, "zeroconf.ready"),
                    NETRIG_REMOTE_ADDR=REMOTE_ADDR,
                    NETRIG_REMOTE_NAME=REMOTE_NAME,
                    NETRIG_DIR=self.dir,
                    NETRIG_TAG=self.tag)

    def teardown(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        deadline = time.monotonic() + 3.0
        for process in self.processes:
            try:
                process.wait(max(0.0, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                process.wait()
        for ns in reversed(self.namespaces):
            kill_namespace(ns)
        if os.environ.get("NETRIG_KEEP_LOGS"):
            log("logs kept in " + self.dir)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)
        self.lock.close()
        try:
            os.unlink(lock_path(self.tag))
        except FileNotFoundError:
            pass


def namespaces_possible():
    if os.geteuid() != 0:
        return "not running as root"
    for tool in ("ip", "unshare", "dbus-daemon", "avahi-daemon"):
        if not shutil.which(tool):
            return tool + " is not installed"
    probe = "%s%d-probe" % (PREFIX, os.getpid())
    result = run("ip", "netns", "add", probe, check=False)
    if result.returncode != 0:
        return "cannot create a network namespace: " + result.stderr.strip()
    run("ip", "netns", "del", probe, check=False)
    return None


def main(argv):
    if len(argv) >= 2 and argv[1] == "shell":
        command = [os.environ.get("SHELL", "/bin/bash")]
    elif len(argv) >= 3 and argv[1] == "run" and argv[2] == "--" and len(argv) > 3:
        command = argv[3:]
    else:
        print(__doc__, file=sys.stderr)
        return 2

    reason = namespaces_possible()
    if reason:
        if os.environ.get("CI"):
            log("cannot build the network rig under CI: " + reason)
            return 1
        log("skipping: " + reason)
        return SKIP

    sweep_stale()
    rig = Rig()

    def on_signal(signum, _frame):
        raise KeyboardInterrupt("signal %d" % signum)
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, on_signal)

    child = None
    try:
        started = time.monotonic()
        rig.build()
        log("rig %s up in %.1f s" % (rig.tag, time.monotonic() - started))
        child = subprocess.Popen(["ip", "netns", "exec", rig.ns("client")] + command,
                                 env=rig.environment())
        return child.wait()
    except RigError as error:
        log(str(error))
        return 1
    except KeyboardInterrupt:
        if child and child.poll() is None:
            child.kill()
            child.wait()
        return 1
    finally:
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(signum, signal.SIG_IGN)
        rig.teardown()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
