#!/usr/bin/env python3
"""Peers of the printer's RIP ports, for the tests: a RIP that sends a job to the data port, a status
client, a control client and a discovery client. Each writes what it saw to --out, one "path=value"
line per field (lists and nested records flattened: "replies.0.code=9")."""
import argparse
import os
import socket
import struct
import sys
import time

HOST = "127.0.0.1"


def connect(port):
    s = socket.create_connection((HOST, port), timeout=30)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def recv_exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise EOFError("closed after %d of %d bytes" % (len(data), n))
        data += chunk
    return data


def command(letter, params=b""):
    """'X', the letter, the parameter length, the parameters (at least one byte in the head)."""
    n = len(params)
    first = params[:1] if n else b"\0"
    return b"X" + letter.encode() + bytes([n]) + first + params[1:]


def rip_job(a):
    bits = 4 if a.dpd > 3 else 2
    line_bytes = (a.width * bits + 7) // 8
    out = bytearray()
    out += command("J", a.name.encode() + b"\0")
    out += command("U", b"0123456789abcdef\0")
    out += command("S", struct.pack("<ii", a.width, a.height))
    out += command("R", struct.pack("<HH", a.xres, a.yres))
    out += command("P", bytes([a.passes, a.direction]))
    out += command("G", bytes([a.dpd]))
    for y in range(a.height):
        for row in range(a.rows):
            pattern = bytes([(y * 7 + row * 13 + x) & 0xFF for x in range(line_bytes)])
            out += command("D", bytes([row, 0]) + struct.pack("<I", line_bytes)[:3]) + pattern
        out += command("L")
    s = connect(a.port)
    result = {"sent": len(out), "cut": False}
    try:
        s.sendall(out)
        if a.hold:
            deadline = time.time() + 60
            while not os.path.exists(a.hold) and time.time() < deadline:
                time.sleep(0.02)
        s.sendall(command("E"))
        # The printer ends the job and closes the connection.
        s.settimeout(60)
        result["closed"] = s.recv(1) == b""
    except (BrokenPipeError, ConnectionResetError):
        # The printer ended the connection before the job was sent (an aborted job).
        result["cut"] = True
        result["closed"] = True
    s.close()
    return result


def text(field):
    return field.split(b"\0", 1)[0].decode("latin-1")


def decode_status(request, payload):
    if request == 1:
        return {"code": payload[0], "text": text(payload[1:39]), "progress": payload[39],
                "inks": list(payload[40:48]), "metres": struct.unpack_from("<i", payload, 48)[0] / 1000.0}
    if request == 2:
        entries = [{"code": payload[2 + 64 * i], "ink": text(payload[3 + 64 * i:66 + 64 * i])}
                   for i in range(payload[0])]
        return {"count": payload[0], "dual": payload[1], "entries": entries}
    if request == 4:
        date, system_id = struct.unpack_from("<iI", payload, 144)
        return {"machine": text(payload[0:32]), "model": text(payload[32:64]), "state": text(payload[64:96]),
                "manufacturing": text(payload[96:112]), "version": text(payload[112:128]),
                "serial": text(payload[128:144]), "installed": date, "system_id": system_id}
    if request == 5:
        modes = []
        for at in range(0, len(payload), 52):
            e = payload[at:at + 52]
            x, y = struct.unpack_from("<HH", e, 40)
            modes.append({"letter": chr(e[0]) if e[0] else "", "label": text(e[1:40]), "x": x, "y": y,
                          "levels": e[44] + 1, "passes": e[45], "hq": e[46], "direction": e[47],
                          "family": e[48], "figure": e[49], "speed": e[50]})
        return {"modes": modes}
    if request == 7:
        return {"address": text(payload[0:32]), "mask": text(payload[32:64]), "language": text(payload[64:96]),
                "skin": text(payload[96:128]), "status": payload[128], "dual": payload[129],
                "width": struct.unpack_from("<H", payload, 130)[0]}
    return {"raw": payload.hex()}


def status(a):
    s = connect(a.port)
    replies = []
    for request in a.requests:
        s.sendall(bytes([request]))
        if request == 3:
            size = struct.unpack("<I", recv_exact(s, 4))[0]
            body = recv_exact(s, size)
            replies.append({"request": 3, "length": size, "head": body[:4].hex()})
            continue
        length = struct.unpack("<H", recv_exact(s, 2))[0]
        payload = recv_exact(s, length)
        entry = {"request": request, "length": length}
        if length:
            entry.update(decode_status(request, payload))
        replies.append(entry)
    s.close()
    return {"replies": replies}


def command_field(name):
    return name.encode().ljust(16, b"\0")[:16]


def control(a):
    s = connect(a.port)
    s.settimeout(30)
    result = {}
    data = open(a.data, "rb").read() if a.data else b""
    length = a.length if a.length is not None else len(data)
    if a.command == "copyfile":
        s.sendall(command_field("copyfile"))
        result["first"] = recv_exact(s, 1)[0]
        field = a.name.encode("latin-1") if not a.hex_name else bytes.fromhex(a.name)
        s.sendall(field.ljust(64, b"\0")[:64] + struct.pack("<I", length) + data)
    elif a.command == "fw_update":
        s.sendall(command_field("fw_update") + struct.pack("<I", length) + data)
    elif a.command == "set_date":
        s.sendall(command_field("set_date"))
        result["first"] = recv_exact(s, 1)[0]
        s.sendall(struct.pack("<8H", 2026, 12, 6, 12, 21, 5, 9, 0))
    elif a.command == "xq_connect":
        s.sendall(command_field("xq_connect") + b"1.2.3".ljust(16, b"\0"))
        record = recv_exact(s, 256)
        result["record"] = decode_status(7, record)
        result["time"] = list(struct.unpack_from("<8H", record, 132))
        s.close()
        return result
    else:
        s.sendall(command_field(a.command))
    try:
        reply = s.recv(1)
        result["reply"] = reply[0] if reply else None
        if a.command == "fw_update" and reply:
            result["closed"] = s.recv(1) == b""
    except socket.timeout:
        result["reply"] = None
    s.close()
    return result


def discover(a):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((HOST, 0))
    s.settimeout(a.wait)
    if a.garbage:
        packet = b"KOAsoft\0" + b"WhoAreU\0" + b"\0" * 48
    else:
        packet = b"KOAsoft\0" + b"WhoRU\0\0\0" + b"\0" * 48
    s.sendto(packet, (HOST, a.port))
    try:
        reply, sender = s.recvfrom(1024)
    except socket.timeout:
        return {"answered": False}
    return {"answered": True, "length": len(reply), "magic": text(reply[0:8]), "kind": text(reply[8:16]),
            "address": text(reply[16:64]), "from_port": sender[1]}


def flatten(value, path):
    if isinstance(value, dict):
        for k, v in value.items():
            yield from flatten(v, path + "." + k if path else k)
    elif isinstance(value, list):
        for i, v in enumerate(value):
            yield from flatten(v, "%s.%d" % (path, i))
    elif isinstance(value, bool):
        yield path, int(value)
    elif value is None:
        yield path, ""
    else:
        yield path, value


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    sub = p.add_subparsers(dest="what", required=True)
    j = sub.add_parser("job")
    j.add_argument("--port", type=int, required=True)
    j.add_argument("--name", default="Job_1234567.tif")
    j.add_argument("--width", type=int, default=64)
    j.add_argument("--height", type=int, default=40)
    j.add_argument("--xres", type=int, default=600)
    j.add_argument("--yres", type=int, default=600)
    j.add_argument("--passes", type=int, default=1)
    j.add_argument("--direction", type=int, default=0)
    j.add_argument("--dpd", type=int, default=0)
    j.add_argument("--rows", type=int, default=4)
    j.add_argument("--hold")
    st = sub.add_parser("status")
    st.add_argument("--port", type=int, required=True)
    st.add_argument("requests", type=int, nargs="+")
    c = sub.add_parser("control")
    c.add_argument("--port", type=int, required=True)
    c.add_argument("command")
    c.add_argument("--name", default="")
    c.add_argument("--hex-name", action="store_true")
    c.add_argument("--data")
    c.add_argument("--length", type=int)
    d = sub.add_parser("discover")
    d.add_argument("--port", type=int, required=True)
    d.add_argument("--garbage", action="store_true")
    d.add_argument("--wait", type=float, default=5)
    a = p.parse_args()
    result = {"job": rip_job, "status": status, "control": control, "discover": discover}[a.what](a)
    with open(a.out + ".tmp", "w") as f:
        for key, value in flatten(result, ""):
            f.write("%s=%s\n" % (key, value))
    os.replace(a.out + ".tmp", a.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
