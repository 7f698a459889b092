#!/usr/bin/env bash
# Makes the AVI sample files and their ffprobe reference lists. Needs ffmpeg
# (with libx264 and libmp3lame) and python3. Files are about one second of a
# small test picture and a tone; long.avi has 3000 tiny frames.
set -euo pipefail
cd "$(dirname "$0")"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
V="-f lavfi -i testsrc=size=96x64:rate=25:duration=1"
A="-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1"
common=(-map_metadata -1 -fflags +bitexact -flags:v +bitexact -flags:a +bitexact)

# MPEG-4 Part 2 tagged XVID and DX50, with MP3; the DX50 file carries INFO tags.
ff $V $A "${common[@]}" -c:v mpeg4 -vtag XVID -q:v 10 -g 10 -c:a libmp3lame -b:a 32k xvid_mp3.avi
ff $V $A "${common[@]}" -c:v mpeg4 -vtag DX50 -q:v 10 -g 10 -c:a libmp3lame -b:a 32k \
   -metadata title="Zendra sample" -metadata artist="Zendra" -metadata genre="Test" dx50_mp3.avi
# MS-MPEG4v3 as DIV3 with MP3, and under its own tag MP43 alone.
ff $V $A "${common[@]}" -c:v msmpeg4 -vtag DIV3 -q:v 10 -g 10 -c:a libmp3lame -b:a 32k div3_mp3.avi
ff $V "${common[@]}" -c:v msmpeg4 -q:v 10 -g 8 mp43.avi
# H.264 (x264 writes a long SEI before the first IDR slice) with AC-3.
ff $V $A "${common[@]}" -c:v libx264 -preset ultrafast -g 12 -bf 0 -pix_fmt yuv420p -c:a ac3 -b:a 64k h264_ac3.avi
# PCM audio beside MPEG-4 video.
ff $V -f lavfi -i sine=frequency=440:sample_rate=8000:duration=1 "${common[@]}" -c:v mpeg4 -q:v 10 -c:a pcm_s16le pcm.avi
# A long file: 3000 frames of a 16x16 picture.
ff -f lavfi -i testsrc=size=16x16:rate=25:duration=120 "${common[@]}" -c:v mpeg4 -q:v 31 -g 50 long.avi
# Without idx1, and with an OpenDML index in place of the legacy one.
python3 avi_tool.py strip-idx1 xvid_mp3.avi noidx1.avi
python3 avi_tool.py odml xvid_mp3.avi odml.avi
for f in *.avi; do python3 ../../tools/ffprobe_ref.py "$f" "$f.ref"; done
