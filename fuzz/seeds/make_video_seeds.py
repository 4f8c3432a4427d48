#!/usr/bin/python3
"""Makes the seed inputs of video_fuzz and conversion_fuzz from small ffmpeg-made H.264 streams
(libx264, as tests/fixtures makes its streams) wrapped in the frame messages a host sends.

Run from anywhere; it needs ffmpeg with libx264 and writes fuzz/seeds/video_fuzz/ and
fuzz/seeds/conversion_fuzz/ beside this script. The outputs are committed: run it again only
to change them (x264's output may differ between versions, which is fine for seeds).
The NAL units and rewritten parameter sets come from tests/support/h264.py, which the
end-to-end tests of hostile video use too.

Each video_fuzz seed starts with the target's ten selector bytes (see fuzz/video_fuzz.cpp):
selector, options, monitor 1's rectangle (x, y signed; width, height), monitor 2's.
"""
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
VIDEO_DIR = os.path.join(HERE, "video_fuzz")
CONVERSION_DIR = os.path.join(HERE, "conversion_fuzz")

sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
from h264 import (NAL_AUD, NAL_IDR, NAL_PPS, NAL_SEI, NAL_SLICE, NAL_SPS,  # noqa: E402
                  annexb, rewrite_pps_sps_id, rewrite_sps, split_nals)

# Selector byte 0.
RELAY, TYPE63, MESSAGES = 1, 2, 64
MAJOR_5 = 3 << 2  # index 3 of the target's majors: an older host (144-byte header)
# Options byte 1.
BUSY, CAP, SPLIT, SCALED, STOPPED = 1, 2, 4, 8, 16


# ---- Streams ----

def encode(width, height, frames):
    """Annex-B H.264 of testsrc2: one key frame, then P-frames, parameter sets at the key."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "s.h264")
        subprocess.run(
            ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
             "-i", f"testsrc2=size={width}x{height}:rate=30", "-frames:v", str(frames),
             "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-profile:v", "baseline",
             "-g", "250", "-x264-params", "repeat-headers=1", "-f", "h264", out],
            check=True)
        with open(out, "rb") as f:
            return f.read()


def access_units(stream):
    """Lists of NAL units, one per picture; SEI (x264's options text) left out."""
    units, current = [], []
    for nal in split_nals(stream):
        t = nal[0] & 31
        if t in (NAL_SEI, NAL_AUD):
            continue
        if t in (NAL_SPS, NAL_PPS) and any((n[0] & 31) in (NAL_SLICE, NAL_IDR) for n in current):
            units.append(current)
            current = []
        elif t in (NAL_SLICE, NAL_IDR) and any((n[0] & 31) in (NAL_SLICE, NAL_IDR)
                                               for n in current):
            # first_mb_in_slice 0 starts a new picture (ue(0) is a single 1 bit)
            if nal[1] & 0x80:
                units.append(current)
                current = []
        current.append(nal)
    if current:
        units.append(current)
    return units


def length_prefixed(nals):
    return b"".join(struct.pack(">I", len(n)) + n for n in nals)


# ---- Frame messages ----

def header48(type_, sizes, count=None, body=None):
    count = len(sizes) if count is None else count
    body = sum(sizes) if body is None else body
    e = ">" if type_ == 63 else "<"
    fields = (list(sizes) + [0] * 10)[:10]
    return struct.pack("<I", count) + struct.pack(e + "I", body) + struct.pack(e + "10I", *fields)


def frame64(units):
    """A type-64 frame: one Annex-B packet per unit."""
    packets = [annexb(u) for u in units]
    return header48(64, [len(p) for p in packets]) + b"".join(packets)


def frame63(units, stamp=1234567):
    packets = [struct.pack("<q", stamp) + b"\x5a" * 40 + annexb(u) for u in units]
    return header48(63, [len(p) for p in packets]) + b"".join(packets)


def legacy(unit, key, sps=None, pps=None):
    """The 144-byte header of older hosts: parameter sets in its fields, the rest of the unit
    as one length-prefixed packet."""
    sps = sps if sps is not None else next((n for n in unit if n[0] & 31 == NAL_SPS), b"")
    pps = pps if pps is not None else next((n for n in unit if n[0] & 31 == NAL_PPS), b"")
    packet = length_prefixed([n for n in unit if n[0] & 31 not in (NAL_SPS, NAL_PPS)])
    h = struct.pack("<I", 1 if key else 0)
    h += sps[:56].ljust(56, b"\x00") + struct.pack("<I", len(sps))
    h += pps[:24].ljust(24, b"\x00") + struct.pack("<I", len(pps))
    h += struct.pack("<I", 1) + struct.pack("<10I", len(packet), *[0] * 9)
    h += struct.pack("<I", len(packet)) + struct.pack("<I", 77)
    assert len(h) == 144
    return h + packet


def legacy_raw(key, sps, pps, packet, sps_length=None):
    h = struct.pack("<I", key)
    h += sps[:56].ljust(56, b"\x00") + struct.pack("<I", len(sps) if sps_length is None else sps_length)
    h += pps[:24].ljust(24, b"\x00") + struct.pack("<I", len(pps))
    h += struct.pack("<I", 1) + struct.pack("<10I", len(packet), *[0] * 9)
    h += struct.pack("<I", len(packet)) + struct.pack("<I", 77)
    return h + packet


def messages(frames_bytes):
    """Relay form as the target wraps it (selector bit 6): each frame's header one message,
    its body in messages of at most 125 bytes; each message a length byte, then its bytes."""
    out = bytearray()
    for frame, header_length in frames_bytes:
        parts = [frame[:header_length]]
        body = frame[header_length:]
        parts += [body[i:i + 125] for i in range(0, len(body), 125)]
        for part in parts:
            out.append(len(part))
            out += part
    return bytes(out)


def selectors(selector, options=0, first=(0, 0, 0, 0), second=(0, 0, 0, 0)):
    def rect(r):
        x, y, w, h = r
        return struct.pack("<bbBB", x, y, w, h)
    return bytes([selector, options]) + rect(first) + rect(second)


# ---- Seeds ----

def write(directory, name, data):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)
    assert len(data) <= 64 * 1024, name


def video_seeds():
    s64 = access_units(encode(64, 64, 3))
    # 4:2:0 H.264 crops in steps of two pixels: the nearest to 33x17 is 34x18, three by two
    # macroblocks cropped.
    s34 = access_units(encode(34, 18, 2))
    s96 = access_units(encode(96, 48, 2))
    s16 = access_units(encode(16, 16, 1))
    key64, p64 = s64[0], s64[1]
    key34, p34 = s34[0], s34[1]
    out = {}

    out["type64_64x64_key_p"] = selectors(0) + frame64([key64]) + frame64([p64])
    out["type64_34x18_key_p"] = selectors(0) + frame64([key34]) + frame64([p34])
    out["type64_two_key_frames_of_two_sizes"] = (
        selectors(0) + frame64([key64]) + frame64([p64]) + frame64([s96[0]]) + frame64([s96[1]]))
    out["type64_two_packets"] = selectors(0) + frame64([key64, p64])
    out["type63_64x64_key_p"] = selectors(TYPE63) + frame63([key64]) + frame63([p64])
    out["type63_34x18_key_p"] = selectors(TYPE63) + frame63([key34]) + frame63([p34])
    out["legacy144_key1_key0_64x64"] = (
        selectors(MAJOR_5) + legacy(key64, True) + legacy(p64, False))
    out["legacy144_key1_key0_34x18"] = (
        selectors(MAJOR_5) + legacy(key34, True) + legacy(p34, False))
    out["relay_type64_messages"] = selectors(RELAY | MESSAGES) + messages(
        [(frame64([key64]), 48), (frame64([p64]), 48)])
    out["relay_type63_messages"] = selectors(RELAY | TYPE63 | MESSAGES) + messages(
        [(frame63([key34]), 48), (frame63([p34]), 48)])
    out["relay_legacy144_messages"] = selectors(RELAY | MAJOR_5 | MESSAGES) + messages(
        [(legacy(key64, True), 144), (legacy(p64, False), 144)])

    # The decoding thread, the cap of a 640x480 desktop, split mode with parts at odd
    # offsets (one pass and scaled), and a loop ended while frames wait.
    out["busy_decoder_64x64"] = selectors(0, BUSY) + frame64([key64]) + frame64(
        [p64]) + frame64([s64[2]])
    out["split_odd_crops"] = selectors(0, SPLIT, (1, 1, 33, 31), (33, 3, 31, 61)) + frame64(
        [key64]) + frame64([p64])
    out["split_odd_crops_scaled"] = selectors(
        0, SPLIT | SCALED, (3, 0, 61, 64), (-5, 7, 40, 20)) + frame64([key64]) + frame64([p64])
    out["split_busy_stopped"] = selectors(0, SPLIT | BUSY | STOPPED, (0, 0, 32, 64),
                                          (32, 0, 32, 64)) + frame64([key64]) + frame64([p64])
    out["scaled_34x18"] = selectors(0, SCALED | CAP) + frame64([key34]) + frame64([p34])

    # One frame per header fault, each before a good key frame.
    good = frame64([key64])
    au = annexb(key64)
    out["fault_no_packets"] = selectors(0) + header48(64, [], count=0, body=0) + good
    out["fault_too_many_packets"] = selectors(0) + header48(64, [len(au)], count=11) + au + good
    out["fault_body_too_long"] = selectors(0) + header48(64, [(32 << 20) + 1]) + good
    out["fault_sizes_mismatch"] = selectors(0) + header48(
        64, [len(au), 5], count=1, body=len(au) + 5) + au + b"\x00" * 5 + good
    out["fault_packet_too_short"] = selectors(TYPE63) + header48(63, [20]) + b"\x00" * 20 + \
        frame63([key64])
    sps64 = next(n for n in key64 if n[0] & 31 == NAL_SPS)
    pps64 = next(n for n in key64 if n[0] & 31 == NAL_PPS)
    rest64 = length_prefixed([n for n in key64 if n[0] & 31 not in (NAL_SPS, NAL_PPS)])
    out["fault_legacy_parameter_sets"] = selectors(MAJOR_5) + legacy_raw(
        1, sps64, pps64, rest64, sps_length=57) + legacy(key64, True)

    # Hostile parameter sets, from a host that announced 640x480: a 64x64 picture coded as
    # 1000 x 1000 macroblocks; 8192x8192 cropped to 16x16; a large SPS 0 before the small
    # SPS 1 the picture uses, in one unit; the large SPS in a length-prefixed packet of the
    # older header. Each is followed by an acceptable key frame.
    huge = rewrite_sps(sps64, mbs=(1000, 1000), crop_to=(64, 64))
    rest_nals = [n for n in key64 if n[0] & 31 not in (NAL_SPS, NAL_PPS)]
    out["hostile_sps_1000x1000_mbs_cropped_64x64"] = selectors(0, CAP) + frame64(
        [[huge, pps64] + rest_nals]) + frame64([p64]) + good
    sps16 = next(n for n in s16[0] if n[0] & 31 == NAL_SPS)
    pps16 = next(n for n in s16[0] if n[0] & 31 == NAL_PPS)
    huge16 = rewrite_sps(sps16, mbs=(512, 512), crop_to=(16, 16))
    out["hostile_sps_8192x8192_cropped_16x16"] = selectors(0, CAP) + frame64(
        [[huge16, pps16] + [n for n in s16[0] if n[0] & 31 not in (NAL_SPS, NAL_PPS)]]) + good
    large0 = rewrite_sps(sps64, sps_id=0, mbs=(1000, 1000), crop_to=(64, 64))
    small1 = rewrite_sps(sps64, sps_id=1)
    pps_on_1 = rewrite_pps_sps_id(pps64, 1)
    out["hostile_large_sps0_before_small_sps1"] = selectors(0, CAP) + frame64(
        [[large0, small1, pps_on_1] + rest_nals]) + good
    out["hostile_sps_in_length_prefixed_packet"] = selectors(MAJOR_5, CAP) + legacy_raw(
        1, sps64, pps64, length_prefixed([huge, pps64] + rest_nals)) + legacy(key64, True)

    for name, data in out.items():
        write(VIDEO_DIR, name, data)
    return len(out)


def conversion_seed(width, height, crop, out_size=(0, 0), flags=0, padding=0, samples=b""):
    x, y, w, h = crop
    return struct.pack("<HHhhHHHHBB", width - 1, height - 1, x, y, w, h, out_size[0],
                       out_size[1], flags, padding) + samples


LARGE = 16  # conversion_fuzz flags: sides up to 4096


def conversion_seeds():
    noise = bytes((i * 97 + 31) % 223 + 16 for i in range(509))
    out = {
        "whole_64x32": conversion_seed(64, 32, (0, 0, 0, 0), flags=1, samples=noise),
        "odd_x": conversion_seed(64, 32, (1, 0, 32, 32), samples=noise),
        "odd_y": conversion_seed(64, 32, (0, 1, 64, 31), samples=noise),
        "odd_x_y_odd_size": conversion_seed(65, 33, (3, 5, 33, 17), padding=3, samples=noise),
        "odd_scaled_up": conversion_seed(64, 32, (1, 1, 31, 15), (124, 60), samples=noise),
        "odd_scaled_down_padded": conversion_seed(255, 129, (7, 9, 200, 100), (99, 51),
                                                  padding=13, samples=noise),
        "scaled_down_odd_picture": conversion_seed(33, 17, (0, 0, 0, 0), (16, 8), flags=1,
                                                   samples=noise),
        "crop_past_the_edge": conversion_seed(64, 32, (-7, 20, 100, 100), samples=noise),
        "crop_outside": conversion_seed(64, 32, (70, 0, 10, 10), samples=noise),
        "one_pixel": conversion_seed(1, 1, (0, 0, 0, 0), flags=1, samples=b"\x80"),
        # Large enough for bands, on helpers only, with the caller, at odd offsets.
        "bands_1920x1088": conversion_seed(1920, 1088, (0, 0, 0, 0), flags=LARGE | 1 | 6,
                                           samples=noise),
        "bands_odd_crop_with_caller": conversion_seed(1984, 1100, (1, 1, 1920, 1081),
                                                      flags=LARGE | 4 | 8, padding=16,
                                                      samples=noise),
        "bands_width_written_past": conversion_seed(2568, 1440, (0, 0, 0, 0),
                                                    flags=LARGE | 1 | 6, samples=noise),
        "large_scaled_odd_crop": conversion_seed(1280, 720, (641, 361, 639, 359), (1024, 600),
                                                 flags=LARGE, samples=noise),
    }
    for name, data in out.items():
        write(CONVERSION_DIR, name, data)
    return len(out)


def main():
    print(f"video_fuzz: {video_seeds()} seeds, conversion_fuzz: {conversion_seeds()} seeds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
