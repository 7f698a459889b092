# FLAC samples: every frame whole, timed from its frame number. ffprobe lists
# a cover picture as a second stream; the reader puts it in the tag record.
list(APPEND probe_samples
  "flac/s24_96k.flac|"
  "flac/id3_front.flac|"
  "flac/s16_44k.flac|--tracks=1"
  "flac/no_total.flac|--tracks=1"
  "flac/long_8k.flac|"
)
