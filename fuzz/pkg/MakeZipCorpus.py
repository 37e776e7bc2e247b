#!/usr/bin/env python3
"""Writes the seed corpus of the package fuzzer: a few well-formed packages
(stored and deflated entries, folders, a comment, ZIP64 records, an empty
archive) and the hostile archives of the pkg tests.

    python3 MakeZipCorpus.py [output folder]
        (default: corpus/pkg_open_fuzzer beside this script)
"""
import io
import os
import shutil
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "..", "pkg", "tests", "fixtures")


def package(entries, comment=b"", zip64=False):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.comment = comment
        archive.writestr(zipfile.ZipInfo("mimetype"), "application/x-demo", compress_type=zipfile.ZIP_STORED)
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 5, 17, 12, 30, 10))
            info.external_attr = (0o40755 if name.endswith("/") else 0o100644) << 16
            with archive.open(info, "w", force_zip64=zip64) as out:
                out.write(data)
    return buffer.getvalue()


SEEDS = {
    "conforming.zip": package(
        [("docs/", b""), ("docs/readme.txt", b"hello\n" * 40), ("bin/run.sh", b"#!/bin/sh\necho hi\n")],
        comment=b"made for fuzzing"),
    "zip64.zip": package([("big.txt", b"z" * 300)], zip64=True),
    "empty.zip": b"PK\5\6" + bytes(18),
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus", "pkg_open_fuzzer")
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)
    for name in sorted(os.listdir(FIXTURES)):
        if name.endswith(".zip"):
            shutil.copyfile(os.path.join(FIXTURES, name), os.path.join(folder, name))


if __name__ == "__main__":
    main()
