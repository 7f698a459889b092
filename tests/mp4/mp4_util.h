// Helpers of the MP4 tests: opening a file from memory, reading a track's
// frames, and building small files box by box.
#pragma once

#include <cstdint>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/mem_host.h"
#include "zendra/mp4.h"

namespace zen::test::mp4 {

struct Frame {
  std::vector<uint8_t> data;
  int64_t pts = 0, next_pts = 0;
};

// A file object over bytes in memory, deleted with the fixture.
struct Opened {
  std::unique_ptr<MemHost> host;
  void* file = nullptr;
  smp4_info info{};
  int32_t err = 0;
  explicit Opened(std::vector<uint8_t> bytes) : host(std::make_unique<MemHost>(std::move(bytes))) {
    file = smp4fd_create(host->io(), nullptr, &info, &err);
  }
  ~Opened() { smp4fd_delete(file); }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
};

// Every frame of an open stream from its position: size query, then a buffer
// of exactly that size. Stops at the end or an error (returned in *rc).
inline std::vector<Frame> read_all(void* stream, int32_t* rc_out = nullptr, size_t limit = 1000000) {
  std::vector<Frame> out;
  int32_t rc = 0;
  while (out.size() < limit) {
    Frame f;
    uint32_t size = 0;
    rc = smp4fds_get_frm(stream, nullptr, 0, &size, &f.pts, &f.next_pts);
    if (rc != 0) break;
    f.data.resize(size);
    rc = smp4fds_get_frm(stream, f.data.data(), size, &size, &f.pts, &f.next_pts);
    if (rc != 0) break;
    f.data.resize(size);
    out.push_back(std::move(f));
  }
  if (rc_out) *rc_out = rc;
  return out;
}

// Box building.
inline void be32(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}
inline void be16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}
inline std::vector<uint8_t> box(const char* type, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> b;
  be32(b, static_cast<uint32_t>(payload.size() + 8));
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
inline std::vector<uint8_t> full_box(const char* type, uint32_t version_flags, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> p;
  be32(p, version_flags);
  p.insert(p.end(), payload.begin(), payload.end());
  return box(type, p);
}
inline std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline std::vector<uint8_t> words(std::initializer_list<uint32_t> ws) {
  std::vector<uint8_t> out;
  for (uint32_t w : ws) be32(out, w);
  return out;
}

}  // namespace zen::test::mp4

namespace zen::test::mp4 {
inline uint32_t load32(const std::vector<uint8_t>& b, size_t p) {
  return uint32_t{b[p]} << 24 | uint32_t{b[p + 1]} << 16 | uint32_t{b[p + 2]} << 8 | b[p + 3];
}
}  // namespace zen::test::mp4
