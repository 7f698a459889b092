#!/usr/bin/env python3
"""Builders of the DSF sample files (see make.sh); the benchmark reuses them
for its large files."""
import hashlib
import random
import struct

def id3v23(frames):
    body = b""
    for fid, payload in frames:
        body += fid + struct.pack(">I", len(payload)) + b"\0\0" + payload
    body += bytes(16)  # padding
    n = len(body)
    size = bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])
    return b"ID3\x03\x00\x00" + size + body

def dsf(path, channels, rate, seconds_num, seconds_den, seed, tag=b"", fill=None, ref=True):
    """fill(n): n bytes of sample data instead of the seeded pattern; ref: write the .data.ref."""
    samples = rate * seconds_num // seconds_den  # per channel
    per_channel = (samples + 7) // 8
    blocks = (per_channel + 4095) // 4096
    rnd = random.Random(seed)
    n = blocks * 4096 * channels
    data = fill(n) if fill else bytes(rnd.randrange(256) for _ in range(n))
    # The unused end of the last block of each channel is zero, as writers pad it.
    data = bytearray(data)
    used = per_channel - (blocks - 1) * 4096
    for c in range(channels):
        start = ((blocks - 1) * channels + c) * 4096
        data[start + used:start + 4096] = bytes(4096 - used)
    data = bytes(data)
    fmt = b"fmt " + struct.pack("<QIIIIIIQII", 52, 1, 0, 2 if channels == 2 else 1, channels, rate, 1,
                                samples, 4096, 0)
    body = fmt + b"data" + struct.pack("<Q", 12 + len(data)) + data
    total = 28 + len(body) + len(tag)
    head = b"DSD " + struct.pack("<QQQ", 28, total, 28 + len(body) if tag else 0)
    open(path, "wb").write(head + body + tag)
    if not ref:
        return
    with open(path + ".data.ref", "w") as f:
        f.write(f"{len(data)} {hashlib.md5(data).hexdigest()}\n")


def main():
    title = b"\x01\xff\xfeD\x00S\x00F\x00"  # UTF-16 with a byte order mark
    tag = id3v23([(b"TIT2", title), (b"TPE1", b"\x00zendra"), (b"TRCK", b"\x003/12"), (b"TCON", b"\x00(17)")])
    # DSD64 stereo, a quarter of a second (22 blocks of 8192 bytes), with an ID3v2 tag.
    dsf("stereo_dsd64.dsf", 2, 2822400, 1, 4, 1, tag)
    # DSD128 mono, 0.3 s, no tag.
    dsf("mono_dsd128.dsf", 1, 5644800, 3, 10, 2)


if __name__ == "__main__":
    main()
