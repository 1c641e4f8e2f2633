#!/usr/bin/env python3
"""Reads a parameters backup file on its own, from the documented layout, for the tests.

Usage: read_backup.py BACKUP LISTING DATA
Writes the header and entries to LISTING as "key=value" lines and "entry=path|title|modified|size"
lines, and the inflated data to DATA. Exits 1 when the file does not follow the layout.
"""
import struct
import sys
import zlib

HEADER = struct.Struct("<hh32sIII")
ENTRY = struct.Struct("<36s44sII")
assert HEADER.size == 48 and ENTRY.size == 88


def text(field):
    return field.split(b"\0", 1)[0].decode("latin-1")


def main(backup, listing, data_out):
    raw = open(backup, "rb").read()
    version, count, name, created, data_size, packed_size = HEADER.unpack_from(raw, 0)
    data_at = 136 + 88 * count
    if version != 100 or count < 0 or len(raw) != data_at + packed_size:
        return 1
    lines = [f"version={version}", f"count={count}", f"name={text(name)}", f"created={created}",
             f"dataSize={data_size}", f"packedSize={packed_size}"]
    sizes = 0
    for i in range(count):
        path, title, modified, size = ENTRY.unpack_from(raw, 48 + 88 * i)
        lines.append(f"entry={text(path)}|{text(title)}|{modified}|{size}")
        sizes += size
    if raw[48 + 88 * count:data_at] != bytes(88):  # the spare entry is written empty
        return 1
    stream = raw[data_at:]
    # zlib header with the "maximum compression" level flag
    lines.append(f"zlibHeader={stream[0]:02x}{stream[1]:02x}")
    data = zlib.decompress(stream)
    if len(data) != data_size or sizes != data_size:
        return 1
    open(listing, "w").write("\n".join(lines) + "\n")
    open(data_out, "wb").write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
