// Bit readers and a bit writer over memory buffers.
//
// The C functions (scmn_bsr_*, scmn_bsw_*, include/zendra/common.h) work on
// a zen_bit_reader / zen_bit_writer state; these classes wrap one state for
// use inside the library:
//
//   zen::BitReader br(bytes);          // MSB first, never reads past bytes
//   uint32_t sync = br.read(12);
//   if (br.peek(1)) ...;
//   br.align();
//   if (br.failed()) ...;              // some read ran past the end
//
//   zen::BitReaderLE lr(bytes);        // LSB first: the first bit is bit 0
//   zen::BitWriter bw(out);            // MSB first, stops at the end of out
//
// Bits past the end of the buffer read as 0 and set failed(); a reader
// never loads a byte outside its span, a writer never stores outside its.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "zendra/common.h"

namespace zen {

// Bits still to read: those in the cache and those in the unloaded bytes.
size_t bits_left(const zen_bit_reader& r);
// Bytes of the buffer not yet loaded into the cache.
size_t bytes_left(const zen_bit_reader& r);
// Bits consumed since the start of the buffer (for the default refills).
size_t bit_position(const zen_bit_reader& r);

class BitReader {
 public:
  BitReader() : BitReader(std::span<const uint8_t>{}) {}
  explicit BitReader(std::span<const uint8_t> data);

  // The next n bits (1..32) as an unsigned value, first bit highest.
  uint32_t read(int n);
  bool read_bit() { return read(1) != 0; }
  // The next n bits (0..32) without consuming them; bits past the end are 0.
  uint32_t peek(int n);
  // Consumes n bits (any n >= 0).
  void skip(size_t n);
  // Drops the rest of a partly read byte.
  void align() { scmn_bsr_skip_to_align8(&st_); }

  size_t bits_left() const { return zen::bits_left(st_); }
  size_t bit_position() const { return zen::bit_position(st_); }
  // True once a read or skip asked for more bits than were left.
  bool failed() const { return failed_; }

  // The C state, for the scmn_bsr_* calls.
  zen_bit_reader& state() { return st_; }

 private:
  zen_bit_reader st_;
  bool failed_ = false;
};

class BitReaderLE {
 public:
  BitReaderLE() : BitReaderLE(std::span<const uint8_t>{}) {}
  explicit BitReaderLE(std::span<const uint8_t> data);

  // The next n bits (1..32), the first bit read being bit 0 of the result.
  uint32_t read(int n);
  bool read_bit() { return read(1) != 0; }
  // Consumes n bits (any n >= 0).
  void skip(size_t n);
  void align() { scmn_bsr_le_skip_to_align8(&st_); }

  size_t bits_left() const { return zen::bits_left(st_); }
  size_t bit_position() const { return zen::bit_position(st_); }
  bool failed() const { return failed_; }
  zen_bit_reader& state() { return st_; }

 private:
  zen_bit_reader st_;
  bool failed_ = false;
};

class BitWriter {
 public:
  explicit BitWriter(std::span<uint8_t> out, zen_bit_byte_done byte_done = nullptr);

  // Appends the low n bits of value (n 1..32), most significant first;
  // false when not all of them fitted (those that did are written).
  bool write(uint32_t value, int n) { return scmn_bsw_write(&st_, value, n) == 0; }
  bool write_bit(bool bit) { return scmn_bsw_write1(&st_, bit) == 0; }
  // Whole bytes completed so far.
  size_t bytes_done() const;
  zen_bit_writer& state() { return st_; }

 private:
  zen_bit_writer st_;
};

// A byte with its bit order reversed (bit 0 <-> bit 7, 1 <-> 6, 2 <-> 5,
// 3 <-> 4): DSD data is stored least significant bit first in DSF files and
// most significant bit first in DSDIFF files.
constexpr uint8_t reverse_bits(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}
static_assert(reverse_bits(0x01) == 0x80 && reverse_bits(0xF0) == 0x0F && reverse_bits(0x6A) == 0x56);

// Every byte's reversal, for loops over whole blocks of DSD data.
inline constexpr std::array<uint8_t, 256> kBitReversed = [] {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) t[static_cast<size_t>(b)] = reverse_bits(static_cast<uint8_t>(b));
  return t;
}();

// Reverses the bit order of each byte of [p, p + n).
inline void reverse_bits(uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = kBitReversed[p[i]];
}

}  // namespace zen
