#!/usr/bin/env python3
"""Writes the benchmark's APE, QCP, DSF and DFF files, which no tool here can
encode, with the same builders that make the test samples (tests/data/<family>/
make.py): the containers as their public descriptions give them, sample data
random.

    python3 bench/make_audio.py FOLDER

Files (kept when present): music.ape (10 min stereo 44.1 kHz, opaque frames of
about 146 kB), music.qcp (30 min QCELP-13K, 90,000 packets, with an offsets
table), music.dsf and music.dff (2 min stereo DSD64, 85 MB each)."""
import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
here = os.path.dirname(os.path.abspath(__file__))


def builders(family):
    sys.path.insert(0, os.path.join(here, "..", "tests", "data", family))
    try:
        import make
        del sys.modules["make"]
        return make
    finally:
        sys.path.pop(0)


def main(out):
    def want(name):
        path = os.path.join(out, name)
        if os.path.exists(path) and os.path.getsize(path) > 0:
            return None
        print(f"making {name}", file=sys.stderr)
        return path + ".tmp"

    def done(tmp):
        os.rename(tmp, tmp[:-4])

    if tmp := want("music.ape"):
        ape = builders("ape")
        frames, bpf, rate = 360, 73728, 44100
        payload = os.urandom(150000)
        sizes = [140000 + (i * 7919) % 9000 for i in range(frames)]
        ape.new_layout(tmp, 3990, 2, rate, 16, bpf, [payload[:n] for n in sizes], 30000, ref=False)
        done(tmp)
    if tmp := want("music.qcp"):
        qcp = builders("qcp")
        qcp.qcp(tmp, qcp.QCELP, "qcelp", 30 * 60 * 50, 7, offs=True, ref=False)
        done(tmp)
    if tmp := want("music.dsf"):
        builders("dsf").dsf(tmp, 2, 2822400, 120, 1, 1, fill=os.urandom, ref=False)
        done(tmp)
    if tmp := want("music.dff"):
        builders("dff").dff(tmp, 2, 2822400, 2822400 // 8 * 120, 1, fill=os.urandom, ref=False)
        done(tmp)


if __name__ == "__main__":
    main(sys.argv[1])
