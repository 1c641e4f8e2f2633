#!/usr/bin/env python3
"""A companion unit for the package transfer test: listens on 127.0.0.1 (a port the system chooses,
written to PORT_FILE), takes one connection, keeps every byte it receives until the peer has sent the
command, the length and that many bytes (or closed), writes them to OUT_FILE and answers one byte."""
import os
import socket
import struct
import sys


def main(port_file, out_file):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(60)
        with open(port_file + ".tmp", "w") as f:
            f.write(str(listener.getsockname()[1]))
        os.replace(port_file + ".tmp", port_file)
        conn, _ = listener.accept()
        with conn:
            conn.settimeout(60)
            received = b""
            while True:
                if len(received) >= 20:
                    (length,) = struct.unpack_from("<I", received, 16)
                    if len(received) >= 20 + length:
                        break
                chunk = conn.recv(65536)
                if not chunk:
                    break
                received += chunk
            if len(received) >= 20:
                conn.sendall(b"\x06")
    with open(out_file, "wb") as f:
        f.write(received)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
