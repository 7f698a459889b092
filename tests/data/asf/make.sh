#!/usr/bin/env bash
# Makes the ASF sample files with ffmpeg, and their ffprobe packet lists.
# Needs ffmpeg/ffprobe; the tests need neither.
#   wmv2_wma2.wmv     WMV2 320x240 + WMA v2 stereo, 2 s, simple index
#   wmv1_wma1.wmv     WMV1 + WMA v1 mono, 2 s
#   msmpeg4_wma.asf   MS-MPEG4v3 + WMA v2, 2 s
#   audio.wma         WMA v2 only, 3 s (no index: seeks by proportion)
# (The tests cut wmv2_wma2.wmv at the end of its Data Object for a file without
# a simple index, and move the index to a side file, at test time.)
set -euo pipefail
cd "$(dirname "$0")"
ff=(ffmpeg -v error -y -bitexact)
src_v=(-f lavfi -i "testsrc=size=320x240:rate=25:duration=2")
src_a=(-f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2")
"${ff[@]}" "${src_v[@]}" "${src_a[@]}" -c:v wmv2 -b:v 300k -g 12 -c:a wmav2 -b:a 64k \
  -metadata title="Test title" -metadata artist="Test artist" -metadata album="Test album" \
  -metadata genre="Test genre" -metadata date=2024 -metadata track=7 wmv2_wma2.wmv
"${ff[@]}" "${src_v[@]}" -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=2" \
  -c:v wmv1 -b:v 200k -g 25 -c:a wmav1 -ac 1 -b:a 32k wmv1_wma1.wmv
"${ff[@]}" "${src_v[@]}" "${src_a[@]}" -c:v msmpeg4 -b:v 300k -g 25 -c:a wmav2 -b:a 64k msmpeg4_wma.asf
"${ff[@]}" -f lavfi -i "sine=frequency=330:sample_rate=44100:duration=3" -c:a wmav2 -b:a 64k \
  -metadata title="Audio only" audio.wma
for f in wmv2_wma2.wmv wmv1_wma1.wmv msmpeg4_wma.asf audio.wma; do
  python3 ../../tools/ffprobe_ref.py "$f" "$f.ref"
done
