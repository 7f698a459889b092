// Drives the MPEG audio reader over arbitrary bytes: create, every frame once
// (size query first, then a buffer of exactly that size, sometimes a short
// one), seeks inside and beyond the seek points each followed by a few
// frames, the exported steps, a second scan, delete.
//
// The work per input stays proportional to its size: frames are read through
// once rather than replayed after every seek, so the search through junk is
// not repeated thousands of times on the same bytes.
#include <cstdint>
#include <limits>
#include <vector>

#include "tests/support/mem_host.h"
#include "zendra/mp3.h"

namespace {

// Reads up to `limit` frames; returns the time of the last one.
int64_t read_frames(void* h, int limit, std::vector<uint8_t>& buf) {
  int64_t pts = 0;
  for (int i = 0; i < limit; ++i) {
    uint32_t frame = 0;
    int64_t next = 0;
    if (smp123fd_get_frm(h, nullptr, 0, &frame, &pts, &next) != 0) break;
    buf.assign(frame, 0);
    if (i % 7 == 3 && frame > 0 &&
        smp123fd_get_frm(h, buf.data(), frame - 1, &frame, &pts, &next) != SMP123FD_ERR_BUF_SMALL)
      __builtin_trap();  // a short buffer must leave the frame where it is
    if (smp123fd_get_frm(h, buf.data(), frame, &frame, &pts, &next) != 0) break;
  }
  return pts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zen::test::MemHost host(std::vector<uint8_t>(data, data + size));
  if (size > 0) host.max_read = 1 + data[0] % 64 * 97;  // short reads of varying size
  zen_mp3_info info{};
  int32_t err = 0;
  void* h = smp123fd_create(host.io(), nullptr, &info, &err);
  if (!h) return 0;
  std::vector<uint8_t> buf;
  // Every frame once (a frame holds at least 4 bytes, so this ends).
  const int64_t last = read_frames(h, std::numeric_limits<int>::max(), buf);

  const int64_t d = info.duration;
  const int64_t targets[] = {d / 4, d / 2, d / 10 * 9, last / 3, d + 1, 0, -5, 60'000'000, d / 3,
                             std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
  for (const int64_t target : targets) {
    int64_t actual = 0;
    if (smp123fd_seek(h, &target, &actual) == 0) read_frames(h, 4, buf);
  }

  zen_mp3_frame f{};
  smp123fd_seek_frm(h, &f);
  const int64_t time = d / 2, pos = static_cast<int64_t>(size / 2);
  smp123fd_add_idx(h, &time, &pos);
  smp123fd_parse_id3v1(h);
  if (smp123fd_get_info(h, &info) == 0) read_frames(h, 4, buf);
  smp123fd_delete(h);
  return 0;
}
