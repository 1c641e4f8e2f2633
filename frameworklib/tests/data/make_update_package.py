#!/usr/bin/env python3
"""Builds an update package from its byte layout, independently of the program's reader.

Usage: make_update_package.py OUTPUT TEXT VERSION [KIND PATH SOURCE]...
Each entry is a kind (7: extract, 5: presence test), the path stored in the directory and the file
whose bytes are compressed into the package ("-" for none).
"""
import struct
import sys
import zlib


def main(argv):
    output, text, version = argv[1], argv[2].encode(), argv[3].encode()
    rows = argv[4:]
    data = bytearray(b"some leading bytes ")
    entries = []
    for i in range(0, len(rows), 3):
        kind, path, source = int(rows[i]), rows[i + 1].encode(), rows[i + 2]
        stream = b""
        if source != "-":
            with open(source, "rb") as f:
                stream = zlib.compress(f.read(), 9)
        entries.append(struct.pack("<B3xiii500s", kind, len(data), len(stream), 0, path))
        data += stream
    directory_offset = len(data)
    for entry in entries:
        assert len(entry) == 516
        data += entry
    trailer = struct.pack("<8s64s44siihh", b"VRNINST\0", text, version, directory_offset, 0, len(entries), 0)
    assert len(trailer) == 128
    data += trailer
    with open(output, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv)
