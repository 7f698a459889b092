#!/usr/bin/env python3
"""Checks the JSON Lines of zendra-probe on one AMR file: the members of each
line and their order, --seek, --count, and that an untagged file prints no
tags line.

usage: check_probe_json.py PROBE AMR_FILE REF [UNTAGGED_FILE...]

The untagged files (of any family) must give no tags line either.
"""
import json
import subprocess
import sys

errors = []


def run(probe, *args):
    out = subprocess.run([probe, "--json", *args], capture_output=True, text=True)
    if out.returncode != 0:
        errors.append(f"{args}: status {out.returncode}: {out.stderr.strip()}")
        return []
    return [json.loads(line) for line in out.stdout.splitlines()]


def expect_keys(rec, keys, what):
    got = list(rec.keys())[: len(keys)]
    if got != keys:
        errors.append(f"{what}: members {list(rec.keys())}, want them to start with {keys}")


def main():
    probe, media, ref_path = sys.argv[1:4]
    ref = [l.split() for l in open(ref_path) if l.strip() and not l.startswith("#")]
    frame_time = 200000

    lines = run(probe, "--frames", "--hash", media)
    if not lines:
        errors.append("no output")
    else:
        expect_keys(lines[0], ["type", "family", "duration", "seekable", "tracks"], "container line")
        if lines[0].get("type") != "container" or lines[0].get("tracks") != 1 or lines[0].get("seekable") != 1:
            errors.append(f"container line {lines[0]}")
        if lines[0].get("duration") != len(ref) * frame_time:
            errors.append(f"duration {lines[0].get('duration')}, want {len(ref) * frame_time}")
        expect_keys(lines[1], ["type", "track", "kind", "media_type", "codec_tag"], "track line")
        if lines[1].get("codec_tag") != "samr" or lines[1].get("media_type") != 309:
            errors.append(f"track line {lines[1]}")
        if any(rec["type"] == "tags" for rec in lines):
            errors.append("a tags line for a file without tags")
        frames = [rec for rec in lines if rec["type"] == "frame"]
        for rec in frames[:1]:
            expect_keys(rec, ["type", "track", "pts", "next_pts", "size", "md5"], "frame line")
        if len(frames) != len(ref):
            errors.append(f"{len(frames)} frames, want {len(ref)}")

    # --seek: the seek line, then the frames from there (from the frame that
    # holds 43 ms: the third); the target in units, rounded to the nearest.
    lines = run(probe, "--seek", "0.043", media)
    seeks = [rec for rec in lines if rec["type"] == "seek"]
    if len(seeks) != 1:
        errors.append(f"--seek: {len(seeks)} seek lines")
    else:
        expect_keys(seeks[0], ["type", "track", "target", "actual", "result"], "seek line")
        if seeks[0]["target"] != 430000 or seeks[0]["result"] != 0 or seeks[0]["actual"] != 400000:
            errors.append(f"seek line {seeks[0]}")
        after = [rec for rec in lines[lines.index(seeks[0]) + 1:] if rec["type"] == "frame"]
        if len(after) != len(ref) - 2 or after[0]["pts"] != 400000 or "md5" in after[0]:
            errors.append(f"--seek: {len(after)} frames after the seek line, want {len(ref) - 2} from 400000 "
                          "without md5")

    # --count: the open time on a line of its own, one line per track with
    # frames, bytes and the MD5 over all of them, then the time taken.
    lines = run(probe, "--count", "--hash", media)
    counts = [rec for rec in lines if rec["type"] == "count"]
    opens = [rec for rec in lines if rec["type"] == "open_time"]
    if (len(counts) != 1 or lines[-1].get("type") != "time" or "seconds" not in lines[-1]
            or len(opens) != 1 or not isinstance(opens[0].get("seconds"), float)
            or lines.index(opens[0]) > lines.index(counts[0])):
        errors.append(f"--count lines {lines}")
    else:
        expect_keys(counts[0], ["type", "track", "frames", "bytes", "md5"], "count line")
        want_bytes = sum(int(r[4]) for r in ref)
        if counts[0]["frames"] != len(ref) or counts[0]["bytes"] != want_bytes:
            errors.append(f"count line {counts[0]}, want {len(ref)} frames and {want_bytes} bytes")
        if any(rec["type"] == "frame" for rec in lines):
            errors.append("--count listed frames")

    for path in sys.argv[4:]:
        if any(rec["type"] == "tags" for rec in run(probe, path)):
            errors.append(f"{path}: a tags line for a file without tags")

    if errors:
        print("\n".join(errors))
        sys.exit(1)
    print(f"{media}: JSON lines as expected")


if __name__ == "__main__":
    main()
