// The ASF reader on files made by ffmpeg (frames against ffprobe's packet
// lists, tags, indexes, seeks) and on byte-built files (payload layouts,
// reassembly, hostile sizes).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "builder.h"
#include "tests/support/mem_host.h"
#include "zendra/asf.h"

namespace {

using zen::test::MemHost;
namespace b = zen::test::asf;

struct Frame {
  std::vector<uint8_t> bytes;
  int64_t pts = 0;
  int64_t end = 0;
  zen_asf_fragments frags{};
};

struct Opened {
  void* file = nullptr;
  zen_asf_info info{};
  int32_t err = 0;
  explicit Opened(const zen_host_io* io) { file = swmfd_create(io, nullptr, &info, &err); }
  ~Opened() { swmfd_delete(file); }
};

// Reads every frame of a stream: a size query, then a buffer of that size.
std::vector<Frame> read_all(void* s, int32_t* last_rc = nullptr, size_t limit = 1'000'000) {
  std::vector<Frame> out;
  int32_t rc = 0;
  for (size_t i = 0; i < limit; ++i) {
    uint32_t size = 0;
    Frame f;
    rc = swmfds_get_frm(s, nullptr, 0, &size, &f.pts, &f.end, nullptr);
    if (rc != 0) break;
    f.bytes.resize(size);
    rc = swmfds_get_frm(s, f.bytes.data(), int32_t(size), &size, &f.pts, &f.end, &f.frags);
    if (rc != 0) break;
    out.push_back(std::move(f));
  }
  if (last_rc) *last_rc = rc;
  return out;
}

// Reads every frame into one large buffer without a size query, as most
// hosts do: the frames are gathered straight into that buffer.
std::vector<Frame> read_direct(void* s, int32_t* last_rc = nullptr, size_t limit = 1'000'000) {
  std::vector<Frame> out;
  std::vector<uint8_t> buf(1 << 20);
  int32_t rc = 0;
  for (size_t i = 0; i < limit; ++i) {
    uint32_t size = 0;
    Frame f;
    rc = swmfds_get_frm(s, buf.data(), int32_t(buf.size()), &size, &f.pts, &f.end, &f.frags);
    if (rc != 0) break;
    f.bytes.assign(buf.begin(), buf.begin() + size);
    out.push_back(std::move(f));
  }
  if (last_rc) *last_rc = rc;
  return out;
}

void expect_same_frames(const std::vector<Frame>& a, const std::vector<Frame>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t k = 0; k < a.size(); ++k) {
    EXPECT_EQ(a[k].bytes, b[k].bytes) << "frame " << k;
    EXPECT_EQ(a[k].pts, b[k].pts) << "frame " << k;
    EXPECT_EQ(a[k].end, b[k].end) << "frame " << k;
    EXPECT_EQ(a[k].frags.count, b[k].frags.count) << "frame " << k;
    EXPECT_EQ(std::memcmp(a[k].frags.size, b[k].frags.size, sizeof a[k].frags.size), 0) << "frame " << k;
  }
}

// --- files from ffmpeg ------------------------------------------------------

struct RealFile {
  const char* name;
  int streams;
  uint32_t codec_tag[2];
};

const RealFile kRealFiles[] = {
    {"wmv2_wma2.wmv", 2, {0x32564D57, 0x161}},
    {"wmv1_wma1.wmv", 2, {0x31564D57, 0x160}},
    {"msmpeg4_wma.asf", 2, {0x3334504D, 0x161}},
    {"audio.wma", 1, {0x161, 0}},
};

class AsfRealFiles : public ::testing::TestWithParam<RealFile> {};

// ffprobe's extradata size of a stream, from the reference's header line.
uint32_t ref_extradata(const std::string& ref, int stream) {
  std::ifstream in(ref);
  std::string line;
  const std::string head = "# stream " + std::to_string(stream) + " ";
  while (std::getline(in, line)) {
    if (line.rfind(head, 0) != 0) continue;
    const size_t at = line.find("extradata_size=");
    return at == std::string::npos ? 0 : uint32_t(std::stoul(line.substr(at + 15)));
  }
  return 0;
}

TEST_P(AsfRealFiles, EveryStreamMatchesFfprobe) {
  const RealFile& rf = GetParam();
  const std::string path = zen::test::data_path(std::string("asf/") + rf.name);
  MemHost host(zen::test::read_file(path));
  Opened f(host.io());
  ASSERT_NE(f.file, nullptr) << f.err;
  ASSERT_EQ(f.info.stream_count, rf.streams);
  for (int i = 0; i < rf.streams; ++i) {
    EXPECT_EQ(f.info.codec_tag[i], rf.codec_tag[i]);
    uint32_t cfg = 0;
    ASSERT_EQ(swmfd_get_format(f.file, i, nullptr, &cfg), 0);
    EXPECT_EQ(cfg, ref_extradata(path + ".ref", i)) << "stream " << i;
    int32_t err = 1;
    void* s = swmfds_open(f.file, i, &err);
    ASSERT_NE(s, nullptr) << err;
    int32_t rc = 0;
    const std::vector<Frame> got = read_all(s, &rc);
    EXPECT_EQ(rc, SWMFDS_END);
    const auto want = zen::test::read_ref(path + ".ref", i);
    ASSERT_EQ(got.size(), want.size()) << "stream " << i;
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].bytes.size(), want[k].size) << "stream " << i << " frame " << k;
      EXPECT_EQ(zen::test::md5_hex(got[k].bytes), want[k].md5) << "stream " << i << " frame " << k;
      EXPECT_EQ(got[k].pts, want[k].pts) << "stream " << i << " frame " << k;
    }
    swmfds_close(s);
    // Read again into one large buffer: the same frames.
    s = swmfds_open(f.file, i, &err);
    ASSERT_NE(s, nullptr) << err;
    const std::vector<Frame> direct = read_direct(s, &rc);
    EXPECT_EQ(rc, SWMFDS_END);
    expect_same_frames(direct, got);
    swmfds_close(s);
  }
  EXPECT_EQ(host.open_handles(), 0);  // the file object keeps none open; the streams are closed
}

INSTANTIATE_TEST_SUITE_P(Files, AsfRealFiles, ::testing::ValuesIn(kRealFiles),
                         [](const auto& p) { return std::string(p.param.name).substr(0, std::string(p.param.name).find('.')); });

std::string text_of(const zen_text& t) {
  std::string s;
  for (uint32_t i = 0; i + 1 < t.length; i += 2)
    if (t.data[i]) s += char(t.data[i]);
  return s;
}

TEST(AsfTags, DescriptionsAndAttributesReachTheRecord) {
  MemHost host(zen::test::read_file(zen::test::data_path("asf/wmv2_wma2.wmv")));
  Opened f(host.io());
  ASSERT_NE(f.info.tags, nullptr);
  const zen_tags& t = *f.info.tags;
  EXPECT_EQ(text_of(t.text[ZEN_TAG_TITLE]), "Test title");
  EXPECT_EQ(text_of(t.text[ZEN_TAG_ARTIST]), "Test artist");
  EXPECT_EQ(text_of(t.text[ZEN_TAG_ALBUM]), "Test album");
  EXPECT_EQ(text_of(t.text[ZEN_TAG_GENRE]), "Test genre");
  EXPECT_EQ(t.text[ZEN_TAG_TITLE].encoding, ZEN_TEXT_UTF16LE);
  EXPECT_EQ(t.track_number, 7u);
  // A Content Description alone (title only) fills the record too.
  MemHost audio(zen::test::read_file(zen::test::data_path("asf/audio.wma")));
  Opened a(audio.io());
  ASSERT_NE(a.info.tags, nullptr);
  EXPECT_EQ(text_of(a.info.tags->text[ZEN_TAG_TITLE]), "Audio only");
}

// --- indexes and seeks -----------------------------------------------------

// The key flags of ffprobe's packets of a stream, by pts.
std::map<int64_t, bool> ref_keys(const std::string& ref, int stream) {
  std::map<int64_t, bool> keys;
  for (const auto& p : zen::test::read_ref(ref, stream)) keys[p.pts] = p.key;
  return keys;
}

// Seeks the video stream to 10, 50 and 90 % in mode 0 and checks the landing:
// a key frame at or before the target, reported as the next frame's time.
void check_video_seeks(void* file, const zen_asf_info& info, const std::string& ref) {
  void* s = swmfds_open(file, 0, nullptr);
  ASSERT_NE(s, nullptr);
  const auto keys = ref_keys(ref, 0);
  for (int pct : {10, 50, 90}) {
    int64_t target = info.duration * pct / 100, actual = -1;
    ASSERT_EQ(swmfds_seek(s, &target, &actual, SWMFDS_SEEK_AT_OR_BEFORE), 0) << pct;
    EXPECT_LE(actual, target) << pct;
    const std::vector<Frame> next = read_all(s, nullptr, 1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].pts, actual) << pct;
    ASSERT_TRUE(keys.count(actual)) << pct;
    EXPECT_TRUE(keys.at(actual)) << pct << " lands on a key frame";
  }
  swmfds_close(s);
}

TEST(AsfSeek, ByTheSimpleIndex) {
  const std::string path = zen::test::data_path("asf/wmv2_wma2.wmv");
  MemHost host(zen::test::read_file(path));
  Opened f(host.io());
  zen_asf_video_info v{};
  ASSERT_EQ(swmfd_get_info_vid(f.file, 0, &v), 0);
  EXPECT_EQ(v.index_usable, 1u);
  bool index_region = false;
  for (int i = 0; i < f.info.region_count; ++i) index_region |= f.info.regions[i].kind == ZEN_REGION_INDEX;
  EXPECT_TRUE(index_region);
  check_video_seeks(f.file, f.info, path + ".ref");

  // The key-frame table: one entry per distinct packet, times ascending.
  uint32_t bytes = 0, count = 0;
  ASSERT_EQ(swmfd_get_idx_table(f.file, 0, nullptr, 0, &bytes, &count), 0);
  ASSERT_GE(count, 2u);
  EXPECT_EQ(bytes, count * 16);
  std::vector<zen_idx_entry> table(count);
  EXPECT_EQ(swmfd_get_idx_table(f.file, 0, reinterpret_cast<uint8_t*>(table.data()), bytes - 1, &bytes, &count),
            SWMFDS_ERR_BUF_SMALL);
  ASSERT_EQ(swmfd_get_idx_table(f.file, 0, reinterpret_cast<uint8_t*>(table.data()), bytes, &bytes, &count), 0);
  for (size_t i = 1; i < table.size(); ++i) EXPECT_GT(table[i].time, table[i - 1].time);
  EXPECT_EQ(swmfd_get_idx_table(f.file, 1, nullptr, 0, &bytes, &count), SWMFDS_ERR_NO_KEY);

  // Modes 1 and 2 step over entries; seeking to 0 rewinds.
  void* s = swmfds_open(f.file, 0, nullptr);
  int64_t t = 0, actual = -1;
  ASSERT_EQ(swmfds_seek(s, nullptr, &actual, SWMFDS_SEEK_NEXT), 0);
  EXPECT_GT(actual, 0);
  const int64_t next_key = actual;
  ASSERT_EQ(swmfds_seek(s, nullptr, &actual, SWMFDS_SEEK_PREVIOUS), 0);
  EXPECT_LT(actual, next_key);
  // Mode 2 steps back from the current entry, whatever time comes with it.
  ASSERT_EQ(swmfds_seek(s, nullptr, &actual, SWMFDS_SEEK_NEXT), 0);
  int64_t far = f.info.duration;
  ASSERT_EQ(swmfds_seek(s, &far, &actual, SWMFDS_SEEK_PREVIOUS), 0);
  EXPECT_LT(actual, next_key);
  ASSERT_EQ(swmfds_seek(s, &t, &actual, SWMFDS_SEEK_AT_OR_BEFORE), 0);
  EXPECT_EQ(read_all(s).size(), zen::test::read_ref(path + ".ref", 0).size());
  int64_t bad = 1;
  EXPECT_EQ(swmfds_seek(s, &bad, &actual, 7), SWMFDS_ERR_NOT_OPEN);
  swmfds_close(s);
}

// The file cut at the end of its Data Object: no index, seeks crawl.
std::vector<uint8_t> without_index(const std::vector<uint8_t>& raw, std::vector<uint8_t>* index_object = nullptr) {
  const uint64_t header = zen::load_le64(zen::Bytes(raw), 16);
  const uint64_t data_end = header + zen::load_le64(zen::Bytes(raw), size_t(header) + 16);
  if (index_object) index_object->assign(raw.begin() + long(data_end), raw.end());
  return std::vector<uint8_t>(raw.begin(), raw.begin() + long(data_end));
}

TEST(AsfSeek, ByCrawlingWithoutAnIndex) {
  const std::string path = zen::test::data_path("asf/wmv2_wma2.wmv");
  MemHost host(without_index(zen::test::read_file(path)));
  Opened f(host.io());
  ASSERT_NE(f.file, nullptr);
  zen_asf_video_info v{};
  swmfd_get_info_vid(f.file, 0, &v);
  EXPECT_EQ(v.index_usable, 0u);
  check_video_seeks(f.file, f.info, path + ".ref");
  void* s = swmfds_open(f.file, 0, nullptr);
  int64_t actual = 0;
  // Mode 1 without a time: the next key frame after the frames delivered,
  // and again after the one it found.
  const auto keys = ref_keys(path + ".ref", 0);
  const auto first = read_all(s, nullptr, 30);
  ASSERT_EQ(first.size(), 30u);
  int64_t from = first.back().pts;
  for (int step = 0; step < 2; ++step) {
    ASSERT_EQ(swmfds_seek(s, nullptr, &actual, SWMFDS_SEEK_NEXT), 0) << step;
    EXPECT_GT(actual, from) << step;
    ASSERT_TRUE(keys.count(actual) && keys.at(actual)) << step << " lands on a key frame";
    for (const auto& [pts, key] : keys) {
      if (pts > from && pts < actual) {
        EXPECT_FALSE(key) << step << ": the key frame at " << pts << " is passed over";
      }
    }
    const auto next = read_all(s, nullptr, 1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].pts, actual);
    from = actual;
  }
  EXPECT_EQ(swmfds_seek(s, nullptr, &actual, SWMFDS_SEEK_PREVIOUS), SWMFDS_ERR_NO_KEY);
  uint32_t bytes = 0, count = 0;
  EXPECT_EQ(swmfds_get_idx_table(s, nullptr, 0, &bytes, &count), SWMFDS_ERR_NO_KEY);
  swmfds_close(s);
}

// A host table whose path names a file on disk, over a MemHost's callbacks.
struct PathedHost {
  MemHost host;
  zen_host_io io;
  std::string path;
  PathedHost(std::vector<uint8_t> bytes, std::string p) : host(std::move(bytes)), io(*host.io()), path(std::move(p)) {
    io.path = path.c_str();
  }
};

TEST(AsfSideIndex, IsReadFromThePathWithIndexAppended) {
  std::vector<uint8_t> index_object;
  const auto cut = without_index(zen::test::read_file(zen::test::data_path("asf/wmv2_wma2.wmv")), &index_object);
  ASSERT_FALSE(index_object.empty());
  // A folder of this process's own: test runs may go on side by side.
  const auto dir = std::filesystem::temp_directory_path() / ("zen_asf_side_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  // A path far longer than 511 bytes: the side file's name is built from all of it.
  auto deep = dir;
  for (int i = 0; i < 12; ++i) deep /= std::string(60, char('a' + i));
  std::filesystem::create_directories(deep);
  for (const auto& base : {dir / "movie.wmv", deep / "movie.wmv"}) {
    std::ofstream(base.string() + ".index", std::ios::binary)
        .write(reinterpret_cast<const char*>(index_object.data()), std::streamsize(index_object.size()));
    PathedHost h(cut, base.string());
    ASSERT_GT(h.path.size() > 511 || base == dir / "movie.wmv", false);
    zen_asf_info info{};
    void* f = swmfd_create(&h.io, nullptr, &info, nullptr);
    ASSERT_NE(f, nullptr);
    zen_asf_video_info v{};
    swmfd_get_info_vid(f, 0, &v);
    EXPECT_EQ(v.index_usable, 1u) << base;
    swmfd_delete(f);
  }
  // The name cut at 511 bytes names another file: that one is never opened.
  {
    const std::string full = (deep / "movie.wmv").string();
    std::filesystem::remove(full + ".index");
    const std::string cut_name = full.substr(0, 511) + ".index";
    std::ofstream(cut_name, std::ios::binary)
        .write(reinterpret_cast<const char*>(index_object.data()), std::streamsize(index_object.size()));
    PathedHost h(cut, full);
    zen_asf_info info{};
    void* f = swmfd_create(&h.io, nullptr, &info, nullptr);
    zen_asf_video_info v{};
    swmfd_get_info_vid(f, 0, &v);
    EXPECT_EQ(v.index_usable, 0u);
    swmfd_delete(f);
  }
  // A side index claiming 0xAAAAAAA entries over a huge object, of which the
  // file holds the few there are: those are used, and no room is made for
  // the claim (the process's peak memory stays where it was).
  {
    std::vector<uint8_t> claim = index_object;
    for (int i = 0; i < 8; ++i) claim[16 + size_t(i)] = i < 7 ? 0xFF : 0x7F;  // object size
    for (int i = 0; i < 4; ++i) claim[52 + size_t(i)] = uint8_t(0x0AAAAAAAu >> (8 * i));
    const auto base = dir / "claim.wmv";
    std::ofstream(base.string() + ".index", std::ios::binary)
        .write(reinterpret_cast<const char*>(claim.data()), std::streamsize(claim.size()));
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    PathedHost h(cut, base.string());
    void* f = swmfd_create(&h.io, nullptr, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);  // KiB
    zen_asf_video_info v{};
    swmfd_get_info_vid(f, 0, &v);
    EXPECT_EQ(v.index_usable, 1u);
    swmfd_delete(f);
  }
  // A side "file" that is a directory, or one too short, is not an index.
  std::filesystem::create_directories(dir / "dir.wmv.index");
  std::ofstream(dir / "short.wmv.index", std::ios::binary).write("\x90\x08", 2);
  for (const char* name : {"dir.wmv", "short.wmv", "missing.wmv"}) {
    PathedHost h(cut, (dir / name).string());
    void* f = swmfd_create(&h.io, nullptr, nullptr, nullptr);
    ASSERT_NE(f, nullptr) << name;
    zen_asf_video_info v{};
    swmfd_get_info_vid(f, 0, &v);
    EXPECT_EQ(v.index_usable, 0u) << name;
    swmfd_delete(f);
  }
  std::filesystem::remove_all(dir);
}

TEST(AsfSeek, AudioOnlySeeksByProportion) {
  const std::string path = zen::test::data_path("asf/audio.wma");
  MemHost host(zen::test::read_file(path));
  Opened f(host.io());
  zen_asf_audio_info a{};
  ASSERT_EQ(swmfd_get_info_aud(f.file, 0, &a), 0);
  EXPECT_EQ(a.index_usable, 1u);
  for (int i = 0; i < f.info.region_count; ++i) EXPECT_NE(f.info.regions[i].kind, ZEN_REGION_INDEX);
  void* s = swmfds_open(f.file, 0, nullptr);
  const auto all = zen::test::read_ref(path + ".ref", 0);
  int64_t target = f.info.duration / 2, actual = -1;
  ASSERT_EQ(swmfds_seek(s, &target, &actual, SWMFDS_SEEK_AT_OR_BEFORE), 0);
  const std::vector<Frame> rest = read_all(s);
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest[0].pts, actual);
  // The frames from there are the file's frames from there on.
  ASSERT_LE(rest.size(), all.size());
  const size_t from = all.size() - rest.size();
  for (size_t i = 0; i < rest.size(); ++i) EXPECT_EQ(zen::test::md5_hex(rest[i].bytes), all[from + i].md5);
  EXPECT_NEAR(double(actual), double(target), 3'000'000.0);
  swmfds_close(s);
}

// --- byte-built files ------------------------------------------------------

b::Payload payload(uint8_t object, uint32_t offset, uint32_t object_size, uint32_t pts_ms, bool key) {
  b::Payload p;
  p.object = object;
  p.offset = offset;
  p.object_size = object_size;
  p.pts_ms = pts_ms;
  p.key = key;
  return p;
}

b::File one_video_stream() {
  b::File f;
  f.streams.push_back({});
  f.play_duration = 100'000'000;
  return f;
}

std::vector<uint8_t> bytes_of(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
  return v;
}

TEST(AsfSeek, ACrawlBackLandsAtOrBeforeTheTime) {
  // No index; one frame per packet, a second apart, key frames at 0, 2 and
  // 5 s. For 4.5 s the estimate (packet 4) steps forward to packet 5, whose
  // key frame lies after the time: the crawl goes back to the one at 2 s.
  b::File f = one_video_stream();
  for (uint32_t k = 0; k < 10; ++k) {
    b::Payload p = payload(uint8_t(k), 0, 20, k * 1000, k == 0 || k == 2 || k == 5);
    p.data = bytes_of(20, uint8_t(k));
    f.packets.push_back({{p}, k * 1000});
  }
  MemHost host(b::build(f));
  Opened o(host.io());
  ASSERT_NE(o.file, nullptr) << o.err;
  void* s = swmfds_open(o.file, 0, nullptr);
  struct Case {
    int64_t time;
    uint32_t mode;
    int64_t actual;
  };
  const Case cases[] = {
      {45'000'000, SWMFDS_SEEK_AT_OR_BEFORE, 20'000'000},
      {55'000'000, SWMFDS_SEEK_AT_OR_BEFORE, 50'000'000},
      {19'000'000, SWMFDS_SEEK_AT_OR_BEFORE, 0},
      {45'000'000, SWMFDS_SEEK_NEAREST, 50'000'000},
  };
  for (const Case& c : cases) {
    int64_t t = c.time, actual = -1;
    ASSERT_EQ(swmfds_seek(s, &t, &actual, c.mode), 0) << c.time;
    const auto next = read_all(s, nullptr, 1);
    ASSERT_EQ(next.size(), 1u) << c.time;
    // A crawl back past the first packet starts over without writing actual.
    if (c.actual != 0) {
      EXPECT_EQ(actual, c.actual) << c.time;
    }
    EXPECT_EQ(next[0].pts, c.actual) << c.time;
  }
  swmfds_close(s);
}

TEST(AsfPackets, AnObjectOverThreePacketsIsOneFrame) {
  b::File f = one_video_stream();
  const auto obj = bytes_of(500, 3);
  for (int i = 0; i < 3; ++i) {
    b::Payload p = payload(4, uint32_t(i * 200), 500, 40, true);
    p.data.assign(obj.begin() + i * 200, obj.begin() + std::min(500, (i + 1) * 200));
    f.packets.push_back({{p}, 40});
  }
  MemHost host(b::build(f));
  Opened o(host.io());
  ASSERT_NE(o.file, nullptr) << o.err;
  void* s = swmfds_open(o.file, 0, nullptr);
  const auto frames = read_all(s);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].bytes, obj);
  EXPECT_EQ(frames[0].pts, 400'000);
  EXPECT_EQ(frames[0].frags.count, 3);
  EXPECT_EQ(frames[0].frags.size[0], 200u);
  EXPECT_EQ(frames[0].frags.size[2], 100u);
  swmfds_close(s);
}

TEST(AsfPackets, ACompressedPayloadGivesItsSubPayloads) {
  b::File f = one_video_stream();
  b::Payload p = payload(0, 0, 0, 1000, true);
  p.compressed = true;
  p.delta_ms = 20;
  for (int i = 0; i < 5; ++i) {
    p.data.push_back(uint8_t(3 + i));
    for (int k = 0; k < 3 + i; ++k) p.data.push_back(uint8_t(i));
  }
  f.packets.push_back({{p}, 1000});
  MemHost host(b::build(f));
  Opened o(host.io());
  void* s = swmfds_open(o.file, 0, nullptr);
  const auto frames = read_all(s);
  ASSERT_EQ(frames.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(frames[size_t(i)].pts, 10'000'000 + i * 200'000);
    EXPECT_EQ(frames[size_t(i)].bytes, std::vector<uint8_t>(size_t(3 + i), uint8_t(i)));
  }
  int64_t zero = 0, actual = -1;
  ASSERT_EQ(swmfds_seek(s, &zero, &actual, SWMFDS_SEEK_AT_OR_BEFORE), 0);
  expect_same_frames(read_direct(s), frames);
  swmfds_close(s);
}

TEST(AsfPackets, EmptyObjectsAndSubPayloadsAreNoFrames) {
  // An object of size 0, a payload without replicated data and no bytes, and
  // a compressed payload with an empty sub-payload between two others: only
  // the frames with bytes come, and the stream ends.
  b::File f = one_video_stream();
  b::Payload empty = payload(0, 0, 0, 0, true);
  b::Payload bare = payload(1, 0, 0, 0, true);
  bare.replicated_set = true;
  b::Payload whole = payload(2, 0, 4, 40, true);
  whole.data = {1, 2, 3, 4};
  b::Payload comp = payload(3, 0, 0, 100, true);
  comp.compressed = true;
  comp.delta_ms = 10;
  comp.data = {2, 7, 7, 0, 1, 9};
  f.packets.push_back({{empty, bare, whole}, 0});
  f.packets.push_back({{comp}, 100});
  MemHost host(b::build(f));
  Opened o(host.io());
  ASSERT_NE(o.file, nullptr) << o.err;
  void* s = swmfds_open(o.file, 0, nullptr);
  int32_t last = 0;
  const auto frames = read_all(s, &last, 100);
  EXPECT_EQ(last, SWMFDS_END);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].bytes, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(frames[1].bytes, (std::vector<uint8_t>{7, 7}));
  EXPECT_EQ(frames[1].pts, 1'000'000);
  EXPECT_EQ(frames[2].bytes, (std::vector<uint8_t>{9}));
  EXPECT_EQ(frames[2].pts, 1'200'000);
  swmfds_close(s);
}

TEST(AsfPackets, ASmallBufferWritesNothingAndKeepsTheFrame) {
  b::File f = one_video_stream();
  for (int i = 0; i < 2; ++i) {
    b::Payload p = payload(uint8_t(i), 0, 60, uint32_t(i * 40), true);
    p.data = bytes_of(60, uint8_t(i));
    f.packets.push_back({{p}, uint32_t(i * 40)});
  }
  MemHost host(b::build(f));
  Opened o(host.io());
  void* s = swmfds_open(o.file, 0, nullptr);
  std::vector<uint8_t> buf(59, 0xEE);
  uint32_t size = 0;
  int64_t pts = -1, end = -1;
  EXPECT_EQ(swmfds_get_frm(s, buf.data(), 59, &size, &pts, &end, nullptr), SWMFDS_ERR_BUF_SMALL);
  EXPECT_EQ(size, 60u);
  EXPECT_EQ(buf, std::vector<uint8_t>(59, 0xEE));
  buf.resize(60);
  ASSERT_EQ(swmfds_get_frm(s, buf.data(), 60, &size, &pts, &end, nullptr), 0);
  EXPECT_EQ(buf, bytes_of(60, 0));
  ASSERT_EQ(swmfds_get_frm(s, buf.data(), 60, &size, &pts, &end, nullptr), 0);
  EXPECT_EQ(buf, bytes_of(60, 1));
  EXPECT_EQ(pts, 400'000);
  EXPECT_EQ(swmfds_get_frm(s, buf.data(), 60, &size, &pts, &end, nullptr), SWMFDS_END);
  swmfds_close(s);
}

// An object of 500 bytes over three packets, then one of 60 in one packet,
// read with buffers around the first one's size: a buffer that holds it gets
// it whole; a smaller one is left untouched and the frame waits for the next
// call, whatever buffer that brings.
TEST(AsfPackets, BufferSizesAroundAFrame) {
  b::File f = one_video_stream();
  const auto obj = bytes_of(500, 3);
  for (int i = 0; i < 3; ++i) {
    b::Payload p = payload(0, uint32_t(i * 200), 500, 40, true);
    p.data.assign(obj.begin() + i * 200, obj.begin() + std::min(500, (i + 1) * 200));
    f.packets.push_back({{p}, 40});
  }
  b::Payload small = payload(1, 0, 60, 80, true);
  small.data = bytes_of(60, 9);
  f.packets.push_back({{small}, 80});
  MemHost host(b::build(f));
  Opened o(host.io());
  ASSERT_NE(o.file, nullptr) << o.err;
  struct Case {
    int32_t first_buffer;
    int32_t rc;
  };
  const Case cases[] = {{500, 0}, {501, 0}, {499, SWMFDS_ERR_BUF_SMALL}, {1, SWMFDS_ERR_BUF_SMALL},
                        {0, SWMFDS_ERR_BUF_SMALL}, {-1, SWMFDS_ERR_BUF_SMALL}};
  for (const Case& c : cases) {
    void* s = swmfds_open(o.file, 0, nullptr);
    std::vector<uint8_t> buf(600, 0xEE);
    uint32_t size = 0;
    zen_asf_fragments frags{};
    EXPECT_EQ(swmfds_get_frm(s, buf.data(), c.first_buffer, &size, nullptr, nullptr, &frags), c.rc) << c.first_buffer;
    EXPECT_EQ(size, 500u) << c.first_buffer;
    if (c.rc == 0) {
      EXPECT_TRUE(std::equal(obj.begin(), obj.end(), buf.begin())) << c.first_buffer;
      EXPECT_EQ(frags.count, 3);
    } else {
      EXPECT_EQ(buf, std::vector<uint8_t>(600, 0xEE)) << c.first_buffer;
      std::vector<uint8_t> other(500);
      ASSERT_EQ(swmfds_get_frm(s, other.data(), 500, &size, nullptr, nullptr, &frags), 0) << c.first_buffer;
      EXPECT_EQ(other, obj) << c.first_buffer;
      EXPECT_EQ(frags.count, 3);
    }
    const auto rest = read_direct(s);
    ASSERT_EQ(rest.size(), 1u) << c.first_buffer;
    EXPECT_EQ(rest[0].bytes, bytes_of(60, 9));
    swmfds_close(s);
  }
}

// An object whose middle packet is corrupt, one whose last fragment is cut by
// the end of the file: the call that meets the corrupt packet fails, the next
// one (with another buffer) delivers the object; the cut one never comes.
TEST(AsfPackets, ObjectsAcrossACorruptPacketAndTheFileEnd) {
  b::File f = one_video_stream();
  const auto obj = bytes_of(300, 5);
  auto part = [&](uint8_t n, int i, const std::vector<uint8_t>& bytes) {
    b::Payload p = payload(n, uint32_t(i * 150), uint32_t(bytes.size()), 40 * n, true);
    p.data.assign(bytes.begin() + i * 150, bytes.begin() + (i + 1) * 150);
    return p;
  };
  b::Payload other = payload(0, 0, 10, 0, true);
  other.stream = 2;
  other.data = bytes_of(10, 0);
  f.packets = {{{part(0, 0, obj)}, 0}, {{other}, 0}, {{part(0, 1, obj)}, 0},
               {{part(1, 0, obj)}, 40}, {{part(1, 1, obj)}, 40}};
  auto file = b::build(f);
  const size_t first_packet = file.size() - 5 * f.packet_size;
  const size_t p1 = first_packet + f.packet_size;
  file[p1 + 3] |= 1;          // multiple payloads
  file[p1 + 11] = 0x80 | 63;  // 63 payloads claimed, running past the packet
  file.resize(file.size() - 10);  // the last packet is cut
  MemHost host(file);
  Opened o(host.io());
  ASSERT_NE(o.file, nullptr) << o.err;
  void* s = swmfds_open(o.file, 0, nullptr);
  std::vector<uint8_t> first(400, 0xEE), second(300, 0);
  uint32_t size = 0;
  zen_asf_fragments frags{};
  EXPECT_EQ(swmfds_get_frm(s, first.data(), 400, &size, nullptr, nullptr, nullptr), SWMFDS_ERR_CORRUPT);
  ASSERT_EQ(swmfds_get_frm(s, second.data(), 300, &size, nullptr, nullptr, &frags), 0);
  EXPECT_EQ(second, obj);
  EXPECT_EQ(frags.count, 2);
  int32_t rc = 0;
  int calls = 0;
  while (calls++ < 10 && (rc = swmfds_get_frm(s, second.data(), 300, &size, nullptr, nullptr, nullptr)) != SWMFDS_END)
    EXPECT_EQ(rc, SWMFDS_ERR_READ);
  EXPECT_EQ(rc, SWMFDS_END);
  swmfds_close(s);
}

// Payloads the reader cannot use are passed over; the good ones around them
// are delivered, and every call makes progress.
TEST(AsfPackets, BadPayloadsArePassedOver) {
  b::File f = one_video_stream();
  auto good = [](uint8_t n, uint32_t ms) {
    b::Payload p = payload(n, 0, 10, ms, true);
    p.data = bytes_of(10, n);
    return p;
  };
  b::Payload huge = payload(1, 0, 0xFFFFFFF0u, 40, true);
  huge.data = bytes_of(10, 1);
  b::Payload short_replicated = payload(2, 0, 0, 0, false);
  short_replicated.replicated = {1, 2, 3};
  short_replicated.replicated_set = true;
  short_replicated.data = bytes_of(10, 2);
  b::Payload first_half = payload(3, 0, 20, 120, false);
  first_half.data = bytes_of(10, 3);  // its second half never comes
  b::Payload orphan = payload(9, 10, 20, 160, false);
  orphan.data = bytes_of(10, 9);
  f.packets = {{{good(0, 0)}, 0},       {{huge}, 40},      {{short_replicated}, 80},
               {{first_half}, 120},     {{orphan}, 160},   {{good(5, 200)}, 200}};
  MemHost host(b::build(f));
  Opened o(host.io());
  void* s = swmfds_open(o.file, 0, nullptr);
  const auto frames = read_all(s);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].bytes, bytes_of(10, 0));
  EXPECT_EQ(frames[1].bytes, bytes_of(10, 5));
  EXPECT_EQ(frames[1].pts, 2'000'000);
  int64_t zero = 0, actual = -1;
  ASSERT_EQ(swmfds_seek(s, &zero, &actual, SWMFDS_SEEK_AT_OR_BEFORE), 0);
  expect_same_frames(read_direct(s), frames);
  swmfds_close(s);
}

TEST(AsfPackets, CorruptPacketsFailAndTheNextCallGoesOn) {
  b::File f = one_video_stream();
  b::Payload p = payload(0, 0, 10, 0, true);
  p.data = bytes_of(10, 1);
  f.packets = {{{p}, 0}, {{p}, 40}, {{p}, 80}};
  auto file = b::build(f);
  // Packet 1: 63 payloads claimed, whose lengths run past the packet.
  const size_t first_packet = file.size() - 3 * f.packet_size;
  const size_t p1 = first_packet + f.packet_size;
  file[p1 + 3] |= 1;          // multiple payloads
  file[p1 + 11] = 0x80 | 63;  // where a single-payload packet has its first payload
  MemHost host(file);
  Opened o(host.io());
  void* s = swmfds_open(o.file, 0, nullptr);
  int calls = 0, frames = 0, rc = 0;
  std::vector<uint8_t> buf(64);
  uint32_t size = 0;
  while (calls++ < 20 && (rc = swmfds_get_frm(s, buf.data(), 64, &size, nullptr, nullptr, nullptr)) != SWMFDS_END)
    frames += rc == 0;
  EXPECT_EQ(rc, SWMFDS_END);
  EXPECT_GE(frames, 2);
  EXPECT_LT(calls, 20);
  swmfds_close(s);
}

TEST(AsfHeader, FilesTheReaderRefuses) {
  b::File f = one_video_stream();
  b::Payload p = payload(0, 0, 4, 0, true);
  p.data = {1, 2, 3, 4};
  f.packets = {{{p}, 0}};
  const auto good = b::build(f);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"header only", std::vector<uint8_t>(good.begin(), good.begin() + 30)});
  {  // the Header Object's size does not lead to a Data Object
    auto v = good;
    v[16] += 8;
    cases.push_back({"no data object", v});
  }
  {  // an object of size 0 inside the header: the walk cannot go on
    b::File z = f;
    std::vector<uint8_t> zero(24, 0);
    zero[0] = 0x11;
    z.extra_header_objects.push_back(zero);
    cases.push_back({"zero-size object", b::build(z)});
  }
  {
    b::File none = f;
    none.streams.clear();
    cases.push_back({"no stream", b::build(none)});
  }
  for (const Case& c : cases) {
    MemHost host(c.bytes);
    int32_t err = 0;
    zen_asf_info info{};
    EXPECT_EQ(swmfd_create(host.io(), nullptr, &info, &err), nullptr) << c.what;
    EXPECT_EQ(err, SWMFD_ERR_PARSE) << c.what;
    EXPECT_EQ(host.open_handles(), 0) << c.what;
  }
  MemHost ok(good);
  Opened o(ok.io());
  EXPECT_NE(o.file, nullptr);
}

TEST(AsfHeader, AttributesTheReaderCannotUseArePassedOver) {
  b::File f = one_video_stream();
  b::Payload p = payload(0, 0, 4, 0, true);
  p.data = {1, 2, 3, 4};
  f.packets = {{{p}, 0}};
  auto descriptor = [](const std::string& name, uint16_t type, const b::Bytes& value) {
    b::Bytes d;
    const b::Bytes n = b::utf16(name);
    b::put_le(d, n.size(), 2);
    b::put(d, n);
    b::put_le(d, type, 2);
    b::put_le(d, value.size(), 2);
    b::put(d, value);
    return d;
  };
  b::Bytes ecd;
  b::put_le(ecd, 4, 2);
  b::Bytes qword;
  b::put_le(qword, 2024, 8);
  b::put(ecd, descriptor("WM/Year", 4, qword));                          // a QWORD number
  b::put(ecd, descriptor("WM/" + std::string(200, 'x'), 0, b::utf16("x")));  // a name of 406 bytes
  b::put(ecd, descriptor("WM/AlbumTitle", 0, b::utf16("Album")));
  b::put(ecd, descriptor("WM/TrackNumber", 3, {5, 0, 0, 0}));
  f.extra_header_objects.push_back(b::object(zen::asf::kExtendedContentDescription, ecd));
  MemHost host(b::build(f));
  Opened o(host.io());
  ASSERT_NE(o.file, nullptr) << o.err;
  ASSERT_NE(o.info.tags, nullptr);
  EXPECT_EQ(text_of(o.info.tags->text[ZEN_TAG_ALBUM]), "Album");
  EXPECT_EQ(o.info.tags->track_number, 5u);
}

// Thousands of packets, a key frame every 25, an index entry every second.
TEST(AsfLong, ThousandsOfPacketsPlayAndSeek) {
  b::File f = one_video_stream();
  const int n = 6000;  // 40 ms apart: 240 s
  f.play_duration = uint64_t(n) * 400'000;
  for (int i = 0; i < n; ++i) {
    b::Payload p = payload(uint8_t(i), 0, 50, uint32_t(i * 40), i % 25 == 0);
    p.data = bytes_of(50, uint8_t(i));
    f.packets.push_back({{p}, uint32_t(i * 40)});
  }
  for (int sec = 0; sec < n / 25; ++sec) f.index_packets.push_back(uint32_t(sec * 25));
  MemHost host(b::build(f));
  Opened o(host.io());
  ASSERT_NE(o.file, nullptr);
  void* s = swmfds_open(o.file, 0, nullptr);
  EXPECT_EQ(read_all(s).size(), size_t(n));
  for (int64_t target : {int64_t(25'000'000), int64_t(1'207'000'000), int64_t(2'150'000'000)}) {
    int64_t t = target, actual = -1;
    ASSERT_EQ(swmfds_seek(s, &t, &actual, SWMFDS_SEEK_AT_OR_BEFORE), 0);
    EXPECT_EQ(actual, target / 10'000'000 * 10'000'000) << target;
    const auto next = read_all(s, nullptr, 1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].pts, actual);
    int64_t nearest = -1;
    ASSERT_EQ(swmfds_seek(s, &t, &nearest, SWMFDS_SEEK_NEAREST), 0);
    const int64_t below = target / 10'000'000 * 10'000'000, above = below + 10'000'000;
    EXPECT_EQ(nearest, target - below <= above - target ? below : above) << target;  // a tie goes to the earlier
  }
  uint32_t bytes = 0, count = 0;
  ASSERT_EQ(swmfds_get_idx_table(s, nullptr, 0, &bytes, &count), 0);
  EXPECT_EQ(count, uint32_t(n / 25));
  swmfds_close(s);
  // The same file without its index: the crawl finds the same key frames.
  b::File plain = f;
  plain.index_packets.clear();
  MemHost host2(b::build(plain));
  Opened o2(host2.io());
  void* s2 = swmfds_open(o2.file, 0, nullptr);
  int64_t t = 1'205'000'000, actual = -1;
  ASSERT_EQ(swmfds_seek(s2, &t, &actual, SWMFDS_SEEK_AT_OR_BEFORE), 0);
  EXPECT_EQ(actual, 1'200'000'000);
  swmfds_close(s2);
}

// Objects of three fragments, with a second stream's payload beside every
// third fragment: the packets are read many at a time (or one at a time when
// a packet is larger than a read-ahead), and objects reach across those reads.
TEST(AsfLong, ObjectsAcrossReadAheads) {
  struct Case {
    uint32_t packet_size;
    uint32_t fragment;  // the first two fragments' size
    int objects;
  };
  for (const Case& c : {Case{1000, 900, 400}, Case{70'000, 60'000, 5}}) {
    b::File f = one_video_stream();
    f.packet_size = c.packet_size;
    b::Stream audio_stream;
    audio_stream.video = false;
    audio_stream.number = 2;
    f.streams.push_back(audio_stream);
    const int n = c.objects;
    f.play_duration = uint64_t(n) * 400'000;
    std::vector<std::vector<uint8_t>> want;
    for (int k = 0; k < n; ++k) {
      want.push_back(bytes_of(size_t(3 * c.fragment - 700 + k % 700), uint8_t(k)));
      const auto& obj = want.back();
      const uint32_t cut[] = {0, c.fragment, 2 * c.fragment, uint32_t(obj.size())};
      for (int i = 0; i < 3; ++i) {
        b::Payload p = payload(uint8_t(k), cut[i], uint32_t(obj.size()), uint32_t(k * 40), k % 25 == 0);
        p.data.assign(obj.begin() + cut[i], obj.begin() + cut[i + 1]);
        b::Packet pk{{p}, uint32_t(k * 40)};
        if (i == 2) {
          b::Payload a = payload(uint8_t(k), 0, 30, uint32_t(k * 40), true);
          a.stream = 2;
          a.data = bytes_of(30, uint8_t(k + 1));
          pk.payloads.push_back(a);
        }
        f.packets.push_back(pk);
      }
    }
    MemHost host(b::build(f));
    Opened o(host.io());
    ASSERT_NE(o.file, nullptr) << o.err;
    void* s = swmfds_open(o.file, 0, nullptr);
    const auto direct = read_direct(s);
    ASSERT_EQ(direct.size(), size_t(n)) << c.packet_size;
    for (int k = 0; k < n; ++k) EXPECT_EQ(direct[size_t(k)].bytes, want[size_t(k)]) << k;
    int64_t zero = 0, actual = -1;
    ASSERT_EQ(swmfds_seek(s, &zero, &actual, SWMFDS_SEEK_AT_OR_BEFORE), 0);
    expect_same_frames(read_all(s), direct);
    swmfds_close(s);
    void* a = swmfds_open(o.file, 1, nullptr);
    const auto audio = read_direct(a);
    ASSERT_EQ(audio.size(), size_t(n)) << c.packet_size;
    EXPECT_EQ(audio[size_t(n - 1)].bytes, bytes_of(30, uint8_t(n)));
    swmfds_close(a);
  }
}

TEST(AsfStreams, OpenAndArgumentRules) {
  MemHost host(zen::test::read_file(zen::test::data_path("asf/wmv2_wma2.wmv")));
  Opened f(host.io());
  int32_t err = 0;
  EXPECT_EQ(swmfds_open(f.file, 2, &err), nullptr);
  EXPECT_EQ(err, SWMFDS_ERR_ARG);
  void* s = swmfds_open(f.file, 1, &err);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(swmfds_open(f.file, 1, &err), nullptr);
  EXPECT_EQ(err, SWMFDS_ERR_ARG);
  EXPECT_EQ(host.open_modes.back(), ZEN_OPEN_TRACK);
  zen_asf_audio_info a{};
  EXPECT_EQ(swmfds_get_info_aud(s, &a), 0);
  EXPECT_STREQ(a.language, "und");
  zen_asf_video_info v{};
  EXPECT_EQ(swmfds_get_info_vid(s, &v), SWMFDS_ERR_ARG);
  uint8_t cfg[16];
  uint32_t size = 2;
  EXPECT_EQ(swmfds_get_format(s, cfg, &size), SWMFDS_ERR_BUF_SMALL);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(swmfds_get_format(s, cfg, &size), 0);
  EXPECT_EQ(swmfds_get_frm(nullptr, nullptr, 0, &size, nullptr, nullptr, nullptr), SWMFDS_ERR_ARG);
  // The file object closes a stream still open.
}

}  // namespace

namespace {

// A file with a PlayReady Protection System Identifier Object: each media
// object's 8-byte sample ID comes from its replicated data, before the
// extension bytes that follow it.
TEST(AsfProtection, SampleIdsAndOpaqueObjects) {
  b::File f = one_video_stream();
  b::Bytes psi;
  b::put_guid(psi, zen::asf::kSystemIdPlayReady);
  b::put_le(psi, 1, 4);
  b::put_le(psi, 3, 4);
  b::put(psi, {'p', 'r', 'o'});
  f.extra_header_objects.push_back(b::object(zen::asf::kProtectionSystemIdentifier, psi));
  for (int i = 0; i < 2; ++i) {
    b::Payload p = payload(uint8_t(i), 0, 8, uint32_t(i * 40), true);
    p.data = bytes_of(8, uint8_t(i));
    b::put_le(p.replicated, 8, 4);
    b::put_le(p.replicated, uint32_t(i * 40), 4);
    for (int k = 0; k < 8; ++k) p.replicated.push_back(uint8_t(0xA0 + i * 16 + k));  // the sample ID
    p.replicated_set = true;
    f.packets.push_back({{p}, uint32_t(i * 40)});
  }
  MemHost host(b::build(f));
  Opened o(host.io());
  ASSERT_NE(o.file, nullptr) << o.err;
  ASSERT_NE(o.info.protection, nullptr);
  EXPECT_EQ(o.info.protection->flags, SWMFD_PROT_SYSTEM_IDENTIFIER);
  ASSERT_EQ(o.info.protection->system_id_data_size, 3u);
  EXPECT_EQ(std::memcmp(o.info.protection->system_id_data, "pro", 3), 0);
  void* s = swmfds_open(o.file, 0, nullptr);
  const auto frames = read_all(s);
  ASSERT_EQ(frames.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(frames[size_t(i)].frags.sample_id_size, 8u);
    EXPECT_EQ(frames[size_t(i)].frags.sample_id[0], 0xA0 + i * 16);
    EXPECT_EQ(frames[size_t(i)].frags.sample_id[7], 0xA7 + i * 16);
  }
  swmfds_close(s);
}

TEST(AsfSeek, TimeSeekAndRewind) {
  const std::string path = zen::test::data_path("asf/wmv2_wma2.wmv");
  const auto raw = zen::test::read_file(path);
  MemHost host(raw);
  Opened f(host.io());
  void* s = swmfds_open(f.file, 0, nullptr);
  const auto all = read_all(s);
  ASSERT_FALSE(all.empty());
  // The host names a position (the first data packet) and a time.
  const uint64_t header = zen::load_le64(zen::Bytes(raw), 16);
  const int64_t first_packet = int64_t(header + 50);
  const uint64_t t = 5;
  int64_t actual = -1;
  ASSERT_EQ(swmfds_time_seek(s, &t, &actual, &first_packet), 0);
  EXPECT_EQ(actual, all[0].pts);
  EXPECT_EQ(read_all(s).size(), all.size());
  // Past the end: back to the first packet.
  int64_t late = f.info.duration * 2;
  ASSERT_EQ(swmfds_seek(s, &late, &actual, SWMFDS_SEEK_AT_OR_BEFORE), 0);
  const auto again = read_all(s);
  ASSERT_EQ(again.size(), all.size());
  EXPECT_EQ(again[0].bytes, all[0].bytes);
  swmfds_close(s);
}

}  // namespace

#include "asf/header.h"

namespace {

TEST(AsfHeader, LanguageIdsGiveThreeLetterCodes) {
  struct Case {
    const char* id;
    const char* code;
  };
  const Case cases[] = {{"en-us", "eng"}, {"de", "ger"}, {"el-gr", "ell"}, {"sr", "scc"}, {"xx", nullptr}, {"e", nullptr}};
  for (const Case& c : cases) {
    std::vector<uint8_t> utf16;
    for (const char* p = c.id; *p; ++p) utf16.insert(utf16.end(), {uint8_t(*p), 0});
    const char* got = zen::asf::language_code(utf16);
    if (!c.code) {
      EXPECT_EQ(got, nullptr) << c.id;
    } else {
      ASSERT_NE(got, nullptr) << c.id;
      EXPECT_STREQ(got, c.code) << c.id;
    }
  }
}

}  // namespace
