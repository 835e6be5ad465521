#!/bin/sh
# Removes the user's own settings of the Orvandella Pixavon software: the Setup utility's
# settings file under ~/.config. The uninstaller runs it as that user, with HOME set to theirs:
#   uninstall.sh <product> <the uninstaller's Resources folder>
set -eu

fail() {
    printf 'uninstall.sh: %s\n' "$*" >&2
    exit 1
}

[ "$#" -ge 1 ] || fail "usage: uninstall.sh <product> <resources folder>"
[ "$1" = Pixavon ] || fail "unknown product '$1'"
home=${HOME:-}
case $home in
    "") fail "no home folder given" ;;
    /*) ;;
    *) fail "the home folder '$home' is not an absolute path" ;;
esac
[ "$(realpath -m -- "$home")" != / ] || fail "refusing the home folder '$home'"
if [ ! -d "$home" ]; then
    printf 'no home folder at %s: no settings to remove\n' "$home"
    exit 0
fi

# Where QSettings keeps the settings of organisation "Orvandella Design", application
# "<product> Setup".
folder="$home/.config/Orvandella Design"
for file in "$folder/$1 Setup.conf" "$folder/$1 Setup.conf.lock"; do
    if [ -e "$file" ] || [ -L "$file" ]; then
        rm -f -- "$file"
        printf 'removed %s\n' "$file"
    fi
done
if [ -d "$folder" ] && [ ! -L "$folder" ] && rmdir -- "$folder" 2>/dev/null; then
    printf 'removed %s\n' "$folder"
fi
exit 0
