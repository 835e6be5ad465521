#!/bin/bash
# Runs inside the kernel tests' virtual machine, on this machine's file system: starts
# systemd-udevd from the unpacked udev package with its own rules, waits for the devices, runs
# the test program with the environment ctest gave it, and leaves its output and exit status in
# the run's folder. Copied into the run's folder by kernelrig.py, with the variables it needs.
run=$1
. "$run/rig.env"
guest=$KERNELRIG_GUEST
udev=$guest/root

# udevadm and systemd-udevd (one program) with the shared library of their own package;
# udevadm refuses to act in a chroot unless told to.
mkdir -p /run/kernelrig/bin /run/udev/rules.d
cat > /run/kernelrig/bin/udevadm <<WRAP
#!/bin/sh
SYSTEMD_IGNORE_CHROOT=1 LD_LIBRARY_PATH=$udev/usr/lib/x86_64-linux-gnu/systemd exec $udev/bin/udevadm "\$@"
WRAP
chmod 755 /run/kernelrig/bin/udevadm
# Only the udev package's rules: the ones this machine has installed (a Pixavon rule among them,
# perhaps) are covered up.
for folder in /etc/udev/rules.d /usr/lib/udev/rules.d /lib/udev/rules.d; do
  [ -d "$folder" ] && mount -t tmpfs -o mode=755 rules "$folder"
done
cp "$udev"/lib/udev/rules.d/*.rules /run/udev/rules.d/ 2>/dev/null
cp "$udev"/usr/lib/udev/rules.d/*.rules /run/udev/rules.d/ 2>/dev/null
export PATH=/run/kernelrig/bin:$PATH
# The package links systemd-udevd to /bin/udevadm; the program acts as the daemon by its name.
ln -sf "$udev/bin/udevadm" /run/kernelrig/systemd-udevd
LD_LIBRARY_PATH=$udev/usr/lib/x86_64-linux-gnu/systemd /run/kernelrig/systemd-udevd ${KERNELRIG_UDEV_DEBUG:+--debug} >"$run/udevd.log" 2>&1 &
for i in $(seq 1 200); do udevadm control --ping 2>/dev/null && break; sleep 0.05; done
udevadm trigger --action=add >/dev/null 2>&1
udevadm settle --timeout=30

for port in /sys/class/virtio-ports/*; do
  [ "$(cat "$port/name" 2>/dev/null)" = kernelrig.control ] && export KERNELRIG_CONTROL=/dev/${port##*/}
done
export KERNELRIG_UDEV_RULES=/run/udev/rules.d

cd "$KERNELRIG_CWD"
start=$(date +%s%N)
"${KERNELRIG_COMMAND[@]}" >"$run/output" 2>&1
echo $? >"$run/status.tmp"
echo "$(( ($(date +%s%N) - start) / 1000000 ))" >"$run/test-ms"
mv "$run/status.tmp" "$run/status"
