#!/usr/bin/env python3
"""Writes the cues of a TTML file as this library delivers them: one line
"start end hex" per paragraph, the paragraph from "<p" to "</p>" with its
markup, line breaks as CR LF and up to four blanks after each dropped,
&nbsp; as a space. Times: HH:MM:SS.fff or HH:MM:SS:mmm."""
import re
import sys


def ttml_time(t):
    h, m, rest = t.split(":", 2)
    if ":" in rest:
        s, ms = rest.split(":")
        ms = int(ms)
    elif "." in rest:
        s, frac = rest.split(".")
        ms = int((frac + "000")[:3])
    else:
        s, ms = rest, 0
    return ((int(h) * 3600 + int(m) * 60 + int(s)) * 1000 + ms) * 10_000


text = open(sys.argv[1], encoding="utf-8").read()
print(f"# paragraphs of {sys.argv[1]}")
for m in re.finditer(r"<p\s.*?</p>", text, re.S):
    p = m.group(0)
    begin = ttml_time(re.search(r'begin="([^"]*)"', p).group(1))
    end = ttml_time(re.search(r'end="([^"]*)"', p).group(1))
    p = re.sub(r"\n[ \t]{0,4}", "\r\n", p).replace("&nbsp;", " ")
    print(f"0 {begin} {end} {p.encode('utf-8').hex()}")
