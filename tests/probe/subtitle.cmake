# Subtitle samples: the probe's frames against each sample's cue list
# (tests/data/subtitle/make.sh): the cues that show something, with their
# start and end times. The texts are checked by tests/subtitle.
set(subtitle_samples
  "utf8.srt|" "utf8_bom.srt|" "emoji.srt|" "utf16le.srt|" "utf16be.srt|" "latin1.srt|"
  "ffmpeg.ass|" "hand.ssa|" "two_lang.smi|" "rate25.sub|" "norate.sub|--slack=1000"
  "mpsub.sub|" "subviewer.sub|" "ffmpeg.ttml|" "hand.ttml|")
foreach(entry IN LISTS subtitle_samples)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 sample)
  list(SUBLIST parts 1 -1 extra)
  string(MAKE_C_IDENTIFIER "probe_subtitle_${sample}" test_name)
  add_test(NAME ${test_name}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/subtitle/check_probe_cues.py ${zen_probe}
      ${CMAKE_SOURCE_DIR}/tests/data/subtitle/${sample} ${CMAKE_SOURCE_DIR}/tests/data/subtitle/${sample}.cues.ref ${extra})
  set_tests_properties(${test_name} PROPERTIES LABELS probe)
endforeach()
