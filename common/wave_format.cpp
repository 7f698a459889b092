/*
 * Decodes the two format records field by field from a cursor, so the order of the reads is the
 * layout of the record. Each parser checks the fixed part once up front and then limits the
 * variable tail to what the cursor still holds.
 */
#include "common/wave_format.h"

#include <algorithm>
#include <cstring>

namespace zen {

uint16_t WaveFormat::codec_tag() const {
  if (!extensible) return format_tag;
  // Skips the first two bytes on both sides, since they carry the tag and differ from format to
  // format.
  if (std::memcmp(sub_format.b.data() + 2, kWaveSubFormatBase.b.data() + 2, 14) != 0) return kWaveExtensible;
  return static_cast<uint16_t>(sub_format.b[0] | sub_format.b[1] << 8);
}

std::optional<WaveFormat> parse_wave_format(ByteCursor& c) {
  if (!c.has(16)) return std::nullopt;
  WaveFormat w;
  w.format_tag = c.u16le();
  w.channels = c.u16le();
  w.sample_rate = c.u32le();
  w.avg_bytes_per_sec = c.u32le();
  w.block_align = c.u16le();
  w.bits_per_sample = c.u16le();
  if (c.has(2)) {
    w.extra_size = c.u16le();
    // Has to be worked out before the bytes are taken, because reading them lowers remaining().
    w.extra_cut = w.extra_size > c.remaining();
    w.extra = c.bytes(std::min<size_t>(w.extra_size, c.remaining()));
  }
  if (w.format_tag == kWaveExtensible && w.extra.size() >= 22) {
    ByteCursor x(w.extra);
    w.extensible = true;
    w.valid_bits = x.u16le();
    w.channel_mask = x.u32le();
    w.sub_format = x.guid();
  }
  return w;
}

std::optional<BitmapInfo> parse_bitmap_info(ByteCursor& c) {
  constexpr uint32_t kHeader = 40;
  if (!c.has(kHeader)) return std::nullopt;
  const size_t start = c.position();
  BitmapInfo b;
  b.header_size = c.u32le();
  b.width = static_cast<int32_t>(c.u32le());
  b.height = static_cast<int32_t>(c.u32le());
  b.planes = c.u16le();
  b.bit_count = c.u16le();
  b.compression = c.fcc();
  b.image_size = c.u32le();
  b.x_pels_per_meter = static_cast<int32_t>(c.u32le());
  b.y_pels_per_meter = static_cast<int32_t>(c.u32le());
  b.colors_used = c.u32le();
  b.colors_important = c.u32le();
  // A stored size of 44 skips 4 more bytes if they exist; a size below 40 or past the end leaves
  // the cursor at 40.
  if (b.header_size > kHeader && b.header_size - kHeader <= c.remaining()) c.seek(start + b.header_size);
  b.extra = c.bytes(c.remaining());
  return b;
}

}  // namespace zen
