// The AVI reader on byte-built files: header and stream rules, frame
// delivery details, DivX DRM, the C interface's checks, and bad input
// (no hang, no read out of bounds, no allocation the file cannot justify).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/avi/avi_builder.h"
#include "tests/avi/avi_util.h"
#include "zendra/media_types.h"

// The largest single allocation, to check that sizes claimed by a file do
// not turn into allocations.
namespace {
std::atomic<size_t> g_largest{0};
__attribute__((noinline)) void* track(size_t n) {
  size_t cur = g_largest.load();
  while (n > cur && !g_largest.compare_exchange_weak(cur, n)) {
  }
  return std::malloc(n ? n : 1);
}
__attribute__((noinline)) void release(void* p) { std::free(p); }
}  // namespace
void* operator new(size_t n) {
  if (void* p = track(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  if (void* p = track(n)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept { return track(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return track(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }

namespace zen::avi::test {
namespace {

using zen::test::MemHost;

constexpr uint32_t kModes[] = {SAVID_MODE_FULL_INDEX, SAVID_MODE_NO_INDEX, SAVID_MODE_SEEK_INDEX};

// Video (key every 3rd frame) and MP3 interleaved.
AviBuilder basic(int frames = 6) {
  AviBuilder b;
  b.streams = {video_stream("XVID", static_cast<uint32_t>(frames)), mp3_stream(static_cast<uint32_t>(frames))};
  b.total_frames = static_cast<uint32_t>(frames);
  for (int i = 0; i < frames; ++i) {
    b.chunks.push_back({"01wb", Buf(104, static_cast<uint8_t>(0x10 + i)), true});
    b.chunks.push_back({"00dc", mpeg4_frame(i % 3 == 0, 40 + static_cast<size_t>(i), static_cast<uint8_t>(i)), i % 3 == 0});
  }
  return b;
}

std::vector<Got> frames_of(const Buf& file, uint32_t mode, int stream, int32_t* rc = nullptr) {
  MemHost host(file);
  AviFile a(host.io(), mode);
  if (!a.f) return {};
  void* s = savids_open(a.f, stream, nullptr);
  if (!s) return {};
  auto got = read_all(s, 10000, rc);
  savids_close(s);
  return got;
}

TEST(AviHeaders, NotAnAviFileFails) {
  AviBuilder wave = basic();
  wave.form = "WAVE";
  const Buf cases[] = {wave.build(), Buf(), Buf(100, 0x41), Buf{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}};
  for (const Buf& file : cases) {
    MemHost host(file);
    AviFile a(host.io(), SAVID_MODE_FULL_INDEX);
    EXPECT_EQ(a.f, nullptr);
    EXPECT_EQ(a.err, SAVID_ERR_PARSE);
    EXPECT_EQ(a.info.stream_count, 0);
    EXPECT_EQ(host.open_handles(), 0);
  }
  MemHost host(basic().build());
  host.open_fail_after = 0;
  AviFile a(host.io(), SAVID_MODE_FULL_INDEX);
  EXPECT_EQ(a.err, SAVID_ERR_OPEN);
}

TEST(AviHeaders, FileCutInsideMoviStillOpens) {
  AviBuilder b = basic();
  Buf file = b.build();
  const size_t cut = b.chunk_pos[7] + 20;  // inside the 4th video chunk
  file.resize(cut);
  for (uint32_t mode : kModes) {
    MemHost host(file);
    AviFile a(host.io(), mode);
    ASSERT_NE(a.f, nullptr) << mode;
    EXPECT_EQ(a.info.regions[0].offset + a.info.regions[0].size, static_cast<int64_t>(cut));
    int32_t rc = 0;
    EXPECT_EQ(frames_of(file, mode, 0, &rc).size(), 3u) << mode;  // the cut frame is not delivered
    EXPECT_EQ(rc, SAVIDS_END);
  }
}

TEST(AviHeaders, SeventeenthAudioStreamIsIgnoredWithItsList) {
  AviBuilder b;
  for (int i = 0; i < 17; ++i) b.streams.push_back(mp3_stream(1));
  StreamSpec text;
  text.type = "txts";
  text.handler = "none";
  b.streams.push_back(text);
  b.streams.push_back(video_stream("XVID", 2));
  b.chunks = {{"18dc", mpeg4_frame(true, 30, 1)}, {"00wb", Buf(10, 1)}, {"18dc", mpeg4_frame(false, 31, 2), false}};
  MemHost host(b.build());
  AviFile a(host.io(), SAVID_MODE_FULL_INDEX);
  ASSERT_NE(a.f, nullptr);
  EXPECT_EQ(a.info.stream_count, 18);
  EXPECT_EQ(a.info.audio_count, 16);
  EXPECT_EQ(a.info.kind[16], SAVID_KIND_OTHER);
  EXPECT_EQ(a.info.kind[17], SAVID_KIND_VIDEO);
  // The video stream keeps its number in the file for its chunk ids.
  void* s = savids_open(a.f, 17, nullptr);
  ASSERT_NE(s, nullptr);
  const auto got = read_all(s);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].size, 31u);
  savids_close(s);
}

TEST(AviHeaders, Mp3WithRateOneIsTimedPerFrame) {
  AviBuilder b = basic();
  b.streams[1].scale = 1;
  b.streams[1].rate = 1;
  const auto got = frames_of(b.build(), SAVID_MODE_FULL_INDEX, 1);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[1].pts, 261224);  // 1152 samples at 44100 Hz
  EXPECT_EQ(got[2].pts, 2 * 261224);
}

TEST(AviHeaders, InfoTextsFirstSourceWins) {
  AviBuilder b = basic();
  b.info = {{"ISBJ", "Subject"}, {"INAM", "Name"}, {"IART", "Artist"}, {"ICRD", "2026"}, {"IGNR", "Genre"}};
  MemHost host(b.build());
  AviFile a(host.io(), SAVID_MODE_FULL_INDEX);
  ASSERT_NE(a.info.tags, nullptr);
  auto text = [&](int slot) {
    const zen_text& t = a.info.tags->text[slot];
    return std::string(reinterpret_cast<const char*>(t.data), t.length);
  };
  EXPECT_EQ(text(ZEN_TAG_TITLE), "Subject");
  EXPECT_EQ(text(ZEN_TAG_ARTIST), "Artist");
  EXPECT_EQ(text(ZEN_TAG_GENRE), "Genre");
  EXPECT_EQ(text(ZEN_TAG_DATE), "2026");
  // No INFO list: no tag record.
  MemHost plain(basic().build());
  AviFile p(plain.io(), SAVID_MODE_FULL_INDEX);
  EXPECT_EQ(p.info.tags, nullptr);
}

TEST(AviFrames, OddSizesAndTooSmallBuffers) {
  AviBuilder b;
  b.streams = {video_stream("XVID", 3)};
  b.chunks = {{"00dc", mpeg4_frame(true, 5, 1)}, {"00dc", mpeg4_frame(false, 7, 2), false},
              {"00dc", mpeg4_frame(false, 9, 3), false}};
  const Buf file = b.build();
  for (uint32_t mode : kModes) {
    MemHost host(file);
    AviFile a(host.io(), mode);
    void* s = savids_open(a.f, 0, nullptr);
    ASSERT_NE(s, nullptr);
    uint8_t buf[16] = {};
    uint32_t size = 0;
    int64_t pts = -1, end = -1;
    ASSERT_EQ(savids_get_frm(s, buf, 16, &size, &pts, &end), 0);
    EXPECT_EQ(size, 5u);
    // One byte short: the size is reported, nothing is written, the frame stays.
    std::fill(std::begin(buf), std::end(buf), 0xEE);
    EXPECT_EQ(savids_get_frm(s, buf, 6, &size, &pts, &end), SAVIDS_ERR_BUF_SMALL);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(buf[0], 0xEE);
    ASSERT_EQ(savids_get_frm(s, buf, 7, &size, &pts, &end), 0);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(buf[4], 0x40);
    EXPECT_EQ(pts, 400000);
    EXPECT_EQ(end, 800000);
    ASSERT_EQ(savids_get_frm(s, buf, 16, &size, &pts, &end), 0);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(buf[8], 3);  // the pad byte of the 7-byte frame was passed over
    EXPECT_EQ(savids_get_frm(s, buf, 16, &size, &pts, &end), SAVIDS_END);
    savids_close(s);
  }
}

// An empty audio chunk carries no audio: it must not push later times back.
TEST(AviFrames, EmptyAudioChunkDoesNotMoveTheClock) {
  for (bool bytes_clock : {false, true}) {
    AviBuilder b;
    b.streams = {bytes_clock ? pcm_stream() : mp3_stream(4)};
    b.chunks = {{"00wb", Buf(104, 1)}, {"00wb", Buf()}, {"00wb", Buf(104, 2)}, {"00wb", Buf(104, 3)}};
    const Buf file = b.build();
    const int64_t step = bytes_clock ? 104 * 10'000'000LL / 16000 : 261224;
    for (uint32_t mode : kModes) {
      const auto got = frames_of(file, mode, 0);
      ASSERT_EQ(got.size(), 4u) << mode;
      EXPECT_EQ(got[1].size, 0u);
      EXPECT_EQ(got[1].pts, step);
      EXPECT_EQ(got[1].end, step);
      EXPECT_EQ(got[2].pts, step) << "mode " << mode << (bytes_clock ? " bytes" : " frames");
      EXPECT_EQ(got[3].pts, 2 * step);
    }
  }
}

TEST(AviFrames, IdxOffsetsAbsoluteOrRelativeAndMismatchedEntriesPassedOver) {
  for (bool absolute : {false, true}) {
    AviBuilder b = basic();
    b.idx1_absolute = absolute;
    // An extra entry whose chunk header does not match (wrong size).
    Buf e;
    putfcc(e, "00dc");
    put32(e, 0x10);
    put32(e, 4);
    put32(e, 999);
    b.extra_idx1 = e;
    const Buf file = b.build();
    const auto got = frames_of(file, SAVID_MODE_FULL_INDEX, 0);
    ASSERT_EQ(got.size(), 6u) << absolute;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].size, 40 + i);
    // The seek-only reading of the idx1 tells the two apart as well.
    MemHost host(file);
    AviFile a(host.io(), SAVID_MODE_SEEK_INDEX);
    void* s = savids_open(a.f, 0, nullptr);
    int64_t t = 1'700'000, actual = -1;
    ASSERT_EQ(savids_seek(s, &t, &actual, SAVIDS_SEEK_AT_OR_BEFORE), 0) << absolute;
    EXPECT_EQ(actual, 1'200'000);
    const auto next = read_all(s, 1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].size, 43u) << absolute;
    savids_close(s);
  }
}

// Payload bytes that tell chunks and offsets apart.
Buf pattern(uint32_t n, uint32_t seed) {
  Buf d(n);
  for (uint32_t k = 0; k < n; ++k) d[k] = static_cast<uint8_t>(seed * 31 + k * 7 + (k >> 8));
  return d;
}

// Chunk sizes on both sides of the reads an index allows: runs of small
// chunks of one stream taken in one read (one of them longer than a read
// holds), payloads read straight into the caller's buffer, empty chunks
// between them, the streams read in turn. Each frame is the chunk's payload
// whatever the strategy (a scan of H.264 reads whole frames for the
// key-frame rule, of MPEG-4 their first bytes); a buffer one byte short is
// refused untouched and one of the exact size is filled and no further.
void reads_every_chunk_size(const char* codec) {
  const uint32_t sizes[] = {0, 1, 7, 8, 8191, 8192, 8193, 20000, 32759, 32760, 32768, 70001};
  AviBuilder b;
  b.streams = {video_stream(codec), mp3_stream()};
  std::vector<Buf> want[2];
  uint32_t seed = 0;
  const auto add = [&](int stream, uint32_t n) {
    Buf d = pattern(n, ++seed);
    want[stream].push_back(d);
    b.chunks.push_back({stream == 0 ? "00dc" : "01wb", d, true});
  };
  for (uint32_t n : sizes) add(0, n);
  for (int i = 0; i < 700; ++i) add(0, 100);
  for (uint32_t n : sizes) {
    add(1, 104);
    add(1, 0);
    add(0, 0);
    add(0, n);
  }
  struct Variant {
    const char* name;
    bool absolute, odml;
    uint32_t mode;
  };
  const Variant variants[] = {{"idx1", false, false, SAVID_MODE_FULL_INDEX},
                              {"idx1 absolute", true, false, SAVID_MODE_FULL_INDEX},
                              {"OpenDML", false, true, SAVID_MODE_FULL_INDEX},
                              {"scan", false, false, SAVID_MODE_NO_INDEX},
                              {"seek-only idx1", false, false, SAVID_MODE_SEEK_INDEX},
                              {"seek-only OpenDML", false, true, SAVID_MODE_SEEK_INDEX}};
  for (const Variant& v : variants) {
    b.idx1_absolute = v.absolute;
    b.odml = v.odml;
    b.idx1 = !v.odml;
    const Buf file = b.build();
    MemHost host(file);
    AviFile a(host.io(), v.mode);
    ASSERT_NE(a.f, nullptr) << v.name;
    void* s[2] = {savids_open(a.f, 0, nullptr), savids_open(a.f, 1, nullptr)};
    ASSERT_TRUE(s[0] && s[1]) << v.name;
    size_t got[2] = {0, 0};
    Buf buf;
    for (bool more = true; more;) {
      more = false;
      for (int k = 0; k < 2; ++k) {
        uint32_t n = 0;
        if (savids_get_frm(s[k], nullptr, 0, &n, nullptr, nullptr) != 0) continue;
        more = true;
        ASSERT_LT(got[k], want[k].size()) << v.name;
        const Buf& w = want[k][got[k]++];
        ASSERT_EQ(n, w.size()) << v.name << " stream " << k << " frame " << got[k] - 1;
        buf.assign(n + 1, 0xEE);
        uint32_t size = 0;
        if (n > 0) {
          ASSERT_EQ(savids_get_frm(s[k], buf.data(), static_cast<int32_t>(n - 1), &size, nullptr, nullptr),
                    SAVIDS_ERR_BUF_SMALL);
          EXPECT_EQ(size, n);
          ASSERT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t x) { return x == 0xEE; })) << v.name;
        }
        ASSERT_EQ(savids_get_frm(s[k], buf.data(), static_cast<int32_t>(n), &size, nullptr, nullptr), 0);
        ASSERT_EQ(size, n);
        ASSERT_TRUE(std::equal(w.begin(), w.end(), buf.begin())) << v.name << " stream " << k << " frame " << got[k] - 1;
        EXPECT_EQ(buf[n], 0xEE) << v.name;
      }
    }
    EXPECT_EQ(got[0], want[0].size()) << v.name;
    EXPECT_EQ(got[1], want[1].size()) << v.name;
    savids_close(s[0]);
    savids_close(s[1]);
  }
}

TEST(AviFrames, EveryChunkSizeReadsTheSameThroughIndexesAndScans) {
  for (const char* codec : {"XVID", "H264"}) {
    SCOPED_TRACE(codec);
    reads_every_chunk_size(codec);
  }
}

// A chunk cut by the file's end (the idx1 ahead of the movi list survives
// the cut) and an entry whose chunk claims more than the file holds are
// passed over, in a run of small chunks as well as alone.
TEST(AviFrames, IndexedChunksBeyondTheFileArePassedOver) {
  for (uint32_t last : {3000u, 50000u}) {
    AviBuilder b;
    b.streams = {video_stream("XVID")};
    b.idx1_before_movi = true;
    for (uint32_t i = 0; i < 20; ++i) b.chunks.push_back({"00dc", pattern(i == 5 ? 10 : 100, i), true});
    b.chunks.push_back({"00dc", pattern(last, 99), true});
    Buf file = b.build();
    // Chunk 5 and its entry claim almost 4 GiB.
    set32(file, b.chunk_pos[5] + 4, 0xFFFFFFF0u);
    const size_t idx1 = b.chunk_pos[0] - 12 - 21 * 16;  // the entries, ahead of the movi list header
    ASSERT_EQ(std::memcmp(file.data() + idx1 - 8, "idx1", 4), 0);
    set32(file, idx1 + 5 * 16 + 12, 0xFFFFFFF0u);
    file.resize(b.chunk_pos[20] + 8 + last / 2);
    for (uint32_t mode : {SAVID_MODE_FULL_INDEX, SAVID_MODE_NO_INDEX}) {
      int32_t rc = 0;
      const auto got = frames_of(file, mode, 0, &rc);
      EXPECT_EQ(rc, SAVIDS_END);
      if (mode == SAVID_MODE_NO_INDEX) {
        // The scan takes chunk 5's size as it stands and so ends there.
        EXPECT_EQ(got.size(), 5u);
        continue;
      }
      ASSERT_EQ(got.size(), 19u) << last;
      for (size_t i = 0; i < got.size(); ++i) {
        const uint32_t chunk = i < 5 ? static_cast<uint32_t>(i) : static_cast<uint32_t>(i + 1);
        EXPECT_EQ(got[i].md5, zen::test::md5_hex(pattern(100, chunk))) << last << " frame " << i;
      }
    }
  }
}

TEST(AviFrames, OpenDmlWithStandardIndexBasesPastTheEnd) {
  AviBuilder b = basic();
  b.odml = true;
  b.odml_base_past_end = true;
  b.idx1 = false;
  const Buf file = b.build();
  for (uint32_t mode : {SAVID_MODE_FULL_INDEX, SAVID_MODE_SEEK_INDEX}) {
    MemHost host(file);
    AviFile a(host.io(), mode);
    ASSERT_NE(a.f, nullptr);
    EXPECT_EQ(a.info.seekable, 3u);  // every stream has an OpenDML index
    void* s = savids_open(a.f, 0, nullptr);
    const auto got = read_all(s);
    ASSERT_EQ(got.size(), 6u) << mode;
    int64_t t = 5 * 400000, actual = -1;
    ASSERT_EQ(savids_seek(s, &t, &actual, SAVIDS_SEEK_AT_OR_BEFORE), 0) << mode;
    EXPECT_EQ(actual, 3 * 400000);
    const auto next = read_all(s, 1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].size, 43u);
    savids_close(s);
  }
}

TEST(AviSeek, ForwardBackwardAndStepping) {
  AviBuilder b = basic(12);
  const Buf file = b.build();
  for (uint32_t mode : kModes) {
    MemHost host(file);
    AviFile a(host.io(), mode);
    void* s = savids_open(a.f, 0, nullptr);
    ASSERT_NE(s, nullptr);
    read_all(s, 2);  // frames 0 and 1
    int64_t actual = -1;
    // The key frame after the current position: frame 3.
    ASSERT_EQ(savids_seek(s, nullptr, &actual, SAVIDS_SEEK_NEXT), 0) << mode;
    EXPECT_EQ(actual, 3 * 400000) << mode;
    auto next = read_all(s, 1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].size, 43u);
    EXPECT_EQ(next[0].pts, actual);
    if (mode != SAVID_MODE_NO_INDEX) {
      // Backward from the position: the last key frame at or before 1 s.
      int64_t t = 1'000'000;
      ASSERT_EQ(savids_seek(s, &t, &actual, SAVIDS_SEEK_PREVIOUS), 0) << mode;
      EXPECT_EQ(actual, 0) << mode;
      next = read_all(s, 1);
      ASSERT_EQ(next.size(), 1u);
      EXPECT_EQ(next[0].size, 40u);
    }
    // A seek that fails leaves the next frame where it was, pending or not.
    for (bool pending : {false, true}) {
      const auto before = read_all(s, 1);
      ASSERT_EQ(before.size(), 1u);
      uint32_t size = 0;
      if (pending) savids_get_frm(s, nullptr, 0, &size, nullptr, nullptr);
      int64_t far = 3'600'000'0000LL;
      EXPECT_NE(savids_seek(s, &far, &actual, SAVIDS_SEEK_NEXT), 0) << mode;
      const auto after = read_all(s, 1);
      ASSERT_EQ(after.size(), 1u) << mode;
      EXPECT_EQ(after[0].size, before[0].size + 1) << mode << " pending " << pending;
      EXPECT_EQ(after[0].pts, before[0].end) << mode;
    }
    EXPECT_EQ(savids_seek(s, nullptr, &actual, SAVIDS_SEEK_AT_OR_BEFORE), SAVIDS_ERR_ARG);
    EXPECT_EQ(savids_seek(s, nullptr, &actual, SAVIDS_SEEK_NEAREST), SAVIDS_ERR_ARG);
    int64_t t = 0;
    EXPECT_EQ(savids_seek(s, &t, nullptr, SAVIDS_SEEK_AT_OR_BEFORE), SAVIDS_ERR_ARG);
    savids_close(s);
  }
}

TEST(AviDrm, DivxStreamGetsASyntheticDrmStream) {
  AviBuilder b;
  StreamSpec v = video_stream("DX50", 2);
  v.strd = Buf{1, 2, 3, 4, 5, 6, 7, 8, 0xD0, 0xD1, 0xD2};
  b.streams = {v};
  b.chunks = {{"00dd", Buf(10, 0xDD)}, {"00dc", mpeg4_frame(true, 20, 1)}, {"00dd", Buf(10, 0xDE)},
              {"00dc", mpeg4_frame(false, 21, 2), false}};
  const Buf file = b.build();
  MemHost host(file);
  AviFile a(host.io(), SAVID_MODE_NO_INDEX);
  ASSERT_NE(a.f, nullptr);
  EXPECT_EQ(a.info.stream_count, 2);
  EXPECT_EQ(a.info.drm_count, 1);
  EXPECT_EQ(a.info.kind[1], SAVID_KIND_DRM);
  EXPECT_EQ(a.info.codec_tag[1], 0x78766964u);  // divx
  zen_avi_drm_info d{};
  ASSERT_EQ(savid_get_info_drm(a.f, 1, &d), 0);
  EXPECT_EQ(d.protected_stream, 0u);
  EXPECT_EQ(d.media_type, static_cast<uint32_t>(MT_DRM_DIVX));
  uint32_t size = 0;
  ASSERT_EQ(savid_get_strd(a.f, nullptr, &size), 0);
  ASSERT_EQ(size, 3u);
  uint8_t strd[3] = {};
  ASSERT_EQ(savid_get_strd(a.f, strd, &size), 0);
  EXPECT_EQ(strd[0], 0xD0);
  // The DRM chunks in file order, by the idx1 or by scanning; the video
  // stream reads only its own.
  for (uint32_t mode : kModes) {
    MemHost h(file);
    AviFile m(h.io(), mode);
    void* s = savids_open(m.f, 1, nullptr);
    ASSERT_NE(s, nullptr) << mode;
    auto got = read_all(s);
    ASSERT_EQ(got.size(), 2u) << mode;
    EXPECT_EQ(got[0].head[0], 0xDD);
    EXPECT_EQ(got[1].head[0], 0xDE);
    EXPECT_EQ(got[1].pts, 400000);
    // Its key point is the DRM chunk before the video key frame.
    int64_t t = 500000, actual = -1;
    ASSERT_EQ(savids_seek(s, &t, &actual, SAVIDS_SEEK_AT_OR_BEFORE), 0) << mode;
    EXPECT_EQ(actual, 0);
    savids_close(s);
    s = savids_open(m.f, 0, nullptr);
    got = read_all(s);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].size, 21u);
    savids_close(s);
  }
}

TEST(AviApi, HandlesAndArgumentsAreChecked) {
  MemHost host(basic().build());
  AviFile a(host.io(), SAVID_MODE_FULL_INDEX);
  ASSERT_NE(a.f, nullptr);
  uint32_t other_tag[16] = {ZEN_TAG_MKV_FILE};
  zen_avi_info info{};
  zen_avi_video_info v{};
  uint32_t size = 0;
  EXPECT_EQ(savid_get_info(nullptr, &info), SAVID_ERR_ARG);
  EXPECT_EQ(savid_get_info(other_tag, &info), SAVID_ERR_ARG);
  EXPECT_EQ(savid_get_info_vid(a.f, 2, &v), SAVID_ERR_ARG);
  EXPECT_EQ(savid_get_info_vid(a.f, -1, &v), SAVID_ERR_ARG);
  EXPECT_EQ(savid_get_info_vid(a.f, 0, nullptr), SAVID_ERR_ARG);
  EXPECT_EQ(savid_get_format(a.f, 0, nullptr, nullptr), SAVID_ERR_ARG);
  EXPECT_EQ(savids_get_frm(nullptr, nullptr, 0, &size, nullptr, nullptr), SAVIDS_ERR_ARG);
  EXPECT_EQ(savids_get_frm(other_tag, nullptr, 0, &size, nullptr, nullptr), SAVIDS_ERR_ARG);
  int32_t err = 12345;
  EXPECT_EQ(savids_open(a.f, 5, &err), nullptr);
  EXPECT_EQ(err, 12345);  // out of range: err untouched
  savid_delete(nullptr);
  savid_delete(other_tag);
  savids_close(nullptr);
  savids_close(other_tag);
  void* s = savids_open(a.f, 0, &err);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(savids_open(a.f, 0, &err), nullptr);
  EXPECT_EQ(err, SAVIDS_ERR_NOT_OPEN);  // open already
  savids_close(s);
  EXPECT_EQ(savids_get_frm(s, nullptr, 0, &size, nullptr, nullptr), SAVIDS_ERR_NOT_OPEN);
  zen_avi_video_info sv{};
  EXPECT_EQ(savids_get_info_vid(s, &sv), SAVIDS_ERR_NOT_OPEN);
  s = savids_open(a.f, 0, &err);  // again after close
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(savids_get_info_vid(s, &sv), 0);
  EXPECT_EQ(sv.width, 96u);
  // Left open: delete closes it.
}

TEST(AviApi, DumpsReportTheirSizes) {
  AviBuilder b = basic();
  MemHost host(b.build());
  AviFile a(host.io(), SAVID_MODE_FULL_INDEX);
  uint32_t size = 0;
  ASSERT_EQ(savid_dump(a.f, nullptr, &size, 0), 0);
  EXPECT_EQ(size, 792u + 16u);  // one movi range
  std::vector<uint8_t> buf(size);
  EXPECT_EQ(savid_dump(a.f, buf.data(), &size, static_cast<int32_t>(size - 1)), SAVID_ERR_BUF_SMALL);
  ASSERT_EQ(savid_dump(a.f, buf.data(), &size, static_cast<int32_t>(size)), 0);
  EXPECT_EQ(std::memcmp(buf.data(), "DIVA", 4), 0);
  EXPECT_EQ(savid_dump(a.f, nullptr, nullptr, 0), SAVID_ERR_ARG);
  void* s = savids_open(a.f, 0, nullptr);
  read_all(s, 3);
  ASSERT_EQ(savids_dump(s, nullptr, &size, 0), 0);
  EXPECT_GE(size, 260u + 40u);
  buf.assign(size, 0);
  EXPECT_EQ(savids_dump(s, buf.data(), &size, static_cast<int32_t>(size - 1)), SAVIDS_ERR_BUF_SMALL);
  ASSERT_EQ(savids_dump(s, buf.data(), &size, static_cast<int32_t>(size)), 0);
  EXPECT_EQ(std::memcmp(buf.data(), "SDVA", 4), 0);
  savids_close(s);
}

// Mutations of a good file, each read in every mode and every stream: the
// reader ends or fails cleanly, in bounded calls, without large allocations.
TEST(AviBadInput, CorruptFilesEndCleanly) {
  using Mutate = void (*)(AviBuilder&, Buf&);
  struct Case {
    const char* what;
    bool odml;
    Mutate mutate;
    const char* video = "XVID";
  };
  const Case cases[] = {
      {"chunk size past the movi list", false, [](AviBuilder& b, Buf& f) { set32(f, b.chunk_pos[3] + 4, 0x7FFFFFF0); }},
      {"chunk size past the file", false, [](AviBuilder& b, Buf& f) { set32(f, b.chunk_pos[1] + 4, 0xFFFFFFF0); }},
      // Key frames of H.264 are looked for in the whole frame: never more than the file holds.
      {"H.264 chunk size past the file", false, [](AviBuilder& b, Buf& f) { set32(f, b.chunk_pos[3] + 4, 0xD9BD0000); },
       "H264"},
      {"strf size past the file", false,
       [](AviBuilder&, Buf& f) {
         for (size_t i = 0; i + 8 < f.size(); ++i)
           if (std::memcmp(&f[i], "strf", 4) == 0) set32(f, i + 4, 0xFFFFFF00);
       }},
      {"idx1 offsets past the file", false,
       [](AviBuilder&, Buf& f) {
         const size_t at = f.size() - 12 * 16;
         for (size_t e = 0; e < 12; ++e) set32(f, at + e * 16 + 8, 0xFFFFFF00);
       }},
      {"idx1 entries of size 0", false,
       [](AviBuilder&, Buf& f) {
         const size_t at = f.size() - 12 * 16;
         for (size_t e = 0; e < 12; ++e) set32(f, at + e * 16 + 12, 0);
       }},
      {"idx1 size past the file", false, [](AviBuilder&, Buf& f) { set32(f, f.size() - 12 * 16 - 4, 0xFFFFFFF0); }},
      {"2^31 streams claimed", false, [](AviBuilder&, Buf& f) { set32(f, 24 + 8 + 24, 0x80000000u); }},
      {"strh rate and scale 0", false,
       [](AviBuilder&, Buf& f) {
         for (size_t i = 0; i + 64 < f.size(); ++i)
           if (std::memcmp(&f[i], "strh", 4) == 0) {
             set32(f, i + 8 + 20, 0);
             set32(f, i + 8 + 24, 0);
           }
       }},
      {"OpenDML super index pointing at itself", true,
       [](AviBuilder&, Buf& f) {
         for (size_t i = 0; i + 48 < f.size(); ++i)
           if (std::memcmp(&f[i], "indx", 4) == 0) set64(f, i + 8 + 24, i);
       }},
      {"OpenDML standard index entries pointing at the index", true,
       [](AviBuilder&, Buf& f) {
         for (size_t i = 0; i + 40 < f.size(); ++i)
           if (f[i] == 'i' && f[i + 1] == 'x' && f[i + 2] == '0') {
             const uint32_t n = f[i + 12];
             for (uint32_t e = 0; e < n; ++e) set32(f, i + 32 + 8 * e, 0);
           }
       }},
      {"OpenDML entry count past the chunk", true,
       [](AviBuilder&, Buf& f) {
         for (size_t i = 0; i + 40 < f.size(); ++i)
           if (std::memcmp(&f[i], "indx", 4) == 0 || (f[i] == 'i' && f[i + 1] == 'x' && f[i + 2] == '0'))
             set32(f, i + 12, 0x7FFFFFE);
       }},
      {"LIST of size 2", false, [](AviBuilder&, Buf& f) { set32(f, 16, 2); }},
      {"movi list of size 0", false,
       [](AviBuilder& b, Buf& f) { set32(f, b.chunk_pos[0] - 8, 0); }},
  };
  for (const Case& c : cases) {
    AviBuilder b = basic();
    b.odml = c.odml;
    b.streams[0] = video_stream(c.video, 6);
    Buf file = b.build();
    c.mutate(b, file);
    g_largest = 0;
    for (uint32_t mode : kModes) {
      MemHost host(file);
      AviFile a(host.io(), mode);
      if (!a.f) {
        EXPECT_LT(a.err, 0) << c.what;
        continue;
      }
      for (int k = 0; k < a.info.stream_count; ++k) {
        void* s = savids_open(a.f, k, nullptr);
        if (!s) continue;
        int32_t rc = 0;
        const auto got = read_all(s, 1000, &rc);
        EXPECT_LT(got.size(), 1000u) << c.what << " mode " << mode;
        EXPECT_NE(rc, 0) << c.what;
        for (int64_t t : {0LL, 400000LL, 2000000LL, 100000000LL}) {
          int64_t target = t, actual = 0;
          for (int m = 0; m < 4; ++m) savids_seek(s, &target, &actual, m);
          read_all(s, 1000);
        }
        uint32_t bytes = 0, count = 0;
        savids_get_idx_table(s, nullptr, 0, &bytes, &count);
        int64_t interval = 0;
        savids_get_keyfrm_avg_interval(s, &interval);
        savids_close(s);
      }
      EXPECT_EQ(host.open_handles(), 0) << c.what;  // the file object keeps no handle open
    }
    EXPECT_LT(g_largest.load(), size_t{1} << 20) << c.what;
  }
}

}  // namespace
}  // namespace zen::avi::test

namespace zen::avi::test {
namespace {

TEST(AviSteps, FrameClockAddsTruncatedSteps) {
  zen_avi_frmtime c{0, 10'000'000.0f * 1001 / 30000, 1, 0, 0};
  int64_t pts = -1, end = -1;
  for (int i = 0; i < 3; ++i) savid_frmtime_upd(&c, 1, 0, &pts, &end);
  EXPECT_EQ(pts, 2 * 333666);
  EXPECT_EQ(end, 3 * 333666);
  savid_frmtime_upd(&c, -1, 0, &pts, &end);  // one frame back
  EXPECT_EQ(pts, 333666);
  EXPECT_EQ(end, 2 * 333666);
  // Frame numbers and times: the product and quotient in single precision.
  zen_avi_frmtime pal{0, 400'000.0f, 1, 0, 0};
  EXPECT_EQ(savid_frmtime_to_time(&pal, 30), 12'000'000);
  EXPECT_EQ(savid_frmtime_to_frm(&pal, 12'399'999), 30);
  zen_avi_frmtime bytes{16000, 1.0f, 0, 0, 0};
  savid_frmtime_upd(&bytes, 1, 1600, &pts, &end);
  EXPECT_EQ(end, 1'000'000);
  EXPECT_EQ(savid_frmtime_to_frm(&bytes, 5'000'000), 0);  // a byte clock has no frames
  int64_t t = 77;
  savid_frmtime_set(&bytes, &t);
  EXPECT_EQ(bytes.current, 77);
  savid_frmtime_set(&bytes, nullptr);
  EXPECT_EQ(bytes.next, 0);
}

TEST(AviSteps, ChunkIdsAndRanges) {
  struct Known {
    const char* id;
    int32_t want;
  };
  for (const Known& k : {Known{"00dc", 1}, Known{"09wb", 1}, Known{"03dd", 1}, Known{"01pc", 1}, Known{"ix07", 1},
                         Known{"10dc", 0}, Known{"0adc", 0}, Known{"00xx", 0}, Known{"JUNK", 0}, Known{"ix10", 0}}) {
    uint32_t v = 0;
    std::memcpy(&v, k.id, 4);
    EXPECT_EQ(savi_is_known_fourcc(v), k.want) << k.id;
  }
  zen_avi_chunk_ids ids{};
  const uint16_t digits[2] = {'0', '3'};
  savid_fcc_vid_from_drm(&ids, digits);
  ASSERT_EQ(ids.count, 2u);
  EXPECT_EQ(std::memcmp(&ids.ids[0], "03db", 4), 0);
  EXPECT_EQ(std::memcmp(&ids.ids[1], "03dc", 4), 0);
  EXPECT_EQ(savid_fcc_belongs_to_strm(ids.ids[1], &ids), 1);
  EXPECT_EQ(savid_fcc_belongs_to_strm(0, &ids), 0);
  zen_avi_movi_range second{100, 200, nullptr}, first{10, 50, &second};
  int64_t p = 150;
  EXPECT_EQ(savid_find_movi(&p, &first), &second);
  p = 50;
  EXPECT_EQ(savid_find_movi(&p, &first), nullptr);
  const uint32_t arr[] = {5, 7, 9, 7};
  EXPECT_EQ(savid_array_find(7, arr, 4), 1);
  EXPECT_EQ(savid_array_find(8, arr, 4), -1);
  const uint32_t sorted[] = {1, 4, 9, 16, 25};
  auto cmp = [](const void* k, const void* e) -> int32_t {
    const uint32_t a = *static_cast<const uint32_t*>(k), b = *static_cast<const uint32_t*>(e);
    return a < b ? -1 : (a > b ? 1 : 0);
  };
  for (uint32_t key : sorted) EXPECT_EQ(savid_bsearch(&key, sorted, 5, 4, cmp), &sorted[std::find(std::begin(sorted), std::end(sorted), key) - sorted]);
  const uint32_t missing = 10;
  EXPECT_EQ(savid_bsearch(&missing, sorted, 5, 4, cmp), nullptr);
}

TEST(AviSteps, FirstFramePositionAndReadCheck) {
  // JUNK, a "rec " list, then a chunk; and garbage before a chunk.
  Buf b = chunk("JUNK", Buf(6, 0));
  Buf rec;
  putfcc(rec, "LIST");
  put32(rec, 4 + 18);
  putfcc(rec, "rec ");
  b.insert(b.end(), rec.begin(), rec.end());
  const size_t at = b.size();
  Buf c = chunk("01wb", Buf(10, 1));
  b.insert(b.end(), c.begin(), c.end());
  MemHost host(b);
  void* h = host.io()->open(host.io(), 0);
  int64_t pos = -1;
  uint8_t header[8] = {};
  ASSERT_EQ(savid_first_frame_fpos(host.io(), h, &pos, nullptr, header), 0);
  EXPECT_EQ(pos, static_cast<int64_t>(at));
  EXPECT_EQ(std::memcmp(header, "01wb", 4), 0);
  Buf junk_then = {1, 2, 3};
  junk_then.insert(junk_then.end(), c.begin(), c.end());
  MemHost host2(junk_then);
  void* h2 = host2.io()->open(host2.io(), 0);
  ASSERT_EQ(savid_first_frame_fpos(host2.io(), h2, &pos, nullptr, nullptr), 0);
  EXPECT_EQ(pos, 3);
  int64_t zero = 0;
  host2.io()->seek(h2, &zero);
  EXPECT_EQ(savi_check_file_read(host2.io(), h2, 21), 0);
  EXPECT_EQ(savi_check_file_read(host2.io(), h2, 22), -1);
  int64_t now = -1;
  host2.io()->tell(h2, &now);
  EXPECT_EQ(now, 0);  // the position is kept
  uint32_t id = 0;
  ASSERT_EQ(strm_read_next_byte(host2.io(), h2, &id), 0);
  EXPECT_EQ(id, 0x01000000u);
  host.io()->close(h);
  host2.io()->close(h2);
}

}  // namespace
}  // namespace zen::avi::test

namespace zen::avi::test {
namespace {

// Time arithmetic that a file or a host can push to its limits: a frame
// duration of 2^32 - 1 seconds over hundreds of frames, and seek targets
// at the ends of the time range. Under the sanitizers any overflow fails.
TEST(AviBadInput, TimesAtTheirLimitsSaturate) {
  for (const auto& [odml, mode] : {std::pair{false, SAVID_MODE_FULL_INDEX}, {false, SAVID_MODE_NO_INDEX},
                                    {false, SAVID_MODE_SEEK_INDEX}, {true, SAVID_MODE_FULL_INDEX},
                                    {true, SAVID_MODE_SEEK_INDEX}}) {
    AviBuilder b = basic(300);
    b.odml = odml;
    b.streams[0].scale = 0xFFFFFFFFu;
    b.streams[0].rate = 1;
    b.streams[1].strf = wave_format(1, 1, 8000, 1, 2, 16);  // one byte per second
    b.streams[1].scale = 0xFFFFFFFFu;
    b.streams[1].rate = 1;
    const Buf file = b.build();
    MemHost host(file);
    AviFile a(host.io(), mode);
    ASSERT_NE(a.f, nullptr) << mode;
    for (int k = 0; k < 2; ++k) {
      void* s = savids_open(a.f, k, nullptr);
      ASSERT_NE(s, nullptr);
      const auto got = read_all(s, 1000);
      EXPECT_EQ(got.size(), 300u) << "odml " << odml << " mode " << mode << " stream " << k;
      for (size_t i = 1; i < got.size(); ++i) EXPECT_GE(got[i].pts, got[i - 1].pts) << mode << " frame " << i;
      for (int64_t t : {INT64_MAX, INT64_MAX - 1, INT64_MIN, int64_t{-1}}) {
        for (int m = 0; m < 4; ++m) {
          int64_t target = t, actual = 0;
          savids_seek(s, &target, &actual, m);
          read_all(s, 3);
        }
      }
      savids_close(s);
    }
  }
}

}  // namespace
}  // namespace zen::avi::test

namespace zen::avi::test {
namespace {

// A chunk of another stream whose size runs past the movi list (or reads
// as negative) costs the scan only that chunk: it resumes after the header
// and finds the frames that follow.
TEST(AviFrames, ScanPassesOverABadSizeOfAnotherStream) {
  for (uint32_t bad : {0x7FFFFFF0u, 0x80000010u}) {
    AviBuilder b = basic(6);
    Buf file = b.build();
    set32(file, b.chunk_pos[2] + 4, bad);  // the second audio chunk
    for (uint32_t mode : {SAVID_MODE_NO_INDEX, SAVID_MODE_SEEK_INDEX}) {
      const auto video = frames_of(file, mode, 0);
      ASSERT_EQ(video.size(), 6u) << std::hex << bad << " mode " << mode;
      for (size_t i = 0; i < video.size(); ++i) EXPECT_EQ(video[i].size, 40u + i);
    }
  }
}

}  // namespace
}  // namespace zen::avi::test

namespace zen::avi::test {
namespace {

// Stepping to the next key frame from a pending chunk that is not one: the
// pending chunk counts as passed, so the key frame keeps its own time.
TEST(AviSeek, StepFromAPendingChunkKeepsTheTimes) {
  const Buf file = basic(12).build();
  for (uint32_t mode : kModes) {
    MemHost host(file);
    AviFile a(host.io(), mode);
    void* s = savids_open(a.f, 0, nullptr);
    ASSERT_NE(s, nullptr);
    read_all(s, 1);  // frame 0
    uint32_t size = 0;
    ASSERT_EQ(savids_get_frm(s, nullptr, 0, &size, nullptr, nullptr), 0);  // frame 1 pending
    EXPECT_EQ(size, 41u);
    int64_t actual = -1;
    ASSERT_EQ(savids_seek(s, nullptr, &actual, SAVIDS_SEEK_NEXT), 0) << mode;
    EXPECT_EQ(actual, 3 * 400000) << mode;
    const auto next = read_all(s, 2);
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0].size, 43u) << mode;
    EXPECT_EQ(next[0].pts, 3 * 400000) << mode;
    EXPECT_EQ(next[1].pts, 4 * 400000) << mode;
    savids_close(s);
  }
}

}  // namespace
}  // namespace zen::avi::test

namespace zen::avi::test {
namespace {

// An idx1 entry whose offset points outside every movi list costs nothing:
// the frame is found by scanning from where delivery stands, and the
// entries after it serve the rest.
TEST(AviFrames, IdxEntryOutsideEveryMoviListIsScannedFor) {
  AviBuilder b = basic(6);
  Buf file = b.build();
  const Buf good = file;
  const size_t idx1 = file.size() - 12 * 16;
  set32(file, idx1 + 5 * 16 + 8, 0xFFFFFF00u);  // the third video frame's entry
  const auto want = frames_of(good, SAVID_MODE_FULL_INDEX, 0);
  const auto got = frames_of(file, SAVID_MODE_FULL_INDEX, 0);
  ASSERT_EQ(want.size(), 6u);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].size, want[i].size) << i;
    EXPECT_EQ(got[i].pts, want[i].pts) << i;
  }
}

}  // namespace
}  // namespace zen::avi::test

namespace zen::avi::test {
namespace {

// An idx1 taken to follow the movi list is dropped when no idx1 header
// stands there, even when the movi list holds no frame to probe with.
TEST(AviHeaders, AssumedIdx1WithoutItsHeaderIsDropped) {
  AviBuilder b = basic(0);
  b.idx1 = false;
  b.chunks = {{"JUNK", Buf(24, 0), false}};
  Buf file = b.build();
  for (int i = 0; i < 64; ++i) file.push_back(static_cast<uint8_t>('a' + i % 26));
  set32(file, 4, static_cast<uint32_t>(file.size() - 8));
  MemHost host(file);
  AviFile a(host.io(), SAVID_MODE_FULL_INDEX);
  ASSERT_NE(a.f, nullptr) << a.err;
  EXPECT_EQ(a.info.seekable, 1u);
  EXPECT_EQ(a.info.region_count, 1);
}

}  // namespace
}  // namespace zen::avi::test

namespace zen::avi::test {
namespace {

// Lists nested hundreds of thousands deep end the walk cleanly: the stack
// is not their limit.
TEST(AviBadInput, DeeplyNestedListsEndCleanly) {
  constexpr uint32_t kLevels = 300000;
  Buf file;
  putfcc(file, "RIFF");
  put32(file, 4 + 12 * kLevels);
  putfcc(file, "AVI ");
  for (uint32_t i = 0; i < kLevels; ++i) {
    putfcc(file, "LIST");
    put32(file, 4 + 12 * (kLevels - 1 - i));
    putfcc(file, "hdrl");
  }
  MemHost host(file);
  AviFile a(host.io(), SAVID_MODE_FULL_INDEX);
  EXPECT_EQ(a.f, nullptr);
  EXPECT_EQ(a.err, SAVID_ERR_PARSE);
}

}  // namespace
}  // namespace zen::avi::test

namespace zen::avi::test {
namespace {

// A super index whose entries all name the same standard index would list
// its chunks again and again (entries x chunks frames from a small file):
// the standard indexes are read on only while they list no more chunks
// than the file can hold.
TEST(AviBadInput, SuperIndexRepeatingOneStandardIndexIsBounded) {
  AviBuilder b = basic(100);
  b.odml = true;
  b.super_repeat = 2000;
  const Buf file = b.build();
  for (uint32_t mode : {SAVID_MODE_FULL_INDEX, SAVID_MODE_SEEK_INDEX}) {
    MemHost host(file);
    AviFile a(host.io(), mode);
    ASSERT_NE(a.f, nullptr) << a.err;
    void* s = savids_open(a.f, 0, nullptr);
    ASSERT_NE(s, nullptr);
    const auto got = read_all(s, 1'000'000, nullptr, false);
    EXPECT_LE(got.size(), file.size() / 8) << mode;
    EXPECT_GE(got.size(), 100u) << mode;
    uint32_t bytes = 0, count = 0;
    const int32_t rc = savids_get_idx_table(s, nullptr, 0, &bytes, &count);
    if (rc == 0) {
      EXPECT_LE(count, file.size() / 8);
    }
    int64_t interval = 0;
    savids_get_keyfrm_avg_interval(s, &interval);
    int64_t target = 300'000'000, actual = 0;
    savids_seek(s, &target, &actual, SAVIDS_SEEK_AT_OR_BEFORE);
    savids_close(s);
  }
}

}  // namespace
}  // namespace zen::avi::test

namespace zen::avi::test {
namespace {

// Nearest key frame to a target after the last one: the forward search
// finds none, and the key frame before the target is the one delivered.
TEST(AviSeek, NearestAfterTheLastKeyFrameDeliversThatKeyFrame) {
  for (bool odml : {false, true}) {
    AviBuilder b = basic(12);  // key frames 0, 3, 6, 9
    b.odml = odml;
    const Buf file = b.build();
    for (uint32_t mode : kModes) {
      MemHost host(file);
      AviFile a(host.io(), mode);
      void* s = savids_open(a.f, 0, nullptr);
      ASSERT_NE(s, nullptr);
      if (mode == SAVID_MODE_NO_INDEX) read_all(s);  // scanning seeks only within what was played
      int64_t target = 11 * 400000 + 1000, actual = -1;
      ASSERT_EQ(savids_seek(s, &target, &actual, SAVIDS_SEEK_NEAREST), 0) << odml << " mode " << mode;
      EXPECT_EQ(actual, 9 * 400000) << odml << " mode " << mode;
      const auto next = read_all(s, 1);
      ASSERT_EQ(next.size(), 1u);
      EXPECT_EQ(next[0].size, 49u) << odml << " mode " << mode;
      EXPECT_EQ(next[0].pts, 9 * 400000) << odml << " mode " << mode;
      savids_close(s);
    }
  }
}

// A long file whose key points fill several blocks of the key-point lists:
// seeks at and around the first points of blocks, forward and backward, in
// both orders, land on the key frame before (or after) the target.
TEST(AviSeek, KeyPointsOverManyBlocksOfALongFile) {
  constexpr int kFrames = 4000, kKeyEvery = 4, kKeys = kFrames / kKeyEvery;
  constexpr int64_t kFrame = 400000, kKeyGap = kKeyEvery * kFrame;
  AviBuilder b;
  b.streams = {video_stream("XVID", kFrames), mp3_stream(kFrames)};
  b.total_frames = kFrames;
  for (int i = 0; i < kFrames; ++i) {
    b.chunks.push_back({"01wb", Buf(104, static_cast<uint8_t>(i)), true});
    b.chunks.push_back(
        {"00dc", mpeg4_frame(i % kKeyEvery == 0, 20 + static_cast<size_t>(i % 97), static_cast<uint8_t>(i)), i % kKeyEvery == 0});
  }
  const Buf file = b.build();
  // Key points 169 and 254 start the second blocks of the 24- and 16-byte lists.
  std::vector<std::pair<int, int>> targets;  // key number, offset
  for (int k : {1, 168, 169, 170, 253, 254, 255, 338, 507, 508, 762, 999})
    for (int d : {-1, 0, 1}) targets.push_back({k, d});
  const auto check = [&](void* s, int k, int d, bool forward) {
    int64_t t = k * kKeyGap + d, actual = -1;
    const int want = forward ? (d > 0 ? k + 1 : k) : (d < 0 ? k - 1 : k);
    const int32_t rc = savids_seek(s, &t, &actual, forward ? SAVIDS_SEEK_NEXT : SAVIDS_SEEK_AT_OR_BEFORE);
    if (want >= kKeys) {
      EXPECT_NE(rc, 0) << k << " " << d;
      return;
    }
    ASSERT_EQ(rc, 0) << k << " " << d << (forward ? " forward" : "");
    EXPECT_EQ(actual, want * kKeyGap) << k << " " << d << (forward ? " forward" : "");
    const auto next = read_all(s, 1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].pts, actual);
    EXPECT_EQ(next[0].head[5], static_cast<uint8_t>(want * kKeyEvery)) << k << " " << d;
  };
  for (uint32_t mode : {SAVID_MODE_FULL_INDEX, SAVID_MODE_SEEK_INDEX}) {
    for (bool reverse : {false, true}) {
      MemHost host(file);
      AviFile a(host.io(), mode);
      void* s = savids_open(a.f, 0, nullptr);
      ASSERT_NE(s, nullptr);
      std::vector<std::pair<int, int>> order = targets;
      if (reverse) std::reverse(order.begin(), order.end());
      for (const auto& [k, d] : order) {
        check(s, k, d, false);
        check(s, k, d, true);
      }
      savids_close(s);
    }
  }
}

}  // namespace
}  // namespace zen::avi::test
