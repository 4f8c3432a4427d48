#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora into fuzz/seeds/<target>/.

Each seed is a real input laid out as its harness reads it (selector bytes first where the
harness has them): the messages the fake host and the fake peers send, built the way
tests/peers/fakehost/HostMessages.cpp and SoundServer.cpp build them; the answers the unit
tests feed the readers, taken from the tests' own string literals; and a valid and a minimal
sample of each format. The H.264 and AAC samples are made with ffmpeg, as the test fixtures
are. Seeds are named by the SHA-1 of their bytes, as libFuzzer names corpus files.

  fuzz/seeds/make_seeds.py [target ...]   # all targets this script knows when none given

A target's folder is emptied and written again, so a run gives the same files.
"""

import hashlib
import json
import os
import plistlib
import re
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SEEDS = os.path.join(ROOT, "fuzz", "seeds")
MAX_SEED = 64 * 1024


# ---------------------------------------------------------------------------------------
# String literals of the unit tests

_LITERAL = re.compile(
    r'R"(?P<delim>[^()\\ ]{0,16})\((?P<raw>.*?)\)(?P=delim)"'
    r'|"(?P<cooked>(?:[^"\\\n]|\\.)*)"'
    r"|(?P<comment>//[^\n]*|/\*.*?\*/)"
    r"|(?P<char>'(?:[^'\\\n]|\\.)+')",
    re.S,
)


def _unescape(text):
    out = bytearray()
    i = 0
    simple = {"n": 10, "t": 9, "r": 13, "0": 0, "\\": 92, '"': 34, "'": 39, "a": 7, "b": 8,
              "f": 12, "v": 11, "?": 63}
    while i < len(text):
        c = text[i]
        if c != "\\":
            out += c.encode("utf-8")
            i += 1
            continue
        e = text[i + 1]
        if e == "x":
            j = i + 2
            while j < len(text) and text[j] in "0123456789abcdefABCDEF":
                j += 1
            out.append(int(text[i + 2:j], 16) & 0xFF)
            i = j
        elif e in "01234567":
            j = i + 1
            while j < len(text) and j < i + 4 and text[j] in "01234567":
                j += 1
            out.append(int(text[i + 1:j], 8) & 0xFF)
            i = j
        elif e in "uU":
            n = 4 if e == "u" else 8
            out += chr(int(text[i + 2:i + 2 + n], 16)).encode("utf-8")
            i += 2 + n
        else:
            out.append(simple.get(e, ord(e)))
            i += 2
    return bytes(out)


def literals(*paths):
    """The string literals of C++ sources, adjacent ones joined, as bytes."""
    found = []
    for path in paths:
        with open(os.path.join(ROOT, path), encoding="utf-8") as f:
            source = f.read()
        pending = None
        last_end = 0
        for m in _LITERAL.finditer(source):
            if m.group("comment") is not None or m.group("char") is not None:
                continue
            value = (m.group("raw").encode("utf-8") if m.group("raw") is not None
                     else _unescape(m.group("cooked")))
            between = source[last_end:m.start()]
            # Literals joined by the compiler: only blanks between them (a raw literal's
            # "R" prefix belongs to the literal).
            if pending is not None and between.strip() in ("", "u8"):
                pending += value
            else:
                if pending is not None:
                    found.append(pending)
                pending = value
            last_end = m.end()
        if pending is not None:
            found.append(pending)
    return found


def test_files(*patterns):
    import glob
    paths = []
    for pattern in patterns:
        paths += sorted(glob.glob(os.path.join(ROOT, pattern)))
    return [os.path.relpath(p, ROOT) for p in paths]


def json_like(values, keys=None):
    """The literals that read as JSON (objects or arrays), and whose text names one of keys."""
    out = []
    for v in values:
        s = v.strip()
        if not s[:1] in (b"{", b"["):
            continue
        if keys and not any(k.encode() in v for k in keys):
            continue
        out.append(v)
    return out


# ---------------------------------------------------------------------------------------
# Bytes helpers

def le32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def be32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def le16(v):
    return struct.pack("<H", v & 0xFFFF)


def be16(v):
    return struct.pack(">H", v & 0xFFFF)


def ffmpeg(args, suffix):
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "out" + suffix)
        subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"] + args +
                       [out], check=True)
        with open(out, "rb") as f:
            return f.read()


_H264 = None


def h264_stream():
    """Five frames of 64x64 with a key frame every three: Annex-B, parameter sets repeated."""
    global _H264
    if _H264 is None:
        _H264 = ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=64x64:rate=30", "-frames:v", "5",
                        "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-g", "3",
                        "-profile:v", "baseline", "-x264-params", "repeat-headers=1",
                        "-f", "h264"], ".h264")
    return _H264


_ADTS = None


def adts_file():
    """A tenth of a second of a tone as AAC in ADTS frames, as the fake host's sound file."""
    global _ADTS
    if _ADTS is None:
        _ADTS = ffmpeg(["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
                        "-t", "0.1", "-ac", "1", "-c:a", "aac", "-b:a", "32k", "-f", "adts"],
                       ".aac")
    return _ADTS


def adts_frames(data):
    frames = []
    at = 0
    while at + 7 <= len(data) and data[at] == 0xFF and (data[at + 1] & 0xF6) == 0xF0:
        n = ((data[at + 3] & 3) << 11) | (data[at + 4] << 3) | (data[at + 5] >> 5)
        if n < 7 or at + n > len(data):
            break
        frames.append(data[at:at + n])
        at += n
    return frames


def png(width, height, rgba_pixel=(255, 0, 0, 255)):
    raw = b"".join(b"\x00" + bytes(rgba_pixel) * width for _ in range(height))

    def chunk(kind, body):
        return be32(len(body)) + kind + body + be32(zlib.crc32(kind + body))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def tiff(width, height, little=True):
    """An uncompressed RGB TIFF with the tags a reader needs."""
    e = "<" if little else ">"
    pixels = b"\x00\x80\xff" * (width * height)
    entries = [(256, 3, 1, width), (257, 3, 1, height), (258, 3, 1, 8), (259, 3, 1, 1),
               (262, 3, 1, 2), (273, 4, 1, 0), (277, 3, 1, 3), (278, 3, 1, height),
               (279, 4, 1, len(pixels))]
    ifd_at = 8
    data_at = ifd_at + 2 + 12 * len(entries) + 4
    body = struct.pack(e + "H", len(entries))
    for tag, kind, count, value in entries:
        if tag == 273:
            value = data_at
        if kind == 3:
            body += struct.pack(e + "HHIHH", tag, kind, count, value, 0)
        else:
            body += struct.pack(e + "HHII", tag, kind, count, value)
    body += struct.pack(e + "I", 0)
    head = (b"II" if little else b"MM") + struct.pack(e + "HI", 42, ifd_at)
    return head + body + pixels


def bmp(width, height):
    row = (b"\x00\x00\xff" * width).ljust((width * 3 + 3) // 4 * 4, b"\x00")
    pixels = row * height
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    head = b"BM" + struct.pack("<IHHI", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return head + info + pixels


# ---------------------------------------------------------------------------------------
# The fake host's session messages (tests/peers/fakehost/HostMessages.cpp), as unit lists.

def raw_msg(kind, *units):
    return [bytes([kind])] + [bytes(u) for u in units]


def length_and_text(kind, text, little):
    units = [le32(len(text)) if little else be32(len(text))]
    if text:
        units.append(text)
    return raw_msg(kind, *units)


def chat_text(text):
    body = text.encode() + b"\x00"
    return raw_msg(11, b"\x00" * 4 + be32(len(body)), body)


def chat_code(length):
    return raw_msg(11, b"\x00" * 4 + be32(length))


def cursor_msg(short, hot_x, hot_y, image):
    header = bytearray(16 if short else 20)
    header[2:4] = le16(hot_x)
    header[4:6] = le16(hot_y)
    if short:
        header[12:14] = be16(len(image))
    else:
        header[12:16] = be32(len(image))
    return raw_msg(59, bytes(header), image) if image else raw_msg(59, bytes(header))


def clipboard_msg(type_code, payload):
    units = [le32(type_code)] if type_code is not None else []
    units.append(le32(len(payload)))
    if payload:
        units.append(payload)
    return raw_msg(111, *units)


def nal_units(b):
    """(code begin, payload begin, end) of each NAL unit of an Annex-B buffer."""
    starts = [m.start() for m in re.finditer(b"\x00\x00\x01", b)]
    nals = []
    for k, s in enumerate(starts):
        code = s - 1 if s > 0 and b[s - 1] == 0 else s
        end = starts[k + 1] if k + 1 < len(starts) else len(b)
        if k + 1 < len(starts) and b[end - 1] == 0:
            end -= 1
        nals.append((code, s + 3, end))
    return nals


def access_units(annexb):
    units = []
    start = 0
    have_slice = False
    for code, begin, end in nal_units(annexb):
        t = annexb[begin] & 0x1F if begin < end else -1
        begins = False
        if t in (6, 7, 8, 9):
            begins = have_slice
        elif t in (1, 5):
            begins = have_slice and begin + 1 < end and annexb[begin + 1] & 0x80
        if begins:
            units.append(annexb[start:code])
            start = code
            have_slice = False
        if t in (1, 5):
            have_slice = True
    if start < len(annexb):
        units.append(annexb[start:])
    return units


def video_frame(form, packets):
    """form: 63, 64 or "legacy"; packets: (access unit, time stamp) pairs."""
    bodies = []
    sps = pps = b""
    for au, stamp in packets:
        if form == 63:
            bodies.append(struct.pack("<Q", stamp) + b"\x00" * 40 + au)
        elif form == 64:
            bodies.append(au)
        else:
            body = b""
            for _, begin, end in nal_units(au):
                payload = au[begin:end]
                t = payload[0] & 0x1F
                if t == 7:
                    sps = payload
                elif t == 8:
                    pps = payload
                elif t != 9:
                    body += be32(len(payload)) + payload
            bodies.append(body)
    whole = b"".join(bodies)
    if form == "legacy":
        header = bytearray(144)
        if sps and pps and len(sps) <= 56 and len(pps) <= 24:
            header[0:4] = le32(1)
            header[4:4 + len(sps)] = sps
            header[60:64] = le32(len(sps))
            header[64:64 + len(pps)] = pps
            header[88:92] = le32(len(pps))
        header[92:96] = le32(len(bodies))
        for i, b in enumerate(bodies[:10]):
            header[96 + 4 * i:100 + 4 * i] = le32(len(b))
        header[136:140] = le32(len(whole))
        header[140:144] = le32(packets[0][1] if packets else 0)
        kind = 64
    else:
        put = be32 if form == 63 else le32
        header = bytearray(48)
        header[0:4] = le32(len(bodies))
        header[4:8] = put(len(whole))
        for i, b in enumerate(bodies[:10]):
            header[8 + 4 * i:12 + 4 * i] = put(len(b))
        kind = form
    return raw_msg(kind, bytes(header), whole)


def sound_packet(long_form, frame, stamp):
    if not long_form:
        return [bytes([65]), le32(stamp // 100000) + le32(len(frame)), frame]
    crc = len(frame) > 1 and (frame[1] & 1) == 0
    body = struct.pack("<Q", stamp) + b"\x00" * 40 + frame[9 if crc else 7:]
    header = bytearray(48)
    header[4:8] = be32(len(body))
    return [bytes([65]), bytes(header), body]


def sound_stamp(k, rate):
    return k * 1024 * 100000000 // rate


# ---------------------------------------------------------------------------------------
# Targets

def ws_frame():
    def frame(opcode, payload, fin=True, mask=None, form=None):
        first = (0x80 if fin else 0) | opcode
        n = len(payload)
        if form == 64 or (form is None and n > 0xFFFF):
            head = bytes([first, (0x80 if mask else 0) | 127]) + struct.pack(">Q", n)
        elif form == 16 or (form is None and n > 125):
            head = bytes([first, (0x80 if mask else 0) | 126]) + be16(n)
        else:
            head = bytes([first, (0x80 if mask else 0) | n])
        if mask:
            payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            head += mask
        return head + payload
    broker = b'{"type":"host_details","host_details":[{"host_name":"a","machine_id":"1"}]}'
    streams = [
        frame(1, broker),
        frame(2, bytes(range(200))),
        frame(1, b"x" * 300, form=16),
        frame(2, b"y" * 70000, form=64),
        frame(1, b'{"type":"Hello', fin=False) + frame(0, b'"}', fin=True),
        frame(1, b"part", fin=False) + frame(9, b"ping") + frame(0, b" two"),
        frame(9, b"") + frame(10, b"pong"),
        frame(8, be16(1000) + b"bye"),
        frame(8, b""),
        frame(1, b"masked", mask=b"\x12\x34\x56\x78"),
        frame(1, b"\xce\xba\xe1\xbd\xb9\xcf\x83\xce\xbc\xce\xb5"),
        frame(1, b"\xff\xfe"),
        frame(2, b"", form=16),
        b"",
    ]
    seeds = []
    for s in streams:
        seeds.append(b"\xff\x00" + s)   # the widest caps, the whole input at once
        seeds.append(b"\x11\x06" + s)   # small caps, pieces of seven bytes
    return seeds


def ws_handshake():
    seeds = [v for v in literals(*test_files("net/WebSocketHandshake_test.cpp",
                                             "net/HttpConnectTunnel_test.cpp",
                                             "net/WebSocketUrl_test.cpp"))
             if b"HTTP/" in v or b"ws" in v[:5] or b"://" in v]
    seeds += [
        b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        b"Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n",
        b"HTTP/1.1 200 Connection established\r\n\r\n",
        b"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
        b"Content-Length: 0\r\n\r\n",
        b"wss://broker.example:443/broker?token=abc&id=1",
        b"ws://127.0.0.1:8080/",
        b"wss://[::1]:9443/ws",
    ]
    return seeds


def setup():
    def version(major, minor):
        return b"RFB %03d.%03d\n" % (major, minor)
    monitor = b"1||1||1920*1080||1920*1080,1440*900,1280*720"
    two = b"2||1||3840*1080*0||1920*1080*1*1,1920*1080*2*2"
    seeds = []
    for text in (monitor, two):
        seeds.append(version(8, 25) + be32(3) + be32(0) + be32(6) + b"Studio" + be32(len(text)) + text)
    older = b"".join(be32(v) for v in (1920, 1080, 0, 0, 0, 0))
    resolution = b"1920*1080*12*1,1280*720*3*1"
    seeds.append(version(3, 8) + be32(3) + be32(0) + older + be32(6) + b"Studio" +
                 be32(len(resolution)) + b"\x00" * 4 + resolution)
    seeds.append(version(8, 25) + be32(3) + be32(1))  # a refused answer
    seeds.append(version(8, 25) + be32(3) + be32(0) + be32(0) + be32(0))  # empty name and text
    seeds += [monitor, two, b"0||0||0*0", b"secret"]
    seeds += [v for v in literals("session/engine/connection/HLVSetupParser_test.cpp")
              if b"||" in v or v.startswith(b"RFB")]
    return seeds


def plist():
    seeds = [v for v in literals(*test_files("platform/store/PropertyList_test.cpp",
                                             "platform/store/PlistFile_test.cpp",
                                             "platform/store/UserDefaults_test.cpp",
                                             "platform/store/KeyedArchive_test.cpp"))
             if v.lstrip().startswith(b"<") or v.startswith(b"bplist")]
    sample = {"name": "Studio", "count": 3, "ratio": 0.5, "on": True, "off": False,
              "data": b"\x00\x01\x02", "list": ["a", 1, {"k": "v"}], "empty": {}}
    seeds.append(plistlib.dumps(sample, fmt=plistlib.FMT_XML))
    seeds.append(plistlib.dumps(sample, fmt=plistlib.FMT_BINARY))
    seeds.append(plistlib.dumps({}, fmt=plistlib.FMT_BINARY))
    seeds.append(plistlib.dumps([], fmt=plistlib.FMT_XML))
    return seeds


def _preference_keys(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return sorted(set(re.findall(r'\.add\("([A-Za-z0-9_]+)"', f.read())))


def prefs_record():
    keys = _preference_keys("viewer/core/UserPreferences.cpp") + \
        _preference_keys("viewer/core/ViewerPreferences.cpp")
    record = {}
    for i, k in enumerate(keys):
        record[k] = [True, "text", 7, 1.5, ["a"], {"k": 1}][i % 6]
    seeds = [plistlib.dumps(record, fmt=plistlib.FMT_XML),
             plistlib.dumps(record, fmt=plistlib.FMT_BINARY),
             json.dumps(record).encode(),
             json.dumps({k: "1" for k in keys}).encode(),
             b"{}"]
    seeds += [v for v in literals(*test_files("viewer/core/HLVRecord_test.cpp",
                                              "viewer/core/HLVUserPrefManager_test.cpp",
                                              "viewer/core/HLVViewerPrefManager_test.cpp"))
              if v.lstrip()[:1] in (b"{", b"<")]
    return seeds


def frame():
    units = access_units(h264_stream())
    seeds = []
    for form, selector in ((64, 0), (63, 2), ("legacy", 1)):
        for group in (units[:1], units[1:4]):
            msg = video_frame(form, [(au, k * 3333333) for k, au in enumerate(group)])
            seeds.append(bytes([selector]) + b"".join(msg[1:]))
    # A header whose sizes do not add up, cut within the body all the same.
    msg = video_frame(64, [(units[0], 0)])
    header = bytearray(msg[1])
    header[0:4] = le32(11)
    seeds.append(b"\x04" + bytes(header) + msg[2])
    return seeds


def _loop_messages(host_os):
    units = access_units(h264_stream())
    png_cursor = png(16, 16)
    frames = adts_frames(adts_file())
    rtf = b"{\\rtf1\\ansi{\\fonttbl\\f0 Helvetica;}\\f0 Hello \\b world\\b0\\par}"
    html = b"<html><body><p>Hello <b>world</b></p></body></html>"
    messages = [
        chat_text("Hello from the host"), chat_code(-4), chat_code(-5), chat_code(-6), chat_code(0),
        raw_msg(17, be32(1920) + be32(1080) + be32(0)),
        length_and_text(18, b"2||0||3840*1080||1920*1080*1*1||1920*1080*2*2", False),
        length_and_text(19, b"2||1||3840*1080", False),
        length_and_text(20, b"0*0*1920*1080||1920*0*1920*1080", False),
        length_and_text(36, b"/home/user/a.txt\n/home/user/b.png", True),
        cursor_msg(True, 3, 4, png_cursor),
        cursor_msg(False, 0, 0, tiff(8, 8)),
        raw_msg(60, b"\x00\x00"),
        raw_msg(62, b"".join(le32(v) for v in (44100, 2, 16, 1, 0, 0, 0, 0))),
        video_frame(64, [(units[0], 0)]),
        video_frame(63, [(units[1], 3333333)]),
        video_frame("legacy", [(units[0], 0)]),
        raw_msg(65, b"\x00" * 4 + le32(len(frames[0])), frames[0]),
        raw_msg(67), raw_msg(70), raw_msg(115), raw_msg(119),
        clipboard_msg(4001, b"clipboard text"),
        clipboard_msg(4002, rtf),
        clipboard_msg(4003, html),
        clipboard_msg(4005, tiff(4, 4)),
        clipboard_msg(None, b"plain text of an older host"),
        clipboard_msg(4001, zlib.compress(b"compressed clipboard text")),
        length_and_text(120, b"/home/user/Desktop/file.txt", True),
        length_and_text(131, b"web-session-1234", False),
        raw_msg(168),
        length_and_text(250, json.dumps({"type": "static", "cpu": "x86_64", "os": "Linux"}).encode(),
                        False),
        raw_msg(251, b"\x01"),
    ]
    return messages


def loop():
    messages = _loop_messages("2")
    seeds = []
    # Each message alone, as the LAN stream (its units back to back), for each host kind.
    for selector in range(7):
        for m in messages:
            seeds.append(bytes([selector]) + b"".join(m))
    # A session's run: all of them back to back.
    seeds.append(b"\x01" + b"".join(b"".join(m) for m in messages))
    # As relay units: each a length byte, then the unit (units that fit in one).
    for m in messages:
        if all(len(u) < 256 for u in m):
            seeds.append(b"\x03" + b"".join(bytes([len(u)]) + u for u in m))
    return [s for s in seeds if len(s) <= MAX_SEED]


def cursor():
    images = [png(16, 16), png(1, 1), tiff(8, 8), tiff(8, 8, little=False), bmp(8, 8)]
    seeds = [b"\x00" + i for i in images]
    seeds.append(b"\x01" + png(32, 32)[8:])
    seeds.append(b"\x02" + tiff(4, 4)[4:])
    seeds.append(b"\x03" + tiff(4, 4, little=False)[4:])
    seeds.append(b"\x04" + bmp(4, 4)[2:])
    return seeds


def sound_channel():
    frames = adts_frames(adts_file())
    rate = 44100
    seeds = []
    for long_form, selector in ((False, 0), (True, 1)):
        stream = b""
        for k, f in enumerate(frames[:4]):
            stream += b"".join(sound_packet(long_form, f, sound_stamp(k, rate)))
        seeds.append(bytes([selector]) + stream)
        # A keep-alive, junk before a packet, and a short packet, as a faulty host sends.
        junk = bytes(0xEE if b in (60, 65) else b for b in ((0xA5 ^ (i * 37)) & 0xFF for i in range(5)))
        bad = (bytes([65]) + le32(0) + le32(0)) if not long_form else \
            (bytes([65]) + b"\x00" * 7 + bytes([20]) + b"\x00" * 40 + b"\x00" * 20)
        seeds.append(bytes([selector]) + b"\x3c\x00\x00\x00" + junk +
                     b"".join(sound_packet(long_form, frames[0], 0)) + bad)
    return seeds


def sound_feed():
    frames = adts_frames(adts_file())
    seeds = []
    for kind in range(3):
        s = bytes([kind])
        for k, f in enumerate(frames[:5]):
            f = f[:255 * 5]
            padded = f + b"\x00" * ((-len(f)) % 5)
            s += bytes([len(padded) // 5, (23 << 2) | 2 | 0]) + padded
        seeds.append(s)
    # Raw frames (their ADTS header taken off), as the long sound packets carry them.
    s = b"\x00"
    for f in frames[:5]:
        body = f[7:]
        padded = body + b"\x00" * ((-len(body)) % 5)
        s += bytes([len(padded) // 5, (23 << 2) | 1]) + padded
    seeds.append(s)
    return seeds


def _json_from(patterns, keys=None):
    return json_like(literals(*test_files(*patterns)), keys)


def envelope():
    seeds = _json_from(["viewer/webservice/*_test.cpp"])
    seeds += [json.dumps({"status": "OK", "code": 200, "errorCount": 0, "errors": [],
                          "message": json.dumps({"name": "g", "team_user": 1})}).encode(),
              json.dumps({"status": "UNAUTHORIZED", "code": 401, "errorCount": 1,
                          "errors": [{"description": "Error: No such Active Token Found"}],
                          "message": ""}).encode(),
              json.dumps({"status": "OK", "code": 200,
                          "message": [{"name": "g", "is_admin": True, "list": ["a"]}]}).encode()]
    return seeds


def cgi_answer():
    seeds = [v for v in literals("viewer/webservice/HLVCGIManager_test.cpp")
             if v and b"/" not in v[:8]]
    seeds += [b"Error: No such Active Token Found", b"\nError: expired", b"OK", b"1:2:3",
              b"\xff\xfe not UTF-8"]
    return seeds


def signin_answer():
    bodies = _json_from(["viewer/signin/*_test.cpp", "viewer/webservice/HLVSignInRecords_test.cpp"])
    login = {"access_token": "token-1-demo@halvane.test", "userType": "User",
             "proxy_topic": "topic-1", "broker_server": "localhost", "first_name": "Demo",
             "last_name": "User", "trust_token": "",
             "userPreferences": json.dumps({"is_admin": False, "sso_flag": False})}
    bodies.append(json.dumps({"status": "OK", "code": 200, "errorCount": 0, "errors": [],
                              "message": json.dumps(login)}).encode())
    bodies.append(json.dumps({"status": "UNAUTHORIZED", "code": 401, "errorCount": 1,
                              "errors": [{"description": "Error: No such Active Token Found"}],
                              "message": ""}).encode())
    seeds = []
    for b in bodies:
        seeds += [b"\x01" + b, b"\x00" + b, b"\x03" + b]
    seeds += [b"\x04" + v for v in (b"7.6.1\n7.6.2", b"7.6.10\n7.6.9", b"1.0\n1.0.0", b"\n")]
    return seeds


def configure_answer():
    seeds = _json_from(["viewer/settings/HLVConfigureView_test.cpp",
                        "viewer/webservice/HLVHostConfigRecords_test.cpp"])
    seeds.append(json.dumps({"status": "OK", "code": 200, "errorCount": 0, "errors": [],
                             "message": json.dumps({"access_token": "host-token",
                                                    "machine_id": "m1"})}).encode())
    return seeds


def bucket_answer():
    seeds = _json_from(["session/features/recording/*_test.cpp"], ["code"])
    seeds.append(json.dumps({"code": 200, "message": {
        "identityId": "eu-west-1:1234", "bucketId": "recordings", "accessKeyId": "AKIDEXAMPLE",
        "secretAccessKey": "secret", "region": "eu-west-1"}}).encode())
    seeds.append(b'{"code":500,"message":"Error: no bucket"}')
    return seeds


def host_info():
    seeds = _json_from(["session/features/chat/*_test.cpp", "tests/peers/fakehost/*_test.cpp"])
    seeds.append(json.dumps({"type": "static", "OS": "Linux 6.1", "CPU": "x86_64 8 cores",
                             "RAM": "16 GB", "disk": [{"name": "/", "free": "10 GB"}]}).encode())
    seeds.append(json.dumps({"type": "dynamic", "cpu": 12.5, "memory": 41}).encode())
    seeds.append(b"[1,2]")
    seeds.append(b"not json \xe2\x80\xa8 <script>")
    return seeds


def wol_data():
    seeds = [v for v in literals("viewer/hostcommands/HLVWakeOnLAN_test.cpp") if v]
    seeds += [b"00:1A:2B:3C:4D:5E", b"00-1a-2b-3c-4d-5e\nmachine-1", b"-oProxy"]
    return seeds


def log_tail():
    lines = ("2026-12-18 08:00:00.123 [info] HalvaneViewer started\n"
             "2026-12-18 08:00:01.456 [warning] broker: reconnecting in 5 s\n"
             "2026-12-18 08:00:02.789 [error] Ünïcödé host name \u65e5\u672c \U0001F600\n")
    log = (lines * 40).encode("utf-8")
    return [b"\x00" + log, b"\x06" + log, b"\xff" + lines.encode("utf-8"), b"\x02\xe2\x82", b"\x00"]


def monitor_layout():
    seeds = [
        b"\x02" + b"0*0*1920*1080||1920*0*1280*720#2||0||3200*1080||1920*1080*1*1||1280*720*2*2",
        b"\x03" + b"0*0*1920*1080||1920*-200*1920*1080||-1920*0*1920*1080",
        b"\x02" + b"0*0*1920*1080||Left||1920*0*2560*1440||Main",
        b"\x01" + b"0*0*1*1#1",
        b"\x00" + b"0*0*800*600",
    ]
    seeds += [b"\x02" + v for v in literals("session/features/monitors/HLVMonitorLayout_test.cpp")
              if b"*" in v]
    return seeds


def resolution_list():
    seeds = [v for v in literals(*test_files("session/features/monitors/*_test.cpp"))
             if b"*" in v and b"," in v]
    seeds += [b"1920*1080*12*1,1280*720*3*1,1024*768*5*2", b"1920*1080*1*1", b""]
    return seeds


def instant_answer():
    seeds = [v for v in literals("viewer/instantaccess/HLVInstantAccessText_test.cpp",
                                 "viewer/webservice/HLVInstantAccessRecords_test.cpp",
                                 "viewer/instantaccess/HLVInstantAccessPanes_test.cpp")
             if b":" in v or v.lstrip().startswith(b"{")]
    seeds += [b"123456789:abc:wss://broker.example/ws:ota", b"Error: expired:1:2"]
    return seeds


def broker_message():
    seeds = _json_from(["viewer/hostdirectory/*_test.cpp",
                        "session/engine/connection/HLVViewerWebSockBroker_test.cpp",
                        "viewer/hostcommands/*_test.cpp", "viewer/instantaccess/*_test.cpp"],
                       ["type"])
    hosts = [{"host_name": "Studio", "machine_id": "1", "host_status": "1", "group_info": "7",
              "host_os": "2"},
             {"host_name": "Lab", "machine_id": "2", "host_status": "0", "group_info": "-1",
              "viewer_session_close_time": "2026-12-18 08:00:00"}]
    seeds += [json.dumps({"type": "host_details", "host_details": hosts}).encode(),
              json.dumps({"type": "incremental_host_details", "host_details": hosts[:1]}).encode(),
              json.dumps({"type": "HostRemoved", "machine_id": "2"}).encode(),
              json.dumps({"type": "updatename", "machine_id": "1", "host_name": "Renamed"}).encode(),
              json.dumps({"type": "WolDetails", "machine_id": "1", "wol": "00:1A:2B:3C:4D:5E"}).encode()]
    return seeds


def group_answer():
    seeds = _json_from(["viewer/hostdirectory/*_test.cpp", "viewer/webservice/HLVGroupRecords_test.cpp"],
                       ["status", "team_id", "group"])
    groups = [{"team_id": "7", "group_name": "Design", "hosts": ["1"]},
              {"team_id": "8", "group_name": "Lab", "hosts": []}]
    seeds.append(json.dumps({"status": "OK", "code": 200, "message": groups}).encode())
    seeds.append(json.dumps({"status": "OK", "code": 200, "message": []}).encode())
    return seeds


def launch_text():
    """FuzzedDataProvider inputs: strings from the front, choices from the back."""
    fields = ["ownerTopicId", "machineId", "personalKey", "proxyTopic", "connectionBroker", "hostIp",
              "hostOs", "version", "osVersion", "sessionType", "viewerToken", "hostName", "userName",
              "password", "hostWithproxy", "hostPublicIp", "hostOsname", "hostOspass"]

    def encode(values, new_user=None, proxies=None, hole=None):
        front = b""
        back = []
        for f in fields:
            v = values.get(f)
            back.append(1 if v is not None else 0)
            if v is not None:
                front += v.encode().replace(b"\\", b"\\\\")[:64] + b"\\x"
        back.append(1 if new_user is not None else 0)
        if new_user is not None:
            back.append(1 if new_user else 0)
        back.append(1 if proxies is not None else 0)
        if proxies is not None:
            back.append(len(proxies))
            for p in proxies:
                front += p.encode()[:16] + b"\\x"
        back.append(1 if hole is not None else 0)
        if hole is not None:
            back.append(1)
            front += hole.encode() + b"\\x"
            back.append(0)
        return front + bytes(reversed(back))
    lan = {"ownerTopicId": "topic-1", "machineId": "123456789", "personalKey": "secret",
           "proxyTopic": "proxy-topic", "connectionBroker": "wss://127.0.0.1:9443/broker",
           "hostIp": "127.0.0.2", "hostOs": "2", "version": "7.6.25", "osVersion": "14.2",
           "sessionType": "lan", "viewerToken": "token-1", "hostName": "Studio",
           "userName": "demo@halvane.test"}
    relay = dict(lan, sessionType="relay", hostWithproxy="1", hostPublicIp="127.0.0.3",
                 hostOsname="user", hostOspass="p\u00e4ss")
    return [encode(lan), encode(relay, new_user=True, proxies=["127.0.0.4:443", "relay-2"],
                                hole="127.0.0.5"),
            encode({"hostName": "Studio \u65e5\u672c \"quoted\" \\ back"}), encode({})]


TARGETS = {
    "ws_frame_fuzz": ws_frame, "ws_handshake_fuzz": ws_handshake, "setup_fuzz": setup,
    "plist_fuzz": plist, "frame_fuzz": frame, "loop_fuzz": loop, "cursor_fuzz": cursor,
    "prefs_record_fuzz": prefs_record, "sound_channel_fuzz": sound_channel,
    "sound_feed_fuzz": sound_feed, "envelope_fuzz": envelope, "cgi_answer_fuzz": cgi_answer,
    "signin_answer_fuzz": signin_answer, "launch_text_fuzz": launch_text,
    "broker_message_fuzz": broker_message, "group_answer_fuzz": group_answer,
    "bucket_answer_fuzz": bucket_answer, "host_info_fuzz": host_info,
    "wol_data_fuzz": wol_data, "log_tail_fuzz": log_tail,
    "configure_answer_fuzz": configure_answer, "instant_answer_fuzz": instant_answer,
    "monitor_layout_fuzz": monitor_layout, "resolution_list_fuzz": resolution_list,
}


# ---------------------------------------------------------------------------------------
# Dictionaries: the keywords of each format, from its seeds and from the reader's sources.

def _json_words(value, words):
    if isinstance(value, dict):
        for k, v in value.items():
            words.add(k)
            _json_words(v, words)
    elif isinstance(value, list):
        for v in value:
            _json_words(v, words)
    elif isinstance(value, str):
        s = value.strip()
        if s[:1] in ("{", "["):
            try:
                _json_words(json.loads(s), words)
            except ValueError:
                pass
        elif 0 < len(value) <= 24:
            words.add(value)


def _source_words(patterns):
    words = set()
    for path in test_files(*patterns):
        with open(os.path.join(ROOT, path), encoding="utf-8") as f:
            words.update(re.findall(r'"([A-Za-z_][A-Za-z0-9_]{1,39})"', f.read()))
    return words


JSON_SYNTAX = ['{"', '":"', '":', '","', '"}', "[{", "}]", "null", "true", "false", "\\u00"]

# target: (fixed tokens, sources whose quoted words are keys or values of the format)
DICTIONARIES = {
    "broker_message": (JSON_SYNTAX, ["viewer/hostdirectory/*.cpp", "viewer/hostdirectory/*.h"]),
    "group_answer": (JSON_SYNTAX, ["viewer/hostdirectory/HLVHostGroup.cpp",
                                   "viewer/hostdirectory/HLVHostListManager_merge.cpp"]),
    "envelope": (JSON_SYNTAX, ["viewer/webservice/HLVResponse.cpp", "viewer/webservice/HLVCoder.cpp"]),
    "signin_answer": (JSON_SYNTAX + ["\n"], ["viewer/signin/HLVLoginRoutes.cpp",
                                             "viewer/signin/HLVSignInStore.cpp",
                                             "viewer/webservice/HLVSignInRecords.cpp"]),
    "configure_answer": (JSON_SYNTAX, ["viewer/settings/HLVUnattendedLoginConfigureAnswer.cpp",
                                       "viewer/webservice/HLVHostConfigRecords.cpp"]),
    "bucket_answer": (JSON_SYNTAX, ["session/features/recording/HLVBucketAnswer.cpp"]),
    "host_info": (JSON_SYNTAX, ["session/features/chat/HLVHealthText.cpp"]),
    "cgi_answer": (["Error:", "\nError:", "\u00e9", b"\xff", b"\xc3"], []),
    "instant_answer": ([":", "::", "Error:", "wss://", "ota"],
                       ["viewer/instantaccess/HLVInstantAccessText.cpp",
                        "viewer/webservice/HLVInstantAccessRecords.cpp"]),
    "plist": (["<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<plist version=\"1.0\">",
               "</plist>", "<dict>", "</dict>", "<key>", "</key>", "<string>", "</string>",
               "<integer>", "</integer>", "<real>", "</real>", "<true/>", "<false/>",
               "<data>", "</data>", "<date>", "</date>", "<array>", "</array>", "bplist00",
               "&amp;", "<!--"], []),
    "prefs_record": (["<key>", "</key>", "<string>", "</string>", "<integer>", "</integer>",
                      "<true/>", "<false/>", "<dict>", "</dict>", "bplist00"] + JSON_SYNTAX,
                     ["viewer/core/UserPreferences.cpp", "viewer/core/ViewerPreferences.cpp"]),
    "setup": (["RFB 003.008\n", "RFB 008.025\n", "||", "*"], []),
    "monitor_layout": (["||", "*", "#", "-", "0*0*1920*1080"], []),
    "resolution_list": (["*", ",", "1920*1080*12*1"], []),
    "wol_data": (["|", ":", "-", "\x0a"], ["viewer/hostcommands/HLVWolData.cpp"]),
}


def _dict_line(word):
    out = ""
    for ch in word if isinstance(word, bytes) else word.encode("utf-8"):
        c = chr(ch)
        if c in '"\\':
            out += "\\" + c
        elif 0x20 <= ch < 0x7F:
            out += c
        else:
            out += "\\x%02x" % ch
    return '"' + out + '"'


def write_dictionary(name, seeds):
    fixed, sources = DICTIONARIES[name]
    words = _source_words(sources)
    for s in seeds:
        try:
            _json_words(json.loads(s), words)
        except ValueError:
            pass
    lines = list(dict.fromkeys([_dict_line(f) for f in fixed] +
                               [_dict_line(w) for w in sorted(words) if len(w) <= 40]))
    with open(os.path.join(ROOT, "fuzz", name + ".dict"), "w") as f:
        f.write("".join(line + "\n" for line in lines[:400]))


def write(target, seeds):
    folder = os.path.join(SEEDS, target)
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    kept = {}
    for s in seeds:
        if len(s) <= MAX_SEED:
            kept[hashlib.sha1(s).hexdigest()] = s
    for name, s in kept.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(s)
    return len(kept)


def main(argv):
    names = argv or sorted(TARGETS)
    for name in names:
        seeds = TARGETS[name]()
        n = write(name, seeds)
        base = name[:-len("_fuzz")]
        if base in DICTIONARIES:
            write_dictionary(base, seeds)
        print("%s: %d seeds%s" % (name, n, ", dictionary" if base in DICTIONARIES else ""))


if __name__ == "__main__":
    main(sys.argv[1:])
