// Integer base-2 logarithms, 32-byte aligned allocation, the strided block
// copy and the picture stamp.
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "zendra/common.h"

namespace zen {
namespace {

// The stamp: "ZENDRA" in a 4 x 7 font drawn at twice its size, white on
// black, with neutral chroma.
constexpr int kStampW = 64, kStampH = 20;
constexpr uint8_t kInk = 235, kPaper = 16, kNeutral = 128;

constexpr std::array<std::array<uint8_t, 7>, 6> kGlyphs = {{
    {0b1111, 0b0001, 0b0010, 0b0100, 0b1000, 0b1000, 0b1111},  // Z
    {0b1111, 0b1000, 0b1000, 0b1110, 0b1000, 0b1000, 0b1111},  // E
    {0b1001, 0b1101, 0b1101, 0b1011, 0b1011, 0b1001, 0b1001},  // N
    {0b1110, 0b1001, 0b1001, 0b1001, 0b1001, 0b1001, 0b1110},  // D
    {0b1110, 0b1001, 0b1001, 0b1110, 0b1010, 0b1001, 0b1001},  // R
    {0b0110, 0b1001, 0b1001, 0b1111, 0b1001, 0b1001, 0b1001},  // A
}};

constexpr std::array<uint8_t, kStampW * kStampH> make_luma() {
  std::array<uint8_t, kStampW * kStampH> p{};
  for (auto& v : p) v = kPaper;
  constexpr int kLeft = 2, kTop = 3, kCell = 10;
  for (int g = 0; g < 6; ++g)
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 4; ++col)
        if (kGlyphs[g][row] & (8 >> col))
          for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) p[(kTop + 2 * row + dy) * kStampW + kLeft + g * kCell + 2 * col + dx] = kInk;
  return p;
}

constexpr auto kLuma = make_luma();

void stamp_plane(uint8_t* dst, int32_t stride, int32_t width, int32_t rows, const uint8_t* src, int32_t src_w,
                 int32_t src_h, const uint8_t* fill) {
  const int32_t w = width < src_w ? width : src_w;
  const int32_t h = rows < src_h ? rows : src_h;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = dst + static_cast<ptrdiff_t>(y) * stride;
    if (src)
      std::memcpy(row, src + y * src_w, static_cast<size_t>(w));
    else
      std::memset(row, *fill, static_cast<size_t>(w));
  }
}

}  // namespace
}  // namespace zen

extern "C" {

ZEN_API uint32_t scmn_floor_log2(uint32_t x) { return 31u - static_cast<uint32_t>(std::countl_zero(x)); }

ZEN_API uint32_t scmn_ceil_log2(uint32_t x) {
  if (x == 0) return 0;
  const uint32_t f = scmn_floor_log2(x);
  return std::has_single_bit(x) ? f : f + 1;
}

// The raw block is 40 bytes larger; the result is the first multiple of 32
// at least 8 bytes into it, and the raw pointer sits in the 8 bytes before.
ZEN_API uint8_t* scmn_malloc_align32(uint32_t n) {
  void* raw = std::malloc(static_cast<size_t>(n) + 40);
  if (!raw) return nullptr;
  const uintptr_t at = (reinterpret_cast<uintptr_t>(raw) + 39) & ~uintptr_t{31};
  uint8_t* p = static_cast<uint8_t*>(raw) + (at - reinterpret_cast<uintptr_t>(raw));
  std::memcpy(p - 8, &raw, sizeof raw);
  return p;
}

ZEN_API uint8_t* scmn_malloc_fast_align32(uint32_t n) { return scmn_malloc_align32(n); }

ZEN_API void scmn_mfree_align32(void* p) {
  if (!p) return;
  void* raw;
  std::memcpy(&raw, static_cast<uint8_t*>(p) - 8, sizeof raw);
  std::free(raw);
}

ZEN_API void scmn_mfree_fast_align32(void* p) { scmn_mfree_align32(p); }

ZEN_API void scmn_blk_mcpy(uint8_t* dst, const uint8_t* src, int32_t dst_stride, int32_t src_stride, int32_t width,
                           int32_t rows) {
  if (!dst || !src || width < 1) return;
  for (int32_t y = 0; y < rows; ++y) {
    std::memcpy(dst, src, static_cast<size_t>(width));
    if (y + 1 < rows) {  // step only between rows, never past the last one
      dst += dst_stride;
      src += src_stride;
    }
  }
}

ZEN_API int32_t scmn_e433890243243829403432432(const zen_yuv_frame* f) {
  if (!f || !f->y || !f->u || !f->v || f->width < 1 || f->height < 1) return -1;
  const int32_t cw = f->width / 2 + f->width % 2, ch = f->height / 2 + f->height % 2;
  zen::stamp_plane(f->y, f->y_stride, f->width, f->height, zen::kLuma.data(), zen::kStampW, zen::kStampH, nullptr);
  zen::stamp_plane(f->u, f->uv_stride, cw, ch, nullptr, zen::kStampW / 2, zen::kStampH / 2, &zen::kNeutral);
  zen::stamp_plane(f->v, f->uv_stride, cw, ch, nullptr, zen::kStampW / 2, zen::kStampH / 2, &zen::kNeutral);
  return 0;
}

}  // extern "C"
