#include "mkv/ebml.h"

#include <cstring>

#include "common/cursor.h"

namespace zen::mkv {
namespace {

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
  uint8_t b[8];
  if (!r.read(b, static_cast<size_t>(size))) return false;
  ByteCursor c(b, static_cast<size_t>(size));
  value = size == 4 ? static_cast<double>(c.f32be()) : c.f64be();
  valid = c.ok();
  return valid;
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
