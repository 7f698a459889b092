/*
 * Serves a byte vector through the host I/O table, with faults on request and a record of the
 * calls made. Each open creates a Handle with its own position that points back to the shared
 * MemHost, where the bytes, fault settings and counters live, so several handles read
 * independently but share one fault plan. The host must therefore outlive its handles. The free
 * functions below load test files, parse packet reference lists and compute the digests to compare
 * with them.
 */
#include "tests/support/mem_host.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace zen::test {

MemHost::MemHost(std::vector<uint8_t> data) : data_(std::move(data)) {
  table_.open = &do_open;
  table_.close = &do_close;
  table_.read = &do_read;
  table_.tell = &do_tell;
  table_.seek = &do_seek;
  table_.skip = &do_skip;
  table_.get_size = &do_size;
  // The callbacks are static and find their object through this pointer. A copied host would carry
  // a table that still points to the first one, which is why copying is deleted.
  table_.host12 = this;
}

MemHost* MemHost::self(const zen_host_io* t) { return static_cast<MemHost*>(t->host12); }

void* MemHost::do_open(const zen_host_io* t, uint32_t mode) {
  MemHost* h = self(t);
  h->open_modes.push_back(mode);
  // Failed opens are not counted, so open_handles() stays exact. With open_fail_after = 1 the
  // first open sees 0 and succeeds, and later ones see 1 and get null.
  if (h->open_fail_after >= 0 && h->opens >= h->open_fail_after) return nullptr;
  ++h->opens;
  return new Handle{h, 0};
}

int32_t MemHost::do_close(void* p) {
  auto* h = static_cast<Handle*>(p);
  ++h->host->closes;
  delete h;
  return 0;
}

int32_t MemHost::do_read(void* p, void* buf, uint32_t n) {
  auto* h = static_cast<Handle*>(p);
  MemHost* host = h->host;
  // Counted before the fault checks, so failing reads count too: with read_fail_after = 2, the
  // third read sees 3 and fails.
  ++host->reads;
  if (host->read_fail_after >= 0 && host->reads > host->read_fail_after) return -1;
  if (host->read_error_at >= 0 && h->pos >= host->read_error_at) return -1;
  const int64_t size = static_cast<int64_t>(host->data_.size());
  // A seek may go past the end; a read there delivers 0 bytes. The test also keeps size - pos
  // positive for the unsigned cast below.
  if (h->pos >= size || h->pos < 0) return 0;
  uint64_t count = std::min<uint64_t>({n, host->max_read, static_cast<uint64_t>(size - h->pos)});
  // Bytes before the error position are still delivered. With the error at 100 and the position at
  // 90, a read of 20 returns 10 and the next one returns -1.
  if (host->read_error_at >= 0) count = std::min<uint64_t>(count, host->read_error_at - h->pos);
  // The count is returned as int32_t, where a larger value would look like an error.
  count = std::min<uint64_t>(count, INT32_MAX);
  std::memcpy(buf, host->data_.data() + h->pos, count);
  h->pos += static_cast<int64_t>(count);
  return static_cast<int32_t>(count);
}

int32_t MemHost::do_tell(void* p, int64_t* pos) {
  *pos = static_cast<Handle*>(p)->pos;
  return 0;
}

int32_t MemHost::do_seek(void* p, const int64_t* pos) {
  auto* h = static_cast<Handle*>(p);
  // Recorded before the checks, so the list holds refused targets too. Skips are not in it.
  h->host->seeks.push_back(*pos);
  if (h->host->seek_fails || *pos < 0) return -1;
  h->pos = *pos;
  return 0;
}

int32_t MemHost::do_skip(void* p, const int64_t* delta) {
  auto* h = static_cast<Handle*>(p);
  if (h->host->seek_fails || h->pos + *delta < 0) return -1;
  h->pos += *delta;
  return 0;
}

int32_t MemHost::do_size(void* p, int64_t* size) {
  auto* h = static_cast<Handle*>(p);
  if (h->host->get_size_fails) return -1;
  *size = static_cast<int64_t>(h->host->data_.size());
  return 0;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string data_path(const std::string& relative) {
#ifdef ZEN_SOURCE_DIR
  return std::string(ZEN_SOURCE_DIR) + "/tests/data/" + relative;
#else
  return "tests/data/" + relative;
#endif
}

void for_each_row(const std::string& path, const std::function<void(std::istringstream&)>& row) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    row(fields);
  }
}

std::vector<RefPacket> read_ref(const std::string& path, int stream) {
  std::vector<RefPacket> out;
  for_each_row(path, [&](std::istringstream& row) {
    RefPacket p{};
    std::string pts, dts, duration;
    int key = 0;
    row >> p.stream >> pts >> dts >> duration >> p.size >> key >> p.md5;
    // A row with too few fields or a bad number sets the fail state and is left out. The times are
    // read as text first, because NA would fail as a number.
    if (!row) return;
    auto time = [](const std::string& v) { return v == "NA" ? kRefNoTime : std::stoll(v); };
    p.pts = time(pts);
    p.dts = time(dts);
    p.duration = time(duration);
    p.key = key != 0;
    // A negative stream number selects the packets of all streams.
    if (stream < 0 || p.stream == stream) out.push_back(p);
  });
  return out;
}

std::string md5_hex(std::span<const uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < len; ++i) {
    // High half first, so the byte 0x3F gives "3f".
    s += hex[digest[i] >> 4];
    s += hex[digest[i] & 15];
  }
  return s;
}

}  // namespace zen::test
