#!/usr/bin/env python3
"""Writes what the .ref lists leave out, from ffprobe, for the Matroska tests.

    ffprobe_aux.py MEDIA OUT

Lines:  x STREAM HEX      the stream's extradata (codec configuration)
        p STREAM POS      one per packet, in the order of the .ref rows: the
                          file position of the block the packet came from
                          (laces of one block share it)
"""
import json
import subprocess
import sys


def main():
    media, out_path = sys.argv[1], sys.argv[2]
    info = json.loads(subprocess.check_output([
        "ffprobe", "-v", "error", "-of", "json", "-show_streams", "-show_packets", "-show_data", media]))
    with open(out_path, "w") as out:
        for s in info.get("streams", []):
            dump = s.get("extradata")
            if dump:
                # ffprobe's hex dump: "offset: " then 8 groups of 4 hex digits
                # in 40 columns, then the bytes as text.
                hexes = "".join(line[10:50].replace(" ", "") for line in dump.strip("\n").splitlines())
                if hexes:
                    out.write(f"x {s['index']} {hexes}\n")
        for p in info.get("packets", []):
            out.write(f"p {p['stream_index']} {p.get('pos', '-1')}\n")


if __name__ == "__main__":
    main()
