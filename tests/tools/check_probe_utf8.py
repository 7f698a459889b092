#!/usr/bin/env python3
"""The probe's JSON lines stay valid UTF-8 JSON whatever bytes a file holds.

usage: check_probe_utf8.py PROBE DATA_DIR

Makes two hostile copies of bundled samples in a temporary folder: a FLAC
file whose Vorbis comments hold bytes that are not UTF-8, quotes, backslashes
and control bytes, and a Matroska file whose track language is bytes 0xFF,
0x01, 0x80. Every line of `--json --frames --hash` must decode as strict
UTF-8 and parse as JSON, and the texts must come back as stated.
"""
import json
import os
import struct
import subprocess
import sys
import tempfile

errors = []


def flac_with_comments(src, comments):
    data = open(src, "rb").read()
    assert data[:4] == b"fLaC"
    pos = 4
    while True:  # to the last metadata block
        last = data[pos] & 0x80
        length = int.from_bytes(data[pos + 1:pos + 4], "big")
        if last:
            break
        pos += 4 + length
    end = pos + 4 + int.from_bytes(data[pos + 1:pos + 4], "big")
    vendor = b"hostile"
    body = struct.pack("<I", len(vendor)) + vendor + struct.pack("<I", len(comments))
    for c in comments:
        body += struct.pack("<I", len(c)) + c
    head = bytes([data[pos] & 0x7F]) + data[pos + 1:pos + 4]  # no longer the last block
    block = bytes([0x80 | 4]) + len(body).to_bytes(3, "big") + body
    return data[:pos] + head + data[pos + 4:end] + block + data[end:]


def mkv_with_language(src, lang):
    data = bytearray(open(src, "rb").read())
    at = data.find(b"\x22\xb5\x9c\x83")
    assert at >= 0 and len(lang) == 3
    data[at + 4:at + 7] = lang
    return bytes(data)


def probe_lines(probe, path):
    out = subprocess.run([probe, "--json", "--frames", "--hash", path], capture_output=True)
    if out.returncode != 0:
        errors.append(f"{path}: status {out.returncode}")
    lines = []
    for n, raw in enumerate(out.stdout.splitlines()):
        try:
            lines.append(json.loads(raw.decode("utf-8", errors="strict")))
        except (UnicodeDecodeError, json.JSONDecodeError) as e:
            errors.append(f"{os.path.basename(path)} line {n}: {e}: {raw[:120]!r}")
    return lines


def main():
    probe, data_dir = sys.argv[1:3]
    with tempfile.TemporaryDirectory() as tmp:
        flac = os.path.join(tmp, "hostile.flac")
        title = b'A \xff\xfe "quoted" \\ \x01\x1f\x7f tab\t \xc3 \xe2\x82\xac'
        open(flac, "wb").write(flac_with_comments(os.path.join(data_dir, "flac/s24_96k.flac"),
                                                  [b"TITLE=" + title, b"ARTIST=Caf\xc3\xa9\x00\x02"]))
        tags = [l for l in probe_lines(probe, flac) if l.get("type") == "tags"]
        if len(tags) != 1:
            errors.append(f"hostile.flac: {len(tags)} tags lines")
        else:
            want = 'A \ufffd\ufffd "quoted" \\ \x01\x1f\x7f tab\t \ufffd \u20ac'
            if tags[0].get("title") != want:
                errors.append(f"hostile.flac: title {tags[0].get('title')!r}, want {want!r}")
            if tags[0].get("artist") != "Caf\u00e9":
                errors.append(f"hostile.flac: artist {tags[0].get('artist')!r}")

        mkv = os.path.join(tmp, "hostile.mka")
        open(mkv, "wb").write(mkv_with_language(os.path.join(data_dir, "mkv/ac3.mka"), b"\xff\x01\x80"))
        tracks = [l for l in probe_lines(probe, mkv) if l.get("type") == "track"]
        if not tracks or tracks[0].get("language") != "\u00ff\u0001\u0080":
            errors.append(f"hostile.mka: track lines {tracks}")
    if errors:
        print("\n".join(errors))
        sys.exit(1)
    print("JSON lines valid on hostile texts")


if __name__ == "__main__":
    main()
