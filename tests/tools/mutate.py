#!/usr/bin/env python3
"""Mutation run: hostile copies of the bundled samples through the probe.

usage: mutate.py --probe PROBE [--data DIR] [--regressions DIR] [--inputs N]
                 [--per-file N] [--seed S] [--jobs J] [--timeout SECONDS] [--out DIR]

Takes every sample under DATA/*/ (everything that is not a script or a
reference side file, so a new family's samples join by themselves) and makes
mutated copies of each, the same ones for the same seed and sample list (N
per file, or about N in all shared out over the files with --inputs):
truncations, byte flips, size fields set to extremes (the 32-bit field before
a box-like four-character name, 32- and 64-bit values in both byte orders,
EBML sizes of eight bytes) and stretches copied over other places. Each copy,
and each file of the regression folder as it is, runs through

    PROBE --json --frames --hash FILE
    PROBE --json --seek SECONDS FILE       (a third of the way, then the start)

built with AddressSanitizer and UndefinedBehaviorSanitizer. A run fails on a
crash or any exit status other than 0 or 1, a sanitizer report, output that
is not UTF-8 JSON lines, a run longer than the time limit (a hang), or a
peak memory above the probe's own baseline by more than ALLOC_MULTIPLE times
the file size plus ALLOC_ALLOWANCE. Failing inputs are written to OUT with a
line that reproduces them; copy each into the regression folder (keeping its
extension) once it is understood, so that every later run includes it.

Fixtures in the folder's pending/ subfolder failed in a family whose fix has
not been merged yet: they run every time and are reported (still failing, or
passing now and to be moved up into the regression folder), but do not fail
the run.
"""
import argparse
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

ALLOC_MULTIPLE = 64                  # peak memory allowed per byte of input
ALLOC_ALLOWANCE = 16 * 1024 * 1024   # plus this much for fixed buffers and rings
RSS_LIMIT_MB = 512                   # the sanitizer stops a run that goes beyond it
SIDE_FILES = (".ref", ".tags", ".cfg", ".sh", ".py")  # references and scripts; the rest are samples
SANITIZER_MARKS = (b"ERROR: AddressSanitizer", b"ERROR: LeakSanitizer", b"runtime error:",
                   b"SUMMARY: UndefinedBehaviorSanitizer", b"ERROR: UndefinedBehaviorSanitizer",
                   b"hard rss limit exhausted", b"requested allocation size")


def samples(data_dir):
    out = []
    for family in sorted(os.listdir(data_dir)):
        d = os.path.join(data_dir, family)
        if not os.path.isdir(d):
            continue
        for name in sorted(os.listdir(d)):
            p = os.path.join(d, name)
            if os.path.isfile(p) and not name.endswith(SIDE_FILES) and not os.access(p, os.X_OK):
                out.append(p)
    return out


def regressions(folder):
    if not folder or not os.path.isdir(folder):
        return []
    return sorted(os.path.join(folder, n) for n in os.listdir(folder)
                  if os.path.isfile(os.path.join(folder, n)) and not n.startswith(".") and n != "README")


# --- mutations -------------------------------------------------------------

EXTREMES32 = [0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFF0]
EXTREMES64 = [0, 1, 0x7FFFFFFFFFFFFFFF, 0x8000000000000000, 0xFFFFFFFFFFFFFFFF, 0x00000000FFFFFFFF]
BOX_NAME = re.compile(rb"[a-zA-Z0-9 ]{4}")


def box_size_fields(data):
    """Offsets of 32-bit fields that stand before a four-character name."""
    return [m.start() - 4 for m in BOX_NAME.finditer(data, 4)
            if int.from_bytes(data[m.start() - 4:m.start()], "big") <= len(data) * 2]


def truncate(rng, d):
    return d[:rng.randrange(1, len(d))] if len(d) > 1 else d


def flip(rng, d):
    d = bytearray(d)
    for _ in range(rng.choice([1, 1, 2, 4, 8, 16])):
        i = rng.randrange(len(d))
        d[i] = rng.randrange(256) if rng.random() < 0.5 else d[i] ^ (1 << rng.randrange(8))
    return bytes(d)


def box_size(rng, d, fields):
    if not fields:
        return size_field(rng, d)
    d = bytearray(d)
    at = rng.choice(fields)
    d[at:at + 4] = rng.choice(EXTREMES32 + [len(d) - at, len(d) - at + 1, 8, 7]).to_bytes(4, "big")
    return bytes(d)


def size_field(rng, d):
    d = bytearray(d)
    wide = rng.random() < 0.3
    n = 8 if wide else 4
    if len(d) <= n:
        return bytes(d)
    at = rng.randrange(len(d) - n)
    v = rng.choice(EXTREMES64 if wide else EXTREMES32)
    d[at:at + n] = v.to_bytes(n, rng.choice(["big", "little"]))
    return bytes(d)


def ebml_size(rng, d):
    d = bytearray(d)
    if len(d) > 9:
        at = rng.randrange(len(d) - 8)
        d[at:at + 8] = rng.choice([b"\x01\xff\xff\xff\xff\xff\xff\xff", b"\x01\x00\x00\x00\x00\x00\x00\x00",
                                   b"\x08\xff\xff\xff\xff\xff\xff\xff", b"\x01\x7f\xff\xff\xff\xff\xff\xff"])
    return bytes(d)


def copy_chunk(rng, d):
    if len(d) < 16:
        return d
    n = rng.randrange(4, min(4096, len(d) // 2))
    src, dst = rng.randrange(len(d) - n), rng.randrange(len(d) - n)
    return d[:dst] + d[src:src + n] + d[dst + n:]


def mutate(rng, d, fields):
    kind = rng.choice(["truncate", "flip", "flip", "box_size", "box_size", "size", "ebml", "copy"])
    if kind == "truncate":
        out = truncate(rng, d)
    elif kind == "flip":
        out = flip(rng, d)
    elif kind == "box_size":
        out = box_size(rng, d, fields)
    elif kind == "size":
        out = size_field(rng, d)
    elif kind == "ebml":
        out = ebml_size(rng, d)
    else:
        out = copy_chunk(rng, d)
    if rng.random() < 0.25:  # a second mutation now and then
        out = flip(rng, out) if rng.random() < 0.5 else truncate(rng, out)
    return kind, out


# --- running -----------------------------------------------------------------

def sanitizer_env():
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = (f"detect_leaks=1:abort_on_error=0:exitcode=86:hard_rss_limit_mb={RSS_LIMIT_MB}:"
                           "allocator_may_return_null=1:handle_abort=1")
    env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1:exitcode=87"
    return env


def run_probe(probe, args, path, timeout, env):
    """(status, stdout, stderr, seconds, peak bytes); status None on a hang."""
    start = time.monotonic()
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.Popen([probe, *args, path], stdout=out, stderr=err, env=env, start_new_session=True)
        hung = threading.Event()

        def stop():
            hung.set()
            os.killpg(p.pid, signal.SIGKILL)

        timer = threading.Timer(timeout, stop)
        timer.start()
        _, st, usage = os.wait4(p.pid, 0)  # the child's own peak memory comes with it
        timer.cancel()
        p.returncode = os.waitstatus_to_exitcode(st)
        status = None if hung.is_set() else p.returncode
        out.seek(0)
        err.seek(0)
        return status, out.read(), err.read(), time.monotonic() - start, usage.ru_maxrss * 1024


def judge(result, size, baseline):
    status, out, err, _secs, peak = result
    if status is None:
        return "hang (time limit)"
    if any(m in err for m in SANITIZER_MARKS):
        first = next(l for l in err.splitlines() if any(m in l for m in SANITIZER_MARKS))
        return "sanitizer: " + first.decode(errors="replace").strip()[:200]
    if status not in (0, 1):
        return f"exit status {status}"
    try:
        for line in out.splitlines():
            json.loads(line.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as e:
        return f"output is not UTF-8 JSON lines: {e}"
    allowed = baseline + ALLOC_MULTIPLE * size + ALLOC_ALLOWANCE
    if peak > allowed:
        return f"peak memory {peak >> 20} MB for a {size}-byte file (allowed {allowed >> 20} MB)"
    return None


def seek_target(path_seconds):
    return f"{path_seconds:.3f}"


def runs_for(path, probe, timeout, env):
    """The probe runs for one input: frames, then two seeks."""
    results = [("--json --frames --hash", run_probe(probe, ["--json", "--frames", "--hash"], path, timeout, env))]
    duration = 0.0
    for line in results[0][1][1].splitlines()[:1]:
        try:
            duration = max(0.0, json.loads(line.decode("utf-8")).get("duration", 0) / 1e7)
        except (UnicodeDecodeError, ValueError, AttributeError):
            pass
    for target in (seek_target(min(duration / 3, 1e6)), "0"):
        args = ["--json", "--seek", target]
        results.append((" ".join(args), run_probe(probe, args, path, timeout, env)))
    return results


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--data", default=os.path.join(here, "..", "data"))
    ap.add_argument("--regressions", default=os.path.join(here, "..", "mutation"))
    ap.add_argument("--per-file", type=int, default=0)
    ap.add_argument("--inputs", type=int, default=int(os.environ.get("ZEN_MUTATION_INPUTS", "2000")))
    ap.add_argument("--seed", type=int, default=int(os.environ.get("ZEN_MUTATION_SEED", "1")))
    ap.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    ap.add_argument("--timeout", type=float, default=10.0)
    ap.add_argument("--out", default="build/mutation")
    a = ap.parse_args()

    env = sanitizer_env()
    files = samples(a.data)
    if not files:
        sys.exit(f"no samples under {a.data}")
    fixtures = regressions(a.regressions)
    pending = regressions(os.path.join(a.regressions, "pending"))
    per_file = a.per_file or max(8, a.inputs // len(files))
    shutil.rmtree(a.out, ignore_errors=True)
    work = os.path.join(a.out, "inputs")
    fails_dir = os.path.join(a.out, "failures")
    os.makedirs(work)
    os.makedirs(fails_dir)

    # The probe's own peak memory on the smallest sample: the baseline.
    smallest = min(files, key=os.path.getsize)
    baseline = run_probe(a.probe, ["--json", "--frames", "--hash"], smallest, 60, env)[4]

    jobs = [(p, None, None) for p in fixtures] + [(p, None, "pending") for p in pending]
    # A generated copy equal to a fixture is run once, as the fixture.
    known = {hashlib.sha1(open(p, "rb").read()).digest() for p in fixtures + pending}
    for p in files:
        data = open(p, "rb").read()
        if not data:
            continue
        rng = random.Random(f"{a.seed}:{os.path.relpath(p, a.data)}")
        fields = box_size_fields(data)
        ext = os.path.splitext(p)[1]
        stem = os.path.relpath(p, a.data).replace(os.sep, "_")
        for i in range(per_file):
            kind, out = mutate(rng, data, fields)
            if not out or hashlib.sha1(out).digest() in known:
                continue
            path = os.path.join(work, f"{stem}.{i}.{kind}{ext}")
            with open(path, "wb") as f:
                f.write(out)
            jobs.append((path, p, kind))

    def one(job):
        path, origin, _kind = job
        size = os.path.getsize(path)
        failures = []
        for what, result in runs_for(path, a.probe, a.timeout, env):
            verdict = judge(result, size, baseline)
            if verdict:
                failures.append((what, verdict, result[2]))
        if origin is not None and not failures:
            os.remove(path)
        return job, failures

    start = time.monotonic()
    failed = 0
    runs = 0
    still_pending, fixed_pending = 0, []
    with ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        for (path, origin, kind), failures in pool.map(one, jobs):
            runs += 3
            if kind == "pending":
                if failures:
                    still_pending += 1
                    print(f"pending {path}: {failures[0][0]}: {failures[0][1]}")
                else:
                    fixed_pending.append(path)
                continue
            if not failures:
                continue
            failed += 1
            keep = os.path.join(fails_dir, os.path.basename(path))
            shutil.copyfile(path, keep)
            for what, verdict, err in failures:
                print(f"FAIL {keep} ({'regression fixture' if origin is None else kind + ' of ' + origin}):"
                      f" {what}: {verdict}")
                print(f"  reproduce: {a.probe} {what} {keep}")
                tail = [l for l in err.decode(errors="replace").strip().splitlines()
                        if not l.startswith("\t")][-12:]  # without the memory map
                print("\n".join("    " + l for l in tail))
    for path in fixed_pending:
        print(f"pending {path}: passes now: move it into {a.regressions}")
    secs = time.monotonic() - start
    print(f"mutation run: seed {a.seed}, {len(files)} samples x {per_file} mutations + {len(fixtures)} fixtures "
          f"+ {len(pending)} pending, {runs} probe runs in {secs:.0f} s, {failed} failing inputs, "
          f"{still_pending} pending fixtures still failing, {len(fixed_pending)} passing now")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
