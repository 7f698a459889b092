#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "common/keyframe.h"
#include "zendra/common.h"
#include "zendra/media_types.h"

namespace zen {
namespace {

struct Case {
  uint32_t media_type;
  std::vector<uint8_t> frame;
  uint32_t want;
};

// Copies the frame into a block of exactly its size, so that the sanitized
// run catches any read past the end.
uint32_t key(uint32_t mt, const std::vector<uint8_t>& frame) {
  auto exact = std::make_unique<uint8_t[]>(frame.size() ? frame.size() : 1);
  std::copy(frame.begin(), frame.end(), exact.get());
  return scmn_is_vkeyfrm(static_cast<int32_t>(mt), exact.get(), static_cast<int64_t>(frame.size()));
}

TEST(KeyFrame, RulesPerCodec) {
  const Case cases[] = {
      // H.264: the first slice decides; other NAL units are passed over.
      {MT_VID_H264, {0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x65, 0x88}, 1},
      {MT_VID_H264, {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65}, 1},
      {MT_VID_H264, {0, 0, 1, 0x41, 0x9A}, 0},
      {MT_VID_H264, {0, 0, 1, 0x41, 0, 0, 1, 0x65}, 0},
      {MT_VID_H264, {0, 0, 1, 0x65}, 1},
      {MT_VID_H264, {0, 0, 1}, 0},
      {MT_VID_H264, {0, 0, 1, 0x09, 0xF0, 0, 0, 1}, 0},  // start code without a NAL header byte
      {MT_VID_H264, {0, 0, 0, 0x0A, 0x65, 0x88}, 0},     // length-prefixed, no start code inside
      {MT_VID_H264, {0, 0, 1, 0x05, 0x65, 0x88}, 1},     // a length of 0x105 reads as a start code
      // HEVC: the first slice decides; parameter sets, SEI and delimiters before it are passed over.
      {MT_VID_HEVC, {0, 0, 1, 0x26, 0x01}, 1},  // IDR_W_RADL
      {MT_VID_HEVC, {0, 0, 1, 0x28, 0x01}, 1},  // IDR_N_LP
      {MT_VID_HEVC, {0, 0, 1, 0x2A, 0x01}, 1},  // CRA
      {MT_VID_HEVC, {0, 0, 1, 0x02, 0x01}, 0},  // trailing picture
      {MT_VID_HEVC, {0, 0, 1, 0x40, 0x01, 0, 0, 1, 0x26, 0x01}, 1},  // VPS, then an IDR slice
      {MT_VID_HEVC, {0, 0, 1, 0x40, 0x01, 0, 0, 1, 0x42, 0x01, 0, 0, 1, 0x44, 0x01, 0, 0, 1, 0x4E, 0x01, 0, 0, 1, 0x2A, 0x01},
       1},  // VPS, SPS, PPS, SEI, then a CRA slice
      {MT_VID_HEVC, {0, 0, 1, 0x40, 0x01, 0, 0, 1, 0x02, 0x01, 0, 0, 1, 0x26, 0x01}, 0},  // the first slice is a trailing one
      {MT_VID_HEVC, {0, 0, 1, 0x40, 0x01, 0, 0, 1, 0x42, 0x01}, 0},  // parameter sets only
      {MT_VID_HEVC, {0x12, 0, 0, 1, 0x26}, 1},
      {MT_VID_HEVC, {0, 0, 1}, 0},
      // MPEG-4 part 2
      {MT_VID_MPEG4, {0, 0, 1, 0xB6, 0x3F}, 1},
      {MT_VID_MPEG4, {0, 0, 1, 0xB6, 0x40}, 0},
      {MT_VID_MPEG4, {0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0xB6, 0x10}, 1},
      {MT_VID_MPEG4, {0, 0, 1, 0xB6}, 0},
      {MT_VID_MPEG4, {0, 0, 0x80, 0x02, 0x00}, 1},  // short header, intra
      {MT_VID_MPEG4, {0, 0, 0x80, 0x02, 0x02}, 0},  // short header, inter
      {MT_VID_MPEG4, {0, 0, 0x80, 0x00, 0x00}, 0},  // marker bits wrong
      {MT_VID_MPEG4, {0, 0, 0x80, 0x02, 0x1C}, 0},  // extended type: keep scanning, nothing follows
      {MT_VID_MPEG4, {0, 0, 0x80, 0x02, 0x1C, 0, 0, 1, 0xB6, 0}, 1},
      // H.263
      {MT_VID_H263, {0, 0, 0x80, 0x02, 0x00, 0, 0}, 1},
      {MT_VID_H263, {0, 0, 0x80, 0x02, 0x02, 0, 0}, 0},
      {MT_VID_H263, {0, 0, 0x80, 0x01, 0x00, 0, 0}, 0},
      {MT_VID_H263, {0, 0, 0x80, 0x02, 0x1C, 0x80, 0, 0x00}, 1},  // extended type, UFEP 1
      {MT_VID_H263, {0, 0, 0x80, 0x02, 0x1C, 0x80, 0, 0x04}, 0},
      {MT_VID_H263, {0, 0, 0x80, 0x02, 0x1C, 0x80, 0}, 0},        // its byte 7 is missing
      {MT_VID_H263, {0, 0, 0x80, 0x02, 0x1C, 0x00, 0}, 1},        // UFEP 0
      {MT_VID_H263, {0, 0, 0x80, 0x02, 0x1C, 0x10, 0}, 0},
      {MT_VID_H263, {0, 0, 0x80, 0x02, 0x00, 0}, 0},              // 6 bytes
      // Sorenson H.263, as H.263 and FLV1
      {MT_VID_H263, {0, 0, 0x84, 0, 0, 0, 0x00}, 1},
      {MT_VID_FLV1, {0, 0, 0x84, 0, 0, 0, 0x00}, 1},
      {MT_VID_FLV1, {0, 0, 0x84, 0, 0, 0, 0x20}, 0},
      {MT_VID_FLV1, {0, 0, 0x84, 0x01, 0, 0, 0x60, 0, 0x00}, 1},
      {MT_VID_FLV1, {0, 0, 0x84, 0, 0x80, 0, 0x00, 0, 0x40}, 0},
      {MT_VID_FLV1, {0, 0, 0x84, 0x01, 0, 0, 0x00}, 0},  // its byte 8 is missing
      // First-byte rules
      {MT_VID_WMV1, {0x3F}, 1},
      {MT_VID_WMV1, {0x40}, 0},
      {MT_VID_DIV3, {0x00, 0xFF}, 1},
      {MT_VID_DIV3, {0xC0}, 0},
      {MT_VID_MP43, {0x00, 0xFF}, 1},  // MS-MPEG4v3 under its other tag: the rule of DIV3
      {MT_VID_MP43, {0xC0}, 0},
      {MT_VID_WMV2, {0x7F}, 1},
      {MT_VID_WMV2, {0x80}, 0},
      {MT_VID_VP8, {0x50, 0x42, 0x00, 0x9D, 0x01, 0x2A}, 1},
      {MT_VID_VP8, {0x50, 0x42, 0x00, 0x9D, 0x01}, 0},
      {MT_VID_VP8, {0x51, 0x42, 0x00, 0x9D, 0x01, 0x2B}, 0},
      {MT_VID_VP9, {0x82}, 1},
      {MT_VID_VP9, {0x86}, 0},
      {MT_VID_VP9, {0x8A, 0x00}, 1},
      {MT_VID_VP9, {0x8A, 0x80}, 0},
      {MT_VID_VP9, {0x8A}, 0},
      // Codes without a rule
      {MT_VID_VC1, {0, 0, 1, 0x0F, 0, 0, 1, 0x0D}, 0},
      {MT_VID_WMV3, {0x00}, 0},
      {MT_VID_RV40, {0x00}, 0},
      {101, {0, 0, 1, 0x65}, 0},
      {MT_VID_UNKNOWN, {0, 0, 1, 0x65}, 0},
      {MT_AUD_AAC, {0x00}, 0},
  };
  for (const Case& c : cases) {
    std::string bytes;
    for (uint8_t b : c.frame) bytes += std::to_string(b) + " ";
    EXPECT_EQ(key(c.media_type, c.frame), c.want) << c.media_type << ": " << bytes;
  }
}

// x264 writes a long SEI (its settings) before the first IDR slice: the
// whole frame is looked through up to the first slice.
TEST(KeyFrame, H264IdrAfterLongSeiIsFound) {
  std::vector<uint8_t> frame = {0, 0, 0, 1, 0x67, 0x64, 0, 0, 0, 1, 0x68, 0xEE, 0, 0, 1, 0x06, 0x05};
  frame.insert(frame.end(), 700, 0x41);
  for (uint8_t b : {0, 0, 1, 0x65, 0x88, 0x84}) frame.push_back(b);
  EXPECT_EQ(key(MT_VID_H264, frame), 1u);
  std::vector<uint8_t> inter = frame;
  inter[inter.size() - 3] = 0x41;
  EXPECT_EQ(key(MT_VID_H264, inter), 0u);
}

// The start-code search passes over 01 bytes that follow fewer than two
// zeros, finds codes at every offset (three- and four-byte forms) and ignores
// a code the frame cuts before its NAL header.
TEST(KeyFrame, StartCodesAmongDecoysAtEveryOffset) {
  const std::vector<uint8_t> decoys[] = {{}, {1, 1, 1}, {0, 1, 0, 1, 1, 0}, {0x41, 0, 1}, {0, 0, 0, 0}};
  for (const auto& before : decoys)
    for (size_t pad = 0; pad < 20; ++pad)
      for (const uint8_t nal : {0x65, 0x41}) {
        SCOPED_TRACE(testing::Message() << before.size() << " decoy bytes, pad " << pad << ", nal " << int(nal));
        // Padding, decoys, an SEI (H.264 type 6, HEVC type 39), then a 4-byte code and the slice.
        auto frame = [&](uint8_t sei, uint8_t slice) {
          std::vector<uint8_t> f(pad, 0x41);
          f.insert(f.end(), before.begin(), before.end());
          for (const uint8_t b : {uint8_t{0}, uint8_t{0}, uint8_t{1}, sei, uint8_t{5}, uint8_t{1}, uint8_t{0},
                                  uint8_t{0}, uint8_t{0}, uint8_t{1}, slice})
            f.push_back(b);
          return f;
        };
        EXPECT_EQ(key(MT_VID_H264, frame(0x06, nal)), nal == 0x65 ? 1u : 0u);
        EXPECT_EQ(key(MT_VID_HEVC, frame(0x4E, nal == 0x65 ? 0x26 : 0x02)), nal == 0x65 ? 1u : 0u);  // IDR_W_RADL, TRAIL_R
        auto cut = frame(0x06, nal);
        cut.pop_back();  // the code's NAL header cut off
        EXPECT_EQ(key(MT_VID_H264, cut), 0u);
      }
}

TEST(KeyFrame, ShortOrMissingDataIsNeverAKeyFrameAndIsNotOverread) {
  const uint8_t idr[] = {0, 0, 1, 0x65};
  EXPECT_EQ(scmn_is_vkeyfrm(MT_VID_H264, nullptr, 100), 0u);
  EXPECT_EQ(scmn_is_vkeyfrm(MT_VID_H264, idr, 0), 0u);
  EXPECT_EQ(scmn_is_vkeyfrm(MT_VID_H264, idr, -1LL << 32), 0u);           // low 32 bits: 0
  EXPECT_EQ(scmn_is_vkeyfrm(MT_VID_H264, idr, (1LL << 32) + 4), 1u);      // low 32 bits: 4
  EXPECT_TRUE(is_key_frame(MT_VID_H264, idr));
  // Every length up to 8 of several fillers, for every code around the video range.
  for (uint8_t fill : {0x00, 0x01, 0x1C, 0x80, 0x84, 0xB6, 0xFF})
    for (size_t n = 0; n <= 8; ++n) {
      std::vector<uint8_t> frame(n, fill);
      if (n >= 3) frame[2] = fill == 0 ? 1 : fill;
      for (uint32_t mt = 95; mt <= 125; ++mt) key(mt, frame);
    }
}

}  // namespace
}  // namespace zen
