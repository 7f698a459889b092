#!/usr/bin/env python3
"""Writes the cues ffprobe reads from a subtitle file, with each packet's
text put in the form the library delivers it (line breaks as LF, no
trailing line break):  "stream start end hex"  per cue, times in 100 ns
units (end = start + duration).

    ffprobe_cues.py STYLE FILE [ffprobe -f NAME]

STYLE: srt (text as is), ass (the Text field of an ASS packet, override
blocks removed, \\N as a line break), subviewer ([br] as a line break),
microdvd ('|' as a line break, {y:..} and {C:..} codes at line starts
removed)."""
import json
import re
import subprocess
import sys
from fractions import Fraction


def deliver(style, text):
    if style == "ass":
        text = text.split(",", 8)[8]  # ReadOrder, Layer, Style, Name, MarginL/R/V, Effect
        text = re.sub(r"\{[^}]*\}", "", text)
        text = re.sub(r"\\[nN]", "\n", text)
    elif style == "subviewer":
        text = re.sub(r"\[br\]", "\n", text, flags=re.I)
    elif style == "microdvd":
        text = "\n".join(re.sub(r"^(\{[yYcC]:[^}]*\})+", "", line) for line in text.split("|"))
    return text.replace("\r\n", "\n").rstrip("\r\n")


style, media = sys.argv[1], sys.argv[2]
fmt = ["-f", sys.argv[3]] if len(sys.argv) > 3 else []
out = json.loads(subprocess.check_output(
    ["ffprobe", "-v", "error", *fmt, "-of", "json", "-show_streams", "-show_packets", "-show_data", media]))
tb = {}
for s in out["streams"]:
    n, d = s["time_base"].split("/")
    tb[s["index"]] = Fraction(int(n), int(d))
print(f"# ffprobe {' '.join(fmt)} {media}, text as delivered ({style})")
for p in out["packets"]:
    base = tb[p["stream_index"]]
    start = int(Fraction(int(p["pts"])) * base * 10_000_000)
    dur = int(Fraction(int(p.get("duration", 0))) * base * 10_000_000)
    data = bytearray()
    for line in p.get("data", "").splitlines():
        m = re.match(r"[0-9a-f]{8}: ((?:[0-9a-f]{2,4} ?)+)", line)
        if m:
            data += bytes.fromhex(m.group(1).replace(" ", ""))
    text = deliver(style, data.decode("utf-8", "surrogateescape"))
    print(f"0 {start} {start + dur} {text.encode('utf-8', 'surrogateescape').hex() or '-'}")
