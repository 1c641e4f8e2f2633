#!/usr/bin/env python3
"""Builds a parameters backup file from its documented layout, independently of the program's writer.

Usage: make_backup.py OUTPUT NAME CREATED [PATH TITLE SOURCE]...
Each row is the path stored in the entry, its title and the file whose bytes it carries ("-" for a
marker row such as "[TITLE]" or "[COLUMN]", which carries none). Paths are stored as given, also ones
that a reader must refuse.
"""
import os
import struct
import sys
import zlib

HEADER = struct.Struct("<hh32sIII")
ENTRY = struct.Struct("<36s44sII")
assert HEADER.size == 48 and ENTRY.size == 88


def main(argv):
    output, name, created = argv[1], argv[2].encode(), int(argv[3])
    rows = argv[4:]
    entries, data = [], bytearray()
    for i in range(0, len(rows), 3):
        path, title, source = rows[i].encode("utf-8", "surrogateescape"), rows[i + 1].encode(), rows[i + 2]
        content, modified = b"", 0
        if source != "-":
            with open(source, "rb") as f:
                content = f.read()
            modified = int(os.stat(source).st_mtime)
        entries.append(ENTRY.pack(path[:35], title[:43], modified, len(content)))
        data += content
    packed = zlib.compress(bytes(data), 9)
    head = HEADER.pack(100, len(entries), name[:31], created, len(data), len(packed))
    with open(output, "wb") as f:
        f.write(head + b"".join(entries) + bytes(ENTRY.size) + packed)


if __name__ == "__main__":
    main(sys.argv)
