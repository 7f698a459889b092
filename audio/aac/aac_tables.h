// Tables of the AAC raw syntax: the Huffman codebooks and the scale-factor
// band layouts by sampling frequency index.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace zen::aac {

struct Codeword {
  uint8_t len;
  uint32_t word;  // the low `len` bits, first bit most significant
};

// A node of a decoding tree: per bit value, the next node (> 0), the
// codebook index of a leaf (-(index + 1)), or 0 for no codeword.
struct TreeNode {
  int16_t child[2];
};

struct Codebook {
  std::span<const Codeword> words;
  std::span<const TreeNode> tree;  // root at 0
  uint8_t dim;      // values per codeword: 4 (quadruples) or 2 (pairs)
  bool is_signed;   // signed values; unsigned books send a sign bit per non-zero value
  uint8_t lav;      // largest absolute value (16 in book 11 marks an escape)
};

struct BandRun {
  uint8_t count;  // bands
  uint8_t width;  // spectral lines per band
};

struct BandLayout {
  std::span<const BandRun> runs;
  constexpr uint32_t bands() const {
    uint32_t n = 0;
    for (const BandRun& r : runs) n += r.count;
    return n;
  }
  constexpr uint32_t lines() const {
    uint32_t n = 0;
    for (const BandRun& r : runs) n += uint32_t{r.count} * r.width;
    return n;
  }
  // The width of every band, in order; entries past bands() are 0.
  constexpr std::array<uint8_t, 64> widths() const {
    std::array<uint8_t, 64> w{};
    uint32_t i = 0;
    for (const BandRun& r : runs)
      for (uint32_t k = 0; k < r.count && i < w.size(); ++k) w[i++] = r.width;
    return w;
  }
};

// Spectral codebooks 1..11 by number (entry 0 is empty).
extern const std::array<Codebook, 12> kSpectralBooks;
extern const Codebook kScaleFactorCodebook;
// Long (1024-line) and short (128-line) windows, by sampling frequency index.
extern const std::array<BandLayout, 12> kLongBands;
extern const std::array<BandLayout, 12> kShortBands;

// True when the codewords form a prefix-free and complete code (every bit
// string starts with exactly one codeword).
bool is_complete_prefix_code(std::span<const Codeword> words);

}  // namespace zen::aac
