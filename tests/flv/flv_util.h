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

// How a host sizes the buffer of each frame call when it asks no size first.
enum class Buffers {
  kLarge,  // one buffer of 1 MiB for every frame
  kTight,  // no room first (the frame's size comes back with the too-small
           // code), then one byte short, then the size plus 0..40 bytes
  kKnown,  // sizes known beforehand (from `sizes`), in turn: one byte short
           // and then exactly the size, exactly the size, the size plus 1..40
};

// Every frame of a stream read without size queries, checking on the way
// that a buffer too small leaves the frame in place and is not written.
inline std::vector<Frame> read_all(void* s, Buffers plan, int32_t* last = nullptr,
                                   const std::vector<Frame>* sizes = nullptr, size_t limit = 200000) {
  std::vector<Frame> out;
  std::vector<uint8_t> buf(1u << 20);
  int32_t rc = 0;
  // A call with `room` bytes that must answer too small, write nothing and
  // report `full` again.
  auto too_small = [&](uint32_t room, uint32_t full, Frame& f) {
    uint32_t size = 0;
    buf.assign(room + 8, 0xEE);
    EXPECT_EQ(sflvds_get_frm(s, buf.data(), static_cast<int32_t>(room), &size, &f.pts, &f.next), SFLVDS_ERR_BUF_SMALL);
    EXPECT_EQ(size, full);
    EXPECT_EQ(buf, std::vector<uint8_t>(room + 8, 0xEE)) << "written with a buffer too small";
  };
  while (out.size() < limit) {
    const size_t k = out.size();
    Frame f;
    uint32_t size = 0;
    size_t room = 1u << 20;
    if (plan == Buffers::kTight) {
      uint8_t none = 0;
      rc = sflvds_get_frm(s, &none, 0, &size, &f.pts, &f.next);
      if (rc == 0) {  // an empty frame fits
        out.push_back(std::move(f));
        continue;
      }
      if (rc != SFLVDS_ERR_BUF_SMALL) break;
      too_small(size - 1, size, f);
      room = size + k * 7 % 41;
    } else if (plan == Buffers::kKnown && sizes && k < sizes->size()) {
      const uint32_t full = static_cast<uint32_t>((*sizes)[k].data.size());
      if (k % 3 == 0 && full > 0) too_small(full - 1, full, f);
      room = full + (k % 3 == 2 ? 1 + k % 40 : 0);
    }
    if (plan != Buffers::kLarge) buf.assign(room, 0xEE);
    rc = sflvds_get_frm(s, buf.data(), static_cast<int32_t>(room), &size, &f.pts, &f.next);
    if (rc != 0) break;
    f.data.assign(buf.begin(), buf.begin() + size);
    out.push_back(std::move(f));
  }
  if (last) *last = rc;
  return out;
}

inline bool operator==(const Frame& a, const Frame& b) { return a.pts == b.pts && a.next == b.next && a.data == b.data; }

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
