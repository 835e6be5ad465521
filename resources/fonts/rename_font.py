#!/usr/bin/env python3
"""Copies a TrueType font and gives it a new family name, so the application can register the
face under a family of its own that no system font shadows."""
import sys
from fontTools.ttLib import TTFont


def main():
    if len(sys.argv) != 5:
        sys.stderr.write("usage: rename_font.py <in.ttf> <out.ttf> <family> <subfamily>\n")
        return 2
    src, dst, family, subfamily = sys.argv[1:]
    font = TTFont(src)
    names = font["name"]
    full = family if subfamily == "Regular" else "%s %s" % (family, subfamily)
    postscript = full.replace(" ", "")
    # Drop the typographic family entries so every reader sees the plain family name.
    names.names = [n for n in names.names if n.nameID not in (16, 17, 21, 22)]
    for record in list(names.names):
        if record.nameID == 1:
            record.string = family
        elif record.nameID == 2:
            record.string = subfamily
        elif record.nameID == 3:
            record.string = "Pixavon Setup: " + full
        elif record.nameID == 4:
            record.string = full
        elif record.nameID == 6:
            record.string = postscript
    font.save(dst)
    return 0


if __name__ == "__main__":
    sys.exit(main())
