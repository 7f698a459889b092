# Matroska/WebM samples whose frames the probe lists exactly as ffprobe does
# (files with AVC/HEVC, laced audio or a codec delay are checked by the
# family's own tests, which account for start codes and lace times).
list(APPEND probe_samples
  "mkv/vp8_vorbis.webm|"
  "mkv/mpeg4_mp3.mkv|--map=1:1"
  "mkv/flac.mka|"
  "mkv/ac3.mka|"
  "mkv/zlib_audio.mkv|"
  "mkv/seek_audio.mka|"
)
