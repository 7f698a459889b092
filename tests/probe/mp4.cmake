# MP4 samples whose frames ffprobe lists byte for byte (the other MP4 samples
# are checked by tests/mp4: their AVC/HEVC frames are in start-code form).
# Times are decoding times.
list(APPEND probe_samples
  # ffprobe starts the AAC track at -464399 (its edit list skips the priming
  # frame); the reader times it from 0, summing truncated frame durations.
  "mp4/h263_aac.3gp|--time=dts|--offset=1:464399|--slack"
  # The AMR sample entry says 2 channels, which the reader reports; ffprobe
  # knows that AMR is mono.
  "mp4/h263_amr.3gp|--time=dts|--ignore=channels"
  "mp4/flac.mp4|--time=dts"
  "mp4/alac.m4a|--time=dts"
)
