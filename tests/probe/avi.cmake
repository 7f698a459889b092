# AVI samples whose frames the probe lists as ffprobe does (empty chunks are
# not listed; audio times add up truncated frame durations, hence --slack).
list(APPEND probe_samples
  "avi/xvid_mp3.avi|--map=0:0|--map=1:1|--slack"
  "avi/dx50_mp3.avi|--map=0:0|--map=1:1|--slack"
  "avi/div3_mp3.avi|--map=0:0|--map=1:1|--slack"
  "avi/mp43.avi|"
  "avi/h264_ac3.avi|--map=0:0|--map=1:1|--slack"
  "avi/pcm.avi|--map=0:0|--map=1:1|--slack"
  "avi/noidx1.avi|--map=0:0|--map=1:1|--slack"
  "avi/odml.avi|--map=0:0|--map=1:1|--slack"
  "avi/long.avi|"
)
