# MP4 samples whose frames ffprobe lists byte for byte and time for time (the
# other MP4 samples are checked by tests/mp4: their AVC/HEVC frames are in
# start-code form and ffmpeg shifts their times by edit lists).
list(APPEND probe_samples
  "mp4/h263_aac.3gp|--map=0:0|--time=dts"
  "mp4/h263_amr.3gp|--map=0:0|--map=1:1|--time=dts"
  "mp4/flac.mp4|--map=0:0|--time=dts"
  "mp4/alac.m4a|--map=0:0|--time=dts"
)
