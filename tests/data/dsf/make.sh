#!/usr/bin/env bash
# Makes the DSF sample files, their expected data and their ffprobe
# reference lists.
#
# No DSD encoder can be installed here, so the files are built from the
# public DSF description: a "DSD " chunk (file size, metadata offset), a
# "fmt " chunk, a "data" chunk of blocks of 4096 bytes per channel, and an
# optional ID3v2 tag at the metadata offset. The sample bytes are a fixed
# pseudo-random pattern. Each file gets a .data.ref file: the MD5 of the sample
# data as written and its size. ffprobe demuxes the same files for the .ref
# lists.
set -euo pipefail
cd "$(dirname "$0")"
python3 - <<'PY'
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

def dsf(path, channels, rate, seconds_num, seconds_den, seed, tag=b""):
    samples = rate * seconds_num // seconds_den  # per channel
    per_channel = (samples + 7) // 8
    blocks = (per_channel + 4095) // 4096
    rnd = random.Random(seed)
    data = bytes(rnd.randrange(256) for _ in range(blocks * 4096 * channels))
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
    with open(path + ".data.ref", "w") as f:
        f.write(f"{len(data)} {hashlib.md5(data).hexdigest()}\n")

title = b"\x01\xff\xfeD\x00S\x00F\x00"  # UTF-16 with a byte order mark
tag = id3v23([(b"TIT2", title), (b"TPE1", b"\x00zendra"), (b"TRCK", b"\x003/12"), (b"TCON", b"\x00(17)")])
# DSD64 stereo, a quarter of a second (22 blocks of 8192 bytes), with an ID3v2 tag.
dsf("stereo_dsd64.dsf", 2, 2822400, 1, 4, 1, tag)
# DSD128 mono, 0.3 s, no tag.
dsf("mono_dsd128.dsf", 1, 5644800, 3, 10, 2)
PY
for f in stereo_dsd64.dsf mono_dsd128.dsf; do
  python3 ../../tools/ffprobe_ref.py "$f" "$f.ref"
done
