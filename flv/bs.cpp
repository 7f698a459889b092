// The H.264 bit-stream reader and writer of the FLV family (sflvd_bs_*):
// MSB-first bits over a caller's buffer, Exp-Golomb codes, and the byte
// stream steps (start codes, emulation prevention). Nothing reads or writes
// outside [start, start + size).
#include <cstring>

#include "zendra/flv.h"

namespace {

uint64_t bits_total(const zen_flv_bs* bs) { return uint64_t{bs->size} * 8; }
uint64_t bits_at(const zen_flv_bs* bs) { return uint64_t(bs->cur - bs->start) * 8 + bs->bit; }
uint64_t bits_left(const zen_flv_bs* bs) {
  const uint64_t at = bits_at(bs), total = bits_total(bs);
  return at < total ? total - at : 0;
}
bool usable(const zen_flv_bs* bs) { return bs && bs->start; }

uint32_t peek_bits(const zen_flv_bs* bs, uint32_t n) {
  uint64_t at = bits_at(bs);
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i, ++at) v = (v << 1) | ((bs->start[at / 8] >> (7 - at % 8)) & 1u);
  return v;
}

void move_to(zen_flv_bs* bs, uint64_t at) {
  bs->cur = bs->start + at / 8;
  bs->bit = static_cast<uint32_t>(at % 8);
}

}  // namespace

extern "C" {

ZEN_API void sflvd_bs_init(zen_flv_bs* bs, uint8_t* bytes, uint32_t size, uint32_t clear) {
  if (!bs) return;
  *bs = zen_flv_bs{};
  if (!bytes || size == 0) return;
  bs->start = bs->cur = bytes;
  bs->last = bytes + size - 1;
  bs->size = size;
  if (clear) bytes[0] = 0;
}

// A read that needs bits past the end returns 0 and does not move.
ZEN_API uint32_t sflvd_bs_peek(zen_flv_bs* bs, uint32_t n) {
  if (!usable(bs) || n == 0 || n > 32 || bits_left(bs) < n) return 0;
  return peek_bits(bs, n);
}
ZEN_API uint32_t sflvd_bs_read(zen_flv_bs* bs, uint32_t n) {
  if (!usable(bs) || n == 0 || n > 32 || bits_left(bs) < n) return 0;
  const uint32_t v = peek_bits(bs, n);
  move_to(bs, bits_at(bs) + n);
  return v;
}
ZEN_API int32_t sflvd_bs_peek_max(zen_flv_bs* bs, uint32_t n, uint32_t* out) {
  if (!usable(bs) || n > 32) return 0;
  const uint32_t have = static_cast<uint32_t>(bits_left(bs) < n ? bits_left(bs) : n);
  if (out) *out = have ? peek_bits(bs, have) : 0;
  return static_cast<int32_t>(have);
}
ZEN_API void sflvd_bs_skip(zen_flv_bs* bs, uint32_t n) {
  if (!usable(bs)) return;
  const uint64_t left = bits_left(bs);
  move_to(bs, bits_at(bs) + (n < left ? n : left));
}
ZEN_API uint32_t sflvd_bs_read1(zen_flv_bs* bs) { return sflvd_bs_read(bs, 1); }
ZEN_API void sflvd_bs_read1_skip(zen_flv_bs* bs) { sflvd_bs_skip(bs, 1); }

ZEN_API uint32_t sflvd_bs_clz_in_code(uint32_t value) { return value ? static_cast<uint32_t>(__builtin_clz(value)) : 32; }

// Leading zero bits from the position, a nibble at a time.
ZEN_API uint32_t sflvd_bs_peek_clz(zen_flv_bs* bs) {
  static constexpr uint8_t kZeros[16] = {4, 3, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  if (!usable(bs)) return 0;
  uint64_t at = bits_at(bs);
  const uint64_t total = bits_total(bs);
  uint32_t zeros = 0;
  while (at < total) {
    const uint32_t take = total - at >= 4 ? 4 : static_cast<uint32_t>(total - at);
    uint32_t nib = 0;
    for (uint32_t i = 0; i < take; ++i, ++at) nib = (nib << 1) | ((bs->start[at / 8] >> (7 - at % 8)) & 1u);
    nib <<= 4 - take;
    const uint32_t z = kZeros[nib] < take ? kZeros[nib] : take;
    zeros += z;
    if (z < 4) break;
  }
  return zeros;
}

// ue(v): leading zeros, a one, and as many bits again; 0 when it does not fit.
ZEN_API uint32_t sflvd_bs_read_ue(zen_flv_bs* bs) {
  if (!usable(bs)) return 0;
  const uint32_t zeros = sflvd_bs_peek_clz(bs);
  if (zeros > 31 || bits_left(bs) < uint64_t{zeros} * 2 + 1) return 0;
  sflvd_bs_skip(bs, zeros + 1);
  const uint32_t rest = zeros ? sflvd_bs_read(bs, zeros) : 0;
  return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + rest);
}
ZEN_API int32_t sflvd_bs_read_se(zen_flv_bs* bs) {
  const uint32_t k = sflvd_bs_read_ue(bs);
  return (k & 1) ? static_cast<int32_t>((k >> 1) + 1) : -static_cast<int32_t>(k >> 1);
}
ZEN_API uint32_t sflvd_bs_read_te(zen_flv_bs* bs, int32_t range) {
  if (range < 1) return 0;
  if (range == 1) return sflvd_bs_read1(bs) ^ 1u;
  return sflvd_bs_read_ue(bs);
}

// More data before the RBSP stop bit (the last 1 bit of the buffer)?
ZEN_API int32_t sflvd_bs_is_more_rbsp_data(zen_flv_bs* bs) {
  if (!usable(bs)) return 0;
  uint64_t stop = bits_total(bs);
  for (uint32_t i = bs->size; i-- > 0;) {
    if (bs->start[i]) {
      stop = uint64_t{i} * 8 + 7 - static_cast<uint32_t>(__builtin_ctz(bs->start[i]));
      break;
    }
  }
  return stop < bits_total(bs) && bits_at(bs) < stop ? 1 : 0;
}
ZEN_API int32_t sflvd_bs_read_rbsp_trailing_bits(zen_flv_bs* bs) {
  if (!usable(bs) || bits_left(bs) < 1 || sflvd_bs_read1(bs) != 1) return -1;
  while (bs->bit != 0) {
    if (bits_left(bs) < 1 || sflvd_bs_read1(bs) != 0) return -1;
  }
  return 0;
}

// To just after the next 00 00 01 from the current byte.
ZEN_API int32_t sflvd_bs_annexb_to_ebsp(zen_flv_bs* bs) {
  if (!usable(bs)) return -1;
  for (uint32_t i = static_cast<uint32_t>(bs->cur - bs->start) + (bs->bit ? 1 : 0); i + 3 <= bs->size; ++i) {
    if (bs->start[i] == 0 && bs->start[i + 1] == 0 && bs->start[i + 2] == 1) {
      move_to(bs, uint64_t{i + 3} * 8);
      return 0;
    }
  }
  return -1;
}

// Removes, in place, every 03 that follows two zero bytes from the current byte on.
ZEN_API int32_t sflvd_bs_ebsp_to_rbsp(zen_flv_bs* bs) {
  if (!usable(bs)) return -1;
  uint32_t w = static_cast<uint32_t>(bs->cur - bs->start), zeros = 0;
  for (uint32_t r = w; r < bs->size; ++r) {
    const uint8_t b = bs->start[r];
    if (zeros >= 2 && b == 3) {
      ++bs->removed;
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    bs->start[w++] = b;
  }
  bs->size = w;
  bs->last = w ? bs->start + w - 1 : bs->start;
  return 0;
}

ZEN_API int32_t sflvd_bs_write(zen_flv_bs* bs, uint32_t value, uint32_t n) {
  if (!usable(bs) || n > 32) return -1;
  for (uint32_t i = n; i-- > 0;) {
    if (bits_left(bs) == 0) return -1;
    if (bs->bit == 0) *bs->cur = 0;
    if ((value >> i) & 1u) *bs->cur |= static_cast<uint8_t>(0x80u >> bs->bit);
    move_to(bs, bits_at(bs) + 1);
    if (bs->bit == 0) ++bs->written;
  }
  return 0;
}
ZEN_API int32_t sflvd_bs_write1(zen_flv_bs* bs, uint32_t bit) { return sflvd_bs_write(bs, bit ? 1 : 0, 1); }
ZEN_API uint32_t sflvd_bs_bytes_written(const zen_flv_bs* bs) { return bs ? bs->written : 0; }
ZEN_API uint32_t sflvd_bs_bits_written(const zen_flv_bs* bs) { return bs ? bs->written * 8 + bs->bit : 0; }

}  // extern "C"
