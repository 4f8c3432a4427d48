"""The NAL units of H.264 streams, and sequence parameter sets rewritten to declare other
sizes: what a hostile host would send, made from ffmpeg's real streams. For the seed
generator of the video fuzzers and the end-to-end tests that stream such units.

    nals = split_nals(annexb_stream)              # NAL units without start codes
    rewrite_sps(sps, mbs=(1000, 1000), crop_to=(64, 64))
    rewrite_pps_sps_id(pps, 1)                    # a PPS naming another SPS"""

NAL_SLICE, NAL_IDR, NAL_SEI, NAL_SPS, NAL_PPS, NAL_AUD = 1, 5, 6, 7, 8, 9


def split_nals(stream):
    """NAL units of an Annex-B stream, without their start codes."""
    starts = []
    i = 0
    while True:
        i = stream.find(b"\x00\x00\x01", i)
        if i < 0:
            break
        starts.append(i + 3)
        i += 3
    nals = []
    for k, s in enumerate(starts):
        end = starts[k + 1] - 3 if k + 1 < len(starts) else len(stream)
        nal = stream[s:end]
        while nal.endswith(b"\x00"):
            nal = nal[:-1]
        nals.append(nal)
    return nals


def annexb(nals):
    return b"".join(b"\x00\x00\x00\x01" + n for n in nals)


def unescape(nal):
    out, zeros = bytearray(), 0
    for b in nal:
        if zeros >= 2 and b == 3:
            zeros = 0
            continue
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


def escape(rbsp):
    out, zeros = bytearray(), 0
    for b in rbsp:
        if zeros >= 2 and b <= 3:
            out.append(3)
            zeros = 0
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


class Bits:
    def __init__(self, data):
        self.data, self.at = data, 0

    def u(self, n):
        v = 0
        for _ in range(n):
            v = v << 1 | (self.data[self.at >> 3] >> (7 - (self.at & 7))) & 1
            self.at += 1
        return v

    def ue(self):
        zeros = 0
        while self.u(1) == 0:
            zeros += 1
        return (1 << zeros) - 1 + self.u(zeros)

    def rest(self):
        """The bits left before the stop bit."""
        total = len(self.data) * 8
        last = total - 1
        while (self.data[last >> 3] >> (7 - (last & 7))) & 1 == 0:
            last -= 1
        return [(self.data[i >> 3] >> (7 - (i & 7))) & 1 for i in range(self.at, last)]


class Writer:
    def __init__(self):
        self.bits = []

    def u(self, n, v):
        self.bits += [(v >> (n - 1 - i)) & 1 for i in range(n)]

    def ue(self, v):
        v += 1
        n = v.bit_length()
        self.u(n - 1, 0)
        self.u(n, v)

    def finish(self):
        bits = self.bits + [1]
        bits += [0] * (-len(bits) % 8)
        return bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))


def rewrite_sps(sps, sps_id=None, mbs=None, crop_to=None):
    """A baseline SPS with another id, and another coded size in macroblocks cropped to
    `crop_to` (width, height) from the top left; the rest, the VUI included, kept bit for
    bit."""
    header, r = sps[0], Bits(unescape(sps[1:]))
    w = Writer()
    for _ in range(3):  # profile, constraints, level
        w.u(8, r.u(8))
    profile = w.bits[:8]
    assert int("".join(map(str, profile)), 2) == 66, "baseline SPS expected"
    old_id = r.ue()
    w.ue(old_id if sps_id is None else sps_id)
    w.ue(r.ue())  # log2_max_frame_num_minus4
    poc = r.ue()
    w.ue(poc)
    if poc == 0:
        w.ue(r.ue())
    elif poc == 1:
        w.u(1, r.u(1))
        w.ue(r.ue())
        w.ue(r.ue())
        n = r.ue()
        w.ue(n)
        for _ in range(n):
            w.ue(r.ue())
    w.ue(r.ue())  # max_num_ref_frames
    w.u(1, r.u(1))  # gaps
    width_mbs, height_mbs = r.ue() + 1, r.ue() + 1
    frame_mbs_only = r.u(1)
    assert frame_mbs_only == 1
    mbaff_direct = [r.u(1)]  # direct_8x8_inference
    cropping = r.u(1)
    crop = [r.ue() for _ in range(4)] if cropping else [0, 0, 0, 0]
    if mbs is not None:
        width_mbs, height_mbs = mbs
    w.ue(width_mbs - 1)
    w.ue(height_mbs - 1)
    w.u(1, 1)
    w.u(1, mbaff_direct[0])
    if crop_to is not None:
        crop = [0, (width_mbs * 16 - crop_to[0]) // 2, 0, (height_mbs * 16 - crop_to[1]) // 2]
    if any(crop):
        w.u(1, 1)
        for c in crop:
            w.ue(c)
    else:
        w.u(1, 0)
    w.bits += r.rest()  # VUI
    return bytes([header]) + escape(w.finish())


def rewrite_pps_sps_id(pps, sps_id):
    header, r = pps[0], Bits(unescape(pps[1:]))
    w = Writer()
    w.ue(r.ue())  # pps id
    r.ue()
    w.ue(sps_id)
    w.bits += r.rest()
    return bytes([header]) + escape(w.finish())
