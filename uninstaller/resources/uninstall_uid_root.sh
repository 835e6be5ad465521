#!/bin/sh
# Removes what the installation of the Orvandella Pixavon software wrote. The uninstaller runs it
# as root once it has checked the install record (install.manifest beside this script) in full
# against the file system, and hands it what to remove on standard input:
#   uninstall_uid_root.sh <product> <the uninstaller's Resources folder> < list
# One entry a line, in the order of removal, fields separated by one tab:
#   file    <path>      a file (or link) the install wrote: removed
#   folder  <folder>    a folder the install made: removed when it is empty, else kept
# The paths are absolute, hold no control characters and lie at their own paths in folders that
# only root can change. Nothing is ever removed as a whole tree.
set -eu

say() { printf '%s\n' "$*"; }
fail() {
    printf 'uninstall_uid_root.sh: %s\n' "$*" >&2
    exit 1
}

[ "$#" -ge 2 ] || fail "usage: uninstall_uid_root.sh <product> <resources folder> < list"
[ "$1" = Pixavon ] || fail "unknown product '$1'"
[ ! -t 0 ] || fail "the list of what to remove comes from the uninstaller, on standard input"

tab=$(printf '\t')
reload_udev=no
while IFS=$tab read -r kind path; do
    case $path in
        /*) ;;
        *) fail "bad path '$path' in the list" ;;
    esac
    case $kind in
        file)
            rm -f -- "$path"
            say "removed $path"
            case $path in */udev/rules.d/*) reload_udev=yes ;; esac
            ;;
        folder)
            if rmdir -- "$path" 2>/dev/null; then
                say "removed $path"
            elif [ -d "$path" ]; then
                say "kept $path: it holds other files"
            fi
            ;;
        *) fail "unknown entry '$kind' in the list" ;;
    esac
done

if [ "$reload_udev" = yes ] && command -v udevadm >/dev/null 2>&1; then
    udevadm control --reload-rules 2>/dev/null || say "udev is not running; it starts without the rule"
fi
exit 0
