"""Writes archives with python's zipfile for the reading tests.

Each archive X.zip comes with X.zip.expected: one line per entry with its
name, the CRC-32 of the data written and its size, as python saw them.
"""
import sys
import zipfile
import zlib

out = sys.argv[1]


def text(i):
    return (f"entry {i} " * (i % 7 + 1)).encode()


def write_manifest(path, entries):
    with open(path + ".expected", "w") as manifest:
        for name, data in entries:
            manifest.write(f"{name}\t{zlib.crc32(data):08x}\t{len(data)}\n")


def write(path, entries, compression, comment=None, entry_comments=False, force_zip64=False):
    with zipfile.ZipFile(path, "w", compression) as archive:
        if comment is not None:
            archive.comment = comment
        for index, (name, data) in enumerate(entries):
            info = zipfile.ZipInfo(name, date_time=(2024, 5, 17, 10, 20, 30))
            info.compress_type = zipfile.ZIP_STORED if name == "mimetype" else compression
            if entry_comments:
                info.comment = f"comment {index}".encode()
            with archive.open(info, "w", force_zip64=force_zip64) as stream:
                stream.write(data)
    write_manifest(path, entries)


basic = [("mimetype", b"application/x-test")] + [(f"dir/file{i}.txt", text(i)) for i in range(20)]
basic.append(("dir/empty.txt", b""))
basic.append(("binary.bin", bytes(range(256)) * 40))

write(f"{out}/stored.zip", basic, zipfile.ZIP_STORED)
write(f"{out}/deflated.zip", basic, zipfile.ZIP_DEFLATED, comment=b"archive comment from python",
      entry_comments=True)

# Lowered limits make every size, offset and count take its Zip64 form.
saved = (zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT)
zipfile.ZIP64_LIMIT = 1
zipfile.ZIP_FILECOUNT_LIMIT = 1
write(f"{out}/zip64.zip", basic, zipfile.ZIP_DEFLATED, force_zip64=True)
zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = saved

many = [(f"n/{i:05d}", str(i).encode()) for i in range(70000)]
with zipfile.ZipFile(f"{out}/many.zip", "w", zipfile.ZIP_STORED) as archive:
    for name, data in many:
        archive.writestr(name, data)
write_manifest(f"{out}/many.zip", many)
