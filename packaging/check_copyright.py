#!/usr/bin/env python3
"""Checks a package's DEP-5 copyright file against the files the package ships.

    check_copyright.py <extracted package root> <copyright file>

Every shipped file must be matched by a Files paragraph (the last match wins, as DEP-5 says)
whose licence names what the file is under: the project's own licence for everything, plus
Apache-2.0 for a program that embeds the Open Sans faces and, for AppStream metainfo, the
metadata licence it declares (in place of the project's). Every licence named must have its
text in a License paragraph; Apache-2.0 its notice and the pointer to the system's copy. Prints what is wrong and exits 1, or exits 0.
"""
import fnmatch
import os
import re
import sys

# The renamed Open Sans families the programs embed, as the fonts' name tables hold them
# (ASCII in one record, UTF-16BE in another).
FONT_MARKERS = [b"OVD Open Sans", "OVD Open Sans".encode("utf-16-be")]
# Debian wants the licence's notice with a pointer to the system's copy of the whole text (a
# full copy in the file is an error to lintian).
APACHE_NOTICE = "Licensed under the Apache License, Version 2.0"
APACHE_COPY = "/usr/share/common-licenses/Apache-2.0"


def paragraphs(text):
    result = []
    for block in re.split(r"\n\s*\n", text.strip("\n")):
        fields = {}
        name = None
        for line in block.split("\n"):
            if line.startswith((" ", "\t")) and name:
                fields[name] += "\n" + line.strip()
            elif ":" in line:
                name, value = line.split(":", 1)
                name = name.strip().lower()
                fields[name] = value.strip()
        result.append(fields)
    return result


def licence_names(expression):
    first = expression.split("\n", 1)[0]
    return {name for name in re.split(r"\s+(?:and|or)\s+|,", first) if name and name != "with"}


def needed(path, root, base):
    """The licences the file is under: its own declaration (metainfo), else the project's,
    plus Apache-2.0 for a program that embeds the fonts."""
    full = os.path.join(root, path)
    if os.path.islink(full) or not os.path.isfile(full):
        return set()
    with open(full, "rb") as handle:
        data = handle.read()
    if path.startswith("usr/share/metainfo/"):
        found = re.search(rb"<metadata_license>([^<]+)</metadata_license>", data)
        if found:
            return {found.group(1).decode()}
    names = set(base)
    if data[:4] == b"\x7fELF" and any(marker in data for marker in FONT_MARKERS):
        names.add("Apache-2.0")
    return names


def main():
    root, copyright_path = sys.argv[1], sys.argv[2]
    with open(copyright_path, encoding="utf-8") as handle:
        paras = paragraphs(handle.read())
    problems = []
    if not paras or "format" not in paras[0] or "copyright-format/1.0" not in paras[0]["format"]:
        problems.append("the first paragraph does not name the DEP-5 format")
    files_paras = [p for p in paras if "files" in p]
    texts = {}
    for p in paras:
        if "license" in p and "files" not in p:
            name, _, body = p["license"].partition("\n")
            texts[name.strip()] = body
    for p in files_paras:
        if "copyright" not in p or not p["copyright"].strip():
            problems.append("Files: %s has no Copyright" % p["files"].split()[0])
        if "license" not in p:
            problems.append("Files: %s has no License" % p["files"].split()[0])
    base = licence_names(files_paras[0]["license"]) if files_paras and "license" in files_paras[0] else set()
    used = set()
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            path = os.path.relpath(os.path.join(folder, name), root)
            match = None
            for p in files_paras:
                if any(fnmatch.fnmatchcase(path, pattern) for pattern in p["files"].split()):
                    match = p
            if match is None:
                problems.append("%s: no Files paragraph matches it" % path)
                continue
            names = licence_names(match.get("license", ""))
            used |= names
            for licence in needed(path, root, base):
                if licence not in names:
                    problems.append("%s: under %s, but its paragraph says %s" % (path, licence, " and ".join(sorted(names))))
    for licence in sorted(used):
        inline = any(licence_names(p.get("license", "")) == {licence} and "\n" in p.get("license", "") for p in files_paras)
        if not texts.get(licence, "").strip() and not inline:
            problems.append("no text for the licence %s" % licence)
    apache = " ".join(texts.get("Apache-2.0", "").split())
    if "Apache-2.0" in used and (APACHE_NOTICE not in apache or APACHE_COPY not in apache):
        problems.append("the Apache-2.0 paragraph lacks the licence's notice or the pointer to " + APACHE_COPY)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
