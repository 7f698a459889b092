#!/usr/bin/env python3
"""Builders of the QCP sample files (see make.sh); the benchmark reuses them
for its large files."""
import hashlib
import random
import struct
import uuid

QCELP = uuid.UUID("5E7F6D41-B115-11D0-BA91-00805FB4B97E")
QCELP2 = uuid.UUID("5E7F6D42-B115-11D0-BA91-00805FB4B97E")
EVRC = uuid.UUID("E689D48D-9076-46B5-91EF-736A5100CEB4")
SIZES = {"qcelp": {1: 3, 2: 7, 3: 16, 4: 34}, "evrc": {1: 2, 3: 10, 4: 22}}

def chunk(cid, payload):
    return cid + struct.pack("<I", len(payload)) + payload

def fmt(guid, codec):
    sizes = SIZES[codec]
    rate_map = b"".join(struct.pack("<BB", sizes[r], r) for r in sorted(sizes, reverse=True))
    rate_map = rate_map.ljust(16, b"\0")
    name = (b"Qcelp 13K" if codec == "qcelp" else b"TIA IS-127 Enhanced Variable Rate Codec").ljust(80, b"\0")
    bps, size = (14000, 35) if codec == "qcelp" else (9600, 23)
    return chunk(b"fmt ", struct.pack("<BB", 1, 0) + guid.bytes_le + struct.pack("<H", 1) + name +
                 struct.pack("<HHHHHI", bps, size, 160, 8000, 16, len(sizes)) + rate_map + bytes(20))

def qcp(path, guid, codec, count, seed, offs=False, extra=b"", pad_after_fmt=False, ref=True):
    rnd = random.Random(seed)
    rates = sorted(SIZES[codec])
    packets = []
    for i in range(count):
        r = rates[-1] if i % 5 == 0 else rnd.choice(rates)
        packets.append(bytes([r]) + bytes(rnd.randrange(256) for _ in range(SIZES[codec][r])))
    data = b"".join(packets)
    body = b"QLCM" + fmt(guid, codec)
    if pad_after_fmt:
        body += b"\0"
    body += chunk(b"vrat", struct.pack("<II", 1, count))
    if offs:
        offsets, pos = [], 0
        for i, p in enumerate(packets):
            pos += len(p)
            if (i + 1) % 50 == 0 and i + 1 < count:
                offsets.append(pos)
        body += chunk(b"offs", struct.pack("<II", 10, len(offsets)) + struct.pack(f"<{len(offsets)}I", *offsets))
    body += extra + chunk(b"data", data)
    if len(data) % 2:
        body += b"\0"
    open(path, "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
    if not ref:
        return
    with open(path + ".frames.ref", "w") as f:
        f.write("# packet rate size md5\n")
        for i, p in enumerate(packets):
            f.write(f"{i} {p[0]} {len(p)} {hashlib.md5(p).hexdigest()}\n")


def main():
    labl = chunk(b"labl", b"zendra sample".ljust(48, b"\0"))
    cnfg = chunk(b"cnfg", struct.pack("<H", 0))
    # QCELP-13K, 3 s of mixed rates, with its own offsets table.
    qcp("qcelp_offs.qcp", QCELP, "qcelp", 150, 1, offs=True)
    # QCELP-13K (the second GUID), 4.1 s, no offsets table, labl and cnfg chunks.
    qcp("qcelp_built.qcp", QCELP2, "qcelp", 205, 2, extra=labl + cnfg)
    # EVRC, 2.5 s of mixed rates (no quarter rate), no offsets table.
    qcp("evrc.qcp", EVRC, "evrc", 125, 3)
    # QCELP-13K shorter than a second: no offsets entry to build.
    qcp("short.qcp", QCELP, "qcelp", 30, 4)


if __name__ == "__main__":
    main()
