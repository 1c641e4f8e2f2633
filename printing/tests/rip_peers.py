#!/usr/bin/env python3
"""Peers of the printer's RIP ports, for trying them by hand and for the tests: a RIP that sends a job to
the data port, a status client, a control client and a discovery client. Each writes what it saw, one
"path=value" line per field (lists and nested records flattened: "replies.0.code=9"), to --out or to
standard output."""
import argparse
import json
import os
import re
import select
import socket
import struct
import sys
import time
import urllib.parse
import urllib.request

HOST = "127.0.0.1"


def connect(port, timeout=30):
    s = socket.create_connection((HOST, port), timeout=timeout)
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


# Status codes of the status port's request 1.
STATUS_NAMES = {0: "booting", 1: "initialisation required", 2: "initialising", 3: "emergency",
                4: "maintenance", 5: "first setup not done", 6: "error", 7: "local mode", 8: "remote mode, ready",
                9: "printing", 10: "paused", 11: "aborting"}


def say(message):
    print("rip_peers: " + message, file=sys.stderr, flush=True)


def job_width(a):
    """The width given, else 4 inches at the job's horizontal resolution."""
    return a.width if a.width is not None else a.xres * 4


def job_data(a, width):
    bits = 4 if a.dpd > 3 else 2
    line_bytes = (width * bits + 7) // 8
    ramp = bytes(range(256)) * (line_bytes // 256 + 2)
    out = bytearray()
    out += command("J", a.name.encode() + b"\0")
    out += command("U", b"0123456789abcdef\0")
    out += command("S", struct.pack("<ii", width, a.height))
    out += command("R", struct.pack("<HH", a.xres, a.yres))
    out += command("P", bytes([a.passes, a.direction]))
    out += command("G", bytes([a.dpd]))
    head = struct.pack("<I", line_bytes)[:3]
    for y in range(a.height):
        for row in range(a.rows):
            start = (y * 7 + row * 13) & 0xFF
            out += command("D", bytes([row, 0]) + head) + ramp[start:start + line_bytes]
        out += command("L")
    return out


def left(deadline):
    return max(0.0, deadline - time.monotonic())


def machine_status(port, timeout=5):
    """Code, text and progress from the status port; None when it does not answer."""
    try:
        with socket.create_connection((HOST, port), timeout=timeout) as s:
            s.settimeout(timeout)
            s.sendall(bytes([1]))
            length = struct.unpack("<H", recv_exact(s, 2))[0]
            payload = recv_exact(s, length)
        return decode_status(1, payload) if length >= 40 else None
    except (OSError, EOFError):
        return None


# The printer's documents write the markup characters of a value as entities and every byte below 0x20 or
# above 0x7D as "0X" and two upper-case hexadecimal digits (a job name's "~" is "0X7E"); a JSON document's
# backslashes are JSON's own.
WIRE_ENTITIES = {"lt": "<", "gt": ">", "amp": "&", "apos": "'", "quot": '"'}
WIRE_TEXT = re.compile(r"&(lt|gt|amp|apos|quot);|0X([0-9A-F]{2})|.", re.S)


def wire_text(text):
    """A value of the printer's documents as it was written (UTF-8, else Windows-1252)."""
    out = bytearray()
    for m in WIRE_TEXT.finditer(text):
        escaped = int(m.group(2), 16) if m.group(2) else -1
        if m.group(1):
            out += WIRE_ENTITIES[m.group(1)].encode()
        elif escaped >= 0 and (escaped < 0x20 or escaped > 0x7D):
            out.append(escaped)
        else:
            out += m.group(0).encode()
    try:
        return out.decode("utf-8")
    except UnicodeDecodeError:
        return out.decode("cp1252", errors="replace")


# What the printer's job record says by its status (the web server's job list).
RECORD_STATES = {0: "in progress", 1: "completed", 2: "terminated from the RIP", 3: "terminated from the printer",
                 4: "ended by an error", 5: "incomplete log"}
PRINTED = 1


def status_name(st):
    return "code %d (%s)" % (st["code"], STATUS_NAMES.get(st["code"], "?"))


def not_taking_jobs(st):
    """Why a printer in this state does not take a job now; None in remote mode."""
    if st is None or st["code"] in (8, 9):
        return None
    if st["code"] == 7:
        return ("the printer is in local mode (status code 7): it takes a job only in remote mode; press "
                "Remote on its local page")
    return "the printer is not in remote mode (status %s %s): it takes a job only in remote mode" % (
        status_name(st), st["text"])


class JobWatch:
    """Follows the job on the status port (the state printed as it changes, a hint once when the printer
    does not take jobs) and reads its record from the printer's web server."""

    def __init__(self, a):
        self.a = a
        self.status_port = a.status_port if a.status_port is not None else a.port + 1
        self.web_port = a.web_port if a.web_port is not None else a.port - 9100 + 80
        self.last = None
        self.hinted = False
        self.started = False   # the status port said the job printed
        self.aborting = False  # the status port said the job was being aborted, or an error or emergency

    def status(self, deadline):
        if not self.status_port:
            return None
        return machine_status(self.status_port, min(5.0, max(0.1, left(deadline))))

    def follow(self, deadline):
        st = self.status(deadline)
        if st is None:
            return None
        if st["code"] in (3, 6, 11):
            self.aborting = True
        if st["code"] in (9, 10, 11):
            self.started = True
        shown = (st["code"], st["text"], st["progress"])
        if shown != self.last and not self.a.quiet:
            progress = " %d %%" % st["progress"] if st["code"] in (9, 10) else ""
            say("printer: %s%s %s" % (status_name(st), progress, st["text"]))
        self.last = shown
        why = not_taking_jobs(st)
        if why and not self.hinted and not self.started:
            say(why + "; the job waits for it at most --wait %g s" % self.a.wait)
            self.hinted = True
        return st

    def records(self, deadline, count):
        """The newest job records, newest first; None when the web server does not answer."""
        if not self.web_port or self.web_port > 65535:
            return None
        url = "http://%s:%d/json/joblist?last=%d" % (HOST, self.web_port, count)
        try:
            with urllib.request.urlopen(url, timeout=min(5.0, max(0.1, left(deadline)))) as reply:
                jobs = json.loads(reply.read().decode("latin-1"))
            return jobs if isinstance(jobs, list) else None
        except (OSError, ValueError):
            return None

    def newest_id(self, deadline):
        jobs = self.records(deadline, 1)
        if jobs is None:
            return None
        return jobs[0].get("Id", -1) if jobs else -1

    def record_after(self, before, deadline):
        """This job's record: the newest one after the id `before` with the job's name. None when the web
        server does not answer (or did not before the job), {} when it holds no such record."""
        if before is None:
            return None
        jobs = self.records(deadline, 8)
        if jobs is None:
            return None
        for job in jobs:
            if job.get("Id", -1) > before and urllib.parse.unquote(wire_text(job.get("Name", ""))) == self.a.name:
                return job
        return {}

    def final_record(self, before, deadline):
        """This job's record once it is closed (a record still "in progress" is read again, up to 5 s)."""
        end = min(deadline, time.monotonic() + 5)
        while True:
            record = self.record_after(before, deadline)
            if not record or record.get("Status", -1) != 0 or time.monotonic() >= end:
                return record
            time.sleep(0.25)


def await_remote_mode(watch, deadline):
    """Until the status port says the printer takes jobs (remote mode, or printing another job that this one
    then waits behind), at most until the deadline: nothing is sent before, so that a job given up on does
    not wait on the printer to print later. True at once without a status port."""
    while True:
        st = watch.follow(deadline)
        if st is None or st["code"] in (8, 9):
            return True
        if left(deadline) <= 0:
            return False
        time.sleep(min(0.5, left(deadline)))


def send_within(s, data, deadline, watch):
    """Sends the bytes while the printer takes them, at most until the deadline; the status followed
    meanwhile. False when the deadline passed first."""
    view = memoryview(data)
    sent = 0
    while sent < len(view):
        wait = left(deadline)
        if wait <= 0:
            return False
        s.settimeout(min(1.0, wait))
        try:
            sent += s.send(view[sent:sent + 65536])
        except socket.timeout:
            watch.follow(deadline)
    return True


def wait_for_job_end(s, a, result, watch):
    """Until the printer ends the job and closes the data connection, at most --wait seconds; the status
    port's state printed as it changes."""
    deadline = time.monotonic() + a.wait
    s.settimeout(1)
    while True:
        try:
            if s.recv(1) == b"":
                result["closed"] = True
                break
        except socket.timeout:
            pass
        except OSError as error:
            say("data connection: %s" % error)
            result["closed"] = True
            break
        watch.follow(deadline)
        if time.monotonic() >= deadline:
            result["closed"] = False
            break


def hold_end(s, a):
    """Holds the end of the job until the --hold file exists (at most --hold-max s); False when the printer
    closes the connection meanwhile (it sends nothing on the data connection before it closes)."""
    deadline = time.monotonic() + a.hold_max
    while not os.path.exists(a.hold) and time.monotonic() < deadline:
        readable, _, _ = select.select([s], [], [], 0.02)
        if readable:
            try:
                if s.recv(1) == b"":
                    return False
            except OSError:
                return False
    return True


def judge(result, watch, before, deadline):
    """The job's outcome from what the printer recorded (its web server's job list), else from what the
    status port said: result["verdict"] printed, aborted, refused or "not ended", and result["reason"]."""
    st = watch.status(deadline)
    if st is not None:
        result["status"] = st["code"]
        result["status_text"] = st["text"]
    if not result["closed"]:
        result["verdict"] = "not ended" if result["taken"] else "not taken"
        result["reason"] = "the printer did not %s the job within %g s" % (
            "end" if result["taken"] else "take", watch.a.wait)
        why = None if watch.started else not_taking_jobs(st)
        if why:
            result["reason"] += ": " + why
        return
    record = watch.final_record(before, deadline)
    if record:
        state = record.get("Status", -1)
        result["record_status"] = state
        if "Error" in record:
            result["record_error"] = record["Error"]
        if state == PRINTED:
            result["verdict"] = "printed"
            result["reason"] = "the printer recorded the job as completed"
            return
        result["verdict"] = "aborted"
        result["reason"] = "the printer recorded the job as %s" % RECORD_STATES.get(state, "status %d" % state)
        if "Error" in record:
            result["reason"] += " #%s (its text is on the printer's panel and in its error list)" % record["Error"]
        return
    if record == {} or result["cut"]:
        result["verdict"] = "refused" if record == {} else "aborted"
        result["reason"] = ("the printer ended the connection before the whole job was sent" if result["cut"]
                            else "the printer ended the job")
        result["reason"] += (" and kept no record of it: it refused the job" if record == {}
                             else " (its web server's job list did not answer)")
    elif watch.aborting or (st is not None and st["code"] != 8):
        result["verdict"] = "aborted"
        result["reason"] = "the status port said the job was aborted or the printer left remote mode"
    else:
        result["verdict"] = "printed"
        result["reason"] = "the printer ended the job in remote mode (its web server's job list did not answer)"
        return
    if st is not None:
        result["reason"] += "; the printer says: %s %s" % (status_name(st), st["text"])


def rip_job(a):
    width = job_width(a)
    out = job_data(a, width)
    if not a.quiet:
        say("job %s: %d x %d pixels at %d x %d dpi, %d passes, %d bytes, to port %d" %
            (a.name, width, a.height, a.xres, a.yres, a.passes, len(out), a.port))
    deadline = time.monotonic() + a.wait
    watch = JobWatch(a)
    before = watch.newest_id(deadline)
    result = {"sent": 0, "width": width, "cut": False, "closed": False, "taken": False}
    if not await_remote_mode(watch, deadline):
        judge(result, watch, before, time.monotonic() + a.wait)
        say("job %s: %s" % (result["verdict"], result["reason"]))
        return result
    result["sent"] = len(out)
    s = connect(a.port, max(0.1, left(deadline)))
    try:
        result["taken"] = send_within(s, out, deadline, watch)
        if result["taken"] and a.hold and not hold_end(s, a):
            raise ConnectionResetError("closed by the printer before the end of the job")
        if result["taken"]:
            s.settimeout(a.wait)
            s.sendall(command("E"))
            if not a.quiet:
                say("job sent; waiting for the printer to end it (at most %g s)" % a.wait)
            # The printer ends the job and closes the connection.
            wait_for_job_end(s, a, result, watch)
    except (BrokenPipeError, ConnectionResetError):
        # The printer ended the connection before the job was sent: it refused or aborted the job.
        result["cut"] = True
        result["closed"] = True
        result["taken"] = True
    s.close()
    judge(result, watch, before, time.monotonic() + a.wait)
    say("job %s: %s" % (result["verdict"], result["reason"]))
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
    p = argparse.ArgumentParser(
        description=__doc__,
        epilog="Ports: data 9100, status 9101, control 9102, discovery UDP 9101, each moved by the printer's "
               "KOA_NET_PORT_OFFSET. Example: rip_peers.py job --port 9100 --height 20000 --xres 300 --yres 600 "
               "--passes 4 --direction 1 --dpd 3")
    p.add_argument("--out", help="write the result's \"path=value\" lines to this file (default: standard output)")
    sub = p.add_subparsers(dest="what", required=True, metavar="{job,status,control,discover}")
    j = sub.add_parser("job", help="send a print job to the data port and wait until the printer ends it",
                       description="Sends a job of a test pattern to the data port once the status port says "
                                   "the printer takes jobs (remote mode; a hint says why while it does not) and "
                                   "waits, printing the status port's state as it changes, "
                                   "until the printer has ended the job and closed the connection; then reads "
                                   "the job's record from the printer's web server (its level-0 job list) and "
                                   "says how the job ended and why. Exit code 0 when the printer recorded the "
                                   "job as completed (without a web server: it ended the job in remote mode "
                                   "with no sign of an abort), 3 when it aborted or refused the job, 1 when "
                                   "it did not take the job or did not end it within --wait, or could not be "
                                   "reached.")
    j.add_argument("--port", type=int, required=True, help="the data port (9100 plus the printer's offset)")
    j.add_argument("--status-port", type=int,
                   help="the status port to follow the job on (default: --port + 1; 0: do not follow)")
    j.add_argument("--web-port", type=int,
                   help="the printer's web server, whose job list tells how the job ended (default: --port - "
                        "9100 + 80, the same offset; 0: do not ask)")
    j.add_argument("--name", default="Job_1234567.tif", help="the job's name (default %(default)s)")
    j.add_argument("--width", type=int,
                   help="pixels across (default: 4 inches at --xres, 1200 at 300 dpi)")
    j.add_argument("--height", type=int, default=40, help="lines along the media (default %(default)s)")
    j.add_argument("--xres", type=int, default=600, help="horizontal resolution in dpi (default %(default)s)")
    j.add_argument("--yres", type=int, default=600, help="vertical resolution in dpi (default %(default)s)")
    j.add_argument("--passes", type=int, default=1, help="passes per band (default %(default)s)")
    j.add_argument("--direction", type=int, default=0,
                   help="0 unidirectional, 1 bidirectional (default %(default)s)")
    j.add_argument("--dpd", type=int, default=0,
                   help="drop levels: up to 3 two bits per pixel, above four (default %(default)s)")
    j.add_argument("--rows", type=int, default=4, help="colour rows per line (default %(default)s)")
    j.add_argument("--hold", help="before the end of the job, wait (at most --hold-max s) for this file to exist")
    j.add_argument("--hold-max", type=float, default=60,
                   help="longest wait for the --hold file in seconds (default %(default)s)")
    j.add_argument("--wait", type=float, default=600,
                   help="the longest wait, in seconds, for the printer to take the job's data, and then for it "
                        "to end the job (default %(default)s)")
    j.add_argument("--quiet", action="store_true", help="print no progress")
    st = sub.add_parser("status", help="ask the status port",
                        description="Sends each request byte to the status port and decodes its reply: 1 machine "
                                    "status (code 0 booting, 1 initialisation required, 2 initialising, "
                                    "3 emergency, 4 maintenance, 5 first setup, 6 error, 7 local mode, 8 remote "
                                    "mode ready, 9 printing, 10 paused, 11 aborting), 2 inks, 3 parameters "
                                    "backup, 4 printer information, 5 print modes, 6 hello, 7 configuration.")
    st.add_argument("--port", type=int, required=True, help="the status port (9101 plus the printer's offset)")
    st.add_argument("requests", type=int, nargs="+", help="request bytes, 1 to 7")
    c = sub.add_parser("control", help="send one command to the control port")
    c.add_argument("--port", type=int, required=True, help="the control port (9102 plus the printer's offset)")
    c.add_argument("command", help="copyfile, fw_update, set_date, xq_connect or another command's name")
    c.add_argument("--name", default="", help="copyfile: the file's name on the printer")
    c.add_argument("--hex-name", action="store_true", help="copyfile: --name is given in hexadecimal")
    c.add_argument("--data", help="copyfile, fw_update: the file whose bytes are sent")
    c.add_argument("--length", type=int, help="the length announced (default: the --data file's size)")
    d = sub.add_parser("discover", help="ask for the printer on the discovery port")
    d.add_argument("--port", type=int, required=True, help="the discovery port (UDP 9101 plus the offset)")
    d.add_argument("--garbage", action="store_true", help="send a request the printer must ignore")
    d.add_argument("--wait", type=float, default=5, help="seconds to wait for the answer (default %(default)s)")
    a = p.parse_args()
    try:
        result = {"job": rip_job, "status": status, "control": control, "discover": discover}[a.what](a)
    except (OSError, EOFError) as error:
        say("%s: %s" % (a.what, error))
        return 1
    lines = "".join("%s=%s\n" % (key, value) for key, value in flatten(result, ""))
    if a.out:
        with open(a.out + ".tmp", "w") as f:
            f.write(lines)
        os.replace(a.out + ".tmp", a.out)
    else:
        sys.stdout.write(lines)
    if a.what != "job":
        return 0
    return {"printed": 0, "aborted": 3, "refused": 3}.get(result["verdict"], 1)


if __name__ == "__main__":
    sys.exit(main())
