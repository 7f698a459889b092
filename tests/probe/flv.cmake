# FLV samples whose frames the probe lists exactly as ffprobe does (the
# H.264 tracks are checked by tests/flv: their frames are in start-code form).
list(APPEND probe_samples
  "flv/flv1_mp3.flv|--map=0:0|--map=1:1"
  "flv/mp3.flv|"
  "flv/long_flv1.flv|"
)
