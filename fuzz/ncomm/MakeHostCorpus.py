#!/usr/bin/env python3
"""Writes the seed corpus of the host worker fuzzer. An input whose first byte
is even is put behind a valid preamble and handshake by the fuzzer, so most
seeds are that byte and a conversation of requests; the odd ones carry their
own preamble and handshake.

    python3 MakeHostCorpus.py [output folder]
        (default: corpus/ncomm_host_fuzz beside this script)
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "foundation"))
from MakeSerializerCorpus import EVENT, int32, lst, mapping, null, string  # noqa: E402

PROTOCOL = 300
PREAMBLE = b"KQNC" + PROTOCOL.to_bytes(4, "big")
HANDSHAKE = mapping(
    (string("version"), int32(PROTOCOL)),
    (string("protocol"), int32(PROTOCOL)),
    (string("client-id"), string("fuzz-1")),
    (string("pid"), int32(1)),
)


def request(call, *pairs):
    return lst(string(call), mapping(*pairs))


PING = request("NCOMM_PING")
BEHIND_HANDSHAKE = b"\0"
OWN_HANDSHAKE = b"\1" + PREAMBLE + HANDSHAKE

SEEDS = {
    "ping": BEHIND_HANDSHAKE + PING + null(),
    "progress": BEHIND_HANDSHAKE + request("progress", (string("a"), int32(1))) + null(),
    "dispatch": BEHIND_HANDSHAKE + request("merx.dispatchevent", (string("event"), EVENT)) + null(),
    "three-requests": BEHIND_HANDSHAKE + PING + request("progress") + PING + null(),
    "bad-request": BEHIND_HANDSHAKE + lst(string("NCOMM_PING")) + null(),
    "no-end": BEHIND_HANDSHAKE + PING,
    "own-handshake": OWN_HANDSHAKE + PING + null(),
    "wrong-protocol": b"\1" + b"KQNC" + (299).to_bytes(4, "big") + HANDSHAKE,
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "corpus", "ncomm_host_fuzz")
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name + ".bin"), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
