#!/usr/bin/env bash
# Small RIFF (WAVE, AVI), ASF and RealMedia files made by ffmpeg, for the
# chunk walker and the WAVE/bitmap format parsers, and what ffprobe says of
# their streams (chunk_files.ref: one line per stream, key=value pairs).
set -euo pipefail
cd "$(dirname "$0")"
ff="ffmpeg -hide_banner -loglevel error -y -bitexact"
$ff -f lavfi -i "sine=frequency=440:duration=0.05:sample_rate=22050" -ac 2 -c:a pcm_s16le pcm_stereo.wav
$ff -f lavfi -i "sine=frequency=440:duration=0.02:sample_rate=48000" -af "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0" \
  -c:a pcm_s24le pcm_51.wav
$ff -f lavfi -i "testsrc=size=64x48:rate=10:duration=0.3" -f lavfi -i "sine=duration=0.3:sample_rate=32000" \
  -c:v mpeg4 -c:a libmp3lame -b:a 32k -ac 1 mpeg4_mp3.avi
$ff -f lavfi -i "testsrc=size=32x32:rate=5:duration=0.4" -f lavfi -i "sine=duration=0.4:sample_rate=22050" \
  -c:v wmv2 -c:a wmav2 -b:a 32k -ac 1 wmv2_wma.asf
$ff -f lavfi -i "testsrc=size=32x32:rate=5:duration=0.4" -f lavfi -i "sine=duration=0.4:sample_rate=44100" \
  -c:v rv10 -c:a ac3 -b:a 64k -ac 1 rv10_ac3.rm
: > chunk_files.ref
for f in pcm_stereo.wav pcm_51.wav mpeg4_mp3.avi wmv2_wma.asf rv10_ac3.rm; do
  ffprobe -v error -show_entries stream=index,codec_type,codec_tag,sample_rate,channels,bits_per_sample,width,height \
    -of compact=p=0:nk=0 "$f" | sed "s|^|file=$f\||" >> chunk_files.ref
done
