#!/usr/bin/env bash
# Makes the virtual machine that the kernel tests run in, in the folder given (by default
# build-asan/kernel-guest): Debian's own kernel with its modules, and systemd-udevd, unpacked
# from Debian's packages (apt-get download, dpkg-deb -x; nothing is installed), and an initramfs
# of busybox that loads the USB and 9p modules and mounts this machine's file system read-only
# (tests/kernel/rig/guest-init). The packages stay in <folder>/debs; a second run with the same
# package versions does nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../../../build-asan/kernel-guest}
mkdir -p "$out"
out=$(cd "$out" && pwd)

kernel_package=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*-amd64\)$/\1/p' | head -n1)
[ -n "$kernel_package" ] || { echo "make-guest: no linux-image-amd64 in the package lists (apt-get update?)" >&2; exit 1; }
packages=("$kernel_package" udev libsystemd-shared)
candidate() { apt-cache policy "$1" | sed -n 's/^ *Candidate: //p'; }
versions=""
for p in "${packages[@]}"; do
  versions+="$p=$(candidate "$p") "
done
if [ -f "$out/stamp" ] && [ "$(cat "$out/stamp")" = "$versions" ] && [ -f "$out/initramfs.cpio.gz" ]; then
  exit 0
fi

# Each package at its candidate version, kept in <folder>/debs (file names leave out an epoch).
# Package lists older than the mirror name files it no longer has: they are read again once.
mkdir -p "$out/debs"
download() {
  local p=$1 version
  version=$(candidate "$p")
  deb=$out/debs/${p}_${version#*:}_amd64.deb
  [ -f "$deb" ] || ( cd "$out/debs" && apt-get download "$p=$version" ) >/dev/null 2>&1
  [ -f "$deb" ]
}
debs=()
for p in "${packages[@]}"; do
  download "$p" || { apt-get update -qq >/dev/null 2>&1 && download "$p"; } ||
    { echo "make-guest: cannot download $p" >&2; exit 1; }
  debs+=("$deb")
done
versions=""
for p in "${packages[@]}"; do
  versions+="$p=$(candidate "$p") "
done

rm -rf "$out/root" "$out/initramfs"
mkdir -p "$out/root"
for deb in "${debs[@]}"; do
  dpkg-deb -x "$deb" "$out/root"
done
release=$(ls "$out/root/lib/modules")
cp "$out/root/boot/vmlinuz-$release" "$out/vmlinuz"

# The initramfs: busybox, the modules the guest needs before it can see this machine's files,
# in the order they load, and the init script.
busybox=$(command -v busybox || true)
[ -n "$busybox" ] && file -L "$busybox" | grep -q 'statically linked' || busybox=/bin/busybox
file -L "$busybox" | grep -q 'statically linked' || { echo "make-guest: a static busybox is needed (busybox-static)" >&2; exit 1; }
initramfs=$out/initramfs
mkdir -p "$initramfs"/{bin,dev,proc,sys,host,modules}
cp "$busybox" "$initramfs/bin/busybox"
cp "$here/guest-init" "$initramfs/init"
chmod 755 "$initramfs/init"
moddir=$out/root/lib/modules/$release
# The packages carry no modules.dep (depmod makes it on install): each module names what it
# needs in its .modinfo strings.
python3 - "$moddir" "$initramfs/modules" <<'PY'
import os, re, shutil, sys
moddir, target = sys.argv[1], sys.argv[2]
paths = {}
for folder, _, files in os.walk(moddir):
    for f in files:
        if f.endswith(".ko"):
            paths[f[:-3].replace("-", "_")] = os.path.join(folder, f)
order = []
def add(name):
    path = paths[name]
    if path in order:
        return
    found = re.search(rb"\0depends=([^\0]*)\0", open(path, "rb").read())
    for need in (found.group(1).decode().split(",") if found and found.group(1) else []):
        add(need.replace("-", "_"))
    order.append(path)
for name in ["virtio_pci", "virtio_console", "9pnet_virtio", "9p", "xhci_pci"]:
    add(name)
with open(os.path.join(target, "order"), "w") as f:
    for path in order:
        shutil.copy(path, target)
        f.write(os.path.basename(path) + "\n")
PY
( cd "$initramfs" && find . | cpio -o -H newc --quiet | gzip -1 > "$out/initramfs.cpio.gz" )
# Only udev's files are used from here on; the kernel and its modules are in the initramfs.
rm -rf "$out/root/lib/modules" "$out/root/boot" "$initramfs"
echo "$versions" > "$out/stamp"
echo "make-guest: $release in $out"
