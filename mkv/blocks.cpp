// Block decoding: the block header, the three lacings, the frame bytes with
// header-stripped bytes put back, and length-prefixed NAL units rewritten
// with start codes.
#include "mkv/blocks.h"

#include <algorithm>
#include <cstring>

#include "mkv/clusters.h"

namespace zen::mkv {
bool read_block_start(Source& r, const BlockRef& in, BlockRef& ref) {
  r.seek(in.data);
  // From the window when a track number of up to 4 bytes and the timecode
  // are in it; anything else (failures included) byte by byte below.
  const std::span<const uint8_t> w = r.fill_window();
  if (w.size() >= 6 && w[0] != 0 && clz8(w[0]) < 4) {
    const uint32_t len = clz8(w[0]) + 1;
    uint64_t number = w[0] & (0x7F >> (len - 1));
    for (uint32_t i = 1; i < len; ++i) number = (number << 8) | w[i];
    const uint64_t after = in.data + len + 2;
    if (after >= in.data + in.size) return false;
    ref.track = static_cast<uint32_t>(number);
    ref.rel_timecode = static_cast<int16_t>((w[len] << 8) | w[len + 1]);
    ref.flags_pos = after;
    r.seek(after);
    return true;
  }
  uint64_t track = 0;
  uint8_t tc[2];
  if (!read_vint(r, 4, track) || !r.read(tc, 2)) return false;
  // The track number, the timecode and the flags byte lie inside the block.
  if (r.pos() >= in.data + in.size) return false;
  ref.track = static_cast<uint32_t>(track);
  ref.rel_timecode = static_cast<int16_t>((tc[0] << 8) | tc[1]);
  ref.flags_pos = r.pos();
  return true;
}

int32_t decode_lacing(Source& r, Block& b, bool simple) {
  uint8_t flags = 0;
  if (!r.read_u8(flags)) return -1;
  b.key = simple && (flags & 0x80);
  const uint64_t block_end = b.ref.data + b.ref.size;
  auto payload_left = [&] { return r.pos() <= block_end ? block_end - r.pos() : 0; };
  if (r.pos() > block_end) return -1;
  b.laces = 1;
  const int lacing = flags & 6;
  if (lacing == 0) {
    b.payload = r.pos();
    b.payload_size = payload_left();
    b.lace_size[0] = static_cast<uint32_t>(std::min<uint64_t>(b.payload_size, UINT32_MAX));
    return 0;
  }
  uint8_t count = 0;
  if (!r.read_u8(count)) return -1;
  const int n = count + 1;
  uint64_t sizes[kMaxLaces];  // each one set below before it is used
  uint64_t sum = 0;
  if (lacing == 2) {  // Xiph
    for (int i = 0; i < count; ++i) {
      uint64_t v = 0;
      uint8_t byte = 255;
      while (byte == 255) {
        if (r.pos() >= block_end || !r.read_u8(byte)) return -1;
        v += byte;
      }
      sizes[i] = v;
      sum += v;
    }
  } else if (lacing == 6) {  // EBML
    uint64_t first = 0;
    if (count > 0) {
      if (!read_vint(r, 8, first)) return -1;
      sizes[0] = first;
      sum = first;
      int64_t prev = static_cast<int64_t>(std::min<uint64_t>(first, INT64_MAX));
      for (int i = 1; i < count; ++i) {
        uint64_t raw = 0;
        int len = 0;
        if (!read_vint(r, 4, raw, &len)) return -1;
        const int64_t diff = static_cast<int64_t>(raw) - ((int64_t{1} << (7 * len - 1)) - 1);
        const int64_t v = prev + diff;
        if (v < 0) return -1;
        sizes[i] = static_cast<uint64_t>(v);
        sum += sizes[i];
        prev = v;
        if (sum > b.ref.size) return -1;
      }
    }
  } else {  // fixed
    if (count == 255) return -2;
  }
  if (r.pos() > block_end) return -1;
  b.payload = r.pos();
  b.payload_size = payload_left();
  if (lacing == 4) {
    for (int i = 0; i < n; ++i) sizes[i] = b.payload_size / n;
  } else {
    if (sum > b.payload_size) return -1;
    sizes[count] = b.payload_size - sum;
  }
  for (int i = 0; i < n; ++i) b.lace_size[i] = static_cast<uint32_t>(std::min<uint64_t>(sizes[i], UINT32_MAX));
  b.laces = n;
  return 0;
}

// Reads the stripped bytes and the given lace range of the block into dst.
// Each lace goes straight into dst; only the last read fetches more.
bool read_with_stripping(Stream& s, uint8_t* dst, int first, int count, ReadOn on) {
  const Block& b = s.block;
  uint64_t offset = 0;
  for (int i = 0; i < first; ++i) offset += b.lace_size[i];
  for (int i = first; i < first + count; ++i) {
    if (s.stripped_size) {
      std::memcpy(dst, s.stripped, s.stripped_size);
      dst += s.stripped_size;
    }
    s.reader.seek(b.payload + offset);
    offset += b.lace_size[i];
    const ReadOn here = i + 1 == first + count ? on : ReadOn{};
    if (!s.reader.read_frame(dst, b.lace_size[i], here.room, here.tail)) return false;
    dst += b.lace_size[i];
  }
  return true;
}

// The whole block: every lace with its stripped bytes, then the bytes that
// fixed lacing leaves over when the payload does not split evenly. Without
// stripped bytes that is the payload as it lies in the file: one read.
bool read_whole_block(Stream& s, uint8_t* dst, ReadOn on) {
  const Block& b = s.block;
  if (s.stripped_size == 0) {
    s.reader.seek(b.payload);
    return s.reader.read_frame(dst, static_cast<size_t>(b.payload_size), on.room, on.tail);
  }
  uint64_t laces = 0;
  for (int i = 0; i < b.laces; ++i) laces += b.lace_size[i];
  const bool rest = laces < b.payload_size;
  if (!read_with_stripping(s, dst, 0, b.laces, rest ? ReadOn{} : on)) return false;
  if (!rest) return true;
  s.reader.seek(b.payload + laces);
  return s.reader.read_frame(dst + uint64_t{s.stripped_size} * b.laces + laces,
                             static_cast<size_t>(b.payload_size - laces), on.room, on.tail);
}

int32_t mp3_block_size(File& f, const TrackEntry& t) {
  static constexpr uint32_t kBitRates[16] = {0,      32000,  40000,  48000,  56000,  64000,  80000,  96000,
                                             112000, 128000, 160000, 192000, 224000, 256000, 320000, 0};
  static constexpr uint32_t kSampleRates[4] = {44100, 48000, 32000, 0};
  if (!f.found_cluster) return -1;
  void* h = f.io.open(&f.io, ZEN_OPEN_MAIN);
  if (!h) return -1;
  Source r(&f.io, h, Source::kDefaultAhead);
  ClusterCursor c;
  c.start = f.first_cluster.start;
  c.data = f.first_cluster.data;
  c.size = f.first_cluster.size;
  c.unknown_size = f.first_cluster_unknown;
  int32_t result = -1;
  if (parse_cluster(r, c, f.segment_end) == 0) {
    for (;;) {
      BlockRef ref;
      const int32_t at = block_at_cursor(r, c, ref, true, f.file_size);
      if (at == kNoBlock) continue;
      if (at != kBlockFound) break;
      BlockRef head;
      if (!read_block_start(r, ref, head)) break;
      if (head.track != t.number) continue;
      Block b;
      b.ref = ref;
      if (decode_lacing(r, b, true) < 0) break;
      uint8_t hdr[4] = {};
      const size_t strip = std::min<size_t>(t.header_stripping() ? t.encoding.comp_settings.size() : 0, 4);
      if (strip) std::memcpy(hdr, t.encoding.comp_settings.data(), strip);
      r.seek(b.payload);
      if (!r.read(hdr + strip, 4 - strip)) break;
      const uint32_t sr = (hdr[2] >> 2) & 3, br = hdr[2] >> 4, pad = (hdr[2] >> 1) & 1;
      result = sr < 3 ? static_cast<int32_t>(144 * kBitRates[br] / kSampleRates[sr] + pad) : 0;
      break;
    }
  }
  f.io.close(h);
  return result;
}

}  // namespace zen::mkv
