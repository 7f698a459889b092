#!/usr/bin/env python3
"""Builders of the DFF sample files (see make.sh); the benchmark reuses them
for its large files."""
import hashlib
import random
import struct

REV = bytes(int(f"{b:08b}"[::-1], 2) for b in range(256))

def chunk(cid, payload):
    out = cid + struct.pack(">Q", len(payload)) + payload
    return out + (b"\0" if len(payload) % 2 else b"")

def text_chunk(cid, text):
    return chunk(cid, struct.pack(">I", len(text)) + text)

def delivered(data, channels):
    out = bytearray()
    block = 4096 * channels
    for start in range(0, len(data), block):
        b = data[start:start + block]
        n = len(b) // channels
        for c in range(channels):
            out += bytes(REV[b[i * channels + c]] for i in range(n))
    return bytes(out)

def dff(path, channels, rate, nbytes_per_channel, seed, fill=None, ref=True):
    """fill(n): n bytes of sample data instead of the seeded pattern; ref: write the .data.ref."""
    rnd = random.Random(seed)
    n = nbytes_per_channel * channels
    data = fill(n) if fill else bytes(rnd.randrange(256) for _ in range(n))
    ids = [b"SLFT", b"SRGT"] if channels == 2 else [b"C   "]
    name = b"not compressed"
    cmpr = b"DSD " + bytes([len(name)]) + name
    prop = b"SND " + chunk(b"FS  ", struct.pack(">I", rate)) + \
        chunk(b"CHNL", struct.pack(">H", channels) + b"".join(ids)) + chunk(b"CMPR", cmpr) + \
        chunk(b"ABSS", struct.pack(">HBBI", 1, 2, 3, 4)) + chunk(b"LSCO", struct.pack(">H", 0))
    comment = b"made by make.sh"
    comt = struct.pack(">H", 1) + struct.pack(">HBBBBHHI", 2026, 12, 24, 14, 0, 0, 0, len(comment)) + comment
    diin = text_chunk(b"DITI", b"DSD title") + text_chunk(b"DIAR", b"zendra")
    body = b"DSD " + chunk(b"FVER", struct.pack(">I", 0x01050000)) + chunk(b"PROP", prop) + \
        chunk(b"DIIN", diin) + chunk(b"COMT", comt) + chunk(b"DSD ", data)
    out = b"FRM8" + struct.pack(">Q", len(body)) + body
    open(path, "wb").write(out)
    if not ref:
        return
    with open(path + ".data.ref", "w") as f:
        d = delivered(data, channels)
        f.write(f"{len(data)} {hashlib.md5(data).hexdigest()} {len(d)} {hashlib.md5(d).hexdigest()}\n")


def main():
    # Stereo DSD64, 24 whole blocks and a short last one.
    dff("stereo_dsd64.dff", 2, 2822400, 24 * 4096 + 1000, 1)
    # Mono DSD128, whole blocks only.
    dff("mono_dsd128.dff", 1, 5644800, 40 * 4096, 2)


if __name__ == "__main__":
    main()
