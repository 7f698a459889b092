# MPEG audio samples: frame times are sums of truncated frame durations, so
# they may trail ffprobe's by up to one unit per frame. ffprobe lists a cover
# picture as a second stream; the reader puts it in the tag record.
list(APPEND probe_samples
  "mp3/cbr.mp3|--slack"
  "mp3/cbr_info.mp3|--slack|--tracks=1"
  "mp3/junk.mp3|--slack"
  "mp3/mono22k.mp3|--slack"
  "mp3/tone.mp2|--slack"
  "mp3/vbr_xing.mp3|--slack|--tracks=1"
)
