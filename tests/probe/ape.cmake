# APE: no samples listed. ffmpeg puts its own 8-byte record (block count and
# alignment bytes) in front of each frame where this reader puts the frame
# number, alignment bytes and block offset, so the packet hashes differ by
# design; tests/ape/ape_test.cpp checks the frames against the payloads the
# script wrote and the frame sizes and times against ffprobe.
