#include "mkv/ebml.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zen::mkv {
namespace {

constexpr size_t kReadAhead = 4096;
constexpr uint8_t kNibbleClz[16] = {4, 3, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};

}  // namespace

bool is_top_level_id(uint32_t id) {
  switch (id) {
    case kIdCluster: case kIdCues: case kIdTags: case kIdChapters: case kIdAttachments:
    case kIdSeekHead: case kIdInfo: case kIdTracks: case kIdSegment: case kIdEbml:
      return true;
    default:
      return false;
  }
}

uint32_t clz8(uint8_t b) {
  const uint32_t high = kNibbleClz[b >> 4];
  return high < 4 ? high : 4 + kNibbleClz[b & 15];
}

uint64_t b2v_u64(const uint8_t* p, int32_t length) {
  if (!p || length <= 0) return 0;
  uint64_t v = 0;
  for (int32_t i = 0; i < length; ++i) v = (v << 8) | p[i];
  return v;
}

void HostReader::reset(const zen_host_io* io, void* handle, bool buffered) {
  io_ = io;
  handle_ = handle;
  pos_ = 0;
  handle_pos_ = UINT64_MAX;
  buf_len_ = 0;
  size_known_ = false;
  if (buffered && !buf_) buf_.reset(new (std::nothrow) uint8_t[kReadAhead]);
  if (!buffered) buf_.reset();
}

bool HostReader::sync_from_handle() {
  int64_t p = 0;
  if (!io_ || !io_->tell || io_->tell(handle_, &p) < 0 || p < 0) return false;
  pos_ = handle_pos_ = static_cast<uint64_t>(p);
  return true;
}

bool HostReader::skip(uint64_t n) {
  if (n > UINT64_MAX - pos_) return false;
  pos_ += n;
  return true;
}

uint64_t HostReader::file_size() {
  if (!size_known_) {
    int64_t s = 0;
    size_ = (io_ && io_->get_size && io_->get_size(handle_, &s) >= 0 && s >= 0) ? static_cast<uint64_t>(s)
                                                                                   : UINT64_MAX;
    size_known_ = true;
  }
  return size_;
}

bool HostReader::host_seek(uint64_t pos) {
  if (handle_pos_ == pos) return true;
  if (pos > static_cast<uint64_t>(INT64_MAX) || !io_ || !io_->seek) return false;
  const int64_t target = static_cast<int64_t>(pos);
  if (io_->seek(handle_, &target) < 0) {
    handle_pos_ = UINT64_MAX;
    return false;
  }
  handle_pos_ = pos;
  return true;
}

size_t HostReader::host_read(uint8_t* dst, size_t n) {
  size_t got = 0;
  while (got < n) {
    const uint32_t ask = static_cast<uint32_t>(std::min<size_t>(n - got, 0x40000000));
    const int32_t rc = io_->read(handle_, dst + got, ask);
    if (rc <= 0) break;
    got += std::min<size_t>(static_cast<size_t>(rc), ask);
  }
  handle_pos_ = handle_pos_ == UINT64_MAX ? UINT64_MAX : handle_pos_ + got;
  return got;
}

bool HostReader::read(void* dst_v, size_t n) {
  auto* dst = static_cast<uint8_t*>(dst_v);
  if (n == 0) return true;
  if (!io_ || !io_->read || n > UINT64_MAX - pos_) return false;
  // Bytes already in the read-ahead buffer.
  if (buf_ && buf_len_ && pos_ >= buf_start_ && pos_ < buf_start_ + buf_len_) {
    const size_t off = static_cast<size_t>(pos_ - buf_start_);
    const size_t take = std::min(n, buf_len_ - off);
    std::memcpy(dst, buf_.get() + off, take);
    pos_ += take;
    dst += take;
    n -= take;
    if (n == 0) return true;
  }
  if (!host_seek(pos_)) return false;
  if (!buf_ || n >= kReadAhead) {
    const size_t got = host_read(dst, n);
    pos_ += got;
    buf_len_ = 0;
    return got == n;
  }
  buf_start_ = pos_;
  buf_len_ = host_read(buf_.get(), kReadAhead);
  const size_t take = std::min(n, buf_len_);
  std::memcpy(dst, buf_.get(), take);
  pos_ += take;
  return take == n;
}

bool read_id(HostReader& r, uint32_t& id) {
  uint8_t b[4];
  if (!r.read_u8(b[0]) || b[0] == 0) return false;
  const uint32_t extra = clz8(b[0]);
  if (extra > 3 || !r.read(b + 1, extra)) return false;
  id = static_cast<uint32_t>(b2v_u64(b, static_cast<int32_t>(extra + 1)));
  return true;
}

bool read_vint(HostReader& r, int max_len, uint64_t& value, int* length, bool* all_ones) {
  uint8_t b[8];
  if (!r.read_u8(b[0]) || b[0] == 0) return false;
  const uint32_t extra = clz8(b[0]);
  if (static_cast<int>(extra) >= max_len || !r.read(b + 1, extra)) return false;
  b[0] &= static_cast<uint8_t>(0x7F >> extra);
  value = b2v_u64(b, static_cast<int32_t>(extra + 1));
  if (length) *length = static_cast<int>(extra + 1);
  if (all_ones) *all_ones = value == (uint64_t{1} << (7 * (extra + 1))) - 1;
  return true;
}

bool read_header(HostReader& r, Header& h) {
  h.start = r.pos();
  if (!read_id(r, h.id)) return false;
  if (!read_vint(r, 8, h.size, nullptr, &h.unknown_size)) return false;
  h.data = r.pos();
  return true;
}

bool read_uint(HostReader& r, uint64_t size, uint64_t& value) {
  uint8_t b[8];
  if (size > 8 || !r.read(b, static_cast<size_t>(size))) return false;
  value = b2v_u64(b, static_cast<int32_t>(size));
  return true;
}

bool read_float(HostReader& r, uint64_t size, double& value, bool& valid) {
  valid = false;
  if (size != 4 && size != 8) return r.skip(size);
  uint64_t bits = 0;
  if (!read_uint(r, size, bits)) return false;
  if (size == 4) {
    float f;
    const uint32_t b32 = static_cast<uint32_t>(bits);
    std::memcpy(&f, &b32, 4);
    value = f;
  } else {
    std::memcpy(&value, &bits, 8);
  }
  valid = true;
  return true;
}

bool read_string(HostReader& r, uint64_t size, char* dst, size_t cap) {
  if (cap == 0 || size > cap - 1) return false;
  if (!r.read(dst, static_cast<size_t>(size))) return false;
  dst[size] = 0;
  return true;
}

int32_t header_from_buffer(std::span<const uint8_t> buf, uint32_t& id, uint64_t& size) {
  if (buf.empty() || buf[0] == 0) return -1;
  const uint32_t id_len = clz8(buf[0]) + 1;
  if (id_len > 4 || id_len >= buf.size()) return -1;
  const uint8_t first = buf[id_len];
  if (first == 0) return -1;
  const uint32_t size_len = clz8(first) + 1;
  if (id_len + size_len > buf.size()) return -1;
  id = static_cast<uint32_t>(b2v_u64(buf.data(), static_cast<int32_t>(id_len)));
  uint8_t tmp[8];
  std::memcpy(tmp, buf.data() + id_len, size_len);
  tmp[0] &= static_cast<uint8_t>(0x7F >> (size_len - 1));
  size = b2v_u64(tmp, static_cast<int32_t>(size_len));
  return static_cast<int32_t>(id_len + size_len);
}

}  // namespace zen::mkv
