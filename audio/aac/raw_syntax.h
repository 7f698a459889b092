// A parser of AAC raw data blocks (the syntax of ISO/IEC 14496-3 for the
// AAC object types without prediction): it reads every element in full,
// Huffman-decoding scale factors and spectral data, only to learn where the
// block ends and how many channels it carries. Nothing is dequantised.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "audio/aac/aac_tables.h"
#include "common/bits.h"

namespace zen::aac {

// Parse results.
inline constexpr int32_t kSyntaxOk = 0;
inline constexpr int32_t kSyntaxUnsupported = -3;   // predictor data, ms_mask_present 3, > 6 channels
inline constexpr int32_t kSyntaxInconsistent = -5;  // values that contradict the stream's own limits
inline constexpr int32_t kSyntaxOverrun = -9;       // the block runs past the bytes given

// The sampling frequency index a decoder uses for a sample rate (nearest
// standard rate; any rate gives one of 0..11).
uint32_t decoder_sf_index(int32_t sample_rate);

// What a program_config_element says.
struct ProgramConfig {
  uint32_t instance_tag = 0;
  uint32_t object_type = 0;
  uint32_t sf_index = 0;
  uint32_t front = 0, side = 0, back = 0, lfe = 0, assoc_data = 0, valid_cc = 0;
  uint32_t channels = 0;  // 1 per single channel element, 2 per pair, 1 per LFE
};

// Reads a program_config_element (after its element id, if any) including
// its byte alignment (counted from the start of the reader's bytes) and
// comment.
ProgramConfig read_program_config(zen::BitReader& r);

class RawBlockParser {
 public:
  static constexpr uint32_t kMaxChannels = 6;
  static constexpr uint32_t kMaxChannelElements = 9;

  // Parses one raw_data_block at the start of data for the sampling
  // frequency index sf_index (0..11). On success *bytes is the length of the
  // block through ID_END, a partly used last byte counted whole.
  int32_t parse(uint32_t sf_index, std::span<const uint8_t> data, uint32_t* bytes);
  // The channels of the last block parsed.
  uint32_t channels() const { return channels_; }

 private:
  static constexpr uint32_t kMaxBands = 64;
  static constexpr uint32_t kMaxGroups = 8;

  enum WindowSequence : uint32_t { kOnlyLong = 0, kLongStart = 1, kEightShort = 2, kLongStop = 3 };

  struct IcsInfo {
    uint32_t window_sequence = 0;
    uint32_t max_sfb = 0;
    uint32_t num_groups = 1;
    std::array<uint8_t, kMaxGroups> group_len{};
  };
  struct Channel {
    IcsInfo info;
    std::array<std::array<uint8_t, kMaxBands>, kMaxGroups> band_book{};
  };

  void fail(int32_t code) {
    if (err_ == 0) err_ = code;
  }
  bool failed() const { return err_ != 0 || r_->failed(); }

  int decode(const Codebook& book);
  void read_ics_info(IcsInfo& info);
  void read_section_data(Channel& ch);
  void read_scale_factors(const Channel& ch);
  void read_pulse_data(const IcsInfo& info);
  void read_tns_data(const IcsInfo& info);
  void read_gain_control(const IcsInfo& info);
  void read_spectral_data(const Channel& ch);
  void read_channel_stream(Channel& ch, bool common_window);
  void read_single_channel();
  void read_channel_pair();
  void read_coupling_channel();
  void read_data_stream();
  void read_fill(uint32_t previous_element, uint32_t previous_channel);
  uint32_t read_dynamic_range();

  zen::BitReader* r_ = nullptr;
  uint32_t sf_index_ = 0;
  int32_t err_ = 0;
  uint32_t channels_ = 0;
  Channel ch_[2];
};

}  // namespace zen::aac
