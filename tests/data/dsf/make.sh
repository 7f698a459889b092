#!/usr/bin/env bash
# Makes the DSF sample files, their expected data and their ffprobe
# reference lists.
#
# No DSD encoder can be installed here, so the files are built from the
# public DSF description: a "DSD " chunk (file size, metadata offset), a
# "fmt " chunk, a "data" chunk of blocks of 4096 bytes per channel, and an
# optional ID3v2 tag at the metadata offset. The sample bytes are a fixed
# pseudo-random pattern. Each file gets a .data.ref file: the MD5 of the sample
# data as written and its size. ffprobe demuxes the same files for the .ref
# lists.
set -euo pipefail
cd "$(dirname "$0")"
python3 make.py
for f in stereo_dsd64.dsf mono_dsd128.dsf; do
  python3 ../../tools/ffprobe_ref.py "$f" "$f.ref"
done
