#!/usr/bin/env python3
"""Writes a reference packet list of a media file, taken from ffprobe.

    ffprobe_ref.py MEDIA [OUT]

Header lines start with '#': one per stream with ffprobe's view of it.
Each packet row:  stream pts dts duration size key md5
with times in 100 ns units (truncated toward zero, from the stream time base)
and NA where ffprobe has no value.
"""
import json
import subprocess
import sys
from fractions import Fraction


def to_100ns(value, time_base):
    if value is None or value == "N/A":
        return "NA"
    t = Fraction(int(value)) * time_base * 10_000_000
    # truncate toward zero
    return str(int(t) if t >= 0 else -int(-t))


def main():
    media = sys.argv[1]
    out = open(sys.argv[2], "w") if len(sys.argv) > 2 else sys.stdout
    info = json.loads(subprocess.check_output([
        "ffprobe", "-v", "error", "-of", "json", "-show_streams", "-show_format",
        "-show_packets", "-show_data_hash", "MD5", media]))
    bases = {}
    for s in info.get("streams", []):
        num, den = s["time_base"].split("/")
        bases[s["index"]] = Fraction(int(num), int(den))
        keys = ["codec_name", "codec_tag_string", "time_base", "sample_rate", "channels", "width", "height",
                "profile", "extradata_size", "nb_frames", "duration_ts"]
        fields = " ".join(f"{k}={s[k]}" for k in keys if k in s)
        out.write(f"# stream {s['index']} {fields}\n")
    fmt = info.get("format", {})
    out.write(f"# format {fmt.get('format_name', '')} duration={fmt.get('duration', 'NA')}\n")
    for p in info.get("packets", []):
        tb = bases[p["stream_index"]]
        md5 = p.get("data_hash", "MD5:NA").split(":", 1)[1]
        key = 1 if "K" in p.get("flags", "") else 0
        out.write(f"{p['stream_index']} {to_100ns(p.get('pts'), tb)} {to_100ns(p.get('dts'), tb)} "
                  f"{to_100ns(p.get('duration'), tb)} {p['size']} {key} {md5}\n")


if __name__ == "__main__":
    main()
