// The AVC sequence header: the decoder configuration record's parameter
// sets in start-code form, and the picture size from the first SPS.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "common/nal.h"
#include "flv/codecs.h"

namespace zen::flv {
namespace {

void skip_scaling_list(zen_flv_bs* bs, int size) {
  uint32_t last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) next = (last + static_cast<uint32_t>(sflvd_bs_read_se(bs)) + 256) % 256;
    last = next == 0 ? last : next;
  }
}

}  // namespace

// seq_parameter_set_rbsp up to the frame cropping, read as stored (without
// removing emulation-prevention bytes).
bool sps_size(Bytes sps, uint32_t& width, uint32_t& height) {
  if (sps.size() < 4 || sps[0] != 0x67) return false;
  std::vector<uint8_t> copy(sps.begin(), sps.end());
  zen_flv_bs bs{};
  sflvd_bs_init(&bs, copy.data(), static_cast<uint32_t>(copy.size()), 0);
  sflvd_bs_skip(&bs, 8);
  const uint32_t profile = sflvd_bs_read(&bs, 8);
  sflvd_bs_skip(&bs, 16);
  sflvd_bs_read_ue(&bs);  // seq_parameter_set_id
  uint32_t chroma = 1;
  // The profiles whose SPS carries chroma_format_idc and the bit depths.
  static constexpr uint32_t kHighProfiles[] = {100, 110, 122, 144, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
  if (std::find(std::begin(kHighProfiles), std::end(kHighProfiles), profile) != std::end(kHighProfiles)) {
    chroma = sflvd_bs_read_ue(&bs);
    if (chroma == 3) sflvd_bs_skip(&bs, 1);
    sflvd_bs_read_ue(&bs);
    sflvd_bs_read_ue(&bs);
    sflvd_bs_skip(&bs, 1);
    if (sflvd_bs_read1(&bs)) {
      for (int i = 0; i < 8; ++i)
        if (sflvd_bs_read1(&bs)) skip_scaling_list(&bs, i < 6 ? 16 : 64);
    }
  }
  sflvd_bs_read_ue(&bs);  // log2_max_frame_num_minus4
  const uint32_t poc_type = sflvd_bs_read_ue(&bs);
  if (poc_type == 0) {
    sflvd_bs_read_ue(&bs);
  } else if (poc_type == 1) {
    sflvd_bs_skip(&bs, 1);
    sflvd_bs_read_se(&bs);
    sflvd_bs_read_se(&bs);
    const uint32_t n = sflvd_bs_read_ue(&bs);
    // Each se(v) takes at least one bit: the SPS bounds the loop.
    for (uint32_t i = 0; i < n && i < bs.size * 8u; ++i) sflvd_bs_read_se(&bs);
  }
  sflvd_bs_read_ue(&bs);  // max_num_ref_frames
  sflvd_bs_skip(&bs, 1);
  const uint64_t mbs_w = uint64_t{sflvd_bs_read_ue(&bs)} + 1;
  const uint64_t mbs_h = uint64_t{sflvd_bs_read_ue(&bs)} + 1;
  if (!sflvd_bs_read1(&bs)) sflvd_bs_skip(&bs, 1);  // frame_mbs_only_flag, mb_adaptive_frame_field_flag
  sflvd_bs_skip(&bs, 1);
  uint64_t crop_x = 0, crop_y = 0;
  if (sflvd_bs_read1(&bs)) {
    if (chroma > 15) return false;
    static constexpr uint32_t kUnitX[4] = {1, 2, 2, 1}, kUnitY[4] = {1, 2, 1, 1};
    const uint32_t ux = chroma < 4 ? kUnitX[chroma] : 1, uy = chroma < 4 ? kUnitY[chroma] : 1;
    const uint64_t l = sflvd_bs_read_ue(&bs), r = sflvd_bs_read_ue(&bs);
    const uint64_t t = sflvd_bs_read_ue(&bs), b = sflvd_bs_read_ue(&bs);
    crop_x = ux * (l + r);
    crop_y = uy * (t + b);
  }
  const int64_t w = static_cast<int64_t>(mbs_w * 16) - static_cast<int64_t>(crop_x);
  const int64_t h = static_cast<int64_t>(mbs_h * 16) - static_cast<int64_t>(crop_y);
  if (w < 1 || h < 1 || w > UINT32_MAX || h > UINT32_MAX) return false;
  width = static_cast<uint32_t>(w);
  height = static_cast<uint32_t>(h);
  return true;
}

}  // namespace zen::flv

extern "C" {

// The parameter-set counts are read from their low 3 bits, and a u16
// length with its top bit set is malformed.
ZEN_API int32_t sh_video_avc_dec_cfg(zen_flv_track* track, zen_flv_rdbuf* rb, uint32_t* out, uint32_t* out_size,
                                     uint32_t* consumed, uint32_t* total) {
  using namespace zen;
  static constexpr nal::ConfigRules kRules{.sps_count_mask = 0x07, .pps_count_mask = 0x07, .top_bit_fails = true};
  if (!track || !rb) return -1;
  const Bytes record = flv::rest_of(*rb).rest();
  if (record.size() < 5) return -1;
  track->nal_length_size = nal::avcc_length_size(record);
  size_t used = 0;
  const auto need = nal::avcc_to_annexb(record, {}, kRules, &used);
  if (!need || *need > UINT32_MAX) return -1;
  if (out) {
    auto* dst = reinterpret_cast<uint8_t*>(out);
    if (!nal::avcc_to_annexb(record, std::span<uint8_t>(dst, *need), kRules)) return -1;
    // The picture size comes from the first SPS.
    if ((record.size() > 5 && (record[5] & 0x07) > 0)) {
      uint32_t w = 0, h = 0;
      if (!flv::sps_size(record.subspan(8, load_be16(record, 6)), w, h)) return -1;
      track->info.video.width = w;
      track->info.video.height = h;
    }
  }
  rb->pos += static_cast<uint32_t>(used);
  rb->bit_pos = 0;
  if (out_size) *out_size = static_cast<uint32_t>(*need);
  if (consumed) *consumed = static_cast<uint32_t>(used - 5);
  if (total) *total = static_cast<uint32_t>(used);
  return 0;
}

}  // extern "C"
