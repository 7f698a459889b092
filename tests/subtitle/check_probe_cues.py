#!/usr/bin/env python3
"""Checks zendra-probe's frames of a subtitle sample against its cue list.

usage: check_probe_cues.py PROBE MEDIA CUES [--slack UNITS]

Runs `PROBE --json --frames --hash MEDIA`; per track, the frames that show
something (not the CR LF of an empty cue, not an empty frame) must be the
reference cues of that stream: same number, start (pts) and end (next_pts)
within the slack.
"""
import argparse
import hashlib
import json
import subprocess
import sys

EMPTY = {hashlib.md5(b"").hexdigest(), hashlib.md5(b"\r\n").hexdigest()}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("probe")
    ap.add_argument("media")
    ap.add_argument("cues")
    ap.add_argument("--slack", type=int, default=0)
    a = ap.parse_args()
    out = subprocess.run([a.probe, "--json", "--frames", "--hash", a.media], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"probe failed ({out.returncode}): {out.stderr.strip()}")
    family = None
    frames = {}
    for line in out.stdout.splitlines():
        rec = json.loads(line)
        if rec["type"] == "container":
            family = rec.get("family")
        elif rec["type"] == "frame" and rec["md5"] not in EMPTY:
            frames.setdefault(rec["track"], []).append(rec)
    if family != "subtitle":
        sys.exit(f"{a.media}: read by family {family}")
    want = {}
    for line in open(a.cues):
        if line.startswith("#") or not line.strip():
            continue
        stream, start, end, _text = line.split()
        want.setdefault(int(stream), []).append((int(start), int(end)))
    errors = 0
    for stream, cues in want.items():
        got = frames.get(stream, [])
        if len(got) != len(cues):
            print(f"track {stream}: {len(got)} cues shown, reference has {len(cues)}")
            errors += 1
        for i, (g, (start, end)) in enumerate(zip(got, cues)):
            if abs(g["pts"] - start) > a.slack or abs(g["next_pts"] - end) > a.slack:
                print(f"track {stream} cue {i}: {g['pts']}..{g['next_pts']}, want {start}..{end}")
                errors += 1
    if errors:
        sys.exit(1)
    print(f"{a.media}: {sum(len(v) for v in want.values())} cues match")


if __name__ == "__main__":
    main()
