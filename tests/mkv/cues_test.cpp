// Cues and seeking on byte-built files: the search rules, the check of the
// cues, the crawl, long files of thousands of Clusters made here, and cue
// and tag elements a hostile file may hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "builder.h"
#include "tests/support/mem_host.h"
#include "zendra/mkv.h"

namespace zen::mkv::test {
namespace {

using zen::test::MemHost;

constexpr uint32_t kVideoTrack = 1, kAudioTrack = 2;
constexpr int64_t kMs = 10'000;  // 100 ns units per millisecond

const TrackSpec kVideoSpec{kVideoTrack, 1, "V_VP8", {}, el(0xE0, {uint_el(0xB0, 64), uint_el(0xBA, 48)})};
const TrackSpec kAudioSpec{kAudioTrack, 2, "A_MPEG/L3", {}, el(0xE1, {float_el(0xB5, 44100.0), uint_el(0x9F, 1)})};

// A file of `seconds` with video every 40 ms (a key frame every key_ms),
// audio every 100 ms, one Cluster every cluster_ms. Cues list the video key
// frames (with CueTrack cue_track) unless cue_track is 0; a SeekHead at the
// start points at them. A live file has Segment and Clusters of unknown
// size and neither.
struct Layout {
  int seconds = 60;
  int cluster_ms = 1000;
  int key_ms = 2000;
  uint32_t cue_track = kVideoTrack;
  bool live = false;
  bool cue_every_frame = false;  // as mkvmerge --cues 0:all writes them
};

Buf payload(uint32_t track, int64_t ms) {
  return {uint8_t(track), uint8_t(ms >> 24), uint8_t(ms >> 16), uint8_t(ms >> 8), uint8_t(ms)};
}

void append(Buf& out, const Buf& b) { out.insert(out.end(), b.begin(), b.end()); }

Buf build(const Layout& l) {
  const int64_t total_ms = int64_t{l.seconds} * 1000;
  std::vector<std::pair<int64_t, uint64_t>> cue_points;  // time, cluster position
  // Segment children before the Clusters; the SeekHead's position field has
  // a fixed width, so it is filled in once the Cues' place is known.
  const Buf seek_head_proto = el(0x114D9B74, {el(0x4DBB, {el(0x53AB, id_bytes(0x1C53BB6B)), uint_el(0x53AC, 0, 8)})});
  Buf head;
  if (!l.live && l.cue_track) append(head, seek_head_proto);
  append(head, info(1'000'000, l.live ? 0.0 : double(total_ms)));
  append(head, tracks({kVideoSpec, kAudioSpec}));
  Buf body = head;
  body.reserve(static_cast<size_t>(l.seconds) * 500);
  for (int64_t c = 0; c < total_ms; c += l.cluster_ms) {
    Buf blocks = uint_el(0xE7, static_cast<uint64_t>(c));
    for (int64_t t = c; t < c + l.cluster_ms && t < total_ms; t += 20) {
      const int16_t rel = static_cast<int16_t>(t - c);
      if (t % 40 == 0) {
        const bool key = t % l.key_ms == 0;
        append(blocks, simple_block(kVideoTrack, rel, key ? 0x80 : 0x00, payload(kVideoTrack, t)));
        if (key || l.cue_every_frame) cue_points.push_back({t, body.size()});
      }
      if (t % 100 == 0) append(blocks, simple_block(kAudioTrack, rel, 0x80, payload(kAudioTrack, t)));
    }
    append(body, l.live ? el_unknown(0x1F43B675, blocks) : el(0x1F43B675, blocks));
  }
  if (!l.live && l.cue_track) {
    const uint64_t cues_pos = body.size();
    Buf points;
    for (const auto& [t, pos] : cue_points) {
      append(points, el(0xBB, {uint_el(0xB3, static_cast<uint64_t>(t)),
                               el(0xB7, {uint_el(0xF7, l.cue_track), uint_el(0xF1, pos)})}));
    }
    append(body, el(0x1C53BB6B, points));
    for (int i = 0; i < 8; ++i) body[seek_head_proto.size() - 8 + i] = static_cast<uint8_t>(cues_pos >> (56 - 8 * i));
  }
  if (l.live) return cat({ebml_header(), el_unknown(0x18538067, body)});
  return cat({ebml_header(), id_bytes(0x18538067), size_bytes(body.size(), 8), body});
}

struct Opened {
  explicit Opened(Buf data) : host(std::move(data)) {
    const uint8_t opt = SMKVD_OPT_BLOCK_TIMES;
    f = smkvd_create(host.io(), &opt, &info, &err);
  }
  ~Opened() {
    if (s) smkvds_close(s);
    if (f) smkvd_delete(f);
  }
  void* open(int track) {
    if (s) smkvds_close(s);
    s = smkvds_open(f, track, nullptr);
    return s;
  }
  MemHost host;
  zen_mkv_info info{};
  int32_t err = -99;
  void* f = nullptr;
  void* s = nullptr;
};

struct Got {
  int32_t rc;
  int64_t start;
  Buf data;
};

Got next_frame(void* s) {
  Got g{};
  int32_t size = 0;
  int64_t end = 0;
  g.rc = smkvds_get_frm(s, nullptr, 0, &size, &g.start, &end);
  if (g.rc != 0) return g;
  g.data.resize(static_cast<size_t>(size) + 1);
  g.rc = smkvds_get_frm(s, g.data.data(), size, &size, &g.start, &end);
  g.data.resize(static_cast<size_t>(size));
  return g;
}

// Seeks and checks that the next frames are the file's frames of the track
// from `want_ms` on, in steps of `step_ms`.
void expect_lands(void* s, int64_t target_ms, int32_t mode, int64_t want_ms, uint32_t track, int step_ms,
                  int frames = 30) {
  int64_t t = target_ms * kMs, actual = -1;
  ASSERT_EQ(smkvds_seek(s, &t, &actual, mode), 0) << "target " << target_ms << " mode " << mode;
  EXPECT_EQ(actual, want_ms * kMs) << "target " << target_ms << " mode " << mode;
  for (int i = 0; i < frames; ++i) {
    const Got g = next_frame(s);
    ASSERT_EQ(g.rc, 0);
    EXPECT_EQ(g.start, (want_ms + i * step_ms) * kMs) << i;
    EXPECT_EQ(g.data, payload(track, want_ms + i * step_ms)) << i;
  }
}

// ---------------------------------------------------------------- long files

struct LongCase {
  const char* what;
  Layout layout;
  bool cues;
};

class LongFile : public ::testing::TestWithParam<LongCase> {};

TEST_P(LongFile, SeeksInEveryModeLandOnTheRightFrames) {
  const LongCase& lc = GetParam();
  Opened o(build(lc.layout));
  ASSERT_NE(o.f, nullptr) << o.err;
  const int64_t total = int64_t{lc.layout.seconds} * 1000;
  const int key = lc.layout.key_ms;
  for (int percent : {10, 50, 90}) {
    const int64_t target = total * percent / 100 + 1234;  // between key frames
    const int64_t before = target / key * key, after = before + key;
    ASSERT_NE(o.open(0), nullptr);
    expect_lands(o.s, target, SMKVDS_SEEK_AT_OR_BEFORE, before, kVideoTrack, 40);
    expect_lands(o.s, target, SMKVDS_SEEK_NEAREST, lc.cues && after - target < target - before ? after : before,
                 kVideoTrack, 40);
    expect_lands(o.s, target, SMKVDS_SEEK_NEXT, after, kVideoTrack, 40);
    if (lc.cues) {
      // Previous: the cue point before the one just used.
      int64_t actual = 0;
      ASSERT_EQ(smkvds_seek(o.s, nullptr, &actual, SMKVDS_SEEK_PREVIOUS), 0);
      EXPECT_EQ(actual, before * kMs);
    }
    ASSERT_NE(o.open(1), nullptr);
    int64_t t = target * kMs, actual = 0;
    ASSERT_EQ(smkvds_seek(o.s, &t, &actual, SMKVDS_SEEK_AT_OR_BEFORE), 0);
    // By the video cues the audio goes on from the cue's time; crawling it
    // lands on its last block at or before the target.
    const int64_t audio_ms = lc.cues ? before : target / 100 * 100;
    EXPECT_EQ(actual, audio_ms * kMs);
    const Got g = next_frame(o.s);
    ASSERT_EQ(g.rc, 0);
    EXPECT_EQ(g.data, payload(kAudioTrack, audio_ms));
  }
  uint32_t size = 0, count = 0;
  const int32_t rc = smkvd_get_idx_table(o.f, 0, nullptr, 0, &size, &count);
  if (lc.cues) {
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(count, static_cast<uint32_t>(total / key));
    std::vector<zen_idx_entry> table(count);
    ASSERT_EQ(smkvd_get_idx_table(o.f, 0, table.data(), static_cast<int32_t>(size), &size, &count), 0);
    EXPECT_EQ(table.back().time, (total - key) * kMs);
  } else {
    EXPECT_EQ(rc, SMKVDS_ERR_NO_INDEX);
  }
}

TEST_P(LongFile, ASeekNearTheStartReadsLittleOfTheFile) {
  const LongCase& lc = GetParam();
  Opened o(build(lc.layout));
  ASSERT_NE(o.f, nullptr) << o.err;
  ASSERT_NE(o.open(0), nullptr);
  o.host.seeks.clear();
  const int reads = o.host.reads;
  expect_lands(o.s, 5'500, SMKVDS_SEEK_AT_OR_BEFORE, 4'000, kVideoTrack, 40);
  const int64_t furthest = *std::max_element(o.host.seeks.begin(), o.host.seeks.end());
  // The Cues sit at the end: reading them is the one far read allowed.
  if (!lc.cues) {
    EXPECT_LT(furthest, static_cast<int64_t>(o.host.data().size()) / 20);
  }
  EXPECT_LT(o.host.reads - reads, 200);
}

const LongCase kLong[] = {
    {"thirty_minutes_with_cues", {.seconds = 1800}, true},
    {"thirty_minutes_without_cues", {.seconds = 1800, .cue_track = 0}, false},
    {"live_thirty_minutes", {.seconds = 1800, .cue_track = 0, .live = true}, false},
};

INSTANTIATE_TEST_SUITE_P(Generated, LongFile, ::testing::ValuesIn(kLong), [](const auto& p) { return std::string(p.param.what); });

TEST(MkvCues, CuePointsOnEveryFrameStillLandVideoOnAKeyFrame) {
  Opened o(build({.seconds = 120, .cue_every_frame = true}));
  ASSERT_NE(o.f, nullptr) << o.err;
  ASSERT_NE(o.open(0), nullptr);
  for (int64_t target : {13'300, 61'234, 100'020}) {
    const int64_t before = target / 2000 * 2000;
    expect_lands(o.s, target, SMKVDS_SEEK_AT_OR_BEFORE, before, kVideoTrack, 40);
    expect_lands(o.s, target, SMKVDS_SEEK_NEXT, before + 2000, kVideoTrack, 40);
  }
}

// ---------------------------------------------------------------- cue rules

// A file with the given cue points over Clusters of one video key frame
// each, every `step_ms`. A cue is {time in ms, track, cluster index (-1: far
// past the Segment), bytes into that Cluster}.
struct Cue {
  int64_t ms;
  uint32_t track;
  int cluster;
  int offset = 0;
};

Buf with_cues(int clusters, int step_ms, std::initializer_list<Cue> cues) {
  const Buf seek_head = el(0x114D9B74, {el(0x4DBB, {el(0x53AB, id_bytes(0x1C53BB6B)), uint_el(0x53AC, 0, 8)})});
  Buf body = cat({seek_head, info(1'000'000, clusters * step_ms), tracks({kVideoSpec, kAudioSpec})});
  std::vector<uint64_t> cluster_pos;
  for (int c = 0; c < clusters; ++c) {
    cluster_pos.push_back(body.size());
    const int64_t t = int64_t{c} * step_ms;
    append(body, cluster(static_cast<uint64_t>(t), {simple_block(kVideoTrack, 0, 0x80, payload(kVideoTrack, t)),
                                                    simple_block(kAudioTrack, 0, 0x80, payload(kAudioTrack, t))}));
  }
  const uint64_t cues_pos = body.size();
  Buf points;
  for (const Cue& c : cues) {
    const uint64_t pos = c.cluster >= 0 ? cluster_pos[static_cast<size_t>(c.cluster)] + c.offset : 1'000'000'000ull;
    append(points, el(0xBB, {uint_el(0xB3, static_cast<uint64_t>(c.ms)), el(0xB7, {uint_el(0xF7, c.track), uint_el(0xF1, pos)})}));
  }
  append(body, el(0x1C53BB6B, points));
  for (int i = 0; i < 8; ++i) body[seek_head.size() - 8 + i] = static_cast<uint8_t>(cues_pos >> (56 - 8 * i));
  return cat({ebml_header(), id_bytes(0x18538067), size_bytes(body.size(), 8), body});
}

TEST(MkvCues, NearestPrefersTheCloserCueAndATieTheEarlier) {
  Opened o(with_cues(4, 2000, {{0, 1, 0}, {10'000, 1, 1}, {12'000, 1, 2}, {14'000, 1, 3}}));
  ASSERT_NE(o.f, nullptr) << o.err;
  ASSERT_NE(o.open(0), nullptr);
  struct Case {
    int64_t target_ms, want_ms;
  } cases[] = {{11'200, 12'000}, {11'000, 10'000}, {10'900, 10'000}, {20'000, 14'000}};
  for (const Case& c : cases) {
    int64_t t = c.target_ms * kMs, actual = 0;
    ASSERT_EQ(smkvds_seek(o.s, &t, &actual, SMKVDS_SEEK_NEAREST), 0);
    EXPECT_EQ(actual, c.want_ms * kMs) << c.target_ms;
  }
  EXPECT_EQ(smkvd_get_searchidx(o.f, 11'200 * kMs), 1);
  EXPECT_EQ(smkvd_get_searchidx(o.f, -1), -1);
  const zen_mkv_seek_entry list[] = {{10'000, 0}, {12'000, 0}};
  const zen_mkv_seek_list l{2, 2, list};
  EXPECT_EQ(smkvd_get_searchidx2(o.f, 11'200 * kMs, &l, SMKVDS_SEEK_NEAREST), 1);
  EXPECT_EQ(smkvd_get_searchidx2(o.f, 11'200 * kMs, &l, SMKVDS_SEEK_AT_OR_BEFORE), 0);
  EXPECT_EQ(smkvd_get_searchidx2(o.f, 9'000 * kMs, &l, SMKVDS_SEEK_NEAREST), -1);
}

TEST(MkvCues, NextFromTheLastCueEndsAndPreviousStopsAtTheFirst) {
  Opened o(with_cues(3, 1000, {{0, 1, 0}, {1000, 1, 1}, {2000, 1, 2}}));
  ASSERT_NE(o.f, nullptr);
  ASSERT_NE(o.open(0), nullptr);
  int64_t t = 2500 * kMs, actual = -1;
  EXPECT_EQ(smkvds_seek(o.s, &t, &actual, SMKVDS_SEEK_NEXT), SMKVDS_END);
  EXPECT_EQ(actual, 0);
  EXPECT_EQ(next_frame(o.s).rc, SMKVDS_END);
  t = 1500 * kMs;
  ASSERT_EQ(smkvds_seek(o.s, &t, &actual, SMKVDS_SEEK_AT_OR_BEFORE), 0);
  for (int64_t want : {0, 0}) {
    ASSERT_EQ(smkvds_seek(o.s, nullptr, &actual, SMKVDS_SEEK_PREVIOUS), 0);
    EXPECT_EQ(actual, want);
  }
  // Next without a time steps from the frame the stream stands on.
  ASSERT_EQ(next_frame(o.s).rc, 0);
  ASSERT_EQ(smkvds_seek(o.s, nullptr, &actual, SMKVDS_SEEK_NEXT), 0);
  EXPECT_EQ(actual, 1000 * kMs);
  EXPECT_EQ(smkvds_seek(o.s, &t, &actual, 7), SMKVDS_ERR_NO_SEEK);
}

TEST(MkvCues, CuesOfAnotherTrackServeEveryTrackButGiveNoTable) {
  // Only the audio track has cue points, or a track that does not exist.
  for (uint32_t cue_track : {kAudioTrack, 9u}) {
    Opened o(with_cues(4, 1000, {{0, cue_track, 0}, {1000, cue_track, 1}, {2000, cue_track, 2}, {3000, cue_track, 3}}));
    ASSERT_NE(o.f, nullptr);
    ASSERT_NE(o.open(0), nullptr);
    expect_lands(o.s, 2500, SMKVDS_SEEK_AT_OR_BEFORE, 2000, kVideoTrack, 1000, 2);
    uint32_t size = 0, count = 0;
    EXPECT_EQ(smkvds_get_idx_table(o.s, nullptr, 0, &size, &count), SMKVDS_ERR_NO_INDEX);
  }
}

TEST(MkvCues, CuesThatDoNotLeadToAClusterAreDroppedForTheCrawl) {
  // The first cue points past the Segment; another into the middle of a block.
  Opened far(with_cues(4, 1000, {{0, 1, -1}, {1000, 1, 1}, {2000, 1, 2}}));
  ASSERT_NE(far.f, nullptr);
  ASSERT_NE(far.open(0), nullptr);
  expect_lands(far.s, 2500, SMKVDS_SEEK_AT_OR_BEFORE, 2000, kVideoTrack, 1000, 2);
  uint32_t size = 0, count = 0;
  EXPECT_EQ(smkvds_get_idx_table(far.s, nullptr, 0, &size, &count), SMKVDS_ERR_NO_INDEX);

  // The second cue 3 bytes into its Cluster: the check finds no Cluster there.
  Opened mid(with_cues(4, 1000, {{0, 1, 0}, {1000, 1, 1, 3}, {3000, 1, 3}}));
  ASSERT_NE(mid.f, nullptr);
  ASSERT_NE(mid.open(0), nullptr);
  int64_t t = 1500 * kMs, actual = 0;
  ASSERT_EQ(smkvds_seek(mid.s, &t, &actual, SMKVDS_SEEK_AT_OR_BEFORE), 0);
  EXPECT_EQ(actual, 1000 * kMs);
}

TEST(MkvCues, SeekBaseIsPutRightFromTheFirstCue) {
  // Without a SeekHead the base is 0; cue positions relative to the Segment
  // are corrected from the first cue, which points at the first Cluster.
  Buf body = cat({info(1'000'000, 3000), tracks({kVideoSpec, kAudioSpec})});
  std::vector<uint64_t> pos;
  for (int c = 0; c < 3; ++c) {
    pos.push_back(body.size());
    append(body, cluster(static_cast<uint64_t>(c) * 1000, {simple_block(kVideoTrack, 0, 0x80, payload(kVideoTrack, c * 1000))}));
  }
  Buf points;
  for (int c = 0; c < 3; ++c)
    append(points, el(0xBB, {uint_el(0xB3, static_cast<uint64_t>(c) * 1000), el(0xB7, {uint_el(0xF7, 1), uint_el(0xF1, pos[c])})}));
  append(body, el(0x1C53BB6B, points));
  Opened o(cat({ebml_header(), segment({body})}));
  ASSERT_NE(o.f, nullptr);
  ASSERT_NE(o.open(0), nullptr);
  expect_lands(o.s, 2100, SMKVDS_SEEK_AT_OR_BEFORE, 2000, kVideoTrack, 1000, 1);
  uint32_t size = 0, count = 0;
  EXPECT_EQ(smkvds_get_idx_table(o.s, nullptr, 0, &size, &count), 0);
  EXPECT_EQ(count, 3u);
}

TEST(MkvCues, WithoutCuesPreviousFailsAndTheCrawlFindsKeyFrames) {
  Layout l{.seconds = 40, .cluster_ms = 5000, .key_ms = 10'000, .cue_track = 0};
  Opened o(build(l));
  ASSERT_NE(o.f, nullptr);
  ASSERT_NE(o.open(0), nullptr);
  int64_t actual = 0;
  EXPECT_EQ(smkvds_seek(o.s, nullptr, &actual, SMKVDS_SEEK_PREVIOUS), SMKVDS_ERR_NO_SEEK);
  expect_lands(o.s, 30'000, SMKVDS_SEEK_AT_OR_BEFORE, 30'000, kVideoTrack, 40);
  expect_lands(o.s, 29'990, SMKVDS_SEEK_AT_OR_BEFORE, 20'000, kVideoTrack, 40);
  // The exported crawl, past the last frame: nothing later, the last key frame.
  int64_t t = 100'000 * kMs;
  EXPECT_EQ(smkvds_seek_crawl(o.s, &t, &actual, SMKVDS_SEEK_NEXT), SMKVDS_END);
  EXPECT_EQ(smkvds_seek_crawl(o.s, &t, &actual, SMKVDS_SEEK_AT_OR_BEFORE), 0);
  EXPECT_EQ(actual, 30'000 * kMs);
}

TEST(MkvCues, ElementReadersAndSeekListsForTheHost) {
  // A CuePoint with two CueTrackPositions: the last one is kept, both counted.
  const Buf cp_data = cat({uint_el(0xB3, 7000), el(0xB7, {uint_el(0xF7, 2), uint_el(0xF1, 11)}),
                           el(0xB7, {uint_el(0xF7, 1), uint_el(0xF1, 99), uint_el(0x5378, 3)})});
  zen_mkv_cue_entry e{};
  ASSERT_EQ(parse_cuepoint_ctx_fast(cp_data.data(), static_cast<int32_t>(cp_data.size()), 1000, &e), 0);
  EXPECT_EQ(e.data, 1000u);
  EXPECT_EQ(e.time, 7000u);
  EXPECT_EQ(e.track, 1u);
  EXPECT_EQ(e.cluster_position, 99u);
  EXPECT_EQ(e.block_number, 3u);
  EXPECT_EQ(e.positions, 2u);
  const Buf bad = {0x00, 0x81, 0x00};
  EXPECT_EQ(parse_cuepoint_ctx_fast(bad.data(), 3, 0, &e), -1);
  // The same through a handle, keeping the track's points in a seek list.
  const Buf data = with_cues(4, 1000, {{0, 1, 0}, {1000, 2, 1}, {2000, 1, 2}, {3000, 1, 3}});
  Opened o(data);
  ASSERT_NE(o.f, nullptr);
  zen_mkv_seek_entry list[4] = {};
  uint32_t length = 0;
  ASSERT_EQ(get_seek_from_cues(o.f, 1, list, 2, &length), -1);
  EXPECT_EQ(length, 3u);
  ASSERT_EQ(get_seek_from_cues(o.f, 1, list, 4, &length), 0);
  EXPECT_EQ(list[2].time, 3000u);
  void* h = o.host.io()->open(o.host.io(), 0);
  ASSERT_NE(h, nullptr);
  // parse_cues reads the Cues again: find them near the end of the file.
  size_t cues_at = data.size();
  for (size_t i = 0; i + 4 < data.size(); ++i)
    if (data[i] == 0x1C && data[i + 1] == 0x53 && data[i + 2] == 0xBB && data[i + 3] == 0x6B) cues_at = i;
  ASSERT_LT(cues_at, data.size());
  ASSERT_GE(data[cues_at + 4], 0x80);  // a size of one byte
  const size_t cues_data = cues_at + 5;
  const zen_mkv_element_pos cues{cues_at, cues_data, data.size() - cues_data};
  // A CuePoint through the handle: the first child of the Cues.
  const zen_mkv_element_pos first{cues_data, cues_data + 2, data[cues_data + 1] & 0x7Fu};
  ASSERT_EQ(parse_cuepoint_ctx(o.host.io(), h, &first, &e), 0);
  EXPECT_EQ(e.time, 0u);
  EXPECT_EQ(e.track, 1u);
  const zen_mkv_element_pos past{cues_data, data.size() - 1, 100};
  EXPECT_EQ(parse_cuepoint_ctx(o.host.io(), h, &past, &e), -1);
  length = 0;
  ASSERT_EQ(parse_cues(o.f, o.host.io(), h, &cues, 2, list, 4, &length), 0);
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(list[0].time, 1000u);
  o.host.io()->close(h);
}

// ---------------------------------------------------------------- hostile input

TEST(MkvCues, HostileCuesOpenAndSeekCleanly) {
  struct Case {
    const char* what;
    Buf data;
  };
  std::vector<Case> cases;
  {
    // 100,000 cue points, all of the first Cluster.
    Buf points;
    const Buf one = el(0xBB, {uint_el(0xB3, 0), el(0xB7, {uint_el(0xF7, 1), uint_el(0xF1, 0)})});
    for (int i = 0; i < 100'000; ++i) append(points, one);
    Buf body = cat({info(), tracks({kVideoSpec}), cluster(0, {simple_block(kVideoTrack, 0, 0x80, payload(1, 0))})});
    append(body, el(0x1C53BB6B, points));
    cases.push_back({"100000 cue points", cat({ebml_header(), segment({body})})});
  }
  cases.push_back({"cue times going backwards", with_cues(4, 1000, {{3000, 1, 3}, {2000, 1, 2}, {1000, 1, 1}, {0, 1, 0}})});
  {
    // Cues claiming 4 GB at the end of the file, and a CuePoint running past them.
    Buf body = cat({info(), tracks({kVideoSpec}), cluster(0, {simple_block(kVideoTrack, 0, 0x80, payload(1, 0))})});
    append(body, cat({id_bytes(0x1C53BB6B), size_bytes(0xFFFFFFFFull, 8), el(0xBB, {uint_el(0xB3, 0)})}));
    cases.push_back({"Cues claiming 4 GB", cat({ebml_header(), id_bytes(0x18538067), size_bytes(body.size(), 8), body})});
  }
  {
    // A SeekHead whose entries point at itself.
    Buf self_seek = el(0x114D9B74, {el(0x4DBB, {el(0x53AB, id_bytes(0x114D9B74)), uint_el(0x53AC, 0, 8)}),
                                    el(0x4DBB, {el(0x53AB, id_bytes(0x1C53BB6B)), uint_el(0x53AC, 1, 8)})});
    Buf body = cat({self_seek, info(), tracks({kVideoSpec}), cluster(0, {simple_block(kVideoTrack, 0, 0x80, payload(1, 0))})});
    cases.push_back({"seek head into itself", cat({ebml_header(), id_bytes(0x18538067), size_bytes(body.size(), 8), body})});
  }
  {
    // A file cut inside the header of its second cue point.
    const Buf cp = el(0xBB, {uint_el(0xB3, 0), el(0xB7, {uint_el(0xF7, 1), uint_el(0xF1, 0)})});
    Buf body = cat({info(), tracks({kVideoSpec}), cluster(0, {simple_block(kVideoTrack, 0, 0x80, payload(1, 0))})});
    append(body, el(0x1C53BB6B, {cp, cp}));
    Buf data = cat({ebml_header(), id_bytes(0x18538067), size_bytes(body.size(), 8), body});
    data.resize(data.size() - cp.size() + 1);
    cases.push_back({"file cut inside a cue point header", data});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Opened o(c.data);
    ASSERT_NE(o.f, nullptr) << o.err;
    ASSERT_NE(o.open(0), nullptr);
    for (int32_t mode = 0; mode < 4; ++mode) {
      int64_t t = 1500 * kMs, actual = 0;
      const int32_t rc = smkvds_seek(o.s, &t, &actual, mode);
      EXPECT_TRUE(rc == 0 || rc == SMKVDS_END || rc == SMKVDS_ERR_NO_SEEK) << rc;
      if (rc == 0) {
        EXPECT_GE(actual, 0);
        const Got g = next_frame(o.s);
        EXPECT_TRUE(g.rc == 0 || g.rc == SMKVDS_END);
      }
    }
    uint32_t size = 0, count = 0;
    const int32_t rc = smkvd_get_idx_table(o.f, 0, nullptr, 0, &size, &count);
    EXPECT_TRUE(rc == 0 || rc == SMKVDS_ERR_NO_INDEX);
    if (rc == 0) {
      EXPECT_EQ(size, count * 16);
    }
  }
}

// ---------------------------------------------------------------- tags

Buf simple_tag(const std::string& name, const Buf& value, std::initializer_list<Buf> more = {}) {
  Buf b = cat({str_el(0x45A3, name), el(0x4487, value)});
  for (const Buf& m : more) append(b, m);
  return el(0x67C8, b);
}

Buf tagged_file(const Buf& tags_element) {
  return file({info(), tracks({kAudioSpec}), tags_element, cluster(0, {simple_block(kAudioTrack, 0, 0x80, payload(2, 0))})});
}

std::string slot_text(const zen_mkv_info& info, int slot) {
  if (!info.tags || !info.tags->text[slot].data) return "";
  return std::string(reinterpret_cast<const char*>(info.tags->text[slot].data), info.tags->text[slot].length);
}

TEST(MkvTags, SimpleTagsFillTheRecordFirstMatchWinning) {
  const Buf str(300, 'a');
  const Buf tag1 = el(0x7373, {el(0x63C0, {uint_el(0x68CA, 50)}), simple_tag("ARTIST", Buf{'A'}),
                               simple_tag("BAND", Buf{'B'}), simple_tag("COMMENT", str)});
  const Buf tag2 = el(0x7373, {simple_tag("TITLE", Buf{}), simple_tag("TITLE", Buf{'T'}), simple_tag("DESCRIPTION", Buf{'D'}),
                               simple_tag("SCREENPLAY_BY", Buf{'S'})});
  const Buf only_targets = el(0x7373, {el(0x63C0, {uint_el(0x68CA, 30)})});
  Opened o(tagged_file(el(0x1254C367, {tag1, only_targets, tag2})));
  ASSERT_NE(o.f, nullptr) << o.err;
  EXPECT_EQ(slot_text(o.info, ZEN_TAG_ARTIST), "A");
  EXPECT_EQ(slot_text(o.info, ZEN_TAG_GENRE), std::string(300, 'a'));  // COMMENT came first
  EXPECT_EQ(slot_text(o.info, ZEN_TAG_TITLE), "T");                    // the empty value is passed over
  EXPECT_EQ(slot_text(o.info, ZEN_TAG_LYRICIST), "S");
  EXPECT_EQ(slot_text(o.info, ZEN_TAG_ALBUM), "");
}

TEST(MkvTags, LongStringsAreCutAndNestedOrHostileTagsStayOutside) {
  // A 2,000-byte value keeps 1,023 characters; nested SimpleTags 1,000 deep
  // are not descended into; a TagString claiming 4 GB ends its SimpleTag.
  Buf nested = simple_tag("ALBUM", Buf{'N'});
  for (int i = 0; i < 1000; ++i) nested = simple_tag("X", Buf{'x'}, {nested});
  const Buf huge = el(0x67C8, cat({str_el(0x45A3, "COMPOSER"), Buf{0x44, 0x87, 0x08, 0xFF, 0xFF, 0xFF, 0xFF}, Buf{'C'}}));
  const Buf tags = el(0x1254C367, {el(0x7373, {simple_tag("TITLE", Buf(2000, 't')), nested, huge, simple_tag("ARTIST", Buf{'A'})})});
  Opened o(tagged_file(tags));
  ASSERT_NE(o.f, nullptr) << o.err;
  EXPECT_EQ(slot_text(o.info, ZEN_TAG_TITLE), std::string(1023, 't'));
  EXPECT_EQ(slot_text(o.info, ZEN_TAG_ALBUM), "");
  EXPECT_EQ(slot_text(o.info, ZEN_TAG_COMPOSER), "");
  EXPECT_EQ(slot_text(o.info, ZEN_TAG_ARTIST), "A");
}

TEST(MkvTags, AFileCutInsideItsTagsKeepsTheTagsBeforeTheCut) {
  const Buf tag = el(0x7373, {simple_tag("ARTIST", Buf{'A'})});
  const Buf tag2 = el(0x7373, {simple_tag("ALBUM", Buf{'B'})});
  Buf data = file({info(), tracks({kAudioSpec}), cluster(0, {simple_block(2, 0, 0x80, payload(2, 0))}),
                   el(0x1254C367, {tag, tag2})});
  data.resize(data.size() - tag2.size() + 1);  // one byte of the second Tag's ID left
  Opened o(data);
  ASSERT_NE(o.f, nullptr) << o.err;
  EXPECT_EQ(slot_text(o.info, ZEN_TAG_ARTIST), "A");
}

TEST(MkvTags, UnreadableChildrenOfChaptersOrTagsFailTheFile) {
  const Buf bad_child = Buf{0x00, 0x81, 0x00};  // no ID starts with a zero byte
  for (uint32_t id : {0x1043A770u, 0x1941A469u, 0x1254C367u}) {
    MemHost host(file({info(), tracks({kAudioSpec}), el(id, bad_child), cluster(0, {simple_block(2, 0, 0x80, payload(2, 0))})}));
    int32_t err = 0;
    EXPECT_EQ(smkvd_create(host.io(), nullptr, nullptr, &err), nullptr) << std::hex << id;
    EXPECT_EQ(err, SMKVD_ERR_PARSE);
  }
  // A child running past the end of Chapters only ends the walk.
  Opened o(file({info(), tracks({kAudioSpec}), el(0x1043A770, Buf{0x45, 0xB9, 0x90, 1}),
                 cluster(0, {simple_block(2, 0, 0x80, payload(2, 0))})}));
  EXPECT_NE(o.f, nullptr);
}

}  // namespace
}  // namespace zen::mkv::test
