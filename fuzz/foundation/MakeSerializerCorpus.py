#!/usr/bin/env python3
"""Writes the seed corpus of the deserialize fuzzer: valid messages of every
type id, nested lists and maps, and an event as the agent exchanges them.

    python3 MakeSerializerCorpus.py [output folder]
        (default: corpus/kqfoundation_deserialize_fuzz beside this script)
"""
import os
import struct
import sys


def word(value):
    return struct.pack(">I", value & 0xFFFFFFFF)


def padded(data):
    return data + b"\0" * (-len(data) % 4)


def null():
    return word(0)


def int32(value):
    return word(1) + struct.pack(">i", value)


def boolean(value):
    return word(2) + word(1 if value else 0)


def double(value):
    return word(3) + (b"\0" * 8 if value == 0 else struct.pack(">d", value))


def string(text):
    data = text.encode("utf-8", "surrogatepass")
    return word(4) + word(len(data)) + padded(data)


def block(data):
    return word(5) + word(len(data)) + padded(data)


def lst(*values):
    return word(6) + word(len(values)) + b"".join(values)


def mapping(*pairs):
    return word(7) + word(len(pairs)) + b"".join(key + value for key, value in pairs)


def int64(value):
    return word(8) + struct.pack(">q", value)


def date(millis):
    return word(9) + struct.pack(">q", millis)


XML = ("<event><name>documentOpened</name><path>/Users/someone/Documents/poster.psd</path>"
       "<width>2400</width><height>3600</height><mode>rgb</mode></event>")

EVENT = mapping(
    (string("type"), string("com.talvo.event.documentOpened")),
    (string("scope"), int32(0)),
    (string("appid"), string("PHXS")),
    (string("extensionid"), string("com.talvo.extension.panel")),
    (string("data"), string(XML)),
    (string("sessionid"), string("5f0c2a9e-3b7d-4e61-9a0f-1c2d3e4f5a6b")),
)

SEEDS = {
    "null": null(),
    "int32": int32(-5) + int32(2147483647),
    "bool": boolean(True) + boolean(False),
    "double": double(1.5) + double(-0.1) + double(0.0) + double(float("inf")),
    "string": string("abc") + string("") + string("caf\u00e9 \U0001F600"),
    "long-string": string("x" * 700),
    "block": block(bytes(range(7))) + block(b""),
    "int64": int64(1 << 40) + int64(-(1 << 63)),
    "date": date(63) + date(-63) + date(1000000000000),
    "list": lst(int32(1), string("a"), lst(), mapping()),
    "map": mapping((string("a"), null()), (int32(3), lst(boolean(True))), (string("a"), int32(2))),
    "nested": lst(lst(lst(mapping((string("k"), lst(lst(null()))))))),
    "event": EVENT,
    "request": lst(string("merx.dispatchevent"), mapping((string("event"), EVENT))),
    "events": lst(*([EVENT] * 3)),
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "kqfoundation_deserialize_fuzz")
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name + ".bin"), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
