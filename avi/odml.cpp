/*
 * Turns both levels of the OpenDML index from file bytes into records. The super index parsed into
 * s.super gives file offsets, and each offset can then be passed to read_std_index, which loads
 * one standard index. Counts from the file are checked against the bytes that should hold them
 * before a vector is sized by them.
 */
#include "avi/odml.h"

#include <algorithm>

#include "common/checked.h"

namespace zen::avi {

bool read_super_index(Bytes payload, Stream& s, int64_t file_size) {
  ByteCursor c(payload);
  const uint16_t longs = c.u16le();
  const uint8_t sub_type = c.u8();
  const uint8_t type = c.u8();
  const uint32_t in_use = c.u32le();
  c.fcc();  // chunk id
  c.skip(12);
  if (!c.ok() || longs != 4 || sub_type != 0 || type != 0 || in_use < 1 || in_use > kMaxSuperEntries) return false;
  if (c.remaining() / 16 < in_use) return false;  // more entries claimed than the chunk holds
  (void)file_size;
  std::vector<SuperEntry> super(in_use);
  uint64_t total_duration = 0, total_entries = 0;
  for (SuperEntry& e : super) {
    e.offset = c.u64le();
    e.size = c.u32le();
    e.duration = c.u32le();
    total_duration += e.duration;
    // A standard index has 32 bytes before its entries and 8 bytes per entry, so a size of 832
    // means 100 entries. Sizes below 32 count as none, since the unsigned subtraction would wrap.
    total_entries += e.size >= 32 ? (e.size - 32) / 8 : 0;
  }
  // Audio timed by bytes: durations that do not add up to the stream length
  // are spread by each standard index's entry count.
  const bool byte_audio = s.strh.type == kAuds && !(s.strh.sample_size == 0 && s.strh.scale > 1);
  // With a stream length of 1000 and indexes of 30 and 10 entries, the durations become 750 and
  // 250. A total of zero entries must stay out, as it is the divisor.
  if (byte_audio && total_duration != s.strh.length && total_entries > 0) {
    for (SuperEntry& e : super) {
      const float n = static_cast<float>(e.size >= 32 ? (e.size - 32) / 8 : 0);
      const float v = static_cast<float>(s.strh.length) * n / static_cast<float>(total_entries);
      // Converting a float beyond the uint32_t range is undefined, so the largest float below 2^32
      // and anything above it become UINT32_MAX.
      e.duration = v >= 4294967040.0f ? UINT32_MAX : static_cast<uint32_t>(v);
    }
  }
  // Assigned only after every check has passed, so a rejected payload leaves s.super as it was.
  s.super = std::move(super);
  return true;
}

bool odml_present(HostFile& h, uint64_t offset) {
  const int64_t keep = h.position();
  uint8_t b[2];
  const bool ok = offset <= static_cast<uint64_t>(INT64_MAX) && h.seek(static_cast<int64_t>(offset)) && h.read(b, 2) &&
                  b[0] == 'i' && b[1] == 'x';
  if (keep >= 0) h.seek(keep);
  return ok;
}

int32_t read_std_index(HostFile& h, uint64_t offset, int64_t file_size, StdIndex& out) {
  out.entries.clear();
  out.base = 0;
  // Unlike odml_present, this moves h and does not put it back.
  if (offset > static_cast<uint64_t>(file_size) || !h.seek(static_cast<int64_t>(offset))) return -4;
  uint8_t hdr[32];
  if (!h.read(hdr, sizeof hdr)) return -4;
  ByteCursor c(hdr, sizeof hdr);
  const uint32_t id = c.fcc();
  const uint32_t size = c.u32le();
  const uint16_t longs = c.u16le();
  const uint8_t sub_type = c.u8();
  const uint8_t type = c.u8();
  const uint32_t in_use = c.u32le();
  c.fcc();
  const uint64_t base = c.u64le();
  if ((id & 0xFFFF) != ('i' | ('x' << 8)) || longs != 2 || sub_type != 0 || type != 1) return -9;
  // The entries must lie within the chunk and the file.
  if (size < 24 || (size - 24) / 8 < in_use) return -9;
  // The count is widened before the multiplication, which could wrap in 32 bits.
  if (!range_within(offset + 32, uint64_t{in_use} * 8, static_cast<uint64_t>(file_size))) return -9;
  std::vector<uint8_t> raw(size_t{in_use} * 8);
  if (in_use && !h.read(raw.data(), raw.size())) return -4;
  out.base = base;
  out.entries.resize(in_use);
  for (uint32_t i = 0; i < in_use; ++i)
    out.entries[i] = {load_le32(Bytes(raw), i * 8u), load_le32(Bytes(raw), i * 8u + 4)};
  return 0;
}

uint64_t odml_duration_sum(const std::vector<SuperEntry>& super) {
  uint64_t sum = 0;
  for (const SuperEntry& e : super) sum += e.duration;
  return sum;
}

}  // namespace zen::avi
