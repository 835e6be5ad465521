#!/bin/sh
# Removes what the installation of the Orvandella Pixavon software wrote, as the install record
# beside this script (install.manifest) lists it. The uninstaller runs it as root:
#   uninstall_uid_root.sh <product> <the uninstaller's Resources folder>
# Record lines, fields separated by one tab ('#' starts a comment line):
#   format  1                    layout of the record
#   origin  cmake                written by cmake --install; any other origin is refused
#   origin  deb <package>        installed by that Debian package: refused, the package manager removes it
#   bundle  <folder> <marker>    a bundle tree, removed whole; <marker> is a file inside it
#   folder  <folder>             removed after the bundles, when it is empty
#   file    <path>               a file the install wrote
# Everything is checked before anything is removed. Nothing is removed through a link: files go
# from their resolved folder, bundle trees are removed without following links or mounts.
set -eu

say() { printf '%s\n' "$*"; }
fail() {
    printf 'uninstall_uid_root.sh: %s\n' "$*" >&2
    exit 1
}

[ "$#" -ge 2 ] || fail "usage: uninstall_uid_root.sh <product> <resources folder>"
[ "$1" = Pixavon ] || fail "unknown product '$1'"
resources=$2
case $resources in /*) ;; *) fail "the resources folder '$resources' is not an absolute path" ;; esac
record=$resources/install.manifest

tab=$(printf '\t')
nl='
'

# Owned by root and writable by root alone.
root_only() {
    [ "$(stat -c %u -- "$1")" = 0 ] && [ -z "$(find "$1" -maxdepth 0 -perm /022)" ]
}

# Every folder from $1 up to / is a real folder, owned by root and writable by root alone.
safe_folders() {
    d=$1
    while :; do
        if [ ! -d "$d" ] || [ -L "$d" ] || ! root_only "$d"; then
            return 1
        fi
        [ "$d" != / ] || return 0
        d=$(dirname -- "$d")
    done
}

check_path() {
    case $1 in
        "" | [!/]* | */ | *//* | */./* | */. | */../* | */..) fail "bad path '$1' in $record" ;;
    esac
}

if [ ! -f "$record" ] || [ -L "$record" ]; then
    fail "no install record at $record"
fi
root_only "$record" || fail "$record is not owned and writable by root alone"
entries=$(cat -- "$record")

format=""
origin=""
origin_package=""
while IFS=$tab read -r kind value rest; do
    case $kind in
        format) format=$value ;;
        origin) origin=$value; origin_package=${rest%%"$tab"*} ;;
        "" | "#"* | bundle | folder | file) ;;
        *) fail "unknown line '$kind' in $record" ;;
    esac
done <<END
$entries
END
[ "$format" = 1 ] || fail "$record has a layout this script does not know (format '$format')"
# A record from another origin (a system package, say) is not ours to act on.
if [ "$origin" = deb ]; then
    fail "this installation came from the Debian package '$origin_package'; remove it with the system's package manager: apt remove $origin_package"
fi
[ "$origin" = cmake ] || fail "this installation came from '$origin', not from cmake --install; remove it the way it was installed"

# Pass 1: check every entry.
bundles=""
while IFS=$tab read -r kind bundle marker; do
    [ "$kind" = bundle ] || continue
    case $bundle in
        / | /bin | /boot | /dev | /etc | /home | /lib | /lib32 | /lib64 | /media | /mnt | /opt | /proc | /root | /run | \
            /sbin | /srv | /sys | /tmp | /usr | /usr/bin | /usr/games | /usr/include | /usr/lib | /usr/lib32 | \
            /usr/lib64 | /usr/libexec | /usr/local | /usr/local/bin | /usr/local/lib | /usr/local/share | \
            /usr/sbin | /usr/share | /usr/src | /var | /var/lib | /var/opt)
            fail "refusing to remove $bundle as a whole" ;;
    esac
    check_path "$bundle"
    case $bundle in
        /*/*) ;;
        *) fail "refusing to remove $bundle as a whole: a bundle is never a top-level folder" ;;
    esac
    case $marker in
        "" | /* | */ | ../* | */../* | */.. | ..) fail "bad marker '$marker' for $bundle in $record" ;;
    esac
    if [ ! -e "$bundle" ] && [ ! -L "$bundle" ]; then
        say "$bundle is already gone"
        continue
    fi
    if [ ! -d "$bundle" ] || [ -L "$bundle" ] || [ "$(realpath -e -- "$bundle")" != "$bundle" ]; then
        fail "$bundle is not a real folder at its own path"
    fi
    [ "$(stat -c %u -- "$bundle")" = 0 ] || fail "$bundle is not owned by root"
    if [ ! -f "$bundle/$marker" ] || [ "$(realpath -e -- "$bundle/$marker")" != "$bundle/$marker" ]; then
        fail "$bundle holds no $marker: it is not a bundle of this software"
    fi
    safe_folders "$(dirname -- "$bundle")" || fail "a folder above $bundle is not owned and writable by root alone"
    bundles=$bundles$bundle$nl
done <<END
$entries
END

in_bundle() {
    while IFS= read -r b; do
        [ -n "$b" ] || continue
        case $1 in "$b"/*) return 0 ;; esac
    done <<END2
$bundles
END2
    return 1
}

files=""
folders=""
while IFS=$tab read -r kind path rest; do
    case $kind in
        folder)
            check_path "$path"
            folders=$folders$path$nl
            ;;
        file)
            check_path "$path"
            if [ ! -e "$path" ] && [ ! -L "$path" ]; then
                continue
            fi
            if in_bundle "$path"; then
                continue
            fi
            if [ -d "$path" ] && [ ! -L "$path" ]; then
                fail "$path is a folder, not a file"
            fi
            parent=$(realpath -e -- "$(dirname -- "$path")")
            safe_folders "$parent" || fail "a folder above $path is not owned and writable by root alone"
            files=$files${parent%/}/$(basename -- "$path")$nl
            ;;
    esac
done <<END
$entries
END

# Pass 2: remove. Single files first and the uninstaller's own bundle last, so that a removal
# that stops half-way leaves the uninstaller in place to run again.
reload_udev=no
while IFS= read -r path; do
    [ -n "$path" ] || continue
    rm -f -- "$path"
    say "removed $path"
    case $path in */udev/rules.d/*) reload_udev=yes ;; esac
done <<END
$files
END

if [ "$reload_udev" = yes ] && command -v udevadm >/dev/null 2>&1; then
    udevadm control --reload-rules 2>/dev/null || say "udev is not running; it starts without the rule"
fi

own=""
while IFS= read -r bundle; do
    [ -n "$bundle" ] || continue
    case $resources in
        "$bundle"/*)
            own=$bundle
            continue
            ;;
    esac
    rm -rf --one-file-system -- "$bundle"
    say "removed $bundle"
done <<END
$bundles
END
if [ -n "$own" ]; then
    rm -rf --one-file-system -- "$own"
    say "removed $own"
fi

while IFS= read -r folder; do
    [ -n "$folder" ] || continue
    if [ -d "$folder" ] && [ ! -L "$folder" ] && [ "$(realpath -e -- "$folder")" = "$folder" ]; then
        if rmdir -- "$folder" 2>/dev/null; then
            say "removed $folder"
        else
            say "kept $folder: it holds other files"
        fi
    fi
done <<END
$folders
END
exit 0
