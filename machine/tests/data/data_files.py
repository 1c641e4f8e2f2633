#!/usr/bin/env python3
"""Reader and fixture writer of the machine data files, written from their record layouts alone.

  data_files.py read <kind> <file>   prints "<record>.<field>=<value>" lines (floats as %.6g)
  data_files.py make <kind> <file>   writes a fixture of an older or damaged format

Kinds read: jobs5, inkusage, counters2, info, heads, envlog, events, eventcodes, media.
Kinds made: jobs2, jobs3, jobs4, counters1, heads, jobs5-invalid, info-order, events3, events-torn,
eventcodes-legacy, media, media104, media-wild, media-corrupt, media-short, media-nocrc.
"""
import struct
import sys
import zlib


def text(raw):
    return raw.split(b"\0", 1)[0].decode("latin-1")


def fmt(value):
    return "%.6g" % value if isinstance(value, float) else str(value)


def emit(index, fields):
    for name, value in fields:
        print("%d.%s=%s" % (index, name, fmt(value)))


def records(data, size):
    if len(data) % size:
        sys.exit("file size %d is not a multiple of %d" % (len(data), size))
    return [data[i:i + size] for i in range(0, len(data), size)]


def read_jobs5(data):
    for i, r in enumerate(records(data, 1024)):
        f = [("Name", text(r[0:128])), ("User", text(r[128:159])), ("Direction", r[159])]
        f += list(zip(("PrintMode", "Width", "RequestedLength", "PrintedLength"), struct.unpack_from("<4i", r, 160)))
        f += list(zip(("StartTime", "EndTime"), struct.unpack_from("<2q", r, 176)))
        f += [("Media", text(r[192:222])), ("HeadGap", struct.unpack_from("<h", r, 222)[0])]
        for k in range(8):
            e = r[224 + 60 * k:284 + 60 * k]
            f += [("Ink%d.Type" % k, text(e[0:32])), ("Ink%d.PartNumber" % k, text(e[32:48])),
                  ("Ink%d.Color" % k, e[48]), ("Ink%d.Soft" % k, e[49]), ("Ink%d.Normal" % k, e[50]),
                  ("Ink%d.Strong" % k, e[51]), ("Ink%d.ToPrint" % k, struct.unpack_from("<f", e, 52)[0]),
                  ("Ink%d.ToClean" % k, struct.unpack_from("<f", e, 56)[0])]
        f += [("Status", r[704]), ("InkCount", r[705]), ("Reserved", r[706]), ("ActiveRows", r[707])]
        f += list(zip(("FoldDetected", "PauseCounter"), struct.unpack_from("<2H", r, 708)))
        f += list(zip(("PauseTime", "Error", "Sub1", "Sub2", "FirstEvent", "EventCount"),
                      struct.unpack_from("<6i", r, 712)))
        f += [("Order", text(r[736:752])), ("UUID", text(r[752:792])), ("FiringPresent", r[792]),
              ("FireDensity", r[793]), ("FirePulses", r[794])]
        f += list(zip(("ShadedSize", "FireCount", "FireDistance"), struct.unpack_from("<3H", r, 795)))
        f += [("Tail", "zero" if r[801:] == bytes(223) else "nonzero")]
        emit(i, f)


def read_inkusage(data):
    for i, r in enumerate(records(data, 96)):
        emit(i, [("Name", text(r[0:32])), ("Color", r[32]), ("Channel", r[33]),
                 ("Reserved", "zero" if r[34:68] == bytes(34) else "nonzero")] +
             list(zip(("FirstSeen", "LastSeen"), struct.unpack_from("<2i", r, 68))) +
             list(zip(("Soft", "Normal", "Strong"), struct.unpack_from("<3I", r, 76))) +
             [("Total", struct.unpack_from("<d", r, 88)[0])])


def read_counters2(data):
    r = records(data, 2128)[0]
    emit(0, list(zip(("PowerCycles", "PowerOnTime", "CarriageScans"), struct.unpack_from("<3i", r, 0))) +
         [("ScannedLength", struct.unpack_from("<d", r, 16)[0]), ("Capping", struct.unpack_from("<i", r, 24)[0]),
          ("PrintedMetres", struct.unpack_from("<d", r, 32)[0]),
          ("PrintedSquareMetres", struct.unpack_from("<d", r, 40)[0]),
          ("Reserved48", r[48:2096].hex()[:16]), ("MeterCounter", struct.unpack_from("<f", r, 2096)[0])] +
         [("Pressure%d" % k, v) for k, v in enumerate(struct.unpack_from("<4I", r, 2100))])


def read_info(data):
    r = records(data, 36)[0]
    emit(0, [("ManufacturingID", text(r[0:16])), ("InstallationDate", struct.unpack_from("<i", r, 16)[0]),
             ("OrderNumber", text(r[20:36]))])


def read_heads(data):
    for i, r in enumerate(records(data, 496)):
        emit(i, list(zip(("Serial", "FirstSeen", "LastSeen"), struct.unpack_from("<3i", r, 0))) +
             [("Ink", text(r[12:44])), ("SerialText", text(r[44:54])), ("Listed", r[54]),
              ("Compatible", r[55]), ("Ink2", text(r[92:124])), ("Link", r[124:132].hex())])


def read_envlog(data):
    for i, r in enumerate(records(data, 8)):
        t, a, b, z = struct.unpack("<iBBH", r)
        emit(i, [("Time", t), ("First", a), ("Second", b), ("Zero", z)])


def read_events(data):
    for i, r in enumerate(records(data, 128)):
        emit(i, list(zip(("Time", "Duration"), struct.unpack_from("<2i", r, 0))) +
             [("Metres", struct.unpack_from("<f", r, 8)[0]), ("Code", r[12]), ("Description", text(r[13:51])),
              ("Notes", text(r[51:128])),
              ("Tails", "zero" if all(not any(f[f.find(b"\0"):]) for f in (r[13:51], r[51:128])) else "nonzero")])


def read_eventcodes(data):
    for i, r in enumerate(records(data, 40)):
        emit(i, [("Code", r[0]), ("Remarks", r[1]), ("Description", text(r[2:40]))])


def event(time, code, description, notes):
    return (struct.pack("<2if", time, 30 * code, 1.5 * code) + bytes([code]) +
            description.encode().ljust(38, b"\0") + notes.encode().ljust(77, b"\0"))


def make_events3():
    return b"".join(event(1700000000 + k, 10 + k, "Event %d" % k, "note %d" % k) for k in range(3))


def make_events_torn():
    return make_events3()[:256] + bytes(range(50))


def make_eventcodes_legacy():
    """36 legacy entries: one more than the table takes from the legacy file."""
    return b"".join(bytes([20 + k, k % 2]) + ("Legacy %d" % k).encode().ljust(38, b"\0") for k in range(36))


def old_ink(name_size, name, color, cleanings, to_print, to_clean):
    return (name.encode().ljust(name_size, b"\0") + bytes([color]) + bytes(cleanings) +
            struct.pack("<2f", to_print, to_clean))


def make_jobs2():
    """Two records: a job with two inks (short old names) and one with a different direction."""
    out = b""
    for n in range(2):
        r = bytearray(512)
        r[0:82] = ("Old job %d" % n).encode().ljust(82, b"\0")
        r[82:105] = b"operator".ljust(23, b"\0")
        r[105] = 1 + n
        struct.pack_into("<4i", r, 108, 3, 1800, 5000 + n, 4000 + n)
        struct.pack_into("<2q", r, 128, 1600000000 + n * 3600, 1600001000 + n * 3600)
        r[144:176] = old_ink(20, "Huntsman XKS", 8, (1, 2, 3), 12.5, 2.25)
        r[176:208] = old_ink(20, "[A] Lanaset Long Na", 11, (0, 1, 0), 7.5, 0.5)
        r[400] = 4
        r[401] = 4
        struct.pack_into("<3h", r, 402, 310, -2, 7)
        r[440] = 2
        r[441] = 9
        r[442] = 2
        out += bytes(r)
    return out


def make_jobs34(version):
    """Two records of 632 bytes (1264 bytes)."""
    out = b""
    for n in range(2):
        r = bytearray(632)
        r[0:128] = ("Job v%d-%d" % (version, n)).encode().ljust(128, b"\0")
        r[128:159] = b"admin".ljust(31, b"\0")
        r[159] = 2
        struct.pack_into("<4i", r, 160, 5, 1600, 10000, 9000 + n)
        struct.pack_into("<2q", r, 176, 1650000000 + n, 1650000500 + n)
        r[192:236] = old_ink(32, "[R] Stork Nebula", 1, (2, 0, 1), 30.0, 4.0)
        r[544] = 4
        r[545] = 1
        r[546] = 0
        r[547] = 3
        r[548] = 6
        r[549] = 2
        struct.pack_into("<4i", r, 552, 77, 505, 1, 2)
        out += bytes(r)
    return out


def make_jobs5_invalid():
    """Three records: valid, start time 0 (to be dropped), unfinished with a wild ink volume."""
    out = b""
    for name, start, end, to_print in (("Good", 1700000000, 1700000100, 5.0), ("Empty", 0, 0, 1.0),
                                       ("Running", 1700001000, 0, 250000.0)):
        r = bytearray(1024)
        r[0:len(name)] = name.encode()
        struct.pack_into("<2q", r, 176, start, end)
        struct.pack_into("<f", r, 224 + 52, to_print)
        r[705] = 1
        out += bytes(r)
    return out


def make_counters1():
    r = bytearray(64)
    struct.pack_into("<2i", r, 0, 41, 123456)
    struct.pack_into("<i", r, 40, 700)
    struct.pack_into("<i", r, 48, 33)
    struct.pack_into("<2f", r, 56, 1500.5, 2400.25)
    return bytes(r)


def make_heads():
    """Heads with old ink texts, a missing serial text and head-link bytes that must survive."""
    out = b""
    for serial, ink, ink2, shown in ((12345678, "Huntsman D#3", "[R] Nebula#0123", ""),
                                     (20001, "[A] Lanaset#05", "[G] Ink123", "HC12-A7"),
                                     (5000, "x", "", "")):
        r = bytearray(496)
        struct.pack_into("<3i", r, 0, serial, 1600000000, 1600005000)
        r[12:12 + len(ink)] = ink.encode()
        r[44:44 + len(shown)] = shown.encode()
        r[54] = 1
        r[55] = 2
        r[92:92 + len(ink2)] = ink2.encode()
        r[124:132] = bytes(range(1, 9))
        out += bytes(r)
    return out


def make_info_order():
    r = bytearray(36)
    r[0:8] = b"MF-00042"
    struct.pack_into("<i", r, 16, 1500000000)
    r[20:29] = b"2021 3 15"
    return bytes(r)


def read_media(data):
    """A media profile: the 104-byte record and the CRC-32 of it in bytes 104-107."""
    f = [("Size", len(data))]
    if len(data) >= 104:
        r = data[:104]
        f += list(zip(("Width", "Width2"), struct.unpack_from("<2h", r, 0)))
        f += list(zip(("HeadHeight", "FeedCompensation"), struct.unpack_from("<2f", r, 4)))
        f += list(zip(("Bidi0", "Bidi1", "Bidi2", "Bidi3"), struct.unpack_from("<4h", r, 12)))
        f += [("AntiFoamTime", r[28]), ("AntiFoamInterval", r[29]), ("Tension", r[40]), ("UvPower", r[41]),
              ("UvLamps", r[42]), ("Spare", (r[20:28] + r[30:40] + r[43:104]).hex())]
    crc = "missing"
    if len(data) >= 108:
        crc = "ok" if struct.unpack_from("<I", data, 104)[0] == zlib.crc32(data[:104]) else "bad"
    f += [("Crc", crc)]
    emit(0, f)


def media_record(width, height, feed, bidi, foam_time, foam_interval, tension, uv_power, uv_lamps, spare):
    r = bytearray(104)
    struct.pack_into("<2h2f4h", r, 0, width, 0, height, feed, *bidi)
    r[28], r[29], r[40], r[41], r[42] = foam_time, foam_interval, tension, uv_power, uv_lamps
    r[20:28] = bytes([spare] * 8)
    r[30:40] = bytes([spare] * 10)
    r[43:104] = bytes([spare] * 61)
    return bytes(r)


def with_crc(record):
    return record + struct.pack("<I", zlib.crc32(record))


def make_media():
    """A valid profile with spare bytes that must survive a load and a save."""
    return with_crc(media_record(1600, 2.5, 1.25, (10, -20, 30, -40), 5, 80, 60, 70, 1, 0xA5))


def make_media104():
    """The older format: the record alone, without its checksum."""
    return media_record(1200, 3.0, -0.5, (1, 2, 3, 4), 3, 40, 70, 20, 0, 0)


def make_media_wild():
    """A valid checksum over values out of range: width 3000, tension 5, height -2, feed 9, lamps 7."""
    return with_crc(media_record(3000, -2.0, 9.0, (5000, 0, 0, -5000), 99, 250, 5, 180, 7, 0))


def make_media_corrupt():
    r = bytearray(make_media())
    r[0] ^= 0xFF
    return bytes(r)


READERS = {"jobs5": read_jobs5, "inkusage": read_inkusage, "counters2": read_counters2, "info": read_info,
           "heads": read_heads, "envlog": read_envlog, "events": read_events, "eventcodes": read_eventcodes,
           "media": read_media}
MAKERS = {"jobs2": make_jobs2, "jobs3": lambda: make_jobs34(3), "jobs4": lambda: make_jobs34(4),
          "counters1": make_counters1, "heads": make_heads, "jobs5-invalid": make_jobs5_invalid,
          "info-order": make_info_order, "events3": make_events3, "events-torn": make_events_torn,
          "eventcodes-legacy": make_eventcodes_legacy, "media": make_media, "media104": make_media104,
          "media-wild": make_media_wild, "media-corrupt": make_media_corrupt,
          "media-short": lambda: make_media()[:60], "media-nocrc": lambda: make_media()[:106]}

if __name__ == "__main__":
    action, kind, path = sys.argv[1:4]
    if action == "read":
        with open(path, "rb") as f:
            READERS[kind](f.read())
    else:
        with open(path, "wb") as f:
            f.write(MAKERS[kind]())
