#!/usr/bin/python3
"""A remote-panel viewer for the tests.

Usage: remote_panel_client.py PORT STEP...
Steps:
  full         read frames until one covers the whole screen
  changed      the same, and that frame must differ clearly from the last whole-screen frame
  click X Y    a press and a release at (X, Y)
  ignored X Y  an event record with another window message (the panel reads and ignores it)
The wire format: little-endian records. The screen record (12 bytes) is kind 0x01, three zero bytes,
x, y, width, height (int16). A frame record (12 bytes) is kind 0x32, the JPEG length (24 bits), x, y,
width, height (int16), then the JPEG. An event record (8 bytes) is the window message (int16, 0x201
press, 0x202 release), two unused bytes, x, y (int16). Exits 0 when every step passed.
"""
import io
import socket
import struct
import sys
import time

from PIL import Image, ImageChops, ImageStat


def read_exact(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise EOFError("the panel closed the connection")
        data += chunk
    return data


def connect(port):
    deadline = time.monotonic() + 60
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=60)
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


class Viewer:
    def __init__(self, port):
        self.sock = connect(port)
        record = read_exact(self.sock, 12)
        kind, b1, b2, b3, x, y, self.width, self.height = struct.unpack("<4B4h", record)
        if kind != 0x01 or (b1, b2, b3) != (0, 0, 0) or (x, y) != (0, 0):
            raise ValueError("bad screen record %r" % record)
        if self.width <= 0 or self.height <= 0:
            raise ValueError("bad screen size %dx%d" % (self.width, self.height))
        self.last_full = None
        self.frames = 0

    def frame(self):
        header = read_exact(self.sock, 12)
        kind = header[0]
        length = header[1] | header[2] << 8 | header[3] << 16
        x, y, w, h = struct.unpack("<4h", header[4:])
        if kind != 0x32:
            raise ValueError("bad frame kind 0x%02x" % kind)
        if x < 0 or y < 0 or w <= 0 or h <= 0 or x + w > self.width or y + h > self.height:
            raise ValueError("frame %d,%d %dx%d outside the screen" % (x, y, w, h))
        image = Image.open(io.BytesIO(read_exact(self.sock, length)))
        image.load()
        if image.format != "JPEG" or image.size != (w, h):
            raise ValueError("frame image %s %r, header says %dx%d" % (image.format, image.size, w, h))
        self.frames += 1
        return x, y, image

    def full(self):
        while True:
            x, y, image = self.frame()
            if (x, y) == (0, 0) and image.size == (self.width, self.height):
                return image.convert("RGB")

    def event(self, message, x, y):
        self.sock.sendall(struct.pack("<hhhh", message, 0, x, y))


def main(argv):
    viewer = Viewer(int(argv[1]))
    steps = argv[2:]
    i = 0
    while i < len(steps):
        step = steps[i]
        if step in ("full", "changed"):
            image = viewer.full()
            if step == "changed":
                difference = ImageStat.Stat(ImageChops.difference(image, viewer.last_full)).mean
                if max(difference) < 8:
                    raise ValueError("the screen did not change: mean difference %r" % difference)
            viewer.last_full = image
            i += 1
        elif step == "click":
            x, y = int(steps[i + 1]), int(steps[i + 2])
            viewer.event(0x201, x, y)
            viewer.event(0x202, x, y)
            i += 3
        elif step == "ignored":
            viewer.event(0x200, int(steps[i + 1]), int(steps[i + 2]))
            i += 3
        else:
            raise ValueError("unknown step " + step)
    print("frames", viewer.frames)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
