#!/usr/bin/env python3
"""Checks zendra-probe on one file against an ffprobe reference.

usage: check_probe.py PROBE MEDIA REF [--map TRACK:STREAM ...] [--skip TRACK ...]
                      [--tracks N] [--offset TRACK:UNITS ...] [--ignore KEY ...]
                      [--time pts|dts] [--slack] [--adts] [--no-index]

Runs `PROBE --json --index --frames --hash MEDIA` and checks:
- the track count: as many tracks as the reference has streams (or N);
- every track: probe track T is reference stream T unless --map says
  otherwise; its sample rate, channels, width and height where both sides
  state them; its frames: the same number, and per frame the size, the MD5
  and the time; a track with a key-frame index lists exactly the reference's
  key frames (by their times), unless --no-index says that the family's
  index entries are not key frames;
- a track named by --skip is only counted, a parameter named by --ignore is
  not compared, and --offset adds UNITS to the reference times of a track
  (an edit list that ffprobe applies); say in the sample list why.
With --slack a time may be short of the reference by up to one unit per
frame before it (readers that add up truncated frame durations). With --adts
the reference frames carry the ADTS header that the reader drops: the
checker finds each frame in the file and compares its payload.
"""
import argparse
import hashlib
import json
import subprocess
import sys

errors = []
MAX_ERRORS = 20


def error(msg):
    errors.append(msg)


def load_ref(path):
    rows, streams = {}, {}
    for line in open(path):
        if line.startswith("# stream "):
            parts = line.split()
            streams[int(parts[2])] = dict(p.split("=", 1) for p in parts[3:] if "=" in p)
            continue
        if line.startswith("#") or not line.strip():
            continue
        stream, pts, dts, _dur, size, key, md5 = line.split()
        rows.setdefault(int(stream), []).append(
            {"pts": None if pts == "NA" else int(pts), "dts": None if dts == "NA" else int(dts),
             "size": int(size), "key": key == "1", "md5": md5})
    return streams, rows


def id3_length(data):
    if len(data) >= 10 and data[:3] == b"ID3":
        return 10 + ((data[6] << 21) | (data[7] << 14) | (data[8] << 7) | data[9])
    return 0


def adts_payloads(media, want):
    """The reference rows as the reader delivers them: without the ADTS header."""
    data = open(media, "rb").read()
    pos = id3_length(data)
    out = []
    for w in want:
        frame = data[pos:pos + w["size"]]
        if hashlib.md5(frame).hexdigest() != w["md5"]:
            error(f"--adts: the reference frame at {pos} is not in the file")
            return want
        header = 7 if frame[1] & 1 else 9
        payload = frame[header:]
        out.append(dict(w, size=len(payload), md5=hashlib.md5(payload).hexdigest()))
        pos += w["size"]
    return out


def check_params(track, stream, info, ignore):
    for key in ("sample_rate", "channels", "width", "height"):
        if key not in ignore and key in track and key in info and str(track[key]) != info[key]:
            error(f"track {track['track']}: {key} {track[key]}, reference stream {stream} has {info[key]}")


def check_frames(track, stream, got, want, a):
    if len(got) != len(want):
        error(f"track {track}: {len(got)} frames, reference stream {stream} has {len(want)}")
    for i, (g, w) in enumerate(zip(got, want)):
        t = w[a.time]
        late = 0 if t is None else t - g["pts"]
        time_ok = late == 0 or (a.slack and 0 <= late <= i + 1)
        if g["size"] != w["size"] or g["md5"] != w["md5"] or not time_ok:
            error(f"track {track} frame {i}: got pts={g['pts']} size={g['size']} md5={g['md5']}, "
                  f"want {a.time}={t} size={w['size']} md5={w['md5']}")
            if len(errors) > MAX_ERRORS:
                return


def check_index(track, stream, entries, want, time_key):
    """The index names exactly the reference's key frames, by their times.

    Families number the entries differently (sample numbers, index entry
    numbers, 0), so the times say which frames they are: each may trail the
    key frame's reference time by one unit per frame before it.
    """
    def time_of(w):
        return next((w[k] for k in (time_key, "dts", "pts") if w[k] is not None), None)

    keys = [(i, time_of(w)) for i, w in enumerate(want) if w["key"]]
    got = sorted(e["time"] for e in entries)
    if len(got) != len(keys):
        error(f"track {track}: {len(got)} index entries, reference stream {stream} has {len(keys)} key frames")
        return
    for t, (i, ref_t) in zip(got, keys):
        if ref_t is None or not 0 <= ref_t - t <= i + 1:
            error(f"track {track}: index time {t}, reference stream {stream} key frame {i} at {ref_t}")
            return


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("probe")
    ap.add_argument("media")
    ap.add_argument("ref")
    ap.add_argument("--map", action="append", default=[])
    ap.add_argument("--skip", action="append", type=int, default=[])
    ap.add_argument("--tracks", type=int)
    ap.add_argument("--offset", action="append", default=[])
    ap.add_argument("--ignore", action="append", default=[])
    ap.add_argument("--time", choices=["pts", "dts"], default="pts")
    ap.add_argument("--slack", action="store_true")
    ap.add_argument("--adts", action="store_true")
    ap.add_argument("--no-index", action="store_true")
    a = ap.parse_args()
    out = subprocess.run([a.probe, "--json", "--index", "--frames", "--hash", a.media], capture_output=True)
    if out.returncode != 0:
        sys.exit(f"probe failed ({out.returncode}): {out.stderr.decode(errors='replace').strip()}")
    lines = [json.loads(line.decode("utf-8")) for line in out.stdout.splitlines()]
    container = [l for l in lines if l["type"] == "container"]
    tracks = [l for l in lines if l["type"] == "track"]
    frames, index = {}, {}
    for rec in lines:
        if rec["type"] == "frame":
            frames.setdefault(rec["track"], []).append(rec)
        elif rec["type"] == "index":
            index.setdefault(rec["track"], []).append(rec)
    streams, ref = load_ref(a.ref)

    want_tracks = a.tracks if a.tracks is not None else len(streams)
    if len(container) != 1 or container[0].get("tracks") != len(tracks):
        error(f"container line {container}, {len(tracks)} track lines")
    if len(tracks) != want_tracks:
        error(f"{len(tracks)} tracks, want {want_tracks}")
    mapping = {t["track"]: t["track"] for t in tracks}
    for m in a.map:
        track, stream = (int(x) for x in m.split(":"))
        mapping[track] = stream
    offsets = {}
    for o in a.offset:
        track, units = (int(x) for x in o.split(":"))
        offsets[track] = units
    for t in tracks:
        track = t["track"]
        if track in a.skip:
            continue
        stream = mapping[track]
        if stream not in streams:
            error(f"track {track}: no reference stream {stream}")
            continue
        want = ref.get(stream, [])
        if a.adts:
            want = adts_payloads(a.media, want)
        if track in offsets:
            shift = lambda v: None if v is None else v + offsets[track]
            want = [dict(w, pts=shift(w["pts"]), dts=shift(w["dts"])) for w in want]
        check_params(t, stream, streams[stream], a.ignore)
        check_frames(track, stream, frames.get(track, []), want, a)
        if track in index and not a.no_index:
            check_index(track, stream, index[track], want, a.time)
    for track in frames:
        if track not in mapping:
            error(f"frames of track {track}, which has no track line")
    if errors:
        print("\n".join(errors[:MAX_ERRORS + 1]))
        sys.exit(1)
    print(f"{a.media}: {len(tracks)} tracks, {sum(len(v) for v in frames.values())} frames match")


if __name__ == "__main__":
    main()
