#!/usr/bin/env bash
# Makes the RealMedia sample files with ffmpeg, and their ffprobe packet lists.
# Needs ffmpeg/ffprobe; the tests need neither.
#   rv10_ac3.rm       RealVideo 1.0 176x144 + AC-3 stereo, 2 s, with tags
#   rv20_ra144.rm     RealVideo 2.0 176x144 + RealAudio 1.0 (14.4) mono 8 kHz, 2 s
#   ra144.ra          RealAudio 1.0 only, in a RealMedia file, 2 s
set -euo pipefail
cd "$(dirname "$0")"
ff=(ffmpeg -v error -y -bitexact)
src_v=(-f lavfi -i "testsrc=size=176x144:rate=15:duration=2")
"${ff[@]}" "${src_v[@]}" -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2" \
  -c:v rv10 -b:v 200k -g 10 -c:a ac3 -b:a 96k -ac 2 \
  -metadata title="Test title" -metadata author="Test author" -metadata comment="Test comment" rv10_ac3.rm
"${ff[@]}" "${src_v[@]}" -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=2" \
  -c:v rv20 -b:v 200k -g 10 -c:a real_144 -ac 1 -ar 8000 rv20_ra144.rm
"${ff[@]}" -f lavfi -i "sine=frequency=330:sample_rate=8000:duration=2" -c:a real_144 -ac 1 -f rm ra144.ra
for f in rv10_ac3.rm rv20_ra144.rm ra144.ra; do
  python3 ../../tools/ffprobe_ref.py "$f" "$f.ref"
done
# ffmpeg hands out a RealVideo frame as {u8 slices - 1, 8 bytes per slice, data};
# the reader puts its own header and segment table in front of the same data:
# <file>.video.ref lists, per frame, pts (100 ns), slice count, data size, data MD5.
for f in rv10_ac3.rm rv20_ra144.rm; do
  ffprobe -v error -select_streams 0 -show_packets -show_data -of json "$f" | python3 -c '
import hashlib, json, sys
for p in json.load(sys.stdin)["packets"]:
    raw = bytes.fromhex("".join(l.split(":", 1)[1][:40].replace(" ", "") for l in p["data"].strip().split("\n")))
    slices = raw[0] + 1
    data = raw[1 + 8 * slices:]
    print(int(p["pts"]) * 10000, slices, len(data), hashlib.md5(data).hexdigest())
' > "$f.video.ref"
done
