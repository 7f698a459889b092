/*
 * Copies raw bytes out of a cursor and converts UTF-16 to UTF-8 in a bounded buffer. The
 * conversion reports the bytes written, the bytes the full text needs and the input consumed.
 */
#include "common/cursor.h"

#include <cstring>

namespace zen {

bool ByteCursor::copy_to(void* dst, size_t n) {
  Bytes b = bytes(n);
  if (b.size() != n) return false;
  // An empty copy skips memcpy, which may not be given null pointers even for zero bytes.
  if (n) std::memcpy(dst, b.data(), n);
  return true;
}

Utf16Result utf16_to_utf8(Bytes in, ByteOrder order, std::span<uint8_t> out, bool stop_at_nul) {
  Utf16Result r;
  const auto unit_at = [&](size_t i) -> uint32_t {
    return order == ByteOrder::kBig ? load_be16(in, i) : load_le16(in, i);
  };
  const auto put = [&](uint32_t cp) {
    uint8_t enc[4];
    size_t n = 0;
    if (cp < 0x80) {
      enc[n++] = static_cast<uint8_t>(cp);
    } else if (cp < 0x800) {
      enc[n++] = static_cast<uint8_t>(0xC0 | cp >> 6);
      enc[n++] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      enc[n++] = static_cast<uint8_t>(0xE0 | cp >> 12);
      enc[n++] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
      enc[n++] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    } else {
      enc[n++] = static_cast<uint8_t>(0xF0 | cp >> 18);
      enc[n++] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
      enc[n++] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
      enc[n++] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    }
    // Once a character has not fitted, nothing after it is written either.
    if (r.written == r.needed && n <= out.size() - r.written) {
      std::memcpy(out.data() + r.written, enc, n);
      r.written += n;
    }
    // Counted whether or not it was written: two 3-byte characters into 4 bytes give written 3 and
    // needed 6, which tells the caller the size to provide.
    r.needed += n;
  };
  constexpr uint32_t kReplacement = 0xFFFD;
  size_t i = 0;
  while (in.size() - i >= 2) {
    const uint32_t u = unit_at(i);
    i += 2;
    if (u == 0 && stop_at_nul) {
      // The terminator counts as consumed, so the caller can continue right after it.
      r.consumed = i;
      return r;
    }
    if (u >= 0xD800 && u <= 0xDBFF && in.size() - i >= 2) {
      const uint32_t low = unit_at(i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 2;
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        put(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        continue;
      }
    }
    // A surrogate without its partner becomes U+FFFD; the unit after it has not been consumed and
    // is decoded on its own.
    put(u >= 0xD800 && u <= 0xDFFF ? kReplacement : u);
  }
  // An odd last byte yields no character but still counts as consumed.
  r.consumed = in.size();
  return r;
}

}  // namespace zen
