// Helpers of the FLV tests: reading a whole track, and the frame form ffprobe hashes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zendra/flv.h"

namespace zen::test {

struct Frame {
  int64_t pts = 0, next = 0;
  std::vector<uint8_t> data;
};

// Every frame of a stream: a size query, then a buffer of exactly that size.
// *last gets the code that ended the loop.
inline std::vector<Frame> read_all(void* s, int32_t* last = nullptr, size_t limit = 200000) {
  std::vector<Frame> out;
  int32_t rc = 0;
  while (out.size() < limit) {
    Frame f;
    uint32_t size = 0;
    rc = sflvds_get_frm(s, nullptr, 0, &size, &f.pts, &f.next);
    if (rc != 0) break;
    f.data.resize(size + 1);
    int64_t pts = -1;
    rc = sflvds_get_frm(s, f.data.data(), static_cast<int32_t>(size), &size, &pts, &f.next);
    if (rc != 0) break;
    EXPECT_EQ(pts, f.pts);
    f.data.resize(size);
    out.push_back(std::move(f));
  }
  if (last) *last = rc;
  return out;
}

// Start-code NAL units back to 4-byte lengths (start codes do not occur
// inside a NAL unit, so they mark the units).
inline std::vector<uint8_t> to_length_prefixed(const std::vector<uint8_t>& in) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 <= in.size(); ++i)
    if (in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 0 && in[i + 3] == 1) starts.push_back(i);
  std::vector<uint8_t> out;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t begin = starts[k] + 4, end = k + 1 < starts.size() ? starts[k + 1] : in.size();
    const uint32_t len = static_cast<uint32_t>(end - begin);
    out.insert(out.end(), {uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len)});
    out.insert(out.end(), in.begin() + begin, in.begin() + end);
  }
  return out;
}

}  // namespace zen::test
