/*
 * Decodes tag headers and finds tags through a host handle in two ways. From a known tag start,
 * the search hops header to header, using each data size to reach the next. From an arbitrary
 * byte, the scan slides through a buffered window and accepts a candidate only once the file
 * confirms its size. Both move the handle.
 */
#include "flv/tags.h"

#include <algorithm>
#include <vector>

#include "common/cursor.h"

namespace zen::flv {

zen_flv_tag parse_tag_header(const uint8_t* b, int64_t pos) {
  const Bytes bytes(b, kTagHeaderSize);
  zen_flv_tag t{};
  t.type = b[0];
  t.data_size = load_be24(bytes, 1);
  // Byte 7 holds the top eight bits, after the low 24: bytes 00 00 01 then 01 give 0x01000001 ms.
  const uint32_t ms = load_be24(bytes, 4) | uint32_t{b[7]} << 24;
  t.time = int64_t{ms} * kMsTo100ns;
  t.stream_id = load_be24(bytes, 8);
  t.pos = pos;
  return t;
}

int32_t read_tag(HostFile& f, zen_flv_tag& tag) {
  // Taken before the read, so that the tag's pos is the offset of its header, not its body.
  const int64_t pos = f.position();
  if (pos < 0) return -6;
  uint8_t b[kTagHeaderSize];
  if (!f.read(b, sizeof b)) return 1;
  tag = parse_tag_header(b, pos);
  return 0;
}

int32_t next_tag_of(HostFile& f, int64_t start, uint8_t type, int32_t limit, int64_t end, zen_flv_tag& tag) {
  int64_t pos = start;
  for (int32_t n = 0; limit <= 0 || n < limit; ++n) {
    if (pos < 0 || pos >= end || !f.seek(pos)) return -1;
    zen_flv_tag t{};
    if (read_tag(f, t) != 0) return -1;
    if (t.type == type) {
      t.found = 1;
      tag = t;
      return 0;
    }
    pos = tag_end(t);
  }
  return -1;
}

namespace {

constexpr size_t kWindow = 2048;

// Whether the bytes at k of the window start a tag whose PreviousTagSize,
// read from the file, confirms its data size.
bool confirms(HostFile& f, const zen_flv_tag& t, int64_t end) {
  if (t.type != SFLV_TAG_AUDIO && t.type != SFLV_TAG_VIDEO && t.type != SFLV_TAG_SCRIPT) return false;
  if (t.stream_id != 0) return false;
  if (tag_end(t) >= end) return false;
  if (!f.seek(t.pos + kTagHeaderSize + t.data_size)) return false;
  uint32_t prev = 0;
  if (!f.be32(prev)) return false;
  // A 100-byte body passes with 111 (header and body) or 115 (the size field counted too).
  return prev == t.data_size + 11 || prev == t.data_size + 15;
}

}  // namespace

int32_t resync(HostFile& f, int64_t p, int64_t end, zen_flv_tag& tag) {
  if (p < 0) p = 0;
  std::vector<uint8_t> win(kWindow);
  int64_t base = p;  // file position of win[0]
  size_t have = 0;
  size_t k = 0;
  for (;;) {
    // Refill, keeping the tail that still lacks a full header.
    if (have - k < kTagHeaderSize) {
      const size_t keep = have - k;
      std::copy(win.begin() + static_cast<std::ptrdiff_t>(k), win.begin() + static_cast<std::ptrdiff_t>(have),
                win.begin());
      // With 2,048 bytes held and k at 2038, the last 10 move to the front and base grows by 2038,
      // so base + k names the same file byte.
      base += static_cast<int64_t>(k);
      k = 0;
      have = keep;
      const int64_t next = base + static_cast<int64_t>(have);
      if (next >= end) return 1;
      // The confirming read moves the handle, so a refill has to seek first.
      if (!f.seek(next)) return -1;
      const uint64_t want = std::min<uint64_t>({kWindow - have, static_cast<uint64_t>(end - next), f.reader().left_in_file()});
      if (want == 0) return 1;
      if (!f.read(win.data() + have, static_cast<size_t>(want))) return -1;
      have += static_cast<size_t>(want);
      // The refill may still leave less than a header; another round reads more or ends the
      // search.
      continue;
    }
    if (base + static_cast<int64_t>(k) >= end) return 1;
    const zen_flv_tag t = parse_tag_header(win.data() + k, base + static_cast<int64_t>(k));
    if (confirms(f, t, end)) {
      tag = t;
      return 0;
    }
    ++k;
  }
}

}  // namespace zen::flv
