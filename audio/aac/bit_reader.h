// MSB-first bit reader over a span of bytes that knows where the bytes end:
// reads past the end yield zero bits and mark the reader as overrun, so a
// parser can read a whole element and check once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

namespace zen::aac {

class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> data) : data_(data), end_(uint64_t{data.size()} * 8) {}

  // The next n bits (n <= 32), first bit most significant.
  uint32_t read(unsigned n) {
    uint32_t v = 0;
    while (n > 0) {
      if (pos_ >= end_) {
        overrun_ = true;
        pos_ = end_;
        return n >= 32 ? 0 : v << n;
      }
      const unsigned used = static_cast<unsigned>(pos_ & 7);
      const unsigned take = std::min(n, 8 - used);
      const uint32_t byte = data_[static_cast<size_t>(pos_ >> 3)];
      v = (take == 32 ? 0 : v << take) | ((byte >> (8 - used - take)) & ((1u << take) - 1));
      pos_ += take;
      n -= take;
    }
    return v;
  }
  uint32_t bit() { return read(1); }
  void skip(uint64_t n) {
    if (n > end_ - pos_) {
      overrun_ = true;
      pos_ = end_;
      return;
    }
    pos_ += n;
  }
  // Moves to the next byte boundary (counted from the start of the bytes).
  void align() { skip((8 - (pos_ & 7)) & 7); }

  uint64_t position() const { return pos_; }
  // Bytes touched so far; a partly read byte counts whole.
  uint64_t bytes_used() const { return (pos_ + 7) / 8; }
  bool overrun() const { return overrun_; }

 private:
  std::span<const uint8_t> data_;
  uint64_t end_;
  uint64_t pos_ = 0;
  bool overrun_ = false;
};

}  // namespace zen::aac
