#!/usr/bin/env python3
"""Rewrites an AVI made by ffmpeg for the samples.

    avi_tool.py strip-idx1 IN OUT   drop the idx1 chunk
    avi_tool.py odml IN OUT         fill the reserved indx chunks and add a
                                    standard index (ix##) per stream at the end
                                    of the movi list, built from the idx1
"""
import struct
import sys


def chunks(d, p, end):
    while p + 8 <= end:
        cid, size = d[p:p + 4], struct.unpack('<I', d[p + 4:p + 8])[0]
        yield p, cid, size
        p += 8 + size + (size & 1)


def strip_idx1(d):
    top = list(chunks(d, 12, len(d)))
    out = bytearray(d[:12])
    for p, cid, size in top:
        if cid != b'idx1':
            out += d[p:p + 8 + size + (size & 1)]
    struct.pack_into('<I', out, 4, len(out) - 8)
    return bytes(out)


def odml(d):
    d = bytearray(d)
    top = list(chunks(d, 12, len(d)))
    hdrl = next(p for p, c, s in top if c == b'LIST' and d[p + 8:p + 12] == b'hdrl')
    movi = next((p, s) for p, c, s in top if c == b'LIST' and d[p + 8:p + 12] == b'movi')
    idx1 = next((p, s) for p, c, s in top if c == b'idx1')
    hsize = struct.unpack('<I', d[hdrl + 4:hdrl + 8])[0]
    strls = [p for p, c, s in chunks(d, hdrl + 12, hdrl + 8 + hsize)
             if c == b'LIST' and d[p + 8:p + 12] == b'strl']
    mstart = movi[0] + 8  # the 'movi' type: idx1 offsets count from it
    entries = {}
    for i in range(idx1[1] // 16):
        cid, flags, off, size = struct.unpack('<4sIII', d[idx1[0] + 8 + 16 * i:idx1[0] + 24 + 16 * i])
        entries.setdefault(int(cid[:2]), []).append((mstart + off + 8, size, flags & 0x10))
    # Standard indexes go at the end of the movi list.
    movi_end = movi[0] + 8 + movi[1]
    ix = bytearray()
    where = {}
    for n, es in sorted(entries.items()):
        base = mstart
        first = es[0][0] - 8
        cid = bytes(d[first:first + 4])
        body = struct.pack('<HBBI4sQI', 2, 0, 1, len(es), cid, base, 0)
        for pos, size, key in es:
            body += struct.pack('<II', pos - base, size | (0 if key else 0x80000000))
        where[n] = (movi_end + len(ix), 8 + len(body), len(es), cid)
        ix += b'ix%02d' % n + struct.pack('<I', len(body)) + body
    out = d[:movi_end] + ix + d[movi_end:]
    struct.pack_into('<I', out, movi[0] + 4, movi[1] + len(ix))
    struct.pack_into('<I', out, 4, len(out) - 8)
    # The reserved JUNK after each strf becomes the super index.
    for n, strl in enumerate(strls):
        ssize = struct.unpack('<I', out[strl + 4:strl + 8])[0]
        junk = next(p for p, c, s in chunks(out, strl + 12, strl + 8 + ssize) if c == b'JUNK')
        jsize = struct.unpack('<I', out[junk + 4:junk + 8])[0]
        pos, size, count, cid = where[n]
        body = struct.pack('<HBBI4s12x', 4, 0, 0, 1, cid) + struct.pack('<QII', pos, size, count)
        body += bytes(jsize - len(body))
        out[junk:junk + 8 + jsize] = b'indx' + struct.pack('<I', jsize) + body
    return bytes(out)


def main():
    cmd, src, dst = sys.argv[1:4]
    d = open(src, 'rb').read()
    open(dst, 'wb').write(strip_idx1(d) if cmd == 'strip-idx1' else odml(d))


if __name__ == '__main__':
    main()
