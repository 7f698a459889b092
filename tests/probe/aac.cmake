# AAC samples. ADTS frames are handed out without their 7- or 9-byte header,
# which ffprobe's packets keep (--adts compares the payloads); frame times are
# sums of truncated frame durations (--slack).
list(APPEND probe_samples
  "aac/lc_stereo_44100.aac|--adts|--slack"
  "aac/mono_22050_tags.aac|--adts|--slack"
  "aac/mpeg2_48000_crc.aac|--adts|--slack"
  "aac/pce_3ch_32000.aac|--adts|--slack"
  "aac/noise_51_48000.aac|--adts|--slack"
  "aac/main_pred_44100.aac|--adts|--slack"
  "aac/lc_stereo_44100.adif|--slack"
)
