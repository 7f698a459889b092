# Matroska/WebM samples whose frames the probe lists exactly as ffprobe does
# (files with AVC/HEVC, laced audio or a codec delay are checked by the
# family's own tests, which account for start codes and lace times).
list(APPEND probe_samples
  "mkv/vp8_vorbis.webm|"
  "mkv/mpeg4_mp3.mkv|"
  "mkv/flac.mka|"
  "mkv/ac3.mka|"
  # The reader drops the zlib-compressed MP3 track: only the video track is left.
  "mkv/zlib_audio.mkv|--tracks=1"
  "mkv/seek_audio.mka|"
)
