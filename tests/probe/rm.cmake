# RealMedia samples whose frames the probe lists as ffprobe does (the video
# frames carry their own header and segment table, and AC-3 "dnet" is stored
# byte-swapped: the family's tests compare those).
list(APPEND probe_samples
  "rm/ra144.ra|"
)
