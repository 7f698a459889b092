# QCP: no samples listed. ffmpeg's packets leave out the rate byte that this
# reader hands out with each packet, so the hashes differ by design;
# tests/qcp/qcp_test.cpp checks every packet against the script's list and,
# without its rate byte, against ffprobe.
