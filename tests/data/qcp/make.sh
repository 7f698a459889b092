#!/usr/bin/env bash
# Makes the QCP sample files, their expected packet lists and their ffprobe
# reference lists.
#
# No QCELP or EVRC encoder can be installed here, so the files are built from
# RFC 3625: a RIFF file of form QLCM with "fmt " (codec GUID, rates), "vrat"
# (packet count), optionally "offs" (a seek table), "labl", "cnfg" and the
# "data" chunk of variable-rate packets, each a rate byte and its data. The
# packet data is a fixed pseudo-random pattern and the rates are mixed. Each
# file gets a .frames.ref list: per packet its rate byte, its size (rate byte
# included) and the MD5 of its bytes, as written here. ffprobe demuxes the
# same files for the .ref lists.
set -euo pipefail
cd "$(dirname "$0")"
python3 make.py
for f in qcelp_offs.qcp qcelp_built.qcp evrc.qcp short.qcp; do
  python3 ../../tools/ffprobe_ref.py "$f" "$f.ref"
done
