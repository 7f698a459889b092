# FLAC samples with fewer than 101 frames: the reader hands every one of them
# out whole (after frame 100 it hands out pieces, which ffprobe does not list).
list(APPEND probe_samples
  "flac/s24_96k.flac|"
  "flac/id3_front.flac|"
)
