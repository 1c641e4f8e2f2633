#!/usr/bin/env python3
"""Prints the records of an event history file ("events.log"), one per line: code|description|notes.

The file is records of 128 bytes back to back: time (i32), duration (i32), metres (f32), the event code
(one byte), the description (38 bytes) and the notes (77 bytes), each text ending at its first zero.
"""
import struct
import sys


def main():
    data = open(sys.argv[1], "rb").read()
    if len(data) % 128:
        sys.exit("the file is no whole number of 128-byte records")
    out = []
    for at in range(0, len(data), 128):
        record = data[at:at + 128]
        time, duration, metres, code = struct.unpack_from("<iifB", record, 0)
        description = record[13:51].split(b"\0")[0].decode("latin-1")
        notes = record[51:128].split(b"\0")[0].decode("latin-1")
        out.append("%d|%s|%s" % (code, description, notes))
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + ("\n" if out else ""))


main()
