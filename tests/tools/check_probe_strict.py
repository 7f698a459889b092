#!/usr/bin/env python3
"""check_probe.py must fail when the reference and the probe disagree.

usage: check_probe_strict.py PROBE DATA_DIR

Runs check_probe.py on a two-track sample against copies of its reference
with one fault each (a frame's MD5, a time, a size, a key flag, a stream
missing, a frame dropped, a stated parameter) and expects every run to fail,
and the run on the reference itself to pass.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def rows_of(lines):
    return [i for i, l in enumerate(lines) if l.strip() and not l.startswith("#")]


def with_row(lines, k, field, value):
    out = list(lines)
    parts = out[k].split()
    parts[field] = value
    out[k] = " ".join(parts) + "\n"
    return out


def main():
    probe, data = sys.argv[1:3]
    media = os.path.join(data, "mp4/h263_amr.3gp")
    args = ["--time=dts", "--ignore=channels"]
    lines = open(media + ".ref").readlines()
    rows = rows_of(lines)
    video = [k for k in rows if lines[k].split()[0] == "0"]
    audio = [k for k in rows if lines[k].split()[0] == "1"]
    key = next(k for k in video if lines[k].split()[5] == "1")
    faults = {
        "an MD5": with_row(lines, audio[7], 6, "0" * 32),
        "a time": with_row(lines, video[3], 2, str(int(lines[video[3]].split()[2]) + 1)),
        "a size": with_row(lines, audio[2], 4, "1"),
        "a key flag": with_row(lines, key, 5, "0"),
        "a stream": [l for i, l in enumerate(lines) if i not in audio and not l.startswith("# stream 1")],
        "a frame": [l for i, l in enumerate(lines) if i != audio[-1]],
        "a width": [l.replace("width=128", "width=130") for l in lines],
    }
    errors = []
    with tempfile.TemporaryDirectory() as tmp:
        def check(ref_lines):
            ref = os.path.join(tmp, "sample.ref")
            open(ref, "w").writelines(ref_lines)
            return subprocess.run([sys.executable, os.path.join(HERE, "check_probe.py"), probe, media, ref, *args],
                                  capture_output=True, text=True).returncode

        if check(lines) != 0:
            errors.append("the unchanged reference fails")
        for what, ref_lines in faults.items():
            if check(ref_lines) == 0:
                errors.append(f"a reference with {what} changed passes")
    if errors:
        print("\n".join(errors))
        sys.exit(1)
    print(f"check_probe.py fails on each of {len(faults)} faults")


if __name__ == "__main__":
    main()
