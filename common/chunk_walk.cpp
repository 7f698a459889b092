/*
 * Reads one chunk header according to a shape description and works out where its payload and the
 * following chunk lie. walk_chunks calls read_chunk_header first, then its handler, then
 * chunk_next, and seeks to the position that chunk_next returns.
 */
#include "common/chunk_walk.h"

namespace zen {

WalkResult read_chunk_header(HostReader& r, uint64_t parent_end, const ChunkShape& shape, Chunk& c) {
  c = Chunk{};
  c.start = r.pos();
  const uint32_t header = shape.header_size();
  if (!range_within(c.start, header, parent_end)) return WalkResult::kTruncated;
  // Room for the widest header a shape can describe: 16-byte id, 8-byte size, 2-byte version.
  uint8_t raw[16 + 8 + 2];
  if (header > sizeof raw || (shape.id_size != 4 && shape.id_size != 16) ||
      (shape.size_size != 4 && shape.size_size != 8))
    return WalkResult::kBadSize;
  if (!r.read(raw, header)) return WalkResult::kIo;
  ByteCursor h(raw, header);
  if (shape.id_size == 16)
    c.guid = h.guid();
  else
    c.fcc = h.fcc();
  const bool be = shape.order == ByteOrder::kBig;
  if (shape.size_size == 8)
    c.size = be ? h.u64be() : h.u64le();
  else
    c.size = be ? h.u32be() : h.u32le();
  if (shape.version_size == 2) c.version = be ? h.u16be() : h.u16le();
  c.payload = c.start + header;

  uint64_t payload_size = c.size;
  if (shape.size_counts_header) {
    if (c.size < header) return WalkResult::kBadSize;  // 0 included: such a chunk would never end
    payload_size = c.size - header;
  }
  // The declared end, pad byte included, without wrapping.
  uint64_t declared_end = UINT64_MAX;
  // If the sum overflows, declared_end stays at UINT64_MAX and is clamped to parent_end below. A
  // 5-byte payload at 20 ends at 25, or 26 with its pad byte.
  if (const auto e = checked_add<uint64_t>(c.payload, payload_size)) {
    declared_end = *e;
    if (shape.pad == ChunkPad::kEven && (payload_size & 1) && declared_end != UINT64_MAX) ++declared_end;
  }
  // With payload 20, parent_end 100 and a declared size of 90, only 80 bytes remain: cut is set,
  // payload_size becomes 80 and end 100.
  c.cut = payload_size > parent_end - c.payload;  // the header fits, so payload <= parent_end
  c.payload_size = std::min(payload_size, parent_end - c.payload);
  c.end = std::min(declared_end, parent_end);
  return WalkResult::kOk;
}

uint64_t chunk_next(HostReader& r, const ChunkShape& shape, const Chunk& c, uint64_t parent_end) {
  uint64_t next = c.end;
  if (shape.pad == ChunkPad::kOptionalZero && next < parent_end) {
    r.seek(next);
    // Starts non-zero so that a failed read is not taken for a padding byte.
    uint8_t b = 1;
    if (r.read(&b, 1) && b == 0) ++next;
  }
  return next;
}

}  // namespace zen
