#!/usr/bin/env python3
"""Writes the image fixtures of the UI tests with nothing but the Python standard library, so that the
expected pixels do not come from the loaders under test.

pixels.png / pixels.tif: 3 x 2 pixels, straight (not premultiplied) RGBA, rows top first:
  (255,0,0,255) (0,255,0,255) (0,0,255,255)
  (255,255,255,0) (200,100,50,128) (10,20,30,255)
huge.tif: the same data under a header that claims 9000 x 9000 pixels.
pixels-no-extra-samples.tif (not written here: an input found by the fuzzer, kept as it was): pixels.tif
  with its ExtraSamples tag (338) turned into tag 337, so nothing tells what the fourth sample is.
"""
import struct
import zlib

W, H = 3, 2
PIXELS = [(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255),
          (255, 255, 255, 0), (200, 100, 50, 128), (10, 20, 30, 255)]


def png():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b""
    for y in range(H):
        raw += b"\x00" + b"".join(bytes(p) for p in PIXELS[y * W:(y + 1) * W])
    header = struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def tiff(w=W, h=H):
    data = b"".join(bytes(p) for p in PIXELS)
    entries = [  # tag, type, count, value (SHORT=3, LONG=4)
        (256, 3, 1, w), (257, 3, 1, h), (258, 3, 4, None), (259, 3, 1, 1), (262, 3, 1, 2),
        (273, 4, 1, None), (277, 3, 1, 4), (278, 3, 1, h), (279, 4, 1, len(data)), (284, 3, 1, 1),
        (338, 3, 1, 2)]  # ExtraSamples = unassociated alpha
    ifd_offset = 8
    ifd_size = 2 + 12 * len(entries) + 4
    bits_offset = ifd_offset + ifd_size
    data_offset = bits_offset + 8
    out = b"II" + struct.pack("<HI", 42, ifd_offset) + struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if tag == 258:
            value = bits_offset
            out += struct.pack("<HHII", tag, kind, count, value)
            continue
        if tag == 273:
            value = data_offset
        if kind == 3:
            out += struct.pack("<HHIHH", tag, kind, count, value, 0)
        else:
            out += struct.pack("<HHII", tag, kind, count, value)
    out += struct.pack("<I", 0) + struct.pack("<HHHH", 8, 8, 8, 8) + data
    return out


if __name__ == "__main__":
    open("pixels.png", "wb").write(png())
    open("pixels.tif", "wb").write(tiff())
    # A header that claims 9000 x 9000 pixels: more than a UI picture may have.
    open("huge.tif", "wb").write(tiff(9000, 9000))
