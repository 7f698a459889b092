// Bounds-checked reading of bytes from a span.
//
// Every parser reads file data through a ByteCursor. A read that would go
// past the end yields 0 (or an empty span), leaves the position unchanged
// and marks the cursor as failed; the failure is sticky so a parser can read
// a whole structure and check ok() once at the end.
#pragma once

#include <array>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace zen {

using Bytes = std::span<const uint8_t>;

// Loads from a span at an offset; 0 when the bytes are not all there.
inline uint32_t load_be(Bytes b, size_t off, size_t n) {
  if (off > b.size() || b.size() - off < n || n > 4) return 0;
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | b[off + i];
  return v;
}
inline uint32_t load_le(Bytes b, size_t off, size_t n) {
  if (off > b.size() || b.size() - off < n || n > 4) return 0;
  uint32_t v = 0;
  for (size_t i = n; i-- > 0;) v = (v << 8) | b[off + i];
  return v;
}
// The fixed-width loads read a whole word (the compilers make one load and,
// where the order differs from the machine's, one byte swap of it).
template <typename T, bool kBigEndian>
inline T load_word(Bytes b, size_t off) {
  if (off > b.size() || b.size() - off < sizeof(T)) return 0;
  T v;
  std::memcpy(&v, b.data() + off, sizeof(T));
  if constexpr ((std::endian::native == std::endian::big) != kBigEndian) {
    if constexpr (sizeof(T) == 2) v = static_cast<T>(__builtin_bswap16(v));
    if constexpr (sizeof(T) == 4) v = __builtin_bswap32(v);
    if constexpr (sizeof(T) == 8) v = __builtin_bswap64(v);
  }
  return v;
}
inline uint16_t load_be16(Bytes b, size_t off) { return load_word<uint16_t, true>(b, off); }
inline uint32_t load_be24(Bytes b, size_t off) { return load_be(b, off, 3); }
inline uint32_t load_be32(Bytes b, size_t off) { return load_word<uint32_t, true>(b, off); }
inline uint16_t load_le16(Bytes b, size_t off) { return load_word<uint16_t, false>(b, off); }
inline uint32_t load_le32(Bytes b, size_t off) { return load_word<uint32_t, false>(b, off); }
inline uint64_t load_be64(Bytes b, size_t off) { return load_word<uint64_t, true>(b, off); }
inline uint64_t load_le64(Bytes b, size_t off) { return load_word<uint64_t, false>(b, off); }

// The value of a four-character code as the library stores it: the
// little-endian u32 whose bytes in memory spell the code ("avc1" = 0x31637661).
constexpr uint32_t fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// The same for four characters that need not end in a NUL (a codec ID's
// letters, a table row's name).
constexpr uint32_t fourcc_chars(const char* s) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// A 16-byte GUID as it lies in a file. ASF and the WAVE/bitmap extensible
// formats store the first three groups of the text form little-endian:
// "75B22630-668E-11CF-A6D9-00AA0062CE6C" is 30 26 B2 75 8E 66 CF 11 A6 D9 ...
struct Guid {
  std::array<uint8_t, 16> b{};

  // Byte by byte, in file order.
  constexpr std::strong_ordering operator<=>(const Guid& o) const {
    for (size_t i = 0; i < b.size(); ++i)
      if (b[i] != o.b[i]) return b[i] < o.b[i] ? std::strong_ordering::less : std::strong_ordering::greater;
    return std::strong_ordering::equal;
  }
  constexpr bool operator==(const Guid& o) const { return (*this <=> o) == 0; }
  constexpr bool is_nil() const { return *this == Guid{}; }

  // From the text form (36 characters, hex digits of either case); a
  // malformed text gives the nil GUID.
  static constexpr Guid parse(const char* text);
};

namespace detail {
constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace detail

constexpr Guid Guid::parse(const char* text) {
  // Byte i of the file form comes from the text's hex pair at kPair[i].
  constexpr int kPair[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 36; ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (text[i] == '\0' || (dash ? text[i] != '-' : detail::hex_digit(text[i]) < 0)) return Guid{};
  }
  if (text[36] != '\0') return Guid{};
  Guid g;
  for (int i = 0; i < 16; ++i)
    g.b[i] = static_cast<uint8_t>(detail::hex_digit(text[kPair[i]]) << 4 | detail::hex_digit(text[kPair[i] + 1]));
  return g;
}

enum class ByteOrder : uint8_t { kLittle, kBig };

// UTF-16 text to UTF-8. Whole characters are written while they fit in
// `out`; a lone surrogate becomes U+FFFD; an odd last byte is ignored.
struct Utf16Result {
  size_t written = 0;   // bytes stored in out
  size_t needed = 0;    // bytes the whole text takes in UTF-8
  size_t consumed = 0;  // input bytes up to and including a NUL, or all of them
};
// With stop_at_nul, the text ends at the first U+0000 (which is consumed but
// not written).
Utf16Result utf16_to_utf8(Bytes in, ByteOrder order, std::span<uint8_t> out, bool stop_at_nul = true);

class ByteCursor {
 public:
  constexpr ByteCursor() = default;
  constexpr explicit ByteCursor(Bytes data) : data_(data) {}
  ByteCursor(const uint8_t* p, size_t n) : data_(p, p ? n : 0) {}

  size_t size() const { return data_.size(); }
  size_t position() const { return pos_; }
  size_t remaining() const { return data_.size() - pos_; }
  bool empty() const { return remaining() == 0; }
  bool ok() const { return ok_; }
  bool has(size_t n) const { return remaining() >= n; }
  Bytes data() const { return data_; }
  Bytes rest() const { return data_.subspan(pos_); }

  // Moves to an absolute position within the span; fails beyond its end.
  bool seek(size_t pos) {
    if (pos > data_.size()) return fail();
    pos_ = pos;
    return true;
  }
  bool skip(uint64_t n) {
    if (n > remaining()) return fail();
    pos_ += static_cast<size_t>(n);
    return true;
  }

  uint8_t u8() { return static_cast<uint8_t>(take_be(1)); }
  uint16_t u16be() { return take_word<uint16_t, true>(); }
  uint32_t u24be() { return take_be(3); }
  uint32_t u32be() { return take_word<uint32_t, true>(); }
  uint64_t u64be() { return take_word<uint64_t, true>(); }
  uint16_t u16le() { return take_word<uint16_t, false>(); }
  uint32_t u24le() { return take_le(3); }
  uint32_t u32le() { return take_word<uint32_t, false>(); }
  uint64_t u64le() { return take_word<uint64_t, false>(); }
  // A fourcc in the library's convention: the four bytes as found, little-endian.
  uint32_t fcc() { return u32le(); }

  // IEEE 754 values in either byte order (AMF0 and Matroska numbers are
  // big-endian, ASF and RIFF ones little-endian).
  float f32be() { return std::bit_cast<float>(u32be()); }
  float f32le() { return std::bit_cast<float>(u32le()); }
  double f64be() { return std::bit_cast<double>(u64be()); }
  double f64le() { return std::bit_cast<double>(u64le()); }

  // 16 bytes as a GUID; the nil GUID (and a failure) when short.
  Guid guid() {
    Guid g;
    if (!copy_to(g.b.data(), g.b.size())) return Guid{};
    return g;
  }

  // The next n bytes as UTF-16 text, consumed whole, converted into out
  // (see utf16_to_utf8; the text ends at a NUL within the n bytes). A cursor
  // with fewer than n bytes converts nothing and fails.
  Utf16Result utf16(uint64_t n, ByteOrder order, std::span<uint8_t> out) {
    Bytes in = bytes(n);
    if (in.size() != n) return Utf16Result{};
    return utf16_to_utf8(in, order, out, true);
  }

  // Values at an offset from the position, without consuming.
  uint8_t peek_u8(size_t off = 0) const { return static_cast<uint8_t>(load_be(data_, pos_ + off, 1)); }
  uint32_t peek_u32be(size_t off = 0) const { return load_be32(data_, pos_ + off); }

  // The next n bytes, consumed; an empty span (and a failure) when short.
  Bytes bytes(uint64_t n) {
    if (n > remaining()) return fail(), Bytes{};
    Bytes out = data_.subspan(pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return out;
  }
  // A cursor over the next n bytes, consumed from this one.
  ByteCursor sub(uint64_t n) {
    if (n > remaining()) {
      fail();
      return ByteCursor{};
    }
    return ByteCursor{bytes(n)};
  }
  // Copies n bytes out; false (and nothing copied) when short.
  bool copy_to(void* dst, size_t n);

  std::optional<uint32_t> try_u32be() {
    if (!has(4)) return std::nullopt;
    return u32be();
  }

 private:
  bool fail() {
    ok_ = false;
    return false;
  }
  uint32_t take_be(size_t n) {
    if (!has(n)) return fail(), 0;
    uint32_t v = load_be(data_, pos_, n);
    pos_ += n;
    return v;
  }
  uint32_t take_le(size_t n) {
    if (!has(n)) return fail(), 0;
    uint32_t v = load_le(data_, pos_, n);
    pos_ += n;
    return v;
  }
  template <typename T, bool kBigEndian>
  T take_word() {
    if (!has(sizeof(T))) return fail(), T{0};
    const T v = load_word<T, kBigEndian>(data_, pos_);
    pos_ += sizeof(T);
    return v;
  }

  Bytes data_{};
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace zen
