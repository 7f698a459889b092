#!/usr/bin/env bash
# Makes the MP4 sample files with ffmpeg and their ffprobe reference lists.
# Each file is tiny: about 2 s of a test pattern and a tone, low resolution
# and low bit rate.
set -euo pipefail
cd "$(dirname "$0")"
ff() { ffmpeg -hide_banner -loglevel error -y -fflags +bitexact "$@"; }
V="-f lavfi -i testsrc=size=160x120:rate=15:duration=2"
A="-f lavfi -i sine=frequency=440:sample_rate=22050:duration=2"
A2="-f lavfi -i sine=frequency=660:sample_rate=44100:duration=2"
common="-pix_fmt:v yuv420p -map_metadata -1 -flags:v +bitexact -flags:a +bitexact"

# H.264 High with B-frames and AAC; moov after mdat (ffmpeg's default).
ff $V $A -map 0 -map 1 $common -c:v libx264 -profile:v high -bf 2 -g 10 -crf 40 -preset veryfast \
   -c:a aac -b:a 24k -ac 1 h264_high_aac.mp4
# H.264 baseline with moov before mdat, no audio.
ff $V -map 0 $common -c:v libx264 -profile:v baseline -g 8 -crf 40 -preset veryfast \
   -movflags +faststart h264_base_faststart.mp4
# HEVC (hvc1) and AAC stereo.
ff $V $A2 -map 0 -map 1 $common -c:v libx265 -x265-params log-level=none:keyint=10 -crf 40 -preset veryfast \
   -tag:v hvc1 -c:a aac -b:a 32k -ac 2 hevc_aac.mp4
# MPEG-4 Part 2 and MP3.
ff $V $A2 -map 0 -map 1 $common -c:v mpeg4 -q:v 20 -g 10 -c:a libmp3lame -b:a 32k -ac 1 mpeg4_mp3.mp4
# 3GP: H.263 at SQCIF and AAC.
ff -f lavfi -i testsrc=size=128x96:rate=10:duration=2 $A -map 0 -map 1 $common -c:v h263 -q:v 20 -g 10 \
   -c:a aac -b:a 16k -ac 1 h263_aac.3gp
# 3GP: H.263 and AMR narrow band (no AMR encoder ships with Debian's ffmpeg:
# the AMR sample of this tree is copied in).
ff -f lavfi -i testsrc=size=128x96:rate=10:duration=2 -i ../amr/nb.amr -map 0 -map 1 -t 2 $common -c:v h263 \
   -q:v 20 -g 10 -c:a copy h263_amr.3gp
# QuickTime: H.264 and AAC (the sound description is version 1 with a 'wave' box).
ff $V $A -map 0 -map 1 $common -c:v libx264 -profile:v main -g 10 -crf 40 -preset veryfast \
   -c:a aac -b:a 24k -ac 1 qt.mov
# Two audio tracks (AAC and AC-3) beside H.264 with moov first.
ff $V $A $A2 -map 0 -map 1 -map 2 $common -c:v libx264 -g 15 -crf 40 -preset veryfast \
   -c:a:0 aac -b:a:0 24k -ac:a:0 1 -c:a:1 ac3 -b:a:1 64k -ac:a:1 2 -movflags +faststart two_audio.mp4
# A mov_text subtitle track beside H.264.
printf '1\n00:00:00,200 --> 00:00:00,900\nHello\n\n2\n00:00:01,000 --> 00:00:01,800\nWorld\n' > subs.srt
ff $V -i subs.srt -map 0 -map 1 $common -c:v libx264 -g 15 -crf 40 -preset veryfast -c:s mov_text \
   subtitle.mp4
rm -f subs.srt
# Audio only: AAC in M4A.
ff $A -map 0 $common -c:a aac -b:a 24k -ac 1 audio_only.m4a
# AAC 2.1: no channel configuration number exists for it, so the
# configuration carries a program configuration element.
ff -f lavfi -i sine=frequency=440:sample_rate=32000:duration=2 -map 0 $common -c:a aac -b:a 24k -ac 3 \
   aac_pce.m4a

# Sample entries of current tools: H.264 with in-band parameter sets (avc3),
# Opus, FLAC, ALAC, VP9, and PCM in QuickTime (little- and big-endian, and the
# version 2 sound description 'lpcm' that a rate above 65535 Hz needs).
A48="-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2"
A8="-f lavfi -i sine=frequency=440:sample_rate=8000"
ff $V -map 0 $common -c:v libx264 -g 10 -crf 40 -preset veryfast -tag:v avc3 avc3.mp4
ff $A48 -map 0 $common -c:a libopus -b:a 16k -ac 1 opus.mp4
ff $A8:duration=2 -map 0 $common -strict -2 -c:a flac flac.mp4
ff $A8:duration=2 -map 0 $common -c:a alac alac.m4a
ff -f lavfi -i testsrc=size=64x48:rate=10:duration=2 -map 0 $common -c:v libvpx-vp9 -b:v 20k -g 10 vp9.mp4
ff $A8:duration=0.5 -map 0 $common -c:a pcm_s16le pcm_sowt.mov
ff $A8:duration=0.5 -map 0 $common -c:a pcm_s16be pcm_twos.mov
ff -f lavfi -i sine=frequency=440:sample_rate=96000:duration=0.05 -map 0 $common -c:a pcm_s16le pcm_lpcm.mov
# Fragmented files: empty moov with a fragment per key frame and the random
# access table at the end; the DASH layout (a segment index before each
# fragment, no random access table); fragments by duration with offsets from
# the moof; a movie that holds the first fragment itself; and a long one
# (four minutes, a fragment every second).
FV="-f lavfi -i testsrc=size=64x48:rate=10:duration=3"
FA="-f lavfi -i sine=frequency=440:sample_rate=8000:duration=3"
FENC="-c:v libx264 -g 10 -crf 40 -preset veryfast -c:a aac -b:a 12k -ac 1"
ff $FV $FA -map 0 -map 1 $common $FENC -movflags frag_keyframe+empty_moov frag_keyframe.mp4
ff $FV $FA -map 0 -map 1 $common $FENC -movflags frag_keyframe+empty_moov+dash+skip_trailer frag_dash.mp4
ff $FV $FA -map 0 -map 1 $common $FENC -frag_duration 500000 -movflags empty_moov+default_base_moof frag_duration.mp4
# The movie holds the first fragment's samples itself, the rest follow in
# fragments.
ff $FV $FA -map 0 -map 1 $common $FENC -movflags frag_keyframe frag_hybrid.mp4
ff -f lavfi -i color=c=gray:size=32x32:rate=2:duration=240 -map 0 $common -c:v libx264 -g 2 -crf 51 \
   -preset veryfast -movflags frag_keyframe+empty_moov+default_base_moof frag_long.mp4

# Tags: iTunes items and a PNG cover written by ffmpeg; the same kind of file
# tagged by AtomicParsley (a numbered genre, compilation, a JPEG cover); a 3GP
# with 3GPP asset boxes. The .tags files hold ffprobe's view of them.
TA="-f lavfi -i sine=frequency=440:sample_rate=8000:duration=1"
ff -f lavfi -i color=c=red:size=16x16 -frames:v 1 cover.png
ff -f lavfi -i color=c=blue:size=16x16 -frames:v 1 cover.jpg
ff $TA -i cover.png -map 0 -map 1 -c:a aac -b:a 12k -c:v copy -disposition:v attached_pic -flags:a +bitexact \
   -metadata title="Tïtle" -metadata artist="Artist" -metadata album="Album" -metadata genre="Jazz" \
   -metadata date="2021-05-06" -metadata track="5/12" -metadata disc="2/3" -metadata composer="Composer" \
   -metadata album_artist="AlbArt" tags_ffmpeg.m4a
ff $TA -map 0 -c:a aac -b:a 12k -flags:a +bitexact -map_metadata -1 tags_ap.m4a
AtomicParsley tags_ap.m4a --overWrite --title "AP Title" --artist "AP Artist" --genre "Rock" --tracknum 3/9 \
   --disk 1/2 --year 1999 --compilation true --artwork cover.jpg >/dev/null
ff -f lavfi -i testsrc=size=128x96:rate=5:duration=1 $TA -map 0 -map 1 -c:v h263 -c:a aac -b:a 12k $common \
   -metadata title="3GP Title" -metadata artist="3GP Artist" -metadata album="3GP Album" -metadata genre="Pop" \
   -metadata date="2020" -metadata author="3GP Author" -f 3gp assets.3gp
rm -f cover.png cover.jpg
for f in tags_ffmpeg.m4a tags_ap.m4a assets.3gp; do
  ffprobe -v error -show_entries format_tags -of default=noprint_wrappers=1 "$f" > "$f.tags"
done

# PCM: ffmpeg joins samples into larger packets, so the reference is the MD5
# of all the audio bytes.
for f in pcm_*.mov; do
  ffmpeg -hide_banner -loglevel error -i "$f" -map 0:a -c copy -f data - | md5sum | cut -d' ' -f1 > "$f.md5.txt"
done

for f in *.mp4 *.m4a *.3gp *.mov; do
  python3 ../../tools/ffprobe_ref.py "$f" "$f.ref"
  # The configuration each track should report: ffprobe's extradata, with
  # AVC and HEVC configuration records turned into start-code parameter sets.
  ffprobe -v error -of json -show_streams -show_data "$f" | python3 -c '
import json, sys
def hexdump(text):
    out = bytearray()
    for line in text.strip().splitlines():
        out += bytes.fromhex(line.split(":", 1)[1][:41].replace(" ", ""))
    return bytes(out)
def avcc(b):
    out, p = bytearray(), 5
    for _ in range(2):
        n = b[p] & (0x1F if p == 5 else 0xFF); p += 1
        for _ in range(n):
            l = int.from_bytes(b[p:p + 2], "big"); out += b"\0\0\0\1" + b[p + 2:p + 2 + l]; p += 2 + l
    return bytes(out)
def hvcc(b):
    arrays, p = {}, 23
    for _ in range(b[22]):
        t, n = b[p] & 63, int.from_bytes(b[p + 1:p + 3], "big"); p += 3
        for _ in range(n):
            l = int.from_bytes(b[p:p + 2], "big"); arrays.setdefault(t, []).append(b[p + 2:p + 2 + l]); p += 2 + l
    return b"".join(b"\0\0\0\1" + x for t in (32, 33, 34) for x in arrays.get(t, []))
for s in json.load(sys.stdin)["streams"]:
    raw = hexdump(s.get("extradata", ""))
    if s["codec_name"] == "h264": raw = avcc(raw)
    elif s["codec_name"] == "hevc": raw = hvcc(raw)
    # ffmpeg keeps the FLAC STREAMINFO bare and the whole ALAC box; the reader
    # hands out a FLAC stream header and the ALAC configuration alone.
    elif s["codec_name"] == "flac": raw = b"fLaC\x80\0\0\x22" + raw
    elif s["codec_name"] == "alac": raw = raw[12:]
    elif s["codec_name"] not in ("aac", "mpeg4", "opus"): continue
    print(s["index"], raw.hex())
' > "$f.cfg"
done
