#!/usr/bin/env python3
"""Builders of the APE sample files (see make.sh); the benchmark reuses them
for its large files."""
import hashlib
import random
import struct

def wav_header(channels, rate, bits, extra=0):
    align = channels * bits // 8
    h = b"RIFF" + struct.pack("<I", 36) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, channels, rate,
                                                                    rate * align, align, bits)
    return h + b"data" + struct.pack("<I", 0) + bytes(extra)

def payloads(count, seed, sizes):
    rnd = random.Random(seed)
    return [bytes(rnd.randrange(256) for _ in range(sizes(i, rnd))) for i in range(count)]

def apev2(items):
    body = b""
    for key, value in items:
        body += struct.pack("<II", len(value), 0) + key + b"\0" + value
    size = len(body) + 32
    flags_footer = 0x80000000  # the tag has a header
    header = b"APETAGEX" + struct.pack("<IIII", 2000, size, len(items), flags_footer | 0x20000000) + bytes(8)
    footer = b"APETAGEX" + struct.pack("<IIII", 2000, size, len(items), flags_footer) + bytes(8)
    return header + body + footer

def id3v1(title, artist, album, year, track, genre):
    def field(s, n):
        return s.encode()[:n].ljust(n, b"\0")
    return (b"TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + year.encode() +
            bytes(28) + bytes([0, track]) + bytes([genre]))

def write(path, data, frames, first, ref=True):
    open(path, "wb").write(data)
    if not ref:
        return
    with open(path + ".frames.ref", "w") as f:
        f.write("# frame offset payload_size payload_md5\n")
        pos = first
        for i, p in enumerate(frames):
            f.write(f"{i} {pos} {len(p)} {hashlib.md5(p).hexdigest()}\n")
            pos += len(p)

def new_layout(path, version, channels, rate, bits, bpf, frames, final_blocks, wav_extra=0, tail=b"", ref=True):
    wav = wav_header(channels, rate, bits, wav_extra)
    n = len(frames)
    first = 52 + 24 + 4 * n + len(wav)
    offsets, pos = [], first
    for p in frames:
        offsets.append(pos)
        pos += len(p)
    data_bytes = pos - first
    desc = b"MAC " + struct.pack("<HHIIIIIII", version, 0, 52, 24, 4 * n, len(wav), data_bytes, 0, 0) + bytes(16)
    header = struct.pack("<HHIIIHHI", 2000, 0, bpf, final_blocks, n, bits, channels, rate)
    out = desc + header + struct.pack(f"<{n}I", *offsets) + wav + b"".join(frames) + tail
    write(path, out, frames, first, ref)

def old_layout(path, version, channels, rate, frames, final_blocks, flags=0, wav_extra=0, tail=b""):
    wav = wav_header(channels, rate, 16, wav_extra)
    n = len(frames)
    head = b"MAC " + struct.pack("<HHHHIIIII", version, 2000, flags, channels, rate, len(wav), 0, n, final_blocks)
    if flags & 4:
        head += struct.pack("<I", 0x7FFF)
    if flags & 16:
        head += struct.pack("<I", n)
    bit_table = n if version < 3801 else 0
    first = len(head) + len(wav) + 4 * n + bit_table
    offsets, pos = [], first
    for p in frames:
        offsets.append(pos)
        pos += len(p)
    out = head + wav + struct.pack(f"<{n}I", *offsets) + bytes(bit_table) + b"".join(frames) + tail
    write(path, out, frames, first)


def main():
    odd = lambda i, rnd: 300 + rnd.randrange(200)
    tags = apev2([(b"Title", b"Opaque frames"), (b"Artist", b"zendra")]) + \
        id3v1("Opaque frames", "zendra", "Samples", "2026", 7, 17)

    # Version 3990, stereo 44.1 kHz, 40 frames; the first frame starts at an odd
    # offset (1 mod 4), an APEv2 tag and an ID3v1 tag follow the frames.
    new_layout("stereo_3990.ape", 3990, 2, 44100, 16, 73728, payloads(40, 1, odd), 5000, wav_extra=1, tail=tags)
    # Version 3990, mono 22.05 kHz, the first frame at 3 mod 4, no tags.
    new_layout("mono_3990.ape", 3990, 1, 22050, 16, 73728, payloads(12, 2, odd), 100, wav_extra=3)
    # Version 3970 (old layout, 73728 blocks per frame), stereo, with a seek
    # element count and a peak level, the first frame at 2 mod 4, tags at the end.
    old_layout("stereo_3970.ape", 3970, 2, 44100, payloads(30, 3, odd), 20000, flags=4 | 16, wav_extra=2, tail=tags)
    # Version 3800 (old layout with a seek bit table, 9216 blocks per frame), mono 8 kHz.
    old_layout("mono_3800.ape", 3800, 1, 8000, payloads(25, 4, odd), 9000, wav_extra=1)


if __name__ == "__main__":
    main()
