#!/usr/bin/env python3
"""Runs one program in a virtual machine with Debian's own kernel, whose USB bus carries the
simulated Pixavons: pixavon-usbredir serves them over usbredir to QEMU's usb-redir devices on an
xhci controller, so the guest's real xhci-hcd, usbcore, usbfs and systemd-udevd meet them.

    kernelrig.py run [--devices N] [--absent I ...] [--timeout S] -- PROGRAM [ARGS...]

The guest (made by make-guest.sh, KERNELRIG_GUEST or <build>/kernel-guest) sees this machine's
file system read-only and the build folder (PIXAVON_BUILD_DIR) writable at the same paths. The
program runs as root in the current folder with this environment's test variables, and with
KERNELRIG_CONTROL naming the serial port to pixavon-usbredir's commands. Its output is printed
and its exit status returned; 77 (a skip for ctest) when QEMU is missing, unless CI is set.
"""
import argparse
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77
# The variables a test program is given by ctest, handed into the guest.
PASSED_PREFIXES = ("QT_", "PIXAVON_", "XDG_", "ASAN_", "UBSAN_", "LSAN_", "TSAN_", "KERNELRIG_")
PASSED_NAMES = ("PATH", "LANG", "LC_ALL", "HOME", "CI")


def fail_or_skip(message):
    if os.environ.get("CI"):
        print(f"kernelrig: {message} (CI is set: a failure)", file=sys.stderr)
        return 1
    print(f"kernelrig: {message}; skipped", file=sys.stderr)
    return SKIP


def tail(path, lines=60):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return ""


def run(options):
    qemu = shutil.which("qemu-system-x86_64")
    if not qemu:
        return fail_or_skip("qemu-system-x86_64 is missing (Debian package qemu-system-x86)")
    build = os.path.realpath(options.build or os.environ.get("PIXAVON_BUILD_DIR", ""))
    if not build or not os.path.isdir(build):
        print("kernelrig: no build folder (PIXAVON_BUILD_DIR)", file=sys.stderr)
        return 1
    guest = os.path.realpath(os.environ.get("KERNELRIG_GUEST", os.path.join(build, "kernel-guest")))
    for needed in ("vmlinuz", "initramfs.cpio.gz"):
        if not os.path.exists(os.path.join(guest, needed)):
            print(f"kernelrig: {guest}/{needed} is missing: run tests/kernel/rig/make-guest.sh {guest}",
                  file=sys.stderr)
            return 1
    frontend = options.frontend or os.path.join(build, "bin", "pixavon-usbredir")
    program = os.path.realpath(options.command[0])
    if not program.startswith(build + "/") and not os.path.exists(program):
        print(f"kernelrig: no program {options.command[0]}", file=sys.stderr)
        return 1

    name = os.path.basename(program)
    rundir = os.path.join(build, "tests", "kernel", "run", name)
    shutil.rmtree(rundir, ignore_errors=True)
    os.makedirs(rundir)
    sockets = tempfile.mkdtemp(prefix="kernelrig-")
    env_lines = []
    for key, value in sorted(os.environ.items()):
        if key.startswith(PASSED_PREFIXES) or key in PASSED_NAMES:
            env_lines.append(f"export {key}={shlex.quote(value)}")
    env_lines.append(f"export KERNELRIG_GUEST={shlex.quote(guest)}")
    env_lines.append(f"export KERNELRIG_CWD={shlex.quote(os.getcwd())}")
    env_lines.append(f"export KERNELRIG_RUN={shlex.quote(rundir)}")
    env_lines.append("KERNELRIG_COMMAND=(" + " ".join(shlex.quote(a) for a in [program] + options.command[1:]) + ")")
    with open(os.path.join(rundir, "rig.env"), "w") as f:
        f.write("\n".join(env_lines) + "\n")
    shutil.copy(os.path.join(HERE, "guest-run.sh"), os.path.join(rundir, "guest-run"))

    control = os.path.join(sockets, "control")
    devices = [os.path.join(sockets, f"device{i}") for i in range(options.devices)]
    args = [frontend, "--control", control]
    for path in devices:
        args += ["--device", path]
    for index in options.absent:
        args += ["--absent", str(index)]
    frontend_log = open(os.path.join(rundir, "usbredir.log"), "w")
    started = time.monotonic()
    served = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=frontend_log, text=True)
    qemu_process = None
    try:
        if served.stdout.readline().strip() != "ready":
            print("kernelrig: pixavon-usbredir did not start:\n" + tail(frontend_log.name), file=sys.stderr)
            return 1
        cmdline = f"console=ttyS0 loglevel=4 panic=-1 rig.build={build} rig.run={rundir}"
        qemu_args = [
            qemu, "-machine", "q35", "-accel", "tcg", "-cpu", "max", "-m", "1024", "-smp", str(options.cpus),
            "-nodefaults", "-display", "none", "-no-reboot",
            "-kernel", os.path.join(guest, "vmlinuz"), "-initrd", os.path.join(guest, "initramfs.cpio.gz"),
            "-append", cmdline,
            "-serial", f"file:{os.path.join(rundir, 'console.log')}",
            "-fsdev", "local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap",
            "-device", "virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot",
            "-fsdev", f"local,id=build,path={build},security_model=none,multidevs=remap",
            "-device", "virtio-9p-pci,fsdev=build,mount_tag=build",
            "-device", "qemu-xhci,id=xhci",
            "-device", "virtio-serial-pci",
            "-chardev", f"socket,id=control,path={control}",
            "-device", "virtserialport,chardev=control,name=kernelrig.control",
        ]
        for i, path in enumerate(devices):
            qemu_args += ["-chardev", f"socket,id=redir{i},path={path}",
                          "-device", f"usb-redir,chardev=redir{i},id=redir{i},bus=xhci.0"]
        qemu_log = open(os.path.join(rundir, "qemu.log"), "w")
        qemu_process = subprocess.Popen(qemu_args, stdin=subprocess.DEVNULL, stdout=qemu_log, stderr=qemu_log)
        try:
            qemu_process.wait(timeout=options.timeout)
        except subprocess.TimeoutExpired:
            qemu_process.kill()
            qemu_process.wait()
            print(f"kernelrig: the guest did not end within {options.timeout} s", file=sys.stderr)
        elapsed = time.monotonic() - started
        output = os.path.join(rundir, "output")
        if os.path.exists(output):
            with open(output, errors="replace") as f:
                sys.stdout.write(f.read())
        status_file = os.path.join(rundir, "status")
        if not os.path.exists(status_file):
            print("kernelrig: the program left no exit status; the guest's console:\n" +
                  tail(os.path.join(rundir, "console.log")) + tail(qemu_log.name) + tail(frontend_log.name),
                  file=sys.stderr)
            return 1
        status = int(open(status_file).read().strip() or 1)
        test_ms = tail(os.path.join(rundir, "test-ms")).strip()
        print(f"kernelrig: {name} exited with {status}; the guest ran {elapsed:.1f} s, the program {test_ms} ms")
        return status
    finally:
        if qemu_process and qemu_process.poll() is None:
            qemu_process.kill()
        served.send_signal(signal.SIGTERM)
        try:
            served.wait(timeout=10)
        except subprocess.TimeoutExpired:
            served.kill()
        shutil.rmtree(sockets, ignore_errors=True)


def main():
    # Ended by ctest (a timeout) or by hand: the guest and the front end are stopped too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="what", required=True)
    r = commands.add_parser("run")
    r.add_argument("--devices", type=int, default=1)
    r.add_argument("--absent", type=int, action="append", default=[])
    r.add_argument("--timeout", type=float, default=600)
    r.add_argument("--cpus", type=int, default=2)
    r.add_argument("--build")
    r.add_argument("--frontend")
    r.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    if options.command and options.command[0] == "--":
        options.command = options.command[1:]
    if not options.command:
        parser.error("no program")
    return run(options)


if __name__ == "__main__":
    sys.exit(main())
