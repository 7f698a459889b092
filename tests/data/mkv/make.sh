#!/usr/bin/env bash
# Makes the Matroska/WebM sample files and their ffprobe reference lists.
# Needs ffmpeg (with libx264, libx265, libvpx, libvorbis, libopus, libmp3lame)
# and mkvtoolnix. Every file is about one second of a small test picture and
# a tone, so the files stay a few kilobytes.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
V="-f lavfi -i testsrc=size=96x64:rate=25:duration=1"
A="-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1"
common=(-map_metadata -1 -fflags +bitexact -flags:v +bitexact -flags:a +bitexact)

# H.264 (with B frames) + AAC, unlaced, cues after the clusters.
ff $V $A "${common[@]}" -c:v libx264 -preset ultrafast -g 12 -bf 2 -pix_fmt yuv420p \
   -c:a aac -b:a 32k -metadata title="Zendra sample" h264_aac.mkv
# The same remuxed by mkvmerge: AAC laced (its default), seek head, cues.
mkvmerge -q -o h264_aac_mkvmerge.mkv h264_aac.mkv
# WebM VP8 + Vorbis and VP9 + Opus.
ff $V $A "${common[@]}" -c:v libvpx -b:v 100k -c:a libvorbis -ac 1 -aq 0 vp8_vorbis.webm
ff $V $A "${common[@]}" -c:v libvpx-vp9 -b:v 100k -deadline realtime -cpu-used 8 -c:a libopus -b:a 24k vp9_opus.webm
# MPEG-4 Part 2 + MP3, and its mkvmerge remux (MP3 laced).
ff $V $A "${common[@]}" -c:v mpeg4 -q:v 10 -c:a libmp3lame -b:a 32k mpeg4_mp3.mkv
mkvmerge -q -o mpeg4_mp3_mkvmerge.mkv mpeg4_mp3.mkv
# HEVC.
ff $V "${common[@]}" -c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=12 -pix_fmt yuv420p hevc.mkv
# FLAC and AC-3 in Matroska audio files; AC-3 again through mkvmerge (laced).
ff $A "${common[@]}" -c:a flac -ar 8000 flac.mka
ff $A "${common[@]}" -c:a ac3 -b:a 64k ac3.mka
mkvmerge -q -o ac3_mkvmerge.mka ac3.mka
# SRT and ASS subtitle tracks beside a video track.
cat > "$tmp/s.srt" <<'SRT'
1
00:00:00,100 --> 00:00:00,400
First line

2
00:00:00,500 --> 00:00:00,900
Second line
SRT
ff -i "$tmp/s.srt" "${common[@]}" "$tmp/s.ass"
ff $V -i "$tmp/s.srt" -i "$tmp/s.ass" -map 0 -map 1 -map 2 "${common[@]}" -c:v libx264 -preset ultrafast \
   -pix_fmt yuv420p -c:s:0 srt -c:s:1 ass subs.mkv
# Header-removal compression on the MPEG-4 Part 2 track: mkvmerge strips the
# start code 00 00 01 from every frame and keeps it in the track header.
mkvmerge -q -o header_removal.mkv --compression 0:mpeg4_p2 mpeg4_mp3.mkv
# zlib on the MP3 track (an empty ContentCompression): the reader cannot
# undo it, so only the video track is served.
mkvmerge -q -o zlib_audio.mkv --compression 1:zlib mpeg4_mp3.mkv
# Live-style WebM: Segment and Clusters of unknown size. ffmpeg's live mode
# leaves the Segment size open; the Cluster sizes are then rewritten to the
# all-ones value of the same length, as streaming muxers write them.
ff $V $A "${common[@]}" -c:v libvpx -b:v 100k -c:a libopus -b:a 24k -live 1 -cluster_time_limit 300 \
   -f webm "$tmp/live.webm"
python3 live_sizes.py "$tmp/live.webm" live.webm

# Seeking: four seconds with a key frame every ten frames and clusters of
# half a second, with cues (ffmpeg, mkvmerge), without (mkvmerge
# --no-cues), live WebM with unknown sizes and no cues, and audio alone.
V4="-f lavfi -i testsrc=size=64x48:rate=25:duration=4"
A4="-f lavfi -i sine=frequency=440:sample_rate=44100:duration=4"
ff $V4 $A4 "${common[@]}" -c:v libx264 -preset ultrafast -crf 45 -g 10 -bf 0 -pix_fmt yuv420p -c:a aac -b:a 24k \
   -cluster_time_limit 500 seek_cues.mkv
mkvmerge -q -o seek_mkvmerge.mkv seek_cues.mkv
mkvmerge -q --no-cues -o seek_nocues.mkv seek_cues.mkv
ff $V4 $A4 "${common[@]}" -c:v libvpx -b:v 20k -g 10 -c:a libopus -b:a 16k -live 1 -cluster_time_limit 500 \
   -f webm "$tmp/seek_live.webm"
python3 live_sizes.py "$tmp/seek_live.webm" seek_live.webm
ff $A4 "${common[@]}" -c:a libmp3lame -b:a 16k -ar 22050 -cluster_time_limit 500 seek_audio.mka
# Tags, chapters and an attachment, written by mkvmerge.
cat > "$tmp/tags.xml" <<'XML'
<?xml version="1.0"?>
<Tags>
  <Tag>
    <Targets><TargetTypeValue>50</TargetTypeValue></Targets>
    <Simple><Name>TITLE</Name><String>Tagged title</String></Simple>
    <Simple><Name>ARTIST</Name><String>Some Artist</String></Simple>
    <Simple><Name>BAND</Name><String>Not this band</String></Simple>
    <Simple><Name>GENRE</Name><String>Test</String></Simple>
    <Simple><Name>COMPOSER</Name><String>A Composer</String></Simple>
    <Simple><Name>DATE_RELEASE</Name><String>2024-05-01</String></Simple>
    <Simple><Name>WRITTEN_BY</Name><String>The Writer</String></Simple>
  </Tag>
</Tags>
XML
cat > "$tmp/chapters.xml" <<'XML'
<?xml version="1.0"?>
<Chapters>
  <EditionEntry>
    <ChapterAtom><ChapterTimeStart>00:00:00.000</ChapterTimeStart><ChapterDisplay><ChapterString>One</ChapterString></ChapterDisplay></ChapterAtom>
    <ChapterAtom><ChapterTimeStart>00:00:00.500</ChapterTimeStart><ChapterDisplay><ChapterString>Two</ChapterString></ChapterDisplay></ChapterAtom>
  </EditionEntry>
</Chapters>
XML
printf 'attached bytes\n' > "$tmp/note.txt"
mkvmerge -q -o tagged.mkv --global-tags "$tmp/tags.xml" --chapters "$tmp/chapters.xml" \
   --attachment-mime-type text/plain --attach-file "$tmp/note.txt" mpeg4_mp3.mkv

for f in *.mkv *.mka *.webm; do
  python3 ../../tools/ffprobe_ref.py "$f" "$f.ref"
  python3 ffprobe_aux.py "$f" "$f.aux.ref"
done
