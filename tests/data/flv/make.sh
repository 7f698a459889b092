#!/usr/bin/env bash
# Makes the FLV sample files and their ffprobe reference lists.
# Needs ffmpeg (with libx264 and libmp3lame). Each file is a few seconds of a
# small test picture and a tone, so the files stay a few kilobytes.
set -euo pipefail
cd "$(dirname "$0")"

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
V="-f lavfi -i testsrc=size=64x48:rate=25:duration=2"
A="-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2"
common=(-map_metadata -1 -fflags +bitexact -flags:v +bitexact -flags:a +bitexact)
h264=(-c:v libx264 -preset ultrafast -g 25 -bf 0 -pix_fmt yuv420p)

# H.264 + AAC, without and with the key-frame table in onMetaData.
ff $V $A "${common[@]}" "${h264[@]}" -c:a aac -b:a 32k h264_aac.flv
ff $V $A "${common[@]}" "${h264[@]}" -c:a aac -b:a 32k -flvflags add_keyframe_index h264_aac_index.flv
# H.264 with B frames (composition times), video only.
ff $V "${common[@]}" -c:v libx264 -preset ultrafast -g 12 -bf 2 -pix_fmt yuv420p h264_bframes.flv
# Sorenson H.263 (FLV1) + MP3, with the key-frame table.
ff $V $A "${common[@]}" -c:v flv -q:v 10 -g 25 -c:a libmp3lame -b:a 32k -flvflags add_keyframe_index flv1_mp3.flv
# MP3 alone at 22,050 Hz, mono.
ff $A "${common[@]}" -c:a libmp3lame -b:a 32k -ar 22050 -ac 1 mp3.flv

# A long file: 25 minutes of a tiny picture at 2 frames per second (3,000
# tags, a key frame every 10 seconds), with the key-frame table.
ff -f lavfi -i testsrc=size=16x16:rate=2:duration=1500 "${common[@]}" -c:v flv -q:v 31 -g 20 \
   -flvflags add_keyframe_index long_flv1.flv

for f in *.flv; do python3 ../../tools/ffprobe_ref.py "$f" "$f.ref"; done
