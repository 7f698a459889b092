#!/usr/bin/env bash
# Makes the FLAC sample files and their ffprobe reference lists.
#
#   s16_44k.flac    16-bit stereo 44100 Hz, 576-sample blocks (more than 100 frames),
#                   a seek table, Vorbis comments and a PNG picture
#   s24_96k.flac    24-bit stereo 96000 Hz, no seek table, no tags
#   id3_front.flac  a mono file with an ID3v2.3 tag in front of "fLaC"
#   no_total.flac   s16_44k.flac with the STREAMINFO total samples rewritten to 0
#   long_8k.flac    five minutes of 8000 Hz mono in 1024-sample blocks (2344
#                   frames): a tone, silence, another tone
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# -R -D: repeatable output without dither noise.
sox -R -D -n -r 44100 -b 16 -c 2 "$tmp/s16.wav" synth 1.5 sine 440 sine 660 vol 0.3
sox -R -D -n -r 96000 -b 24 -c 2 "$tmp/s24.wav" synth 1 sine 1000 vol 0.2
sox -R -D -n -r 22050 -b 16 -c 1 "$tmp/mono.wav" synth 1 sine 300 vol 0.3
sox -R -D -n -r 8000 -b 16 -c 1 "$tmp/long_a.wav" synth 1 sine 300 vol 0.3
sox -R -D -n -r 8000 -b 16 -c 1 "$tmp/long_b.wav" trim 0 298
sox -R -D -n -r 8000 -b 16 -c 1 "$tmp/long_c.wav" synth 1 sine 500 vol 0.3
sox "$tmp/long_a.wav" "$tmp/long_b.wav" "$tmp/long_c.wav" "$tmp/long.wav"

python3 - "$tmp/pic.png" <<'PY'
import struct, sys, zlib
w = h = 8
raw = b"".join(b"\x00" + bytes(v for x in range(w) for v in (x * 32, y * 32, 128)) for y in range(h))
def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY

flac -s -f -b 576 -S 0.5s \
  -T "TITLE=Sine Pair" -T "ARTIST=Zendra Tests" -T "DATE=2009-05-01" -T "TRACKNUMBER=3/12" \
  --picture="3|image/png|cover|8x8x24|$tmp/pic.png" \
  -o s16_44k.flac "$tmp/s16.wav"
flac -s -f --no-seektable -o s24_96k.flac "$tmp/s24.wav"
flac -s -f -b 1152 -o "$tmp/mono.flac" "$tmp/mono.wav"
flac -s -f -b 1024 --no-padding -o long_8k.flac "$tmp/long.wav"

python3 - "$tmp/mono.flac" id3_front.flac s16_44k.flac no_total.flac <<'PY'
import struct, sys
mono, id3_out, s16, no_total = sys.argv[1:]

# ID3v2.3: one TIT2 frame and some padding; the size is a syncsafe integer.
text = b"\x00" + b"Tagged In Front"
frame = b"TIT2" + struct.pack(">I", len(text)) + b"\x00\x00" + text
body = frame + bytes(64)
size = len(body)
syncsafe = bytes([(size >> 21) & 0x7F, (size >> 14) & 0x7F, (size >> 7) & 0x7F, size & 0x7F])
open(id3_out, "wb").write(b"ID3\x03\x00\x00" + syncsafe + body + open(mono, "rb").read())

# STREAMINFO starts after "fLaC" and its 4-byte block header; the total
# sample count is the low 36 bits of the 8 bytes at offset 10 of the block.
data = bytearray(open(s16, "rb").read())
at = 8 + 10
packed = int.from_bytes(data[at:at + 8], "big") & ~((1 << 36) - 1)
data[at:at + 8] = packed.to_bytes(8, "big")
open(no_total, "wb").write(data)
PY

for f in s16_44k.flac s24_96k.flac id3_front.flac no_total.flac long_8k.flac; do
  python3 ../../tools/ffprobe_ref.py "$f" "$f.ref"
  ffprobe -v error -show_entries format_tags -of default=nw=1 "$f" > "$f.tags"
done
