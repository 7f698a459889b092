# ASF samples: every stream's frames as ffprobe lists them. The index table's
# entries are the simple index's time intervals, not key frames (--no-index).
list(APPEND probe_samples
  "asf/wmv2_wma2.wmv|--map=0:0|--map=1:1|--no-index"
  "asf/wmv1_wma1.wmv|--map=0:0|--map=1:1|--no-index"
  "asf/msmpeg4_wma.asf|--map=0:0|--map=1:1|--no-index"
  "asf/audio.wma|"
)
