# FLAC samples: every frame whole, timed from its frame number.
list(APPEND probe_samples
  "flac/s24_96k.flac|"
  "flac/id3_front.flac|"
  "flac/s16_44k.flac|"
  "flac/no_total.flac|"
  "flac/long_8k.flac|"
)
