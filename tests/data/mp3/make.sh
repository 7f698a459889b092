#!/usr/bin/env bash
# Makes the MPEG audio sample files and their ffprobe reference lists.
#
#   cbr.mp3         lame CBR 96 kbit/s without a Xing/Info frame, ID3v1 tag only
#   cbr_info.mp3    lame CBR 96 kbit/s with its "Info" frame, ID3v2.3 (with a PNG cover) and ID3v1
#   vbr_xing.mp3    lame VBR with a "Xing" frame and table, ID3v2.4 with a JPEG cover
#   mono22k.mp3     MPEG-2 layer III, 22050 Hz mono, no tag
#   tone.mp2        MPEG-1 layer II from ffmpeg
#   junk.mp3        4000 bytes of junk (with stray sync bytes) before CBR frames
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A sweep with noise bursts, so that VBR frames differ in size.
sox -R -n -r 44100 -c 2 -b 16 "$tmp/src.wav" synth 8 sine 200-4000 synth 8 pinknoise mix vol 0.5 \
  tremolo 0.7 80
sox -R "$tmp/src.wav" "$tmp/short.wav" trim 0 3
python3 - "$tmp" <<'PY'
import sys, zlib, struct
out = sys.argv[1]
def png(w, h):
    raw = b"".join(b"\0" + bytes((x * 40) & 255 for x in range(w * 3)) for _ in range(h))
    def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
open(f"{out}/cover.png", "wb").write(png(8, 8))
PY
ffmpeg -v error -y -f lavfi -i "color=c=red:s=16x16" -frames:v 1 "$tmp/cover.jpg"

lame --quiet -b 96 --resample 44.1 -t --id3v1-only --tt "Short Title" --ta "Some Artist" --tl "An Album" --ty 2001 \
  --tn 7 --tg Rock "$tmp/short.wav" cbr.mp3
lame --quiet -b 96 --resample 44.1 "$tmp/short.wav" cbr_info.mp3
eyeD3 --quiet --to-v2.3 -t "Info Title" -a "Info Artist" -A "Info Album" -n 3 -N 12 -G Trance -Y 1999 \
  --add-image "$tmp/cover.png:FRONT_COVER" cbr_info.mp3 >/dev/null
eyeD3 --quiet --to-v1.1 -t "V1 Title" cbr_info.mp3 >/dev/null 2>&1 || true
lame --quiet -V 6 "$tmp/src.wav" vbr_xing.mp3
eyeD3 --quiet --to-v2.4 -t "VBR Title" -a "VBR Artist" -n 5 -N 9 -d 2 \
  --add-image "$tmp/cover.jpg:FRONT_COVER:cover" vbr_xing.mp3 >/dev/null
lame --quiet -m m -b 24 --resample 22.05 -t "$tmp/short.wav" mono22k.mp3
ffmpeg -v error -y -i "$tmp/short.wav" -t 2 -c:a mp2 -b:a 64k tone.mp2
python3 - <<'PY'
import random
rnd = random.Random(5)
junk = bytearray(rnd.randrange(256) for _ in range(4000))
for i in range(0, 4000, 333):  # stray sync patterns
    junk[i], junk[i + 1] = 0xFF, 0xFB
open("junk.mp3", "wb").write(bytes(junk) + open("cbr.mp3", "rb").read()[:-128])
PY
for f in cbr.mp3 cbr_info.mp3 vbr_xing.mp3 mono22k.mp3 tone.mp2 junk.mp3; do
  python3 ../../tools/ffprobe_ref.py "$f" "$f.ref"
done
