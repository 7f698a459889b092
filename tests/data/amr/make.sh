#!/usr/bin/env bash
# Makes the AMR sample files and their ffprobe reference lists.
#
# No AMR encoder ships with Debian's ffmpeg, so the files are built here in
# the storage format (a magic line, then frames each led by a header byte
# whose frame type gives the size) with a fixed pseudo-random payload, and
# ffprobe, which demuxes them independently, gives the references.
set -euo pipefail
cd "$(dirname "$0")"
python3 - <<'PY'
import random

NB = [13, 14, 16, 18, 20, 21, 27, 32, 6, 1, 1, 1, 1, 1, 1, 1]
WB = [18, 24, 33, 37, 41, 47, 51, 59, 61, 6, 1, 1, 1, 1, 1, 1]

def build(path, magic, sizes, types, seed, cut=0):
    rnd = random.Random(seed)
    out = bytearray(magic)
    for ft in types:
        out.append((ft << 3) | 0x04)  # quality bit set
        out += bytes(rnd.randrange(256) for _ in range(sizes[ft] - 1))
    if cut:
        del out[-cut:]
    open(path, "wb").write(out)

rnd = random.Random(1)
# 12 s of narrow band: mostly mode 7 (12.2 kbit/s) with every other type mixed in.
nb_types = [7] * 300 + list(range(16)) * 3 + [rnd.choice([0, 4, 7, 8, 15]) for _ in range(252)]
build("nb.amr", b"#!AMR\n", NB, nb_types, 2)
# 6 s of wide band, all types.
wb_types = [8] * 150 + list(range(16)) * 2 + [rnd.choice([2, 8, 9, 15]) for _ in range(118)]
build("wb.awb", b"#!AMR-WB\n", WB, wb_types, 3)
# A narrow-band file whose last frame is cut short.
build("nb_cut.amr", b"#!AMR\n", NB, [7] * 10, 4, cut=5)
PY
for f in nb.amr wb.awb nb_cut.amr; do
  python3 ../../tools/ffprobe_ref.py "$f" "$f.ref"
done
