#!/usr/bin/env python3
"""Checks that the map of the code still matches the tree.

Usage: check-doc-paths.py SOURCE_DIR DOC...
       check-doc-paths.py --self-test

In each document, every `backticked` path whose first step is a top-level
folder of SOURCE_DIR must exist (a `*` in it must match something), every
`backticked` path whose first step is an include root (a folder under some
include/) must exist there or under one of the include/ folders, every folder
in the first column of a table headed "folder" must exist, and every relative
link must lead to a file. Placeholders (<library>, …) are left alone. Prints each missing path and
exits with 1 when there is one.
"""

import glob
import os
import re
import sys
import tempfile

BACKTICKED = re.compile(r"`([^`\s]+)`")
LINK = re.compile(r"\]\(([^)\s]+)\)")
PLACEHOLDER = re.compile(r"[<>…%$@{}]|://")


def top_level_folders(source):
    return {
        name
        for name in os.listdir(source)
        if os.path.isdir(os.path.join(source, name)) and not name.startswith(".") and not name.startswith("build")
    }


def include_folders(source):
    folders = []
    for pattern in ("*/include", "*/*/include"):
        folders.extend(path for path in glob.glob(os.path.join(source, pattern)) if os.path.isdir(path))
    return folders


def exists(base, path):
    full = os.path.join(base, path)
    if "*" in path:
        return bool(glob.glob(full))
    return os.path.exists(full)


def first_cell(line):
    """The first cell of a table row, or None for a line outside tables."""
    if not line.startswith("|"):
        return None
    cells = line.split("|")
    return cells[1].strip() if len(cells) >= 3 else None


def check(source, document, tops, includes, include_roots):
    missing = []
    folder = os.path.dirname(document)
    with open(document, encoding="utf-8") as text:
        lines = text.read().splitlines()
    in_folder_table = False
    for number, line in enumerate(lines, 1):
        cell = first_cell(line)
        if cell is None:
            in_folder_table = False
        elif not in_folder_table and cell == "folder":
            in_folder_table = True
        for token in BACKTICKED.findall(line):
            if "/" not in token or token.startswith("/") or PLACEHOLDER.search(token):
                continue
            step = token.split("/", 1)[0]
            bases = ([source] if step in tops else []) + (includes if step in include_roots else [])
            if bases and not any(exists(base, token) for base in bases):
                missing.append((number, token))
        if in_folder_table and cell:
            for token in BACKTICKED.findall(cell):
                if token.endswith("/") and not PLACEHOLDER.search(token) and not exists(source, token):
                    if (number, token) not in missing:
                        missing.append((number, token))
        for target in LINK.findall(line):
            target = target.split("#", 1)[0]
            if not target or PLACEHOLDER.search(target):
                continue
            if not os.path.exists(os.path.join(folder, target)):
                missing.append((number, target))
    return missing


SAMPLE = """# Sample

| folder | what |
|---|---|
| `agent/` | present |
| `agnet/src/` | misspelt |
| `bench/<library>/` | a placeholder |

Present: `agent/src/Real.cpp`, `agent/src/Real.*`, `talvo_kta/Real.h`,
`pkg/Real.h` (an include root named like a folder), `bin/ostrel` (not ours),
`kqfoundation/…` and [the other page](other.md).
Missing: `agent/src/Gone.cpp`, `agent/src/Gone.*`, `talvo_kta/Gone.h`,
[a lost page](lost.md#part).
"""


def self_test():
    """Runs the checks on a small tree of its own: what is missing is found,
    what is there or is no path of ours passes."""
    with tempfile.TemporaryDirectory() as source:
        for path in ("agent/src/Real.cpp", "agent/include/talvo_kta/Real.h", "pkg/include/pkg/Real.h", "docs/other.md"):
            os.makedirs(os.path.dirname(os.path.join(source, path)), exist_ok=True)
            open(os.path.join(source, path), "w").close()
        document = os.path.join(source, "docs", "sample.md")
        with open(document, "w", encoding="utf-8") as text:
            text.write(SAMPLE)
        includes = include_folders(source)
        roots = {name for root in includes for name in os.listdir(root)}
        found = check(source, document, top_level_folders(source), includes, roots)
    expected = [(6, "agnet/src/"), (12, "agent/src/Gone.cpp"), (12, "agent/src/Gone.*"), (12, "talvo_kta/Gone.h"),
                (13, "lost.md")]
    if found != expected:
        print(f"self-test: found {found}, expected {expected}")
        return 1
    print("self-test: the missing paths were found, and only they")
    return 0


def main(arguments):
    if arguments == ["--self-test"]:
        return self_test()
    if len(arguments) < 2:
        print("\n".join(__doc__.strip().splitlines()[2:4]), file=sys.stderr)
        return 2
    source = arguments[0]
    tops = top_level_folders(source)
    includes = include_folders(source)
    include_roots = {name for root in includes for name in os.listdir(root)}
    failed = False
    for document in arguments[1:]:
        for number, path in check(source, document, tops, includes, include_roots):
            print(f"{document}:{number}: missing: `{path}`")
            failed = True
    if not failed:
        print("every path named exists")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
