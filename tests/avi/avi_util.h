// Helpers of the AVI tests: open a file in a mode, read a stream to its end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/mem_host.h"
#include "zendra/avi.h"

namespace zen::avi::test {

struct Got {
  uint32_t size;
  int64_t pts;
  int64_t end;
  std::string md5;
  std::vector<uint8_t> head;  // first bytes
};

struct AviFile {
  void* f = nullptr;
  zen_avi_info info{};
  int32_t err = 0;
  AviFile(const zen_host_io* io, uint32_t mode) { f = savid_create(io, &mode, &info, &err); }
  ~AviFile() { savid_delete(f); }
  AviFile(const AviFile&) = delete;
  AviFile& operator=(const AviFile&) = delete;
};

// Every frame of an open stream (size query, then a buffer of that size),
// empty chunks included; stops at the end or after `limit` calls. The MD5
// of each frame is left out when hash is false.
inline std::vector<Got> read_all(void* s, size_t limit = 100000, int32_t* last_rc = nullptr, bool hash = true) {
  std::vector<Got> out;
  std::vector<uint8_t> buf;
  int32_t rc = 0;
  for (size_t i = 0; i < limit; ++i) {
    uint32_t size = 0;
    rc = savids_get_frm(s, nullptr, 0, &size, nullptr, nullptr);
    if (rc != 0) break;
    buf.assign(size ? size : 1, 0);
    Got g{};
    rc = savids_get_frm(s, buf.data(), static_cast<int32_t>(size), &g.size, &g.pts, &g.end);
    if (rc != 0) break;
    if (hash) g.md5 = zen::test::md5_hex({buf.data(), g.size});
    g.head.assign(buf.begin(), buf.begin() + std::min<size_t>(g.size, 16));
    out.push_back(std::move(g));
  }
  if (last_rc) *last_rc = rc;
  return out;
}

// Without the empty chunks, which other readers of the format do not list.
inline std::vector<Got> non_empty(std::vector<Got> v) {
  std::erase_if(v, [](const Got& g) { return g.size == 0; });
  return v;
}

}  // namespace zen::avi::test
