// The Windows media format records that RIFF/AVI, ASF, Matroska (A_MS/ACM,
// V_MS/VFW/FOURCC) and MP4 ('wfex', 'strf') carry: WAVEFORMATEX with its
// extensible form, and BITMAPINFOHEADER. All fields are little-endian.
#pragma once

#include <cstdint>
#include <optional>

#include "common/cursor.h"

namespace zen {

// WAVE format tags (wFormatTag).
enum WaveTag : uint16_t {
  kWavePcm = 0x0001,
  kWaveMsAdpcm = 0x0002,
  kWaveIeeeFloat = 0x0003,
  kWaveAlaw = 0x0006,
  kWaveMulaw = 0x0007,
  kWaveImaAdpcm = 0x0011,
  kWaveGsm610 = 0x0031,
  kWaveAmrNb = 0x0057,
  kWaveAmrWb = 0x0058,
  kWaveMpeg = 0x0050,        // MPEG audio layers I and II
  kWaveMp3 = 0x0055,         // MPEG audio layer III
  kWaveAac = 0x00FF,         // raw AAC, the configuration in the extra bytes
  kWaveWma1 = 0x0160,
  kWaveWma2 = 0x0161,
  kWaveWmaPro = 0x0162,
  kWaveWmaLossless = 0x0163,
  kWaveAdtsAac = 0x1600,
  kWaveAc3 = 0x2000,
  kWaveDts = 0x2001,
  kWaveFlac = 0xF1AC,
  kWaveExtensible = 0xFFFE,  // the real format is the sub-format GUID
};

// Sub-format GUIDs of the extensible form: a format tag in the first two
// bytes of {XXXXXXXX-0000-0010-8000-00AA00389B71}.
inline constexpr Guid kWaveSubFormatBase = Guid::parse("00000000-0000-0010-8000-00AA00389B71");
constexpr Guid wave_sub_format(uint16_t tag) {
  Guid g = kWaveSubFormatBase;
  g.b[0] = static_cast<uint8_t>(tag);
  g.b[1] = static_cast<uint8_t>(tag >> 8);
  return g;
}

struct WaveFormat {
  uint16_t format_tag = 0;
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint32_t avg_bytes_per_sec = 0;
  uint16_t block_align = 0;
  uint16_t bits_per_sample = 0;
  uint16_t extra_size = 0;  // cbSize as stored; 0 for the 16-byte form without it
  Bytes extra;              // the extra bytes there are (at most extra_size)
  bool extra_cut = false;   // cbSize claimed more bytes than the record holds
  // The extensible form (tag 0xFFFE with at least 22 extra bytes).
  bool extensible = false;
  uint16_t valid_bits = 0;
  uint32_t channel_mask = 0;
  Guid sub_format;

  // The format tag that says the codec: for the extensible form the tag in a
  // standard sub-format GUID (0xFFFE when the GUID is not one).
  uint16_t codec_tag() const;
  // The extra bytes after the extensible fields (the codec's configuration).
  Bytes codec_extra() const { return extensible ? extra.subspan(22) : extra; }
};

// Reads a WAVEFORMATEX (16 bytes at least; the cbSize and extra bytes when
// present) from c, consuming what it reads. nullopt when fewer than 16 bytes.
std::optional<WaveFormat> parse_wave_format(ByteCursor& c);

struct BitmapInfo {
  uint32_t header_size = 0;  // biSize as stored
  int32_t width = 0;
  int32_t height = 0;        // negative for a top-down picture
  uint16_t planes = 0;
  uint16_t bit_count = 0;
  uint32_t compression = 0;  // a fourcc, or 0 (BI_RGB) .. 3
  uint32_t image_size = 0;
  int32_t x_pels_per_meter = 0;
  int32_t y_pels_per_meter = 0;
  uint32_t colors_used = 0;
  uint32_t colors_important = 0;
  Bytes extra;  // the bytes after the header (biSize when it lies between 40 and the record's end, else 40)
};

// Reads a BITMAPINFOHEADER (40 bytes) and takes the rest of c as its extra
// bytes; nullopt when fewer than 40 bytes.
std::optional<BitmapInfo> parse_bitmap_info(ByteCursor& c);

}  // namespace zen
