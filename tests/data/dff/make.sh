#!/usr/bin/env bash
# Makes the DFF (DSDIFF) sample files, their expected data and their ffprobe
# reference lists.
#
# No DSD encoder can be installed here, so the files are built from the
# public DSDIFF description: "FRM8" of form "DSD " holding FVER, PROP ("SND "
# with FS, CHNL, CMPR, ABSS, LSCO), DIIN (DITI title, DIAR artist), COMT and
# the "DSD " sound data, byte-interleaved and most significant bit first, all
# sizes big-endian 64-bit and chunks padded to an even length. The sample
# bytes are a fixed pseudo-random pattern. Each file gets a .data.ref file:
# the size and MD5 of the sound data, and the size and MD5 of what the reader
# must deliver for it (per block of 4096 bytes per channel, each channel's
# bytes together, each byte bit-reversed; a short last block laid out per
# channel). ffprobe demuxes the same files for the .ref lists.
set -euo pipefail
cd "$(dirname "$0")"
python3 make.py
for f in stereo_dsd64.dff mono_dsd128.dff; do
  python3 ../../tools/ffprobe_ref.py "$f" "$f.ref"
done
