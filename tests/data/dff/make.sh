#!/usr/bin/env bash
# Makes the DFF (DSDIFF) sample files, their expected data and their ffprobe
# reference lists.
#
# No DSD encoder can be installed here, so the files are built from the
# public DSDIFF description: "FRM8" of form "DSD " holding FVER, PROP ("SND "
# with FS, CHNL, CMPR, ABSS, LSCO), DIIN (DITI title, DIAR artist), COMT and
# the "DSD " sound data, byte-interleaved and most significant bit first, all
# sizes big-endian 64-bit and chunks padded to an even length. The sample
# bytes are a fixed pseudo-random pattern. Each file gets a .data.ref file:
# the size and MD5 of the sound data, and the size and MD5 of what the reader
# must deliver for it (per block of 4096 bytes per channel, each channel's
# bytes together, each byte bit-reversed; a short last block laid out per
# channel). ffprobe demuxes the same files for the .ref lists.
set -euo pipefail
cd "$(dirname "$0")"
python3 - <<'PY'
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

def dff(path, channels, rate, nbytes_per_channel, seed):
    rnd = random.Random(seed)
    data = bytes(rnd.randrange(256) for _ in range(nbytes_per_channel * channels))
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
    with open(path + ".data.ref", "w") as f:
        d = delivered(data, channels)
        f.write(f"{len(data)} {hashlib.md5(data).hexdigest()} {len(d)} {hashlib.md5(d).hexdigest()}\n")

# Stereo DSD64, 24 whole blocks and a short last one.
dff("stereo_dsd64.dff", 2, 2822400, 24 * 4096 + 1000, 1)
# Mono DSD128, whole blocks only.
dff("mono_dsd128.dff", 1, 5644800, 40 * 4096, 2)
PY
for f in stereo_dsd64.dff mono_dsd128.dff; do
  python3 ../../tools/ffprobe_ref.py "$f" "$f.ref"
done
