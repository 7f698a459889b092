#!/usr/bin/env python3
"""Rewrites every Cluster size of a WebM file to the all-ones value of the
same length (unknown size), as streaming muxers write them.

    live_sizes.py IN OUT
"""
import sys
d = bytearray(open(sys.argv[1], "rb").read())
def vint(p):
    n = 1
    while not d[p] & (0x80 >> (n - 1)):
        n += 1
    v = d[p] & (0xFF >> n)
    for i in range(1, n):
        v = v << 8 | d[p + i]
    return v, n
def idlen(p):
    n = 1
    while not d[p] & (0x80 >> (n - 1)):
        n += 1
    return n
p = 0
ebml_size, n = vint(4)
p = 4 + n + ebml_size           # Segment
p += 4 + vint(p + 4)[1]         # its first child
while p < len(d):
    il = idlen(p)
    eid = bytes(d[p:p + il])
    size, n = vint(p + il)
    if eid == b"\x1f\x43\xb6\x75":  # Cluster
        d[p + il] = 0xFF >> (n - 1)
        d[p + il + 1:p + il + n] = b"\xff" * (n - 1)
    p += il + n + size
open(sys.argv[2], "wb").write(d)
