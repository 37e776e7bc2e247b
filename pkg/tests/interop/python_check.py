"""Checks an archive with python's zipfile and prints what it holds.

Exit status 1 when zipfile finds a bad CRC; otherwise one line per entry:
name, CRC-32 of the data read, size, compression method; then the archive
comment on a line of its own.
"""
import sys
import zipfile
import zlib

with zipfile.ZipFile(sys.argv[1]) as archive:
    bad = archive.testzip()
    if bad is not None:
        print(f"bad entry: {bad}")
        sys.exit(1)
    for info in archive.infolist():
        data = archive.read(info)
        print(f"{info.filename}\t{zlib.crc32(data):08x}\t{len(data)}\t{info.compress_type}")
    print(f"comment:{archive.comment.decode()}")
