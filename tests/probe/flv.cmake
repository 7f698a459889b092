# FLV samples whose frames the probe lists exactly as ffprobe does (the
# H.264 tracks are checked by tests/flv: their frames are in start-code form).
list(APPEND probe_samples
  # The index times are onMetaData's keyframes.times as the muxer wrote them
  # (0 and 1 s), 25 ms before the key frames' own times: --no-index.
  "flv/flv1_mp3.flv|--map=0:0|--map=1:1|--no-index"
  "flv/mp3.flv|"
  "flv/long_flv1.flv|"
  # Empty H.264 frames on the video track must not stop the listing (its
  # frames are in start-code form: only counted here, --skip=1).
  "flv/h264_empty_frames.flv|--map=0:1|--map=1:0|--skip=1"
)
