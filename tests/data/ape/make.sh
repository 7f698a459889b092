#!/usr/bin/env bash
# Makes the APE sample files, their expected frame lists and their ffprobe
# reference lists.
#
# No APE encoder can be installed here, so the files are built from the
# public description of the container: a descriptor and header (version 3980
# and later) or the single old header, a seek table, a stored WAV header, and
# frames whose payload is opaque (a fixed pseudo-random pattern per frame).
# Frame sizes are not multiples of 4, so frames start at every offset within
# a 32-bit word. Each file gets a .frames.ref list: per frame its number, its
# offset, its payload size and the MD5 of its payload, as written here.
# ffprobe demuxes the same files independently for the .ref lists.
set -euo pipefail
cd "$(dirname "$0")"
python3 make.py
for f in stereo_3990.ape mono_3990.ape stereo_3970.ape mono_3800.ape; do
  python3 ../../tools/ffprobe_ref.py "$f" "$f.ref"
done
