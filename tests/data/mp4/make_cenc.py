#!/usr/bin/env python3
"""Makes the Common Encryption ('cenc', AES-128-CTR) fragmented samples.

    make_cenc.py            (run from any folder; writes next to this script)

ffmpeg writes a fragmented H.264 + AAC file in the clear, and the same file
through its own CENC writer, whose sample entries give the protection boxes
(frma, schm 'cenc', schi/tenc with the key id). This version of ffmpeg puts
the per-sample encryption boxes only into the movie's empty sample tables,
so the fragments are encrypted here: every traf gets a senc (with subsample
entries for the video track), a saiz and a saio, the samples are encrypted
with `openssl enc -aes-128-ctr` under the test key, and the moov gets a pssh.

Outputs:
  cenc_iv8.mp4   IV size 8, the video samples keep 4-byte NAL lengths
  cenc_iv16.mp4  IV size 16, the video samples repacked with 2-byte NAL
                 lengths (avcC length size 2), so a subsample's clear count
                 differs between the stored and the start-code form
and for each a reference <file>.enc.ref, one row per sample:
  track time key iv subsamples nal_units md5_encrypted md5_clear
track: 0-based index in the movie; time: decode time from the track's first
sample in 100 ns units (truncated); key: 1 for a sync sample; iv: hex;
subsamples: '-' for none, else clear:protected:clear_in_start_code_form
pairs joined by ','; nal_units: the number of NAL units ('-' for audio);
the MD5s are over the sample as stored (length-prefixed), encrypted and
clear. Header lines start with '#'.
"""
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

KEY = "00112233445566778899aabbccddeeff"  # test key, for these samples only
KID = "0f1e2d3c4b5a69788796a5b4c3d2e1f0"
PSSH_SYSTEM = bytes(range(0x10, 0x20))  # a test system id
PSSH_DATA = b"test-license:" + bytes.fromhex(KID)

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl", b"moof", b"traf", b"mfra", b"mvex", b"dinf",
              b"edts", b"sinf", b"schi"}
VISUAL_HEADER, SOUND_HEADER = 78, 28


class Box:
    def __init__(self, kind, payload=b"", children=None):
        self.kind, self.payload, self.children = kind, payload, children

    def find(self, kind):
        return [c for c in self.children or [] if c.kind == kind]

    def first(self, kind):
        found = self.find(kind)
        return found[0] if found else None

    def to_bytes(self):
        body = self.payload + (b"".join(c.to_bytes() for c in self.children) if self.children is not None else b"")
        return struct.pack(">I4s", len(body) + 8, self.kind) + body


def parse(data, pos=0, end=None):
    end = len(data) if end is None else end
    out = []
    while pos + 8 <= end:
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        head = 8
        if size == 1:
            size, head = struct.unpack(">Q", data[pos + 8:pos + 16])[0], 16
        elif size == 0:
            size = end - pos
        start, stop = pos + head, pos + size
        box = Box(kind)
        box.offset = pos
        if kind in CONTAINERS:
            box.children = parse(data, start, stop)
        elif kind == b"stsd":
            box.payload, box.children = data[start:start + 8], parse(data, start + 8, stop)
        elif kind in (b"avc1", b"encv", b"mp4a", b"enca"):
            fixed = VISUAL_HEADER if kind in (b"avc1", b"encv") else SOUND_HEADER
            box.payload, box.children = data[start:start + fixed], parse(data, start + fixed, stop)
        else:
            box.payload = data[start:stop]
        out.append(box)
        pos = stop
    return out


def full(kind, version, flags, payload):
    return Box(kind, struct.pack(">I", version << 24 | flags) + payload)


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-fflags", "+bitexact", *args], check=True)


def aes_ctr(data, iv16):
    if not data:
        return b""
    return subprocess.run(["openssl", "enc", "-aes-128-ctr", "-K", KEY, "-iv", iv16.hex()], input=data,
                          stdout=subprocess.PIPE, check=True).stdout


def split_nals(sample, length_size):
    units, p = [], 0
    while p < len(sample):
        n = int.from_bytes(sample[p:p + length_size], "big")
        units.append(sample[p + length_size:p + length_size + n])
        p += length_size + n
    assert p == len(sample), "sample does not parse as NAL units"
    return units


def protect_video(units, length_size):
    """Subsamples of a length-prefixed sample: parameter sets and SEI stay in
    the clear and join the clear part of the next slice; a slice keeps its
    length field and header byte clear and the rest is protected."""
    subs, clear, count = [], 0, 0
    for unit in units:
        count += 1
        if unit[0] & 0x1F in (1, 5) and len(unit) > 1:
            subs.append([clear + length_size + 1, len(unit) - 1, count])
            clear, count = 0, 0
        else:
            clear += length_size + len(unit)
    if clear:
        subs.append([clear, 0, count])
    return subs


def counter_block(iv):
    return iv + bytes(8) if len(iv) == 8 else iv


def encrypt(sample, iv, subs):
    if subs is None:
        return aes_ctr(sample, counter_block(iv))
    ranges, p = [], 0
    for clear, protected, _ in subs:
        ranges.append((p + clear, protected))
        p += clear + protected
    stream = aes_ctr(b"".join(sample[a:a + n] for a, n in ranges), counter_block(iv))
    out, q = bytearray(sample), 0
    for a, n in ranges:
        out[a:a + n] = stream[q:q + n]
        q += n
    return bytes(out)


class Track:
    def __init__(self, trak):
        self.id = struct.unpack(">I", trak.first(b"tkhd").payload[12:16])[0]
        mdia = trak.first(b"mdia")
        mdhd = mdia.first(b"mdhd").payload
        self.timescale = struct.unpack(">I", mdhd[12:16] if mdhd[0] == 0 else mdhd[20:24])[0]
        self.entry = mdia.first(b"minf").first(b"stbl").first(b"stsd").children[0]
        self.video = self.entry.kind == b"avc1"
        self.time = 0
        self.index = 0


def read_trun(payload):
    flags = int.from_bytes(payload[1:4], "big")
    count = struct.unpack(">I", payload[4:8])[0]
    p = 8
    offset = first_flags = None
    if flags & 1:
        offset = struct.unpack(">i", payload[p:p + 4])[0]
        p += 4
    if flags & 4:
        first_flags = struct.unpack(">I", payload[p:p + 4])[0]
        p += 4
    samples = []
    for _ in range(count):
        s = {}
        for bit, name in ((0x100, "duration"), (0x200, "size"), (0x400, "flags"), (0x800, "cto")):
            if flags & bit:
                s[name] = struct.unpack(">I", payload[p:p + 4])[0]
                p += 4
        samples.append(s)
    return flags, offset, first_flags, samples


def write_trun(flags, offset, first_flags, samples):
    out = struct.pack(">II", flags, len(samples))
    if flags & 1:
        out += struct.pack(">i", offset)
    if flags & 4:
        out += struct.pack(">I", first_flags)
    for s in samples:
        for bit, name in ((0x100, "duration"), (0x200, "size"), (0x400, "flags"), (0x800, "cto")):
            if flags & bit:
                out += struct.pack(">I", s[name])
    return out


def make(clear_path, ffenc_path, out_path, iv_size, length_size):
    data = open(clear_path, "rb").read()
    top = parse(data)
    enc_top = parse(open(ffenc_path, "rb").read())
    moov = next(b for b in top if b.kind == b"moov")
    traks = moov.find(b"trak")
    tracks = [Track(t) for t in traks]
    by_id = {t.id: (i, t) for i, t in enumerate(tracks)}
    trex = {struct.unpack(">I", x.payload[4:8])[0]: struct.unpack(">III", x.payload[12:24])
            for x in moov.first(b"mvex").find(b"trex")}

    # Sample entries: ffmpeg's protection boxes, with this file's IV size.
    enc_traks = next(b for b in enc_top if b.kind == b"moov").find(b"trak")
    for track, enc_trak in zip(tracks, enc_traks):
        enc_entry = enc_trak.first(b"mdia").first(b"minf").first(b"stbl").first(b"stsd").children[0]
        sinf = enc_entry.first(b"sinf")
        tenc = sinf.first(b"schi").first(b"tenc")
        assert tenc.payload[6:7] == b"\x01" and tenc.payload[8:24] == bytes.fromhex(KID)
        tenc.payload = tenc.payload[:7] + bytes([iv_size]) + tenc.payload[8:]
        entry = track.entry
        assert sinf.first(b"frma").payload == entry.kind
        entry.kind = b"encv" if track.video else b"enca"
        if track.video and length_size != 4:
            avcc = entry.first(b"avcC")
            avcc.payload = avcc.payload[:4] + bytes([0xFC | (length_size - 1)]) + avcc.payload[5:]
        entry.children.append(sinf)
    moov.children.append(full(b"pssh", 0, 0, PSSH_SYSTEM + struct.pack(">I", len(PSSH_DATA)) + PSSH_DATA))

    rows = []
    out_boxes = []
    moof_map = {}  # old moof offset -> new
    pos = 0
    i = 0
    while i < len(top):
        box = top[i]
        if box.kind != b"moof":
            if box.kind == b"mfra":
                out_boxes.append(box)  # patched below, once every moof has moved
            else:
                blob = box.to_bytes()
                out_boxes.append(blob)
                pos += len(blob)
            i += 1
            continue
        mdat = top[i + 1]
        assert mdat.kind == b"mdat"
        mdat_start = mdat.offset + 8
        new_payload = bytearray()
        trafs = []
        consumed = 0
        for traf in box.find(b"traf"):
            tfhd = traf.first(b"tfhd")
            tf_flags = int.from_bytes(tfhd.payload[1:4], "big")
            assert tf_flags & 1, "expects an explicit base data offset"
            track_id = struct.unpack(">I", tfhd.payload[4:8])[0]
            base = struct.unpack(">Q", tfhd.payload[8:16])[0]
            assert base == box.offset
            p = 16 + (4 if tf_flags & 2 else 0)
            d_dur, d_size, d_flags = trex[track_id][0], trex[track_id][1], trex[track_id][2]
            if tf_flags & 8:
                d_dur = struct.unpack(">I", tfhd.payload[p:p + 4])[0]
                p += 4
            if tf_flags & 0x10:
                d_size = struct.unpack(">I", tfhd.payload[p:p + 4])[0]
                p += 4
            if tf_flags & 0x20:
                d_flags = struct.unpack(">I", tfhd.payload[p:p + 4])[0]
            trun = traf.first(b"trun")
            flags, offset, first_flags, samples = read_trun(trun.payload)
            index, track = by_id[track_id]
            at = base + offset
            assert at == mdat_start + consumed, "runs are not back to back"
            ivs, entries, stored = [], [], []
            for n, s in enumerate(samples):
                size = s.get("size", d_size)
                sample = data[at:at + size]
                at += size
                consumed += size
                sflags = s.get("flags", first_flags if n == 0 and first_flags is not None else d_flags)
                key = 0 if sflags & 0x10000 else 1
                if track.video:
                    units = split_nals(sample, 4)
                    sample = b"".join(len(u).to_bytes(length_size, "big") + u for u in units)
                    subs = protect_video(units, length_size)
                else:
                    units, subs = None, None
                iv = struct.pack(">II", 0x5EC0DE00 | index, track.index) if iv_size == 8 else \
                    struct.pack(">IIII", 0xC0FFEE00 | index, track.index, 0x0000A5A5, track.index << 16)
                enc = encrypt(sample, iv, subs)
                s["size"] = len(enc)
                stored.append(enc)
                ivs.append(iv)
                entries.append(subs)
                sub_text = "-" if subs is None else ",".join(
                    f"{c}:{p_}:{c + (4 - length_size) * k}" for c, p_, k in subs)
                rows.append(f"{index} {track.time * 10_000_000 // track.timescale} {key} {iv.hex()} {sub_text} "
                            f"{len(units) if units is not None else '-'} {hashlib.md5(enc).hexdigest()} "
                            f"{hashlib.md5(sample).hexdigest()}")
                track.time += s.get("duration", d_dur)
                track.index += 1
            trafs.append((traf, trun, flags, first_flags, samples, stored, ivs, entries, track))
        # Rebuild the fragment: senc, saiz and saio after each trun.
        for traf, trun, flags, first_flags, samples, stored, ivs, entries, track in trafs:
            senc = struct.pack(">I", len(ivs))
            sizes = []
            for iv, subs in zip(ivs, entries):
                item = iv
                if subs is not None:
                    item += struct.pack(">H", len(subs)) + b"".join(struct.pack(">HI", c, p_) for c, p_, _ in subs)
                senc += item
                sizes.append(len(item))
            traf.children = [c for c in traf.children if c.kind not in (b"senc", b"saiz", b"saio")]
            traf.children.append(full(b"senc", 0, 2 if track.video else 0, senc))
            if len(set(sizes)) == 1:
                saiz = bytes([sizes[0]]) + struct.pack(">I", len(sizes))
            else:
                saiz = b"\x00" + struct.pack(">I", len(sizes)) + bytes(sizes)
            traf.children.append(full(b"saiz", 0, 0, saiz))
            traf.children.append(full(b"saio", 0, 0, struct.pack(">II", 1, 0)))
            trun.payload = write_trun(flags, 0, first_flags, samples)
            new_payload += b"".join(stored)
        # Offsets: the base data offset is the moof's new position, the run
        # data offsets and the saio offsets count from it.
        moof_bytes = bytearray(box.to_bytes())
        moof_map[box.offset] = pos
        run_at = len(moof_bytes) + 8
        traf_boxes = [b for b in parse(bytes(moof_bytes), 8, len(moof_bytes)) if b.kind == b"traf"]
        for tb, (traf, trun, flags, first_flags, samples, stored, ivs, entries, track) in zip(traf_boxes, trafs):
            kids = parse(bytes(moof_bytes), tb.offset + 8, tb.offset + len(traf.to_bytes()))
            for k in kids:
                if k.kind == b"tfhd":
                    struct.pack_into(">Q", moof_bytes, k.offset + 16, pos)
                elif k.kind == b"trun":
                    struct.pack_into(">i", moof_bytes, k.offset + 16, run_at)
                elif k.kind == b"senc":
                    senc_ivs = k.offset + 16  # after the header, version/flags and the count
                elif k.kind == b"saio":
                    saio_at = k.offset + 16
            struct.pack_into(">I", moof_bytes, saio_at, senc_ivs)
            run_at += sum(len(x) for x in stored)
        blob = bytes(moof_bytes) + struct.pack(">I4s", len(new_payload) + 8, b"mdat") + bytes(new_payload)
        out_boxes.append(blob)
        pos += len(blob)
        i += 2

    out = bytearray()
    for item in out_boxes:
        if isinstance(item, Box):  # mfra: moof offsets of the random access entries
            for tfra in item.find(b"tfra"):
                p = bytearray(tfra.payload)
                version = p[0]
                lengths = struct.unpack(">I", p[8:12])[0]
                count = struct.unpack(">I", p[12:16])[0]
                width = 8 if version == 1 else 4
                step = 2 * width + ((lengths >> 4 & 3) + 1) + ((lengths >> 2 & 3) + 1) + ((lengths & 3) + 1)
                for n in range(count):
                    at = 16 + n * step + width
                    old = int.from_bytes(p[at:at + width], "big")
                    p[at:at + width] = moof_map[old].to_bytes(width, "big")
                tfra.payload = bytes(p)
            item = item.to_bytes()
        out += item
    open(out_path, "wb").write(out)
    name = os.path.basename(out_path)
    with open(out_path + ".enc.ref", "w") as ref:
        ref.write(f"# {name}: scheme cenc, key {KEY}, key id {KID}, IV size {iv_size}, "
                  f"NAL length size {length_size}\n")
        ref.write(f"# pssh {PSSH_SYSTEM.hex()} {PSSH_DATA.hex()}\n")
        ref.write("# track time key iv subsamples nal_units md5_encrypted md5_clear\n")
        ref.write("\n".join(rows) + "\n")


def sample_table(trak):
    """(offset, size) of every sample of a track of a movie that is not
    fragmented."""
    stbl = trak.first(b"mdia").first(b"minf").first(b"stbl")
    stsz = stbl.first(b"stsz").payload
    fixed, count = struct.unpack(">II", stsz[4:12])
    sizes = [fixed] * count if fixed else list(struct.unpack(f">{count}I", stsz[12:12 + 4 * count]))
    stco = stbl.first(b"stco").payload
    chunks = struct.unpack(f">{struct.unpack('>I', stco[4:8])[0]}I", stco[8:])
    stsc = stbl.first(b"stsc").payload
    runs = [struct.unpack(">III", stsc[8 + 12 * i:20 + 12 * i]) for i in range(struct.unpack(">I", stsc[4:8])[0])]
    out, n = [], 0
    for c, at in enumerate(chunks, 1):
        per = [r[1] for r in runs if r[0] <= c][-1]
        for _ in range(per):
            out.append((at, sizes[n]))
            at += sizes[n]
            n += 1
    return out


def check_ctr_convention(clear_path, ffenc_path):
    """ffmpeg's CENC writer encrypts a movie that is not fragmented (its
    senc in the sample table): the counter blocks and subsample handling of
    encrypt() must turn those samples back into the clear ones."""
    clear, enc = open(clear_path, "rb").read(), open(ffenc_path, "rb").read()
    clear_traks = next(b for b in parse(clear) if b.kind == b"moov").find(b"trak")
    enc_traks = next(b for b in parse(enc) if b.kind == b"moov").find(b"trak")
    checked = 0
    for ct, et in zip(clear_traks, enc_traks):
        senc = et.first(b"mdia").first(b"minf").first(b"stbl").first(b"senc").payload
        flags = int.from_bytes(senc[1:4], "big")
        count, p = struct.unpack(">I", senc[4:8])[0], 8
        for (ca, cs), (ea, es) in zip(sample_table(ct), sample_table(et)):
            iv, p = senc[p:p + 8], p + 8
            subs = None
            if flags & 2:
                n, p = struct.unpack(">H", senc[p:p + 2])[0], p + 2
                subs = [struct.unpack(">HI", senc[p + 6 * k:p + 6 * k + 6]) + (0,) for k in range(n)]
                p += 6 * n
            assert encrypt(enc[ea:ea + es], iv, subs) == clear[ca:ca + cs], "AES-CTR convention differs from ffmpeg's"
            checked += 1
        assert checked and count
    return checked


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory() as tmp:
        clear, ffenc = os.path.join(tmp, "clear.mp4"), os.path.join(tmp, "ffenc.mp4")
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=160x120:rate=15:duration=2",
               "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=2",
               "-map", "0", "-map", "1", "-pix_fmt:v", "yuv420p", "-map_metadata", "-1",
               "-flags:v", "+bitexact", "-flags:a", "+bitexact",
               "-c:v", "libx264", "-g", "10", "-crf", "40", "-preset", "veryfast",
               "-c:a", "aac", "-b:a", "24k", "-ac", "1", "-movflags", "frag_keyframe+empty_moov", clear)
        ffmpeg("-i", clear, "-map", "0", "-c", "copy", "-encryption_scheme", "cenc-aes-ctr",
               "-encryption_key", KEY, "-encryption_kid", KID, "-movflags", "frag_keyframe+empty_moov", ffenc)
        # The same samples in a movie that is not fragmented, in the clear and
        # through ffmpeg's CENC writer: a check of the encryption used here.
        plain, plain_enc = os.path.join(tmp, "plain.mp4"), os.path.join(tmp, "plain_enc.mp4")
        ffmpeg("-i", clear, "-map", "0", "-c", "copy", plain)
        ffmpeg("-i", clear, "-map", "0", "-c", "copy", "-encryption_scheme", "cenc-aes-ctr",
               "-encryption_key", KEY, "-encryption_kid", KID, plain_enc)
        check_ctr_convention(plain, plain_enc)
        make(clear, ffenc, os.path.join(here, "cenc_iv8.mp4"), 8, 4)
        make(clear, ffenc, os.path.join(here, "cenc_iv16.mp4"), 16, 2)


if __name__ == "__main__":
    sys.exit(main())
