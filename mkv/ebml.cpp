/*
 * Decodes EBML elements in two ways: float and string payloads come from a host reader once the
 * caller knows their size, while a header can also be parsed from memory. The memory path leaves
 * its outputs untouched until the whole header is known to fit.
 */
#include "mkv/ebml.h"

#include <cstring>

#include "common/cursor.h"

namespace zen::mkv {

bool is_top_level_id(uint32_t id) {
  switch (id) {
    case kIdCluster: case kIdCues: case kIdTags: case kIdChapters: case kIdAttachments:
    case kIdSeekHead: case kIdInfo: case kIdTracks: case kIdSegment: case kIdEbml:
      return true;
    default:
      return false;
  }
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
  // A cap of 0 is refused first because cap - 1 would wrap and let any size through.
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
  // Clears the marker bit: for 0x40 0x02, size_len is 2, the mask is 0x3F and the size becomes 2.
  tmp[0] &= static_cast<uint8_t>(0x7F >> (size_len - 1));
  size = b2v_u64(tmp, static_cast<int32_t>(size_len));
  return static_cast<int32_t>(id_len + size_len);
}

}  // namespace zen::mkv
