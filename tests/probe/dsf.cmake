# DSF: no samples listed. The reader's times count from the start of the
# file (the sample data starts at byte 92) and ffmpeg's last packet leaves out
# the padding of the last block; tests/dsf/dsf_test.cpp checks the bytes
# against the script's data and ffprobe's packets.
