# ASF samples: every stream's frames as ffprobe lists them.
list(APPEND probe_samples
  "asf/wmv2_wma2.wmv|--map=0:0|--map=1:1"
  "asf/wmv1_wma1.wmv|--map=0:0|--map=1:1"
  "asf/msmpeg4_wma.asf|--map=0:0|--map=1:1"
  "asf/audio.wma|"
)
