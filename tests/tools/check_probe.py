#!/usr/bin/env python3
"""Checks zendra-probe's frame list for one file against an ffprobe reference.

usage: check_probe.py PROBE MEDIA REF [--map TRACK:STREAM ...] [--time pts|dts] [--slack]

Runs `PROBE --json --frames --hash MEDIA` and compares, for each mapped probe
track (default 0:0), the frames with the reference rows of that ffprobe
stream: the same number, and per frame the size, the MD5 and the time.
With --slack a time may be short of the reference by up to one unit per
frame before it (readers that add up truncated frame durations).
"""
import argparse
import json
import subprocess
import sys


def load_ref(path):
    rows = {}
    for line in open(path):
        if line.startswith("#") or not line.strip():
            continue
        stream, pts, dts, _dur, size, _key, md5 = line.split()
        rows.setdefault(int(stream), []).append(
            {"pts": None if pts == "NA" else int(pts), "dts": None if dts == "NA" else int(dts),
             "size": int(size), "md5": md5})
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("probe")
    ap.add_argument("media")
    ap.add_argument("ref")
    ap.add_argument("--map", action="append", default=[])
    ap.add_argument("--time", choices=["pts", "dts"], default="pts")
    ap.add_argument("--slack", action="store_true")
    a = ap.parse_args()
    out = subprocess.run([a.probe, "--json", "--frames", "--hash", a.media], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"probe failed ({out.returncode}): {out.stderr.strip()}")
    frames = {}
    for line in out.stdout.splitlines():
        rec = json.loads(line)
        if rec["type"] == "frame":
            frames.setdefault(rec["track"], []).append(rec)
    ref = load_ref(a.ref)
    errors = 0
    for m in a.map or ["0:0"]:
        track, stream = (int(x) for x in m.split(":"))
        got, want = frames.get(track, []), ref.get(stream, [])
        if len(got) != len(want):
            print(f"track {track}: {len(got)} frames, reference stream {stream} has {len(want)}")
            errors += 1
        for i, (g, w) in enumerate(zip(got, want)):
            t = w[a.time]
            late = 0 if t is None else t - g["pts"]
            time_ok = late == 0 or (a.slack and 0 <= late <= i + 1)
            if g["size"] != w["size"] or g["md5"] != w["md5"] or not time_ok:
                print(f"track {track} frame {i}: got pts={g['pts']} size={g['size']} md5={g['md5']}, "
                      f"want {a.time}={t} size={w['size']} md5={w['md5']}")
                errors += 1
                if errors > 10:
                    break
    if errors:
        sys.exit(1)
    print(f"{a.media}: {sum(len(v) for v in frames.values())} frames match")


if __name__ == "__main__":
    main()
