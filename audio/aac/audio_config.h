// The AAC decoder configuration (the MPEG-4 AudioSpecificConfig of ISO/IEC
// 14496-3), read and written, and the library's one table of the sampling
// frequency indexes. MP4 'esds', Matroska CodecPrivate, FLV AAC sequence
// headers and the AAC reader's ADTS and ADIF headers all use them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "audio/aac/raw_syntax.h"

namespace zen::aac {

// Sampling frequency by index: 0..12 are rates, 13 and 14 reserved (0),
// 15 means an explicit 24-bit rate follows in a configuration.
inline constexpr std::array<uint32_t, 16> kSampleRates{96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                                       16000, 12000, 11025, 8000,  7350,  0,     0,     0};
inline constexpr uint32_t kExplicitRateIndex = 15;
// ADTS headers and program configurations carry only indexes 0..11.
inline constexpr uint32_t kAdtsRateCount = 12;

// The rate of an index; 0 for a reserved index or one beyond the table.
constexpr uint32_t sample_rate_of_index(uint32_t index) { return index < kSampleRates.size() ? kSampleRates[index] : 0; }
// The index whose rate is exactly `rate`; -1 when none is.
constexpr int32_t index_of_sample_rate(uint32_t rate) {
  for (uint32_t i = 0; i < 13; ++i)
    if (kSampleRates[i] == rate) return static_cast<int32_t>(i);
  return -1;
}

// Channels by channel configuration 0..7 (0: a program configuration says).
inline constexpr std::array<uint8_t, 8> kConfigChannels{0, 1, 2, 3, 4, 5, 6, 8};
// 0 for configuration 0 and for the reserved values 8..15.
constexpr uint32_t channels_of_config(uint32_t config) { return config < kConfigChannels.size() ? kConfigChannels[config] : 0; }

inline constexpr uint32_t kObjectAacLc = 2;
inline constexpr uint32_t kObjectSbr = 5;   // HE-AAC
inline constexpr uint32_t kObjectPs = 29;   // HE-AAC v2
inline constexpr uint32_t kObjectEscape = 31;

// Object types that carry the general audio fields (frame length, core
// coder, extension flag and, with channel configuration 0, a program
// configuration).
bool has_ga_specific_config(uint32_t object_type);

struct AudioSpecificConfig {
  uint32_t object_type = 0;      // the core's type (escape resolved); with explicit SBR/PS the type after them
  uint32_t sf_index = 0;         // as coded, 15 for an explicit rate
  uint32_t sample_rate = 0;      // the core's rate (0 for a reserved index)
  uint32_t channel_config = 0;
  uint32_t channels = 0;         // from the channel configuration or the program configuration; 0 unknown
  uint32_t frame_length = 1024;  // 960 when the general audio frame length flag is set
  // SBR and PS signalling: -1 not signalled, 0 signalled absent, 1 present.
  int8_t sbr = -1;
  int8_t ps = -1;
  uint32_t extension_object_type = 0;  // 5 (SBR) when signalled, else 0
  uint32_t extension_sample_rate = 0;  // the output rate with SBR, 0 when not signalled
  bool has_program_config = false;     // channel configuration 0 with a program configuration read
  ProgramConfig program_config;
  size_t bits = 0;                     // bits of the configuration read
};

// Parses the configuration; nullopt when even the object type, rate and
// channel configuration are not all there. A program configuration or
// extension cut short leaves those parts unset; the rest stands.
std::optional<AudioSpecificConfig> parse_audio_specific_config(std::span<const uint8_t> bytes);

// Writes the configuration of a general audio object type (with the escape
// above 30, the table index or an explicit rate, frame length 1024, no core
// coder, no extension) into out; returns its size (2 to 6 bytes), or 0 when
// out is too small or the values cannot be coded (object type 0 or above 95,
// channel configuration above 15, rate 0 or above 2^24 - 1).
size_t build_audio_specific_config(uint32_t object_type, uint32_t sample_rate, uint32_t channel_config,
                                   std::span<uint8_t> out);

}  // namespace zen::aac
