// The reader on files made by the flac tool, against ffprobe's packet lists
// and tags.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/mem_host.h"
#include "zendra/flac.h"

namespace {

using zen::test::MemHost;

struct Sample {
  const char* file;
  uint32_t rate, bits, channels, block;
  uint64_t total;
};

// A total of 0 marks the file whose header gives no sample count. The number of frames is the
// total divided by the block size, rounded up: 66150 / 576 gives 115.
constexpr Sample kSamples[] = {
    {"s16_44k.flac", 44100, 16, 2, 576, 66150},
    {"s24_96k.flac", 96000, 24, 2, 4096, 96000},
    {"id3_front.flac", 22050, 16, 1, 1152, 22050},
    {"no_total.flac", 44100, 16, 2, 576, 0},
    {"long_8k.flac", 8000, 16, 1, 1024, 2400000},  // five minutes, 2344 frames
};

std::string path_of(const std::string& f) { return zen::test::data_path("flac/" + f); }

// Takes lines such as TAG:TITLE=a=b and splits them at the first '=' into title and a=b. Keys are
// lowercased so that lookups do not depend on the file's letter case; other lines are passed over,
// and a repeated key keeps its last value.
std::map<std::string, std::string> read_tags(const std::string& file) {
  std::map<std::string, std::string> tags;
  std::ifstream in(path_of(file) + ".tags");
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (line.rfind("TAG:", 0) == 0 && eq != std::string::npos) {
      std::string key = line.substr(4, eq - 4);
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      tags[key] = line.substr(eq + 1);
    }
  }
  return tags;
}

// A missing record, a missing entry and an empty text look alike here, so tests that need to tell
// them apart check data itself.
std::string text(const zen_tags* t, int slot) {
  if (!t || !t->text[slot].data) return {};
  return std::string(reinterpret_cast<const char*>(t->text[slot].data), t->text[slot].length);
}

// The handle reads through host, which stays in place until the destructor body has deleted the
// handle.
struct Opened {
  explicit Opened(const std::string& file) : host(zen::test::read_file(path_of(file))) {
    h = sflacfd_create(host.io(), nullptr, &info, &err);
  }
  ~Opened() { sflacfd_delete(h); }
  MemHost host;
  zen_flac_info info{};
  int32_t err = 0;
  void* h = nullptr;
};

struct Frame {
  std::vector<uint8_t> data;
  int64_t pts = 0, next = 0;
};

// Sizes the buffer to the stream's maximum frame, so a frame within that limit fits. After any
// code but 0 the data is empty and the times are whatever the call left.
int32_t next(void* h, const zen_flac_info& info, Frame& f) {
  f.data.assign(info.max_frame_size, 0);
  uint32_t size = 0;
  const int32_t rc = sflacfd_get_frm(h, f.data.data(), info.max_frame_size, &size, &f.pts, &f.next);
  f.data.resize(rc == 0 ? size : 0);
  return rc;
}

class FlacFiles : public ::testing::TestWithParam<Sample> {};

// Times come from the frame number rather than from adding up truncated steps: at 44100 Hz frame 1
// of 576 samples starts at 5,760,000,000 / 44100 = 130612. The end of the last frame counts a full
// block even when it holds fewer samples, so it has no reference to match. Asking again past the
// end gives the same code.
TEST_P(FlacFiles, ExactFramesMatchFfprobe) {
  const Sample& s = GetParam();
  Opened o(s.file);
  ASSERT_NE(o.h, nullptr) << o.err;
  EXPECT_EQ(o.info.codec_tag, 0xF1ACu);
  EXPECT_EQ(o.info.sample_rate, s.rate);
  EXPECT_EQ(o.info.bits_per_sample, s.bits);
  EXPECT_EQ(o.info.channels, s.channels);
  EXPECT_EQ(o.info.max_block_size, s.block);
  EXPECT_EQ(o.info.total_samples, s.total);
  EXPECT_EQ(o.info.seekable, 1u);
  EXPECT_GT(o.info.avg_byte_rate, 0u);

  const auto ref = zen::test::read_ref(path_of(s.file) + ".ref", 0);
  ASSERT_FALSE(ref.empty());
  Frame f;
  for (size_t i = 0; i < ref.size(); ++i) {
    ASSERT_EQ(next(o.h, o.info, f), 0) << i;
    EXPECT_EQ(f.data.size(), ref[i].size) << i;
    EXPECT_EQ(zen::test::md5_hex(f.data), ref[i].md5) << i;
    EXPECT_EQ(f.pts, int64_t(i) * s.block * 10'000'000 / s.rate) << i;
    EXPECT_EQ(f.pts, ref[i].pts) << i;  // both truncated to 100 ns
    EXPECT_EQ(f.next, int64_t(i + 1) * s.block * 10'000'000 / s.rate) << i;
    if (i + 1 < ref.size()) {
      EXPECT_EQ(f.next, ref[i + 1].pts) << i;
    }
  }
  EXPECT_EQ(next(o.h, o.info, f), SFLACFD_END);
  EXPECT_EQ(next(o.h, o.info, f), SFLACFD_END);
}

// With a sample count the duration is exact: 66150 samples at 44100 Hz give 15,000,000. Without
// one it comes from the last frame, which counts as full.
TEST_P(FlacFiles, DurationCoversAllFrames) {
  const Sample& s = GetParam();
  Opened o(s.file);
  ASSERT_NE(o.h, nullptr);
  const auto ref = zen::test::read_ref(path_of(s.file) + ".ref", 0);
  const int64_t frames_time = int64_t(ref.size()) * s.block * 10'000'000 / s.rate;
  if (s.total) {
    EXPECT_EQ(o.info.duration, int64_t(s.total) * 10'000'000 / s.rate);
  } else {
    EXPECT_EQ(o.info.duration, frames_time);  // from the last frame's number
  }
}

// The seek may land beside the wanted frame, but the frame read next must start at the time the
// seek reported.
TEST_P(FlacFiles, SeekToTheMiddleLandsWithinTwoFrames) {
  const Sample& s = GetParam();
  Opened o(s.file);
  ASSERT_NE(o.h, nullptr);
  const auto ref = zen::test::read_ref(path_of(s.file) + ".ref", 0);
  const int64_t target = o.info.duration / 2;
  // Index of the frame that holds the target: 7,500,000 * 44100 / 576 / 10,000,000 gives 57 for
  // s16_44k.flac.
  const int64_t goal = target * s.rate / s.block / 10'000'000;
  int64_t actual = -1;
  ASSERT_EQ(sflacfd_seek(o.h, &target, &actual), 0);
  Frame f;
  ASSERT_EQ(next(o.h, o.info, f), 0);
  EXPECT_EQ(f.pts, actual);
  const int64_t unit = int64_t{s.block} * 10'000'000;
  // The reported time is rounded down, so plain division could give the frame before: frame 57
  // starts at 7,444,897, which is 56.99999 frames. Rounding up gives 57 again.
  const int64_t landed = (actual * s.rate + unit - 1) / unit;  // undo the truncation
  EXPECT_LE(std::abs(landed - goal), 2);
  ASSERT_LT(size_t(landed), ref.size());
  EXPECT_EQ(zen::test::md5_hex(f.data), ref[landed].md5);

  const int64_t zero = 0;
  ASSERT_EQ(sflacfd_seek(o.h, &zero, &actual), 0);
  EXPECT_EQ(actual, 0);
  ASSERT_EQ(next(o.h, o.info, f), 0);
  EXPECT_EQ(zen::test::md5_hex(f.data), ref[0].md5);
}

INSTANTIATE_TEST_SUITE_P(Samples, FlacFiles, ::testing::ValuesIn(kSamples),
                         [](const auto& p) {
                           std::string n = p.param.file;
                           // gtest takes only letters, digits and underscores in test names, so
                           // s16_44k.flac becomes s16_44k_flac.
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

TEST(FlacFileTags, VorbisCommentsAndPictureMatchFfprobe) {
  Opened o("s16_44k.flac");
  ASSERT_NE(o.h, nullptr);
  const zen_tags* t = o.info.tags;
  ASSERT_NE(t, nullptr);
  const auto tags = read_tags("s16_44k.flac");
  EXPECT_EQ(text(t, ZEN_TAG_TITLE), tags.at("title"));
  EXPECT_EQ(text(t, ZEN_TAG_ARTIST), tags.at("artist"));
  EXPECT_EQ(text(t, ZEN_TAG_DATE), tags.at("date"));
  EXPECT_EQ(t->text[ZEN_TAG_TITLE].encoding, ZEN_TEXT_UTF8);
  // A zero byte follows the text but is not counted in its length.
  EXPECT_EQ(t->text[ZEN_TAG_TITLE].data[t->text[ZEN_TAG_TITLE].length], 0);
  EXPECT_EQ(t->year, 2009u);
  EXPECT_EQ(tags.at("track"), "3/12");
  EXPECT_EQ(t->track_number, 3u);
  EXPECT_EQ(t->track_count, 12u);
  EXPECT_EQ(t->disc_number, ZEN_TAG_NUMBER_ABSENT);
  EXPECT_EQ(t->compilation, ZEN_TAG_NUMBER_ABSENT);
  EXPECT_FALSE(t->text[ZEN_TAG_ALBUM].data);

  const auto pics = zen::test::read_ref(path_of("s16_44k.flac") + ".ref", 1);
  ASSERT_EQ(pics.size(), 1u);
  ASSERT_EQ(t->picture_count, 1u);
  EXPECT_EQ(t->pictures[0].image_type, ZEN_IMAGE_PNG);
  EXPECT_EQ(t->pictures[0].size, pics[0].size);
  EXPECT_EQ(zen::test::md5_hex({t->pictures[0].data, t->pictures[0].size}), pics[0].md5);
}

TEST(FlacFileTags, FileWithoutCommentsHasAnEmptyRecord) {
  // The flac tool always writes a VORBIS_COMMENT block (with only its vendor string here).
  Opened o("s24_96k.flac");
  ASSERT_NE(o.h, nullptr);
  EXPECT_TRUE(read_tags("s24_96k.flac").empty());
  // The comment block is there, so a record exists; without any comment or picture block the
  // pointer would be null.
  ASSERT_NE(o.info.tags, nullptr);
  for (const zen_text& t : o.info.tags->text) EXPECT_EQ(t.data, nullptr);
  EXPECT_EQ(o.info.tags->picture_count, 0u);
}

TEST(FlacFileFormat, ConfigurationIsMarkerBlockHeaderAndStreamInfo) {
  Opened o("s24_96k.flac");
  ASSERT_NE(o.h, nullptr);
  uint32_t size = 0;
  // A null buffer asks for the size: 4 marker bytes, 4 of block header and 34 of STREAMINFO.
  ASSERT_EQ(sflacfd_get_fmt(o.h, nullptr, &size), 0);
  ASSERT_EQ(size, 42u);
  std::vector<uint8_t> cfg(size);
  ASSERT_EQ(sflacfd_get_fmt(o.h, cfg.data(), &size), 0);
  const auto& file = o.host.data();
  const std::vector<uint8_t> head{'f', 'L', 'a', 'C', 0, 0, 0, 0x22};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), cfg.begin()));
  EXPECT_TRUE(std::equal(cfg.begin() + 8, cfg.end(), file.begin() + 8));
}

TEST(FlacFileSeek, FramesAfterASeekAreExactToTheEnd) {
  Opened o("long_8k.flac");
  ASSERT_NE(o.h, nullptr);
  const auto ref = zen::test::read_ref(path_of("long_8k.flac") + ".ref", 0);
  ASSERT_GT(ref.size(), 2000u);
  // Into the silence, back to the tone at the start, then late in the silence.
  for (const int64_t target : {int64_t{1'500'000'000}, int64_t{5'000'000}, int64_t{2'900'000'000}}) {
    int64_t actual = -1;
    ASSERT_EQ(sflacfd_seek(o.h, &target, &actual), 0) << target;
    size_t i = 0;
    while (i < ref.size() && ref[i].pts != actual) ++i;
    ASSERT_LT(i, ref.size()) << "no frame at " << actual;
    EXPECT_LE(std::abs(actual - target), 2 * 1024 * 10'000'000LL / 8000);
    Frame f;
    for (; i < ref.size(); ++i) {
      ASSERT_EQ(next(o.h, o.info, f), 0) << i;
      ASSERT_EQ(f.pts, ref[i].pts) << i;
      ASSERT_EQ(zen::test::md5_hex(f.data), ref[i].md5) << i;
    }
    EXPECT_EQ(next(o.h, o.info, f), SFLACFD_END);
  }
}

}  // namespace
