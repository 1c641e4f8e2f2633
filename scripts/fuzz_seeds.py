#!/usr/bin/env python3
"""Seed corpora of the fuzz targets: valid inputs, as the program's peers and files give them, made with
the tests' own independent makers (machine/tests/data/data_files.py, printing/tests/rip_peers.py, the
picture fixtures) or written here from the formats. One subfolder per target.

Usage: fuzz_seeds.py SEED-FOLDER
"""
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "printing", "tests"))
import rip_peers  # noqa: E402  (its command framing)

OUT = sys.argv[1]


def seed(target, name, data):
    folder = os.path.join(OUT, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def source(*parts):
    with open(os.path.join(ROOT, *parts), "rb") as f:
        return f.read()


def copy_files(target, folder, names=None):
    path = os.path.join(ROOT, folder)
    for name in sorted(os.listdir(path)):
        full = os.path.join(path, name)
        if os.path.isfile(full) and (names is None or name in names):
            seed(target, name.replace(" ", "_"), source(folder, name))


# --- Machine data files: every kind the independent maker writes, and records of the current layouts.

def machine_data():
    maker = os.path.join(ROOT, "machine", "tests", "data", "data_files.py")
    with tempfile.TemporaryDirectory() as work:
        for kind in ["jobs2", "jobs3", "jobs4", "counters1", "heads", "jobs5-invalid", "info-order", "events3",
                     "events-torn", "eventcodes-legacy"]:
            path = os.path.join(work, kind)
            subprocess.run([sys.executable, maker, "make", kind, path], check=True)
            with open(path, "rb") as f:
                seed("machine_data_fuzz", kind, f.read())
    counters = bytearray(2128)
    struct.pack_into("<iii", counters, 0, 41, 123456, 700)
    struct.pack_into("<d", counters, 16, 840000.0)
    struct.pack_into("<idd", counters, 24, 33, 1500.5, 2400.25)
    struct.pack_into("<f4I", counters, 2096, 12.5, 1, 2, 3, 4)
    seed("machine_data_fuzz", "counters2", bytes(counters))
    env = b"".join(struct.pack("<iBBH", 19000 * 86400 + 900 * k, 20 + k, 50 - k, 0) for k in range(8))
    env += struct.pack("<iBBH", 19002 * 86400 + 95 * 900, 25, 40, 0)
    seed("machine_data_fuzz", "envlog", env)
    # The input the fuzzer found: samples of 1970 and of 2026.
    seed("machine_data_fuzz", "envlog-decades",
         bytes.fromhex("00000000000000000000000000000000354c1e6b00000000000000000000000000000000"))
    usage = bytearray(96)
    usage[0:17] = b"[A] Nippon Kayaku"
    struct.pack_into("<BB", usage, 32, 6, 2)
    struct.pack_into("<ii3Id", usage, 68, 1700000000, 1700001000, 1, 2, 3, 25.5)
    seed("machine_data_fuzz", "inkusage", bytes(usage))


# --- RIP ports: a job as the RIP sends it, and the control and status exchanges.

def rip_job(width, height, rows, dpd, passes=2, direction=1, extra=b""):
    bits = 4 if dpd > 3 else 2
    line_bytes = (width * bits + 7) // 8
    out = bytearray()
    out += rip_peers.command("J", b"Flowers_4711.tif\0")
    out += rip_peers.command("U", b"0123456789abcdef\0")
    out += rip_peers.command("S", struct.pack("<ii", width, height))
    out += rip_peers.command("R", struct.pack("<HH", 300, 600))
    out += rip_peers.command("P", bytes([passes, direction]))
    out += rip_peers.command("G", bytes([dpd]))
    out += extra
    for y in range(height):
        for row in range(rows):
            pattern = bytes([(y * 7 + row * 13 + x) & 0xFF for x in range(line_bytes)])
            out += rip_peers.command("D", bytes([row, 0]) + struct.pack("<I", line_bytes)[:3]) + pattern
        out += rip_peers.command("L")
    out += rip_peers.command("E")
    return bytes(out)


def rip_ports():
    # The first byte: the size of the pieces the stream hands out (and whether an order number is needed).
    seed("rip_data_port_fuzz", "job-4bit", b"\x0f" + rip_job(64, 3, 2, 4))
    seed("rip_data_port_fuzz", "job-2bit", b"\x03" + rip_job(40, 2, 4, 3, passes=4, direction=2))
    seed("rip_data_port_fuzz", "job-order", b"\x8f" + rip_job(32, 1, 1, 2))
    # Status requests (split byte, then the request bytes), then control commands.
    seed("rip_control_fuzz", "status", bytes([6, 1, 2, 3, 4, 5, 6]))
    control = rip_peers_control_commands()
    seed("rip_control_fuzz", "control", bytes([2, 1, 4]) + control)


def rip_peers_control_commands():
    # Commands as the control client sends them (rip_peers.control): a 16-byte name, then its data.
    field = rip_peers.command_field
    data = b"media profile"
    out = field("copyfile") + b"copied.dat".ljust(64, b"\0") + struct.pack("<I", len(data)) + data
    out += field("set_date") + struct.pack("<8H", 2026, 12, 6, 12, 21, 5, 9, 0)
    out += field("xq_connect") + b"1.2.3".ljust(16, b"\0")
    out += field("fw_update") + struct.pack("<I", len(data)) + data
    return out


# --- Pictures: the fixtures of the picture tests and a JPEG made by an independent encoder.

def pictures():
    copy_files("image_fuzz", "oslayer/tests/data/ui", {"pixels.png", "pixels.tif", "pixels-no-extra-samples.tif"})
    try:
        from PIL import Image
    except ImportError:
        return
    image = Image.new("RGB", (16, 8), (40, 160, 220))
    for x in range(8):
        image.putpixel((x, x), (250, 10, 10))
    for name, options in [("flat.jpg", {}), ("progressive.jpg", {"progressive": True}),
                          ("grey.jpg", {"mode": "L"})]:
        buffer = io.BytesIO()
        mode = options.pop("mode", None)
        (image.convert(mode) if mode else image).save(buffer, "JPEG", quality=80, **options)
        seed("image_fuzz", name, buffer.getvalue())
    for name, mode in [("palette.png", "P"), ("grey.png", "L"), ("rgb.png", "RGB")]:
        buffer = io.BytesIO()
        image.convert(mode).save(buffer, "PNG")
        seed("image_fuzz", name, buffer.getvalue())
    buffer = io.BytesIO()
    image.save(buffer, "TIFF", compression="tiff_lzw")
    seed("image_fuzz", "lzw.tif", buffer.getvalue())


# --- HTTP requests: the first byte sets the largest piece a receive hands out.

def http():
    body = ("--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n12\r\n"
            "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"Motion.par\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\nSpeed=12.5\r\nMode=2\r\n"
            "--XyZ--\r\n")
    multipart = ("POST /upload?c=x HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic YWRtaW46cHc=\r\n"
                 "Content-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body))
    seed("http_request_fuzz", "multipart", "\x3f" + multipart)
    seed("http_request_fuzz", "multipart-small-pieces", "\x02" + multipart)
    # A preamble, padding after the boundary, a file whose content has "--" lines and ends in CR LF.
    tricky = ("preamble\r\n--XyZ \r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\n\r\n"
              "--\r\n--XyZW\r\n\r\n\r\n--XyZ\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\nx\r\n--XyZ--\r\n")
    seed("http_request_fuzz", "multipart-dash-lines",
         "\x10POST /restore_selection HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n"
         "Content-Length: %d\r\n\r\n%s" % (len(tricky), tricky))
    form = "a=1&b=2.5&c=hello+world%21"
    seed("http_request_fuzz", "form",
         "\x20POST /set HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n%s"
         % (len(form), form))
    seed("http_request_fuzz", "keep-alive",
         "\x3fGET /status.xml?a=5&c=%41 HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"
         "GET /info HTTP/1.0\r\nAuthorization: Basic YWRtaW46eA==\r\n\r\n")

    # The printer's resources: the first byte is the user's level.
    for name, level, path in [("joblist", 0, "/json/joblist?from_id=1&last=3"), ("jobid", 0, "/xml/jobid-2"),
                              ("job", 0, "/json/job?id=-1"), ("pjlist", 1, "/pjlist?time_range=0&name_string=a&current_page=1"),
                              ("csv", 1, "/PrintedJobs-All.csv?time_range=0"), ("info-set", 4, "/info_set?SerialNumber=S&OrderNumber=O"),
                              ("name", 3, "/info_set?Settings.PrinterName=P"), ("abort", 3, "/abort_job"), ("menu", 0, "/menu.html")]:
        seed("web_resources_fuzz", name, bytes([level]) + ("GET %s HTTP/1.1\r\n\r\n" % path).encode())
    for name, level, path in [("events", 0, "/xml/events?last=5&from_time=10"), ("eventlog", 1, "/eventlog?time_range=2"),
                              ("inkusage", 1, "/inkusage_setpn?InkSet.Color2.InkPartNumber=PN"),
                              ("inkdoc", 0, "/json/inkusage"), ("inkconfig", 0, "/xml/inkconfig"),
                              ("heads", 1, "/heads"), ("headsdoc", 0, "/json/heads"),
                              ("envlog", 0, "/json/envlog?index=1"), ("envlog-all", 0, "/xml/envlog"),
                              ("wf-list", 0, "/json/wf_list"), ("wf-load", 0, "/json/wf_load?file=Inks%2FWFtest%2Fa.wf")]:
        seed("web_resources_fuzz", name, bytes([level]) + ("GET %s HTTP/1.1\r\n\r\n" % path).encode())
    # The printer's forms: the event settings, the waveform editor's values and a text import.
    codes = "Settings.EventLog.RemoteModeTimeout=3&CODE_0=12&DESCRIPTION_0=Break&REMARKS_REQUIRED_0=on&CODE_1=999"
    values = "&".join("V%d=%d.5" % (i, i % 25) for i in range(224))
    for name, level, path, form in [("event-settings", 3, "/setup_eventlog_apply", codes),
                                    ("wf-save", 5, "/wfedit", values + "&save=a.wf"),
                                    ("wf-export", 5, "/wfedit", values + "&export=a.txt"),
                                    ("wf-upload", 5, "/wfedit", "upload=0&name=Ink")]:
        seed("web_resources_fuzz", name, bytes([level]) + (
            "POST %s HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n%s"
            % (path, len(form), form)).encode())
    text = "".join("%d\r\n" % (i * 7 % 300) for i in range(224))
    part = ("--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"w.txt\"\r\n\r\n%s\r\n--XyZ--\r\n" % text)
    seed("web_resources_fuzz", "wf-import", bytes([5]) + (
        "POST /wfedit?file=w.txt HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: %d"
        "\r\n\r\n%s" % (len(part), part)).encode())


# --- Text parsers of the framework and the core library.

def framework():
    copy_files("languages_fuzz", "frameworklib/tests/data", {"Languages.csv"})
    copy_files("parm_file_fuzz", "simulators/machines/model8/folder", {"InkSet.par", "Motion.par", "Status.par",
                                                                      "Devices.par", "NVram.par"})
    seed("parm_file_fuzz", "Fz.par", "Fz.Text=hello\r\nFz.Number=12.5\r\nFz.Choice=<Auto>\r\nFz.Address=10.0.0.5\r\n")
    seed("version_fuzz", "installer", "name=x\nInstallerVersion 3.1.4\nother")
    seed("version_fuzz", "four", "InstallerVersion 7.78.4.1")
    seed("file_version_fuzz", "note", b"\x7fELF" + bytes(12) + b"FileVersion\0" + b"2.3.5.0\0")
    seed("layout_fuzz", "layout", "2\r\nButton1 10 20 100 40 BOLD|CENTER\r\nLabel 0 0 320 24 LEFT\r\n")
    seed("skin_spec_fuzz", "composed", "ZRF/Button2_enabled+ZRF/Button_lock(4,8)+ZRF/Button_clock(32,8)")
    seed("skin_spec_fuzz", "scaled", "ZRF/Button_menu[48,48]#FFFFFF00")
    seed("skin_spec_fuzz", "fonts", source("frameworklib", "data", "Skins", "Default", "Fonts.txt"))
    # The remote panel viewer: screen size in 8-pixel steps and the time-out rhythm, then its events.
    event = lambda message, x, y: struct.pack("<hhhh", message, 0, x, y)
    seed("rpanel_connection_fuzz", "tap", bytes([100, 60, 0]) + event(0x201, 100, 200) + event(0x202, 100, 200))
    seed("rpanel_connection_fuzz", "outside-and-other", bytes([100, 60, 3]) + event(0x201, -5, 900) +
         event(0x200, 1, 1) + event(0x202, 30000, -30000) + b"\x01\x02\x00")
    accounts = bytearray()
    for name, level in [(b"admin", 4), (b"operator", 1)]:
        record = bytearray(64)
        record[0:len(name)] = name
        record[32] = level
        accounts += record
    seed("accounts_fuzz", "two", bytes(accounts))
    header = lambda t, state=0, count=0, a=0, b=0: struct.pack("<BBHxxxxQQ", t, state, count, a, b)
    request = lambda name, kind, size, flag: (name.ljust(40, b"\0") + bytes([kind, size, flag])).ljust(2080, b"\0")
    share = header(1) + request(b"Dryer", 0, 0, 0)
    share += header(4) + request(b"Dryer.Temperature", 3, 8, 1)
    share += header(11, 0, 4, 1) + b"42.5"
    share += header(10, 0, 0, 2, 7) + header(12, 1, 0, 7) + header(15) + header(17)
    seed("share_link_fuzz", "session", share)


def core():
    seed("text_fuzz", "utf8", "Grüße, 東京 — ok".encode("utf-8"))
    seed("text_fuzz", "ansi", "caf\xe9 \x80 100\xb0")
    seed("utils_fuzz", "numbers", "12,5;7 255")
    seed("utils_fuzz", "time", "2024-03-15T12:30:45")
    seed("utils_fuzz", "set", "1-4,7,9-12")
    seed("mime_types_fuzz", "globs2", "50:text/html:*.html\n50:image/png:*.png\n")
    seed("mime_types_fuzz", "types", "text/html html htm\nimage/jpeg jpg jpeg\n")
    seed("crypt_decode_fuzz", "base64", "SGVsbG8sIHdvcmxkIQ==")
    seed("crypt_decode_fuzz", "pem", "-----BEGIN PUBLIC KEY-----\nSGVsbG8sIHdvcmxkIQ==\n-----END PUBLIC KEY-----\n")
    seed("crypt_decode_fuzz", "hex", "48656c6c6f")
    seed("buffer_fuzz", "strings", b"\x01\x05\x00\x00\x00hello\x03\x02\x00\x00\x00ab\x07\x04\x06")
    key = subprocess.run(["openssl", "genrsa", "1024"], capture_output=True)
    if key.returncode == 0:
        der = subprocess.run(["openssl", "rsa", "-outform", "DER"], input=key.stdout, capture_output=True)
        pub = subprocess.run(["openssl", "rsa", "-pubout", "-outform", "DER"], input=key.stdout, capture_output=True)
        if der.returncode == 0:
            seed("rsa_key_fuzz", "private.der", der.stdout)
        if pub.returncode == 0:
            seed("rsa_key_fuzz", "public.der", pub.stdout)


# --- Field devices, the fieldbus, the CAN wire, the heads and the simulators.

def srecords():
    lines = []
    data = bytes(range(32))
    for address in range(0, 64, 16):
        chunk = data[address % 32:address % 32 + 16]
        body = bytes([len(chunk) + 3]) + struct.pack(">H", address) + chunk
        lines.append("S1" + body.hex().upper() + "%02X" % (~sum(body) & 0xFF))
    body = bytes([3, 0, 0])
    lines.append("S9" + body.hex().upper() + "%02X" % (~sum(body) & 0xFF))
    text = "\r\n".join(["S0030000FC"] + lines) + "\r\n"
    seed("fuzz_srecord", "small.s19", text)
    seed("srecord_check_fuzz", "small.s19", text)
    seed("firmware_lines_fuzz", "small.s19", text)


def devices():
    configs = os.path.join("simulators", "machines", "model8", "folder", "DeviceConfigs")
    for name in sorted(os.listdir(os.path.join(ROOT, configs)))[:4]:
        for k, line in enumerate(source(configs, name).splitlines()[:6]):
            seed("fuzz_config_line", "%s-%d" % (name, k), line)
    seed("fuzz_config_line", "data", "0x6060,  0, 1,06\t\t\t Modes of operation = 6")
    seed("fuzz_ktb112_module_list", "three", "1:106,2:131,3:105")
    seed("fuzz_ktb112_module_list", "refused", "1:106,9:105,0:131")
    frames = bytearray()
    for driver in range(4):
        for kind in (0, 1, 3, 4):
            frames += bytes([driver, kind]) + bytes([0x37, 0x02, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00])
    seed("fuzz_drive_frames", "mixed", bytes(frames))
    # A board's answers in turn: identity, hardware and software versions, further objects.
    seed("fuzz_ktb_startup", "answers", struct.pack("<IIII", 184, 0x00020001, 0x00010203, 0) + b"V1.2.3\0" + bytes(24))
    seed("fuzz_ktb_formula", "sum", "v3=v1+v2;")
    seed("fuzz_ktb_formula", "two", "r1=v1+v2;v4=v3+v3;")
    frame = struct.pack("<H", 12) + bytes([0, 9, 0x81, 4]) + struct.pack("<I", 1234) + bytes([1, 63, 0x81, 0])
    seed("fuzz_ktb_events", "frames", frame * 3 + bytes(64))
    # Modbus TCP answers: transaction, protocol 0, length, unit, function 3, byte count, registers.
    registers = b"".join(struct.pack(">H", 100 + k) for k in range(18))
    answer = struct.pack(">HHHBBB", 1, 0, 3 + len(registers), 1, 3, len(registers)) + registers
    seed("modbus_response_fuzz", "read", answer + struct.pack(">HHHBBB", 2, 0, 3, 1, 0x83, 2))


def can_wire():
    records = b""
    for k, (ident, data) in enumerate([(0x181, b"\x37\x02"), (0x701, b"\x05"), (0x80, b"")]):
        records += struct.pack("<BBBBIQ", 1, 0, len(data), 0, ident, 1000 * k) + data.ljust(8, b"\0")
    records += struct.pack("<BBBBIQ", 2, 0, 0, 0, 0, 0) + bytes(8)
    seed("fuzz_can_hub_wire", "records", b"\x30" + records)


def heads():
    seed("zrhc_wire_fuzz", "log", bytes([0, 1]) + b"".join(struct.pack("<I", k) for k in range(64)))
    seed("zrhc_wire_fuzz", "ack", bytes([3, 9]) + b"KM1024i\0".ljust(16, b"\0") + bytes([6, 6, 21]))
    setup = bytes([8, 0, 1]) + struct.pack("<H", 100) + bytes([1]) + struct.pack("<H", 664) + struct.pack("<h", 0)
    setup += struct.pack("<H", 0) + bytes(range(1, 9)) + bytes([1, 0, 1]) + struct.pack("<H", 64) + bytes([1])
    setup += struct.pack("<ii", 20, 0) + bytes([1, 2, 3]) + bytes((k * 37) & 0xFF for k in range(256))
    seed("head_data_fuzz", "listed-mode", setup)


def simulators():
    seed("fuzz_node_description", "drive", "node 5\nheartbeat 0\nobject 0x1000 0 u32 ro 0x00020192\n"
         "object 0x2000 0 domain rw\nobject 0x6040 0 u16 rw 0\nobject 0x6041 0 u16 ro 0x0250\n"
         "object 0x6064 0 i32 ro 0\ntpdo 1 +0x180 0x6041:0 0x6064:0\nrpdo 1 +0x200 0x6040:0\n")


def new_parsers():
    request = b"KOAsoft".ljust(16, b"\0") + b"WhoRU".ljust(16, b"\0")
    seed("discovery_fuzz", "request", request.ljust(64, b"\0"))
    seed("discovery_fuzz", "request-short", request)
    for k, path in enumerate(["css/site.css", "/index.html", "sub/../index.html", "..\\secret.txt", "%2e%2e/x"]):
        seed("web_path_fuzz", "path%d" % k, path)
    configs = os.path.join("simulators", "machines", "model8", "folder", "DeviceConfigs")
    seed("text_lines_fuzz", "config", b"," + source(configs, sorted(os.listdir(os.path.join(ROOT, configs)))[0]))
    seed("text_lines_fuzz", "csv", ";" + "a;b;;c\r\nline two\nlast without end")
    log = ("12:00:00.000 ZRF: Starting log\r\n12:00:00.001 ZRF: Starting log Version 7.78.4\r\n"
           "12:00:01.000 Control: SetError: #407,5,11 = <FieldBus>|<Node not found>\r\n" + "x" * 300 +
           " SetError: long\r\n")
    seed("log_index_fuzz", "log", log)
    seed("log_index_fuzz", "continued", "12:00:00.000 ZRF: continued from previous log (part 2)\r\n")
    # The board's side of a flash: reset answer, ready, handshake, then echoes of the pipe.
    frame = lambda selector, data, flags=0: bytes([selector, len(data) | flags]) + bytes(data).ljust(8, b"\0")
    flash = frame(1, [0x60, 0, 0x48, 0, 0, 0, 0, 0]) + frame(0, b"k") + frame(0, b"M") + frame(0, b"h")
    flash += b"".join(frame(0, bytes([k & 0xFF]) * 8) for k in range(12))
    seed("bootloader_reply_fuzz", "reset-and-flash", b"\x01" + flash)
    seed("bootloader_reply_fuzz", "flash", b"\x00" + flash[10:])
    seed("debug_flags_fuzz", "defaults", bytes([2]) * 384)
    seed("debug_flags_fuzz", "short", bytes([0x37, 0x02, 0x10]))


def http_replies():
    """Replies of a forward target as Python's own HTTP server writes them."""
    from http.server import BaseHTTPRequestHandler

    class Reply(BaseHTTPRequestHandler):
        def __init__(self):  # no connection: the head goes into a buffer
            self.wfile = io.BytesIO()
            self.request_version = "HTTP/1.1"
            self.requestline = "GET /brenx/index.html HTTP/1.1"
            self.command = "GET"

        def log_message(self, *args):
            pass

    def reply(status, headers, body):
        r = Reply()
        r.send_response(status)
        for name, value in headers:
            r.send_header(name, value)
        r.end_headers()
        r.wfile.write(body)
        return r.wfile.getvalue()

    page = b"<p>dryer</p>"
    # First byte: the browser's request ends the connection (bit 7), the receive piece; second: no limit.
    seed("http_relay_fuzz", "page", bytes([0x10, 0]) + reply(200, [("Content-Type", "text/html"),
                                                                   ("Content-Length", str(len(page)))], page))
    seed("http_relay_fuzz", "closing", bytes([0x85, 0]) + reply(200, [("Connection", "Keep-Alive"), ("X-Dryer", "1"),
                                                                      ("content-length", "2")], b"ok"))
    seed("http_relay_fuzz", "not-found-small-browser", bytes([0x3f, 2]) + reply(404, [("Content-Length", "300")],
                                                                                 b"x" * 300))


def gateway_and_heads_files():
    # A gateway firmware file: S-records with their checksums, CR LF and LF line ends, an S8 end record.
    def record(kind, address, data):
        body = bytes([len(address) + len(data) + 1]) + address + data
        return "S%d%s%02X" % (kind, body.hex().upper(), ~sum(body) & 0xFF)
    lines = [record(0, b"\0\0", b"KTB204")]
    lines += [record(2, struct.pack(">I", 0x10000 + 16 * k)[1:], bytes(range(k, k + 16))) for k in range(12)]
    lines.append(record(8, b"\x01\x00\x00", b""))
    seed("gateway_firmware_fuzz", "crlf.mhx", "\r\n".join(lines) + "\r\n")
    seed("gateway_firmware_fuzz", "lf-no-end.mhx", "\n".join(lines[:-1]))
    # Waveform files: the first byte asks for Fire6 pulses; a whole waveform, a short and a long file.
    waveform = bytes((k * 37 + 11) & 0xFF for k in range(224))
    seed("waveform_fuzz", "whole-2-pulses", bytes([2]) + waveform)
    seed("waveform_fuzz", "whole-no-pulses", bytes([0]) + waveform)
    seed("waveform_fuzz", "short", bytes([3]) + waveform[:100])
    seed("waveform_fuzz", "long", bytes([9]) + waveform + waveform[:50])


def log_indexes():
    errors = ("a.log;12;01/02/26 10:00:00.001 Control: SetError: #40,5,11 = <FieldBus>|<Node not found>\r\n"
              "b.log;3;02/02/26 11:00:00.002 Main: SetError: #7 x & y\r\n")
    seed("log_index_rows_fuzz", "errors.index", errors)
    history = ("2026-12-06_12.log;2047;1;Starting log Version 7.78.4\r\n2026-12-06_13.log;0;0;Empty log\r\n"
               "2026-12-06_14.log;5000;2;continued from previous log (part 2)\r\n")
    seed("log_index_rows_fuzz", "history.index", history)


def can_master():
    """A node on the CANopen master's bus: boot-up, heartbeats, an emergency, sync, a PDO and its answers
    to expedited and segmented SDO transfers and to an abort."""
    def frame(ident, data=b"", rtr=False):
        return struct.pack("<HB", ident | (0x800 if rtr else 0), len(data)) + bytes(data)

    def sdo(command, index=0, sub=0, data=b""):
        return frame(0x585, struct.pack("<BHB", command, index, sub) + data.ljust(4, b"\0"))

    def segment(command, data):
        return frame(0x585, bytes([command]) + data.ljust(7, b"\0"))

    def group(*frames):
        return bytes([len(frames)]) + b"".join(frames)

    script = bytes([0, 0])  # the master: no node number, no heartbeat of its own
    script += bytes([3, 5, 1]) + struct.pack("<H", 150) + bytes([0])  # node 5: heartbeat consumer, 150 ms
    script += bytes([5, 5, 1, 0, 4]) + struct.pack("<H", 0x185)      # its first transmit PDO, 4 bytes
    unsolicited = [frame(0x705, b"\0"), frame(0x705, b"\x05"), frame(0x85, bytes([0x10, 0x81, 0x11, 1, 2, 3, 4, 5])),
                   frame(0x80), frame(0x185, b"\x37\x02\x10\x00"), frame(0x705, rtr=True)]
    script += bytes([4, len(unsolicited)]) + b"".join(unsolicited)
    script += bytes([0, 5]) + struct.pack("<HB", 0x1000, 0) + bytes([4])    # expedited read
    script += bytes([0, 5]) + struct.pack("<HB", 0x2000, 0) + bytes([20])   # segmented read of 10 bytes
    script += bytes([1, 5]) + struct.pack("<HB", 0x2001, 0) + bytes([4]) + b"\x78\x56\x34\x12"
    script += bytes([1, 5]) + struct.pack("<HB", 0x2000, 0) + bytes([10]) + bytes(range(10))
    script += bytes([2, 5, 1])                                                  # start node 5
    script += bytes([0, 5]) + struct.pack("<HB", 0x6041, 0) + bytes([2])    # aborted read
    script += bytes([6, 5])
    replies = group(sdo(0x43, 0x1000, 0, b"\x92\x01\x02\x00"))
    replies += group(sdo(0x41, 0x2000, 0, struct.pack("<I", 10)))
    replies += group(segment(0x00, bytes(range(7))))
    replies += group(segment(0x10 | (4 << 1) | 1, bytes(range(7, 10))))
    replies += group(sdo(0x60, 0x2001, 0))
    replies += group(sdo(0x60, 0x2000, 0)) + group(segment(0x20, b"")) + group(segment(0x30, b""))
    replies += group(frame(0x705, b"\x05"))
    replies += group(sdo(0x80, 0x6041, 0, struct.pack("<I", 0x06020000)))
    seed("cop_master_fuzz", "node5", struct.pack("<H", len(script)) + script + replies)


def main():
    os.makedirs(OUT, exist_ok=True)
    for make in (machine_data, rip_ports, pictures, http, framework, core, srecords, devices, can_wire, heads,
                 simulators, new_parsers, http_replies, gateway_and_heads_files, log_indexes, can_master):
        make()


if __name__ == "__main__":
    main()
