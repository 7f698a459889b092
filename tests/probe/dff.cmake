# DFF: no samples listed. The reader hands out each block with its channels
# after each other and every byte bit-reversed, where ffmpeg hands out the
# stored bytes; tests/dff/dff_test.cpp restores the stored order and checks it
# against ffprobe's packets.
