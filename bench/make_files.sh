#!/usr/bin/env bash
# Makes the large files the in-process benchmark reads, into one folder
# (default build/bench-data). Nothing here is committed: the files are made
# with ffmpeg from its test sources each time the folder lacks them.
#
#   bash bench/make_files.sh [folder]
#
# Files (name: content):
#   video.mp4   720p30 H.264 + AAC stereo, 2 min
#   video.mkv   the same streams remuxed into Matroska
#   long.mp4    64x64 H.264 at 30 fps, 2 h: 216,000 samples
#   short.mp4   the same for 2 min (3,600 samples): seeks and memory against long.mp4
#   music.mp3   MP3 CBR 320 kbit/s, 44.1 kHz stereo, 30 min
#   music.aac   ADTS AAC-LC 128 kbit/s, 44.1 kHz stereo, 30 min
#   music.flac  FLAC 44.1 kHz 16-bit stereo, 10 min
#   music.amr   AMR-NB 12.2 kbit/s, 30 min (written byte by byte: ffmpeg has no AMR encoder here)
# and, for each container family whose folder exists in the tree:
#   video.avi video.flv video.asf video.rm
# and, with the subtitle family, subs.srt and subs.ass (2 h, 3,600 cues), and
# music.ape, music.qcp, music.dsf, music.dff, which ffmpeg cannot write, from
# the builders of the test samples (bench/make_audio.py).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/build/bench-data}
mkdir -p "$out"
ff() { ffmpeg -hide_banner -loglevel error -nostdin -threads 4 -y "$@"; }
have() { [ -s "$out/$1" ]; }
make() {  # make NAME ffmpeg-args...: writes to a temporary name, then renames
  local name=$1; shift
  have "$name" && return 0
  echo "making $name" >&2
  local ext=${name##*.}
  if ! ff "$@" "$out/.tmp.$ext"; then  # a file ffmpeg cannot write is left out, not fatal
    rm -f "$out/.tmp.$ext"
    echo "could not make $name" >&2
    return 0
  fi
  mv "$out/.tmp.$ext" "$out/$name"
}
tone() { echo "sine=frequency=440:sample_rate=44100:duration=$1"; }
noise() { echo "anoisesrc=color=pink:sample_rate=44100:amplitude=0.3:duration=$1"; }

# 720p: moving test pattern with temporal noise so that the coded frames are
# as large as a real 10 Mbit/s stream's.
make video.mp4 -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=120,noise=alls=12:allf=t" \
  -f lavfi -i "$(noise 120)" -ac 2 \
  -c:v libx264 -preset ultrafast -b:v 9M -maxrate 10M -bufsize 10M -g 60 -pix_fmt yuv420p \
  -c:a aac -b:a 128k -movflags +faststart
make video.mkv -i "$out/video.mp4" -c copy
make long.mp4 -f lavfi -i "testsrc2=size=64x64:rate=30:duration=7200" \
  -c:v libx264 -preset ultrafast -g 250 -pix_fmt yuv420p -movflags +faststart
make short.mp4 -f lavfi -i "testsrc2=size=64x64:rate=30:duration=120" \
  -c:v libx264 -preset ultrafast -g 250 -pix_fmt yuv420p -movflags +faststart
make music.mp3 -f lavfi -i "$(noise 1800)" -ac 2 -c:a libmp3lame -b:a 320k
make music.aac -f lavfi -i "$(noise 1800)" -ac 2 -c:a aac -b:a 128k -f adts
make music.flac -f lavfi -i "$(noise 600)" -ac 2 -sample_fmt s16 -c:a flac

if ! have music.amr; then
  # AMR-NB storage format: the magic, then 32-byte frames of mode 7 (12.2
  # kbit/s, 20 ms): a table-of-contents byte and 31 payload bytes.
  echo "making music.amr" >&2
  python3 - "$out/music.amr" <<'PY'
import os, sys
frames = 30 * 60 * 50
with open(sys.argv[1] + ".tmp", "wb") as f:
    f.write(b"#!AMR\n")
    payload = os.urandom(31 * 1000)
    for i in range(frames):
        k = (i % 1000) * 31
        f.write(b"\x3c" + payload[k:k + 31])
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
PY
fi

# Containers of families that have landed: the same 2 minutes of 720p.
src="$out/video.mp4"
[ -d "$here/avi" ] && make video.avi -i "$src" -c copy
[ -d "$here/flv" ] && make video.flv -i "$src" -c copy -flvflags add_keyframe_index  # an indexed file: seeks by the table
[ -d "$here/asf" ] && make video.asf -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=120,noise=alls=12:allf=t" \
  -f lavfi -i "$(noise 120)" -ac 2 -c:v wmv2 -b:v 9M -c:a wmav2 -b:a 128k
[ -d "$here/rm" ] && make video.rm -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=120,noise=alls=12:allf=t" \
  -f lavfi -i "$(noise 120)" -ac 2 -c:v rv20 -b:v 6M -maxrate 6M -bufsize 500k -c:a ac3 -b:a 128k  # the muxer takes no packet above 64 kB
# Subtitles: two hours of SubRip cues (one every 2 s) written here, then
# rewritten by ffmpeg as SubRip and SSA.
if [ -d "$here/subtitle" ] && ! have subs.srt; then
  python3 - "$out/.cues.srt" <<'PY'
import sys
def t(ms):
    return "%02d:%02d:%02d,%03d" % (ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000)
with open(sys.argv[1], "w") as f:
    for i in range(3600):
        f.write("%d\n%s --> %s\nLine %d of the benchmark cues,\nwith a second line of text.\n\n"
                % (i + 1, t(i * 2000), t(i * 2000 + 1500), i + 1))
PY
  make subs.srt -i "$out/.cues.srt"
  make subs.ass -i "$out/.cues.srt"
  rm -f "$out/.cues.srt"
fi
python3 "$here/bench/make_audio.py" "$out"
ls -l "$out" >&2
