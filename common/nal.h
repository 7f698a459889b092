// AVC and HEVC NAL units between the two forms containers and decoders use:
// length-prefixed (MP4, Matroska, FLV samples; avcC and hvcC records) and
// start-code form (Annex B: each unit after 00 00 00 01).
//
// Every conversion measures first: the size function reports the output
// size, and a writing call given a buffer smaller than that writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/cursor.h"

namespace zen::nal {

inline constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// How a decoder configuration record's parameter sets are taken; the
// defaults are the record as ISO/IEC 14496-15 defines it.
struct ConfigRules {
  uint8_t sps_count_mask = 0x1F;  // bits of the SPS count byte that count
  uint8_t pps_count_mask = 0xFF;
  bool first_of_each = false;     // keep only the first SPS and the first PPS
  bool top_bit_fails = false;     // a u16 length with its top bit set is malformed
  bool cut_keeps = false;         // a record cut short keeps the units before the cut (else malformed)
  // HEVC: keep only the VPS, SPS and PPS (NAL types 32..34), in that order
  // whatever the order of the arrays.
  bool hevc_parameter_sets_only = false;
  // HEVC: bytes before the array count (22 in hvcC; the length size is in
  // the last of them, which is why 1 serves records that hold only it).
  uint8_t hevc_prefix = 22;
};

// The NAL length size (1..4) the record announces; 0 when it is too short.
uint32_t avcc_length_size(Bytes record);   // byte 4, low 2 bits, + 1
uint32_t hvcc_length_size(Bytes record, uint8_t prefix = 22);  // the prefix's last byte, low 2 bits, + 1

// The record's parameter sets in start-code form, written to out only when
// out holds all of them (out empty: measure only). Returns the size of
// the whole output, or nullopt for a malformed record. `consumed`, when
// given, receives the bytes of the record read (from its first byte).
std::optional<size_t> avcc_to_annexb(Bytes record, std::span<uint8_t> out, const ConfigRules& rules = {},
                                     size_t* consumed = nullptr);
// Every NAL unit of every array of an HEVC record (or only its parameter
// sets, as the rules say).
std::optional<size_t> hvcc_to_annexb(Bytes record, std::span<uint8_t> out, const ConfigRules& rules = {},
                                     size_t* consumed = nullptr);

// What a length that runs past the end of the data means.
enum class Overrun : uint8_t {
  kMalformed,  // the whole sample is malformed
  kCut,        // the unit is cut at the data's end; a length field that ends
               // the data (no unit byte after it) is malformed
};

// The size of length-prefixed units (length_size 1..4) in start-code form:
// the sum of 4 + length over the units. nullopt for a length size outside
// 1..4, a length field cut short, or an overrun as the rule says.
std::optional<size_t> annexb_size(Bytes in, uint32_t length_size, Overrun overrun = Overrun::kMalformed);

// Converts into out; nullopt (nothing written) when the input is malformed
// or out is smaller than annexb_size. Returns the bytes written.
std::optional<size_t> to_annexb(Bytes in, uint32_t length_size, std::span<uint8_t> out,
                                Overrun overrun = Overrun::kMalformed);

// 4-byte lengths become start codes in place (the size does not change);
// false, and nothing changed, when the data is malformed as the rule says
// (with kCut a unit that runs past the end is cut there).
bool to_annexb_in_place(std::span<uint8_t> data, Overrun overrun = Overrun::kMalformed);

}  // namespace zen::nal
