#!/usr/bin/env python3
"""Prints the benchmark table from the key=value lines of zen_bench and
av_bench (bench/run.sh), with the ratios and which targets hold.

    python3 bench/table.py build/bench-data/results.txt
"""
import sys

VIDEO = {"mp4", "mkv", "avi", "flv", "asf", "rm"}
AUDIO = {"amr", "mp3", "aac", "flac", "ape", "qcp", "dsf", "dff"}


def median(values):
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def combine(lines):
    """One record from the lines of several passes: the median of each number."""
    out = dict(lines[0])
    for k in out:
        try:
            out[k] = str(median([float(d[k]) for d in lines if k in d]))
        except ValueError:
            pass
    return out


def parse(path):
    seen = {}
    for line in open(path):
        kv = dict(p.split("=", 1) for p in line.split())
        seen.setdefault(kv["file"], {}).setdefault(kv["who"], []).append(kv)
    return {f: {w: combine(ls) for w, ls in by.items()} for f, by in seen.items()}


def num(d, k):
    try:
        return float(d[k])
    except (KeyError, TypeError, ValueError):
        return None


def fmt(x, digits=0):
    return "-" if x is None else f"{x:,.{digits}f}"


def ratio(a, b):
    return None if a is None or not b else a / b


def rss_mb(d):
    peak, base = num(d, "rss_peak_kb"), num(d, "rss_base_kb")
    return None if peak is None or base is None else (peak - base) / 1024


def main(path):
    rows = parse(path)
    head = ("file", "family", "MB", "frames", "open µs", "av open µs", "open ×av",
            "MB/s", "av MB/s", "raw MB/s", "×raw", "×av", "1 read/frame MB/s", "×1rf", "frames/s", "av frames/s",
            "seek µs", "av seek µs", "mem MB", "av mem MB", "reads/frame", "read/file")
    table = []
    checks = []
    for name in sorted(rows):
        r = rows[name]
        z, a, w = r.get("zen", {}), r.get("av", {}), r.get("raw", {})
        fam = z.get("family", "-")
        if "skipped" in z or "failed" in z:
            table.append((name, "skipped" if "skipped" in z else "open failed") + ("",) * (len(head) - 2))
            continue
        zr, ar = num(z, "mbps"), num(a, "mbps")
        wr = num(z, "raw_mbps") or num(w, "mbps")  # the raw read taken beside the frames, when there
        frames = num(z, "frames")
        reads = num(z, "host_reads")
        fr = num(z, "frame_reads_mbps")
        table.append((name, fam, fmt((num(z, "size") or num(a, "size") or 0) / 1e6), fmt(frames),
                      fmt(num(z, "open_us"), 1), fmt(num(a, "open_us"), 1),
                      fmt(ratio(num(z, "open_us"), num(a, "open_us")), 3),
                      fmt(zr), fmt(ar), fmt(wr), fmt(ratio(zr, wr), 2), fmt(ratio(zr, ar), 2),
                      fmt(fr), fmt(ratio(zr, fr), 2),
                      fmt(num(z, "fps")), fmt(num(a, "fps")),
                      fmt(num(z, "seek_us"), 1), fmt(num(a, "seek_us"), 1),
                      fmt(rss_mb(z), 1), fmt(rss_mb(a), 1),
                      fmt(ratio(reads, frames), 2),
                      fmt(ratio(num(z, "host_bytes"), num(z, "size")), 2)))
        if z.get("read_error"):
            checks.append(f"{name}: reading stopped with code {z['read_error']}")
        if num(a, "frames") is not None and frames is not None and num(a, "frames") != frames:
            checks.append(f"{name}: note: {fmt(frames)} frames here, {fmt(num(a, 'frames'))} from libavformat")
        if fam in VIDEO and name.startswith("video."):
            ok = (ratio(zr, wr) or 0) >= 0.8 and (ratio(zr, ar) or 0) >= 1.6
            checks.append(f"{'HOLDS' if ok else 'MISSED'}: {name} reading within 20 % of the raw read "
                          f"({fmt(ratio(zr, wr), 2)}) and >= 1.6x libavformat ({fmt(ratio(zr, ar), 2)}); one bare read "
                          f"per frame alone reaches {fmt(ratio(fr, wr), 2)} of the raw read, this reader "
                          f"{fmt(ratio(zr, fr), 2)} of that")
        elif fam in AUDIO:
            ok = (ratio(zr, ar) or 0) >= 2
            checks.append(f"{'HOLDS' if ok else 'MISSED'}: {name} reading >= 2x libavformat ({fmt(ratio(zr, ar), 2)})")
    lng, sht = rows.get("long.mp4", {}), rows.get("short.mp4", {})
    if "zen" in lng and "av" in lng:
        q = ratio(num(lng["zen"], "open_us"), num(lng["av"], "open_us"))
        checks.append(f"{'HOLDS' if q is not None and q < 0.1 else 'MISSED'}: long.mp4 open under a tenth of "
                      f"libavformat's ({fmt(q, 3)})")
    for name in sorted(rows):
        z = rows[name].get("zen", {})
        s = num(z, "seek_us")
        if s is not None and z.get("family") in VIDEO:
            checks.append(f"{'HOLDS' if s < 1000 else 'MISSED'}: {name} seek under 1 ms ({fmt(s, 1)} µs)")
    if "zen" in lng and "zen" in sht:
        ls, ss = num(lng["zen"], "seek_us"), num(sht["zen"], "seek_us")
        lm, sm = rss_mb(lng["zen"]), rss_mb(sht["zen"])
        checks.append(f"{'HOLDS' if ls is not None and ss and ls < 2 * ss + 50 else 'MISSED'}: seek independent of "
                      f"length (2 h {fmt(ls, 1)} µs, 2 min {fmt(ss, 1)} µs)")
        checks.append(f"{'HOLDS' if lm is not None and sm is not None and lm <= sm + 1 else 'MISSED'}: memory flat "
                      f"in the file's size (2 h {fmt(lm, 1)} MB, 2 min {fmt(sm, 1)} MB)")

    widths = [max(len(str(row[i])) for row in [head] + table) for i in range(len(head))]
    print("| " + " | ".join(h.ljust(widths[i]) for i, h in enumerate(head)) + " |")
    print("|" + "|".join("-" * (w + 1) + ":" if i > 1 else "-" * (w + 2) for i, w in enumerate(widths)) + "|")
    for row in table:
        print("| " + " | ".join(str(c).rjust(widths[i]) if i > 1 else str(c).ljust(widths[i])
                               for i, c in enumerate(row)) + " |")
    print()
    print("open: create, every track's information and configuration, a stream per track "
          "(libavformat: avformat_open_input); MB/s: file bytes / time to read every frame; "
          "seek: per position (10/50/90 %), every track, then one frame; mem: peak resident "
          "memory above the process's own; reads/frame: host read calls per frame; read/file: "
          "bytes the host read over the file's size; 1 read/frame: one bare pread() per frame of its size "
          "through the file, nothing parsed (the floor of a reader making one host read per frame), "
          "×1rf this reader against it. Each figure: the median over the passes of the "
          "medians of each program's runs.")
    for c in checks:
        print(c)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "build/bench-data/results.txt")
