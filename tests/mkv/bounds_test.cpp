// Hostile sizes and empty units: every frame call moves on, and no element
// is read beyond its parent.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "builder.h"
#include "tests/support/mem_host.h"
#include "zendra/mkv.h"

namespace zen::mkv::test {
namespace {

using zen::test::MemHost;

const TrackSpec kAudio{1, 2, "A_AAC", {}, el(0xE1, {float_el(0xB5, 44100.0), uint_el(0x9F, 2)})};
const TrackSpec kText{2, 17, "S_TEXT/UTF8", {}, {}};

struct Frame {
  int32_t size;
  int64_t start;
};

// Reads a track as a host that passes no buffer for an empty frame does:
// size query, then NULL again when the size is 0. Stops after `limit` calls.
std::vector<Frame> read_like_host(const Buf& data, int track, int32_t& last_rc, int limit = 200) {
  MemHost host(data);
  const uint8_t opt = SMKVD_OPT_BLOCK_TIMES;
  void* f = smkvd_create(host.io(), &opt, nullptr, nullptr);
  EXPECT_NE(f, nullptr);
  std::vector<Frame> out;
  if (!f) return out;
  void* s = smkvds_open(f, track, nullptr);
  EXPECT_NE(s, nullptr);
  std::vector<uint8_t> buf;
  last_rc = 0;
  for (int i = 0; s && i < limit; ++i) {
    int32_t size = 0;
    int64_t a = 0, b = 0;
    last_rc = smkvds_get_frm(s, nullptr, 0, &size, &a, &b);
    if (last_rc != 0) break;
    buf.resize(static_cast<size_t>(size));
    last_rc = smkvds_get_frm(s, size ? buf.data() : nullptr, size, &size, &a, &b);
    if (last_rc != 0) break;
    out.push_back({size, a});
  }
  smkvd_delete(f);
  return out;
}

TEST(MkvProgress, EmptyFramesAreDeliveredWithoutABuffer) {
  // A text track that needs empty frames while audio blocks pass, an empty
  // own block, and a Xiph-laced audio block with an empty lace.
  Buf audio;
  for (int t = 0; t <= 3000; t += 100) audio = cat({audio, simple_block(1, static_cast<int16_t>(t), 0x80, bytes(4, 1))});
  const Buf text_file = file({info(), tracks({kAudio, kText}),
                              cluster(0, {audio, simple_block(2, 3000, 0x80, {}), block_group(2, 3100, bytes(5, 7), 100)})});
  int32_t rc = 0;
  const auto text = read_like_host(text_file, 1, rc);
  EXPECT_EQ(rc, SMKVDS_END);
  ASSERT_GE(text.size(), 3u);
  EXPECT_LT(text.size(), 10u);
  EXPECT_EQ(text.back().size, 5);
  for (size_t i = 1; i < text.size(); ++i) EXPECT_GT(text[i].start, text[i - 1].start) << i;

  const Buf laced = simple_block(1, 0, 0x82, cat({Buf{2, 0, 3}, bytes(3, 1), bytes(6, 2)}));
  const auto laces = read_like_host(file({info(), tracks({kAudio}), cluster(0, {laced})}), 0, rc);
  EXPECT_EQ(rc, SMKVDS_END);
  ASSERT_EQ(laces.size(), 3u);
  EXPECT_EQ(laces[0].size, 0);
  EXPECT_EQ(laces[1].size, 3);
  EXPECT_EQ(laces[2].size, 6);
}

TEST(MkvBounds, BlocksTooShortForTheirHeaderArePassedOver) {
  const Buf after = simple_block(1, 40, 0x80, bytes(6, 3));
  struct Case {
    const char* what;
    Buf block;
  } cases[] = {
      {"SimpleBlock of size 0", el(0xA3, Buf{})},
      // Its timecode and flags would come from the block that follows.
      {"SimpleBlock holding only a track number", el(0xA3, Buf{0x81})},
      {"Block of 3 bytes in a group", el(0xA0, {el(0xA1, Buf{0x81, 0, 0})})},
  };
  for (const Case& c : cases) {
    int32_t rc = 0;
    const auto frames = read_like_host(file({info(), tracks({kAudio}), cluster(0, {c.block, after})}), 0, rc);
    EXPECT_EQ(rc, SMKVDS_END) << c.what;
    ASSERT_EQ(frames.size(), 1u) << c.what;
    EXPECT_EQ(frames[0].size, 6) << c.what;
    EXPECT_EQ(frames[0].start, 400'000) << c.what;
  }
}

TEST(MkvBounds, ChildrenRunningPastTheirParentAreNotRead) {
  // A Title that claims the bytes of the Tracks element after it.
  Buf bad_info = el(0x1549A966, {uint_el(0x2AD7B1, 1'000'000), str_el(0x7BA9, "abc")});
  bad_info.back() = 'c';
  bad_info[bad_info.size() - 4] = 0x80 | 40;  // Title size 40, Info still ends after "abc"
  const Buf blk = simple_block(1, 0, 0x80, bytes(4, 1));
  {
    MemHost host(file({bad_info, tracks({kAudio}), cluster(0, {blk})}));
    int32_t err = 0;
    EXPECT_EQ(smkvd_create(host.io(), nullptr, nullptr, &err), nullptr);
    EXPECT_EQ(err, SMKVD_ERR_PARSE);
  }
  // A last block that runs past its Cluster's end ends the Cluster there:
  // its bytes are not the Cluster's.
  Buf c1 = cluster(0, {blk, simple_block(1, 10, 0x80, bytes(8, 2))});
  c1[4] = static_cast<uint8_t>(c1[4] - 3);  // one-byte size of the Cluster, 3 bytes short
  const Buf data = file({info(), tracks({kAudio}), c1, cluster(100, {simple_block(1, 0, 0x80, bytes(4, 5))})});
  int32_t rc = 0;
  const auto frames = read_like_host(data, 0, rc);
  ASSERT_GE(frames.size(), 1u);
  EXPECT_EQ(frames[0].size, 4);
  for (const Frame& fr : frames) EXPECT_NE(fr.size, 8);
}

TEST(MkvBounds, EveryColourValueGoesToItsOwnField) {
  Buf values;
  for (uint32_t id = 0x55B1; id <= 0x55BD; ++id) values = cat({values, uint_el(id, id - 0x55B0)});
  const TrackSpec video{1, 1, "V_VP9", {}, el(0xE0, {uint_el(0xB0, 16), uint_el(0xBA, 16), el(0x55B0, values)})};
  MemHost host(file({info(), tracks({video}), cluster(0, {simple_block(1, 0, 0x80, bytes(4, 1))})}));
  void* f = smkvd_create(host.io(), nullptr, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  zen_mkv_video_info v{};
  ASSERT_EQ(smkvd_get_info_vid(f, 0, &v), 0);
  ASSERT_NE(v.colour, nullptr);
  const int64_t got[] = {v.colour->matrix_coefficients,     v.colour->bits_per_channel,
                         v.colour->chroma_subsampling_horz, v.colour->chroma_subsampling_vert,
                         v.colour->cb_subsampling_horz,     v.colour->cb_subsampling_vert,
                         v.colour->chroma_siting_horz,      v.colour->chroma_siting_vert,
                         v.colour->range,                   v.colour->transfer_characteristics,
                         v.colour->primaries,               v.colour->max_cll,
                         v.colour->max_fall};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(got[i], i + 1) << i;
  EXPECT_EQ(v.colour->mastering, nullptr);
  smkvd_delete(f);
}

}  // namespace
}  // namespace zen::mkv::test
