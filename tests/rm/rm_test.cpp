// The RealMedia reader on files made by ffmpeg (frames against ffprobe's
// packets) and on byte-built files (slices, blocks, access units, index).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "builder.h"
#include "tests/support/mem_host.h"
#include "zendra/rm.h"

namespace {

using zen::test::MemHost;
namespace b = zen::test::rm;

struct Frame {
  std::vector<uint8_t> bytes;
  uint64_t start = 0;
};

struct Opened {
  void* file = nullptr;
  zen_rm_info info{};
  int32_t err = 0;
  explicit Opened(const zen_host_io* io) { file = srmfd_create(io, nullptr, &info, &err); }
  ~Opened() { srmfd_delete(file); }
};

std::vector<Frame> read_all(void* s, int32_t* last = nullptr, size_t limit = 1'000'000) {
  std::vector<Frame> out;
  int32_t rc = 0;
  for (size_t i = 0; i < limit; ++i) {
    uint32_t size = 0;
    uint64_t start = 0, end = 0;
    rc = srmfds_get_frm(s, nullptr, 0, &size, &start, &end);
    if (rc == SRMFDS_ERR_EMPTY) continue;
    if (rc != 0) break;
    Frame f;
    f.bytes.resize(size);
    rc = srmfds_get_frm(s, f.bytes.data(), int32_t(size), &size, &f.start, &end);
    if (rc != 0) break;
    out.push_back(std::move(f));
  }
  if (last) *last = rc;
  return out;
}

struct VideoRef {
  int64_t pts;
  uint32_t slices;
  uint32_t size;
  std::string md5;
};

std::vector<VideoRef> read_video_ref(const std::string& path) {
  std::vector<VideoRef> out;
  std::ifstream in(path);
  VideoRef r;
  while (in >> r.pts >> r.slices >> r.size >> r.md5) out.push_back(r);
  return out;
}

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

TEST(RmRealFiles, VideoFramesCarryFfmpegsFrameData) {
  for (const char* name : {"rv10_ac3.rm", "rv20_ra144.rm"}) {
    const std::string path = zen::test::data_path(std::string("rm/") + name);
    MemHost host(zen::test::read_file(path));
    Opened f(host.io());
    ASSERT_NE(f.file, nullptr) << f.err;
    void* s = srmfds_open(f.file, 0, nullptr);
    ASSERT_NE(s, nullptr);
    const auto got = read_all(s);
    const auto want = read_video_ref(path + ".video.ref");
    ASSERT_EQ(got.size(), want.size()) << name;
    for (size_t i = 0; i < got.size(); ++i) {
      const auto& b = got[i].bytes;
      ASSERT_GE(b.size(), 20u);
      const uint32_t segments = be32(b, 16);
      EXPECT_EQ(be32(b, 0), b.size()) << name << " frame " << i;
      EXPECT_EQ(segments, want[i].slices) << name << " frame " << i;
      const std::vector<uint8_t> data(b.begin() + 20 + 8 * segments, b.end());
      EXPECT_EQ(data.size(), want[i].size) << name << " frame " << i;
      EXPECT_EQ(zen::test::md5_hex(data), want[i].md5) << name << " frame " << i;
      EXPECT_EQ(int64_t(got[i].start), want[i].pts) << name << " frame " << i;
    }
    srmfds_close(s);
  }
}


TEST(RmRealFiles, AudioFramesAndTimesMatchFfprobe) {
  struct Case {
    const char* name;
    int track;
    bool swapped;  // AC-3 as "dnet" is stored with its 16-bit words byte-swapped
  };
  for (const Case c : {Case{"rv10_ac3.rm", 1, true}, Case{"rv20_ra144.rm", 1, false}, Case{"ra144.ra", 0, false}}) {
    const std::string path = zen::test::data_path(std::string("rm/") + c.name);
    MemHost host(zen::test::read_file(path));
    Opened f(host.io());
    ASSERT_NE(f.file, nullptr) << c.name;
    void* s = srmfds_open(f.file, c.track, nullptr);
    ASSERT_NE(s, nullptr);
    int32_t rc = 0;
    auto got = read_all(s, &rc);
    EXPECT_EQ(rc, SRMFDS_END);
    const auto want = zen::test::read_ref(path + ".ref", c.track);
    ASSERT_EQ(got.size(), want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      auto& bytes = got[i].bytes;
      if (c.swapped)
        for (size_t k = 0; k + 1 < bytes.size(); k += 2) std::swap(bytes[k], bytes[k + 1]);
      EXPECT_EQ(bytes.size(), want[i].size) << c.name << " frame " << i;
      EXPECT_EQ(zen::test::md5_hex(bytes), want[i].md5) << c.name << " frame " << i;
      EXPECT_EQ(int64_t(got[i].start), want[i].pts) << c.name << " frame " << i;
    }
    srmfds_close(s);
  }
}

TEST(RmRealFiles, HeadersAndTags) {
  MemHost host(zen::test::read_file(zen::test::data_path("rm/rv10_ac3.rm")));
  Opened f(host.io());
  ASSERT_EQ(f.info.track_count, 2u);
  EXPECT_EQ(f.info.kind[0], SRMFD_KIND_VIDEO);
  EXPECT_EQ(f.info.kind[1], SRMFD_KIND_AUDIO);
  EXPECT_EQ(f.info.codec_tag[0], 0x30315652u);  // "RV10"
  EXPECT_EQ(f.info.codec_tag[1], 0x74656E64u);  // "dnet"
  zen_rm_video_info v{};
  ASSERT_EQ(srmfd_get_info_vid(f.file, 0, &v), 0);
  EXPECT_EQ(v.width, 176u);
  EXPECT_EQ(v.height, 144u);
  zen_rm_audio_info a{};
  ASSERT_EQ(srmfd_get_info_aud(f.file, 1, &a), 0);
  EXPECT_EQ(a.sample_rate, 44100u);
  EXPECT_EQ(a.channels, 2u);
  ASSERT_NE(f.info.tags, nullptr);
  const zen_tags& t = *f.info.tags;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.text[ZEN_TAG_TITLE].data), t.text[ZEN_TAG_TITLE].length),
            "Test title");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.text[ZEN_TAG_ARTIST].data), t.text[ZEN_TAG_ARTIST].length),
            "Test author");
  EXPECT_EQ(t.year, 0xFFFFFFFFu);
  uint32_t size = 0;
  ASSERT_EQ(srmfd_get_format(f.file, 0, nullptr, &size), 0);
  std::vector<uint8_t> cfg(size);
  uint32_t small = size - 1;
  EXPECT_EQ(srmfd_get_format(f.file, 0, cfg.data(), &small), SRMFDS_ERR_BUF_SMALL);
  EXPECT_EQ(srmfd_get_format(f.file, 0, cfg.data(), &size), 0);
}

// --- byte-built files -------------------------------------------------------

b::Bytes file_of(const std::vector<b::Bytes>& chunks) {
  b::Bytes out = b::head();
  for (const auto& c : chunks) b::put(out, c);
  return out;
}

// RealVideo parts: a type-1 whole frame ({01, 6 bits, seq}).
b::Bytes whole_frame(uint8_t seq, const b::Bytes& data) {
  b::Bytes p = {0x40, seq};
  b::put(p, data);
  return p;
}

// A type-0 partial frame part: slices, slice number, frame length, offset.
b::Bytes partial(uint8_t slices, uint8_t slice, uint16_t frame_len, uint16_t offset, uint8_t seq, const b::Bytes& d,
                 bool last = false) {
  // 2 bits type, 7 slices, 7 slice, 1 broken, 1+14 length, 1 skip, 1+14 second, 8 seq
  uint64_t bits = 0;
  int n = 0;
  auto push = [&](uint64_t v, int w) {
    bits = (bits << w) | (v & ((1ull << w) - 1));
    n += w;
  };
  push(last ? 2 : 0, 2);
  push(slices, 7);
  push(slice, 7);
  push(0, 1);
  push(1, 1);
  push(frame_len, 14);
  push(0, 1);
  push(1, 1);
  push(last ? d.size() : offset, 14);
  push(seq, 8);
  b::Bytes p;
  for (int i = n - 8; i >= 0; i -= 8) p.push_back(uint8_t(bits >> i));
  b::put(p, d);
  return p;
}

// Any slice header: type, slices, slice number, frame length and the second
// value (offset, part length, or for type 3 the frame's time), each in its
// short form when it fits.
b::Bytes slice_part(int type, uint8_t slices, uint8_t slice, uint32_t frame_len, uint32_t second, uint8_t seq,
                    const b::Bytes& d) {
  std::vector<bool> bits;
  auto push = [&](uint64_t v, int w) {
    for (int i = w - 1; i >= 0; --i) bits.push_back((v >> i) & 1);
  };
  auto length = [&](uint32_t v) {
    if (v < (1u << 14)) {
      push(1, 1);
      push(v, 14);
    } else {
      push(0, 1);
      push(v, 30);
    }
  };
  push(uint64_t(type), 2);
  if (type == 3) {
    push(0, 7);  // a whole frame of its own: no slice numbers
  } else {
    push(slices, 7);
    push(slice, 7);
    push(0, 1);
  }
  length(frame_len);
  push(0, 1);
  length(second);  // type 3: the frame's own time
  push(seq, 8);
  b::Bytes p((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) p[i / 8] |= uint8_t(0x80 >> (i % 8));
  b::put(p, d);
  return p;
}

TEST(RmVideo, SlicesMakeFramesAndAStrayPartIsDropped) {
  const b::Bytes a(300, 0xAA), c(200, 0xCC), w(50, 0x77);
  std::vector<b::Bytes> packets = {
      b::packet(1, 0, partial(2, 2, 500, 300, 0, c)),                         // slice 2 with no frame started
      b::packet(1, 40, partial(2, 1, 500, 0, 1, a), 2),                       // frame 1: slice 1 ...
      b::packet(1, 40, partial(2, 2, 500, 300, 1, c)),                        // ... slice 2
      b::packet(1, 80, partial(3, 1, 300, 0, 2, a, true)),                    // a last part: a frame of its own
      b::packet(1, 120, whole_frame(3, w)),
  };
  MemHost host(file_of({b::mdpr(1, "video/x-pn-realvideo", b::video_header()), b::data(packets)}));
  Opened f(host.io());
  ASSERT_NE(f.file, nullptr) << f.err;
  void* s = srmfds_open(f.file, 0, nullptr);
  const auto frames = read_all(s);
  ASSERT_EQ(frames.size(), 3u);
  // Frame 1: two segments, slice 1 at 0 and slice 2 at 300, the data in order.
  const auto& f1 = frames[0].bytes;
  EXPECT_EQ(be32(f1, 0), f1.size());
  EXPECT_EQ(be32(f1, 4), 40u);                // the time of the packet that held slice 1
  EXPECT_EQ(f1[10] << 8 | f1[11], 2);         // its key-frame flag
  EXPECT_EQ(be32(f1, 16), 2u);
  EXPECT_EQ(be32(f1, 20), 1u);
  EXPECT_EQ(be32(f1, 24), 0u);
  EXPECT_EQ(be32(f1, 28), 1u);
  EXPECT_EQ(be32(f1, 32), 300u);
  EXPECT_EQ(f1.size(), 20u + 16 + 500);
  EXPECT_EQ(frames[0].start, 400'000u);
  // Frame 2 was ended by its last part: one segment.
  EXPECT_EQ(be32(frames[1].bytes, 16), 1u);
  EXPECT_EQ(frames[1].bytes.size(), 28u + 300);
  // Frame 3, a whole frame.
  EXPECT_EQ(frames[2].bytes.size(), 28u + 50);
  EXPECT_EQ(frames[2].start, 1'200'000u);
  srmfds_close(s);
}

TEST(RmVideo, ASmallBufferWritesNothingAndKeepsTheFrame) {
  MemHost host(file_of({b::mdpr(1, "video/x-pn-realvideo", b::video_header()),
                        b::data({b::packet(1, 0, whole_frame(0, b::Bytes(40, 1)))})}));
  Opened f(host.io());
  void* s = srmfds_open(f.file, 0, nullptr);
  std::vector<uint8_t> buf(67, 0xEE);
  uint32_t size = 0;
  uint64_t start = 0, end = 0;
  EXPECT_EQ(srmfds_get_frm(s, buf.data(), 67, &size, &start, &end), SRMFDS_ERR_BUF_SMALL);
  EXPECT_EQ(size, 68u);
  EXPECT_EQ(buf, std::vector<uint8_t>(67, 0xEE));
  buf.resize(68);
  EXPECT_EQ(srmfds_get_frm(s, buf.data(), 68, &size, &start, &end), 0);
  EXPECT_EQ(srmfds_get_frm(s, buf.data(), 68, &size, &start, &end), SRMFDS_END);
  srmfds_close(s);
}

// A frame that loses its second part gives way to a frame the buffer is too
// small for: the call writes nothing, although the first frame would have fit.
TEST(RmVideo, AFrameThatLostAPartWritesNothingWhenTheNextIsTooLarge) {
  const b::Bytes a(100, 0xAA), c(300, 0xCC), d(200, 0xDD);
  const std::vector<b::Bytes> packets = {
      b::packet(1, 0, partial(2, 1, 150, 0, 0, a)),     // slice 1 of 2; slice 2 never comes
      b::packet(1, 40, partial(2, 1, 500, 0, 1, c)),    // the next frame: 536 bytes
      b::packet(1, 40, partial(2, 2, 500, 300, 1, d)),
  };
  MemHost host(file_of({b::mdpr(1, "video/x-pn-realvideo", b::video_header()), b::data(packets)}));
  Opened f(host.io());
  void* s = srmfds_open(f.file, 0, nullptr);
  std::vector<uint8_t> buf(600, 0xEE);
  uint32_t size = 0;
  uint64_t start = 0, end = 0;
  EXPECT_EQ(srmfds_get_frm(s, buf.data(), 200, &size, &start, &end), SRMFDS_ERR_BUF_SMALL);
  EXPECT_EQ(size, 536u);
  EXPECT_EQ(buf, std::vector<uint8_t>(600, 0xEE));
  EXPECT_EQ(srmfds_get_frm(s, buf.data(), 600, &size, &start, &end), 0);
  EXPECT_EQ(size, 536u);
  EXPECT_EQ(be32(buf, 4), 40u);
  srmfds_close(s);
}

TEST(RmAudio, ACookBlockIsDeinterleavedAndItsTimesSpread) {
  b::Audio5 a;  // 6 sub-packets of 160 bytes, 8000 bytes per minute
  a.interleaved = 1;
  std::vector<b::Bytes> packets;
  for (int k = 0; k < 6; ++k) packets.push_back(b::packet(1, 1000, b::Bytes(160, uint8_t(k))));
  MemHost host(file_of({b::mdpr(1, "audio/x-pn-realaudio", b::audio5(a)), b::data(packets)}));
  Opened f(host.io());
  ASSERT_NE(f.file, nullptr) << f.err;
  void* s = srmfds_open(f.file, 0, nullptr);
  const auto frames = read_all(s);
  ASSERT_EQ(frames.size(), 6u);
  // Height 6, one sub-packet per frame: the order 0, 2, 4, 1, 3, 5.
  const uint8_t order[6] = {0, 2, 4, 1, 3, 5};
  for (size_t k = 0; k < 6; ++k) {
    EXPECT_EQ(frames[k].bytes, b::Bytes(160, order[k])) << k;
    EXPECT_EQ(frames[k].start, (1000 + k * 1203) * 10'000u) << k;  // 160 * 1000 / 133 ms apart
  }
  srmfds_close(s);
}

TEST(RmAudio, AacPacketsGiveTheirUnits) {
  auto aac_packet = [](std::vector<uint16_t> sizes) {
    b::Bytes p;
    b::be(p, sizes.size() << 4, 2);
    for (uint16_t n : sizes) b::be(p, n, 2);
    for (size_t i = 0; i < sizes.size(); ++i) b::put(p, b::Bytes(sizes[i], uint8_t(i + 1)));
    return p;
  };
  b::Audio5 a;
  a.fourcc = "raac";
  b::Bytes too_many;
  b::be(too_many, 300u << 4, 2);
  const std::vector<b::Bytes> packets = {b::packet(1, 500, aac_packet({10, 20, 30})),
                                         b::packet(1, 600, too_many),
                                         b::packet(1, 700, aac_packet({5}))};
  MemHost host(file_of({b::mdpr(1, "audio/x-pn-realaudio", b::audio5(a)), b::data(packets)}));
  Opened f(host.io());
  void* s = srmfds_open(f.file, 0, nullptr);
  std::vector<Frame> frames;
  int calls = 0;
  for (int32_t rc = 0; rc != SRMFDS_END && calls < 20; ++calls) {
    uint8_t buf[64];
    uint32_t size = 0;
    uint64_t start = 0, end = 0;
    rc = srmfds_get_frm(s, buf, sizeof buf, &size, &start, &end);
    if (rc == 0) frames.push_back({std::vector<uint8_t>(buf, buf + size), start});
  }
  EXPECT_LT(calls, 20);
  ASSERT_EQ(frames.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[size_t(i)].bytes, b::Bytes(size_t(10 * (i + 1)), uint8_t(i + 1)));
    EXPECT_EQ(frames[size_t(i)].start, 5'000'000u);
  }
  EXPECT_EQ(frames[3].start, 7'000'000u);
  srmfds_close(s);
}

// Two DATA chunks, the first linked to the second, and an index.
TEST(RmSeek, ByTheIndexAcrossDataChunks) {
  std::vector<b::Bytes> first, second;
  for (int i = 0; i < 5; ++i)
    first.push_back(b::packet(1, i == 0 ? 200 : uint32_t(i * 400), whole_frame(uint8_t(i), b::Bytes(30, uint8_t(i))), 2));
  for (int i = 5; i < 10; ++i) second.push_back(b::packet(1, uint32_t(i * 400), whole_frame(uint8_t(i), b::Bytes(30, uint8_t(i))), 2));
  const b::Bytes md = b::mdpr(1, "video/x-pn-realvideo", b::video_header());
  const size_t data1 = b::head().size() + md.size();
  const size_t data2 = data1 + b::data(first).size();
  std::vector<b::IndexRecord> records;
  for (int i = 0; i < 10; ++i) {
    const size_t at = (i < 5 ? data1 + 18 + size_t(i) * 44 : data2 + 18 + size_t(i - 5) * 44);
    records.push_back({uint32_t(i * 400), uint32_t(at), uint32_t(i)});
  }
  records[0].time_ms = 200;
  MemHost host(file_of({md, b::data(first, uint32_t(data2)), b::data(second), b::indx(1, records)}));
  Opened f(host.io());
  ASSERT_NE(f.file, nullptr) << f.err;
  EXPECT_EQ(f.info.seekable, 1u);
  void* s = srmfds_open(f.file, 0, nullptr);
  EXPECT_EQ(read_all(s).size(), 10u);
  struct Case {
    int64_t time;
    int32_t mode;
    int32_t rc;
    int64_t actual;
  };
  const Case cases[] = {
      {30'000'000, SRMFDS_SEEK_NEAREST, 0, 28'000'000},    // 3.0 s between records at 2.8 and 3.2 s: the earlier
      {31'000'000, SRMFDS_SEEK_NEAREST, 0, 32'000'000},
      {30'000'000, SRMFDS_SEEK_AT_OR_BEFORE, 0, 28'000'000},
      {5'000, SRMFDS_SEEK_AT_OR_BEFORE, SRMFDS_ERR_BAD, 0},  // 0.5 ms, before the first record at 200 ms
      {1'000'000, SRMFDS_SEEK_AT_OR_BEFORE, 0, 2'000'000},  // 100 ms: the first record
      {30'000'000, SRMFDS_SEEK_FORWARD, 0, 32'000'000},
  };
  for (const Case& c : cases) {
    int64_t t = c.time, actual = -1;
    EXPECT_EQ(srmfds_seek(s, &t, &actual, c.mode), c.rc) << c.time;
    if (c.rc != 0) continue;
    EXPECT_EQ(actual, c.actual) << c.time;
    const auto next = read_all(s, nullptr, 1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(int64_t(next[0].start), actual) << c.time;
  }
  int32_t bytes = 0;
  uint32_t count = 0;
  ASSERT_EQ(srmfds_get_idx_table(s, nullptr, 0, &bytes, &count), 0);
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(bytes, 160);
  srmfds_close(s);
  EXPECT_EQ(srmfd_get_idx_table(f.file, 0, nullptr, 0, &bytes, &count), 0);
}

TEST(RmCreate, FilesTheReaderRefuses) {
  const b::Bytes video = b::mdpr(1, "video/x-pn-realvideo", b::video_header());
  const b::Bytes pkt = b::data({b::packet(1, 0, whole_frame(0, b::Bytes(4, 1)))});
  b::Bytes mlti = b::video_header();
  mlti[0] = 'M', mlti[1] = 'L', mlti[2] = 'T', mlti[3] = 'I';
  b::Audio5 zero_sub;
  zero_sub.sub_packet_size = 0;
  b::Bytes plain_ra = {'.', 'r', 'a', 0xFD, 0, 5};
  plain_ra.resize(200, 0);
  b::Bytes riff = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
  struct Case {
    const char* what;
    b::Bytes bytes;
  };
  const Case cases[] = {
      {"three bytes", {'.', 'R', 'M'}},
      {"a RIFF file", riff},
      {"a plain RealAudio file", plain_ra},
      {"a multi-rate video stream", file_of({b::mdpr(1, "video/x-pn-realvideo", mlti), pkt})},
      {"a sub-packet size of 0", file_of({b::mdpr(1, "audio/x-pn-realaudio", b::audio5(zero_sub)), pkt})},
      {"no DATA chunk", file_of({video})},
  };
  for (const Case& c : cases) {
    MemHost host(c.bytes);
    int32_t err = 0;
    EXPECT_EQ(srmfd_create(host.io(), nullptr, nullptr, &err), nullptr) << c.what;
    EXPECT_EQ(err, SRMFD_ERR_FORMAT) << c.what;
    EXPECT_EQ(host.open_handles(), 0) << c.what;
  }
  MemHost no_open(file_of({video, pkt}));
  no_open.open_fail_after = 0;
  int32_t err = 0;
  EXPECT_EQ(srmfd_create(no_open.io(), nullptr, nullptr, &err), nullptr);
  EXPECT_EQ(err, SRMFD_ERR_OPEN);
  MemHost ok(file_of({video, pkt}));
  Opened f(ok.io());
  EXPECT_NE(f.file, nullptr);
  int32_t bytes = 0;
  uint32_t count = 0;
  EXPECT_EQ(srmfd_get_idx_table(f.file, 0, nullptr, 0, &bytes, &count), SRMFDS_ERR_BAD);  // no INDX
}

TEST(RmCreate, TagsFromTheContentDescription) {
  MemHost host(file_of({b::cont("Title", "", ""), b::mdpr(1, "video/x-pn-realvideo", b::video_header()),
                        b::data({b::packet(1, 0, whole_frame(0, b::Bytes(4, 1)))})}));
  Opened f(host.io());
  ASSERT_NE(f.info.tags, nullptr);
  EXPECT_EQ(f.info.tags->text[ZEN_TAG_TITLE].length, 5u);
  EXPECT_EQ(f.info.tags->text[ZEN_TAG_GENRE].data, nullptr);
  EXPECT_EQ(f.info.tags->year, 0xFFFFFFFFu);
}

TEST(RmAudio, SiprBlocksAreReorderedByTheVoiceTable) {
  b::Audio5 a;
  a.fourcc = "sipr";
  a.height = 6;
  a.frame_size = 192;  // 96 units of 12 bytes in a block of 1152
  a.sub_packet_size = 192;
  std::vector<b::Bytes> packets;
  for (int k = 0; k < 6; ++k) {
    b::Bytes p;
    for (int u = 0; u < 16; ++u) p.insert(p.end(), 12, uint8_t(k * 16 + u));  // unit j holds the byte j
    packets.push_back(b::packet(1, 0, p));
  }
  MemHost host(file_of({b::mdpr(1, "audio/x-pn-realaudio", b::audio5(a)), b::data(packets)}));
  Opened f(host.io());
  ASSERT_NE(f.file, nullptr) << f.err;
  void* s = srmfds_open(f.file, 0, nullptr);
  const auto frames = read_all(s);
  ASSERT_EQ(frames.size(), 6u);
  std::vector<uint8_t> block;
  for (const Frame& fr : frames) block.insert(block.end(), fr.bytes.begin(), fr.bytes.end());
  ASSERT_EQ(block.size(), 1152u);
  for (size_t i = 0; i < 96; ++i) EXPECT_EQ(block[i * 12], srmf_ra_voice_interleave[i]) << i;
  srmfds_close(s);
}

TEST(RmAudio, ABlockLargerThanTheFileEndsTheStream) {
  // 65535 sub-packets of 65535 bytes: a 4 GB block from a file of a few
  // hundred bytes. The stream opens and ends at once.
  b::Audio5 a;
  a.height = 65535;
  a.frame_size = 65535;
  a.sub_packet_size = 65535;
  a.interleaved = 1;
  MemHost host(file_of({b::mdpr(1, "audio/x-pn-realaudio", b::audio5(a)),
                        b::data({b::packet(1, 0, b::Bytes(100, 1)), b::packet(1, 10, b::Bytes(100, 2))})}));
  Opened f(host.io());
  ASSERT_NE(f.file, nullptr) << f.err;
  void* s = srmfds_open(f.file, 0, nullptr);
  ASSERT_NE(s, nullptr);
  int32_t last = 0;
  EXPECT_TRUE(read_all(s, &last).empty());
  EXPECT_EQ(last, SRMFDS_END);
  srmfds_close(s);
}

TEST(RmSeek, AnIndexChunkClaimingMoreThanTheFileHoldsIsReadAsFarAsItGoes) {
  // The INDX chunk (last in the file) claims 4 GB and 2^28 records; three
  // records are there. The regions stay within the file; the index gives
  // the three records, and nothing the size of the claim is allocated.
  const b::Bytes md = b::mdpr(1, "video/x-pn-realvideo", b::video_header());
  const size_t data1 = b::head().size() + md.size();
  std::vector<b::Bytes> packets;
  std::vector<b::IndexRecord> records;
  for (int i = 0; i < 3; ++i) {
    packets.push_back(b::packet(1, uint32_t(i * 1000), whole_frame(uint8_t(i), b::Bytes(30, uint8_t(i))), 2));
    records.push_back({uint32_t(i * 1000), uint32_t(data1 + 18 + size_t(i) * 44), uint32_t(i)});
  }
  b::Bytes bytes = file_of({md, b::data(packets)});
  const size_t indx_at = bytes.size();
  b::put(bytes, b::indx(1, records));
  for (size_t i = 0; i < 4; ++i) bytes[indx_at + 4 + i] = 0xFF;          // chunk size
  for (size_t i = 0; i < 4; ++i) bytes[indx_at + 10 + i] = i ? 0 : 0x10;  // records
  MemHost host(bytes);
  Opened f(host.io());
  ASSERT_NE(f.file, nullptr) << f.err;
  for (uint32_t i = 0; i < f.info.region_count; ++i)
    EXPECT_LE(uint64_t(f.info.regions[i].offset + f.info.regions[i].size), bytes.size()) << i;
  void* s = srmfds_open(f.file, 0, nullptr);
  int64_t t = 15'000'000, actual = -1;
  EXPECT_EQ(srmfds_seek(s, &t, &actual, SRMFDS_SEEK_AT_OR_BEFORE), 0);
  EXPECT_EQ(actual, 10'000'000);
  int32_t size = 0;
  uint32_t count = 0;
  EXPECT_EQ(srmfds_get_idx_table(s, nullptr, 0, &size, &count), 0);
  EXPECT_EQ(count, 3u);
  srmfds_close(s);
}

TEST(RmVideo, AFrameThatLostAPartGivesWayToTheNextFirstSlice) {
  const b::Bytes a(100, 0xAA), c(60, 0xCC);
  const std::vector<b::Bytes> packets = {
      b::packet(1, 0, partial(2, 1, 160, 0, 0, a)),     // frame 0: its slice 2 never comes
      b::packet(1, 40, partial(2, 1, 160, 0, 1, a)),    // frame 1: slice 1 ...
      b::packet(1, 40, partial(2, 2, 160, 100, 1, c)),  // ... and slice 2
  };
  MemHost host(file_of({b::mdpr(1, "video/x-pn-realvideo", b::video_header()), b::data(packets)}));
  Opened f(host.io());
  void* s = srmfds_open(f.file, 0, nullptr);
  const auto frames = read_all(s);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(be32(frames[0].bytes, 4), 40u);
  EXPECT_EQ(frames[0].bytes.size(), 20u + 16 + 160);
  srmfds_close(s);
}

// Frames read into the caller's buffer (when it holds the frame's declared
// length) and frames put together in the stream (after a size query, or
// when the buffer is smaller than the declared length) are the same bytes,
// whatever the buffer: exactly the frame's size, one byte short (nothing
// written, the frame kept), or large. The video frames are single packets,
// parts spread over packets, a frame whose last part comes early (fewer
// segments than slices), one whose declared length is far above its parts,
// and parts of two frames in one packet; a short audio packet lies between
// the video packets.
TEST(RmStreams, FramesAreTheSameInEveryBuffer) {
  const b::Bytes a(300, 0xAA), c(200, 0xCC), w(50, 0x77), x(70, 0x55);
  b::Bytes two = slice_part(3, 1, 1, 40, 300, 5, b::Bytes(40, 0x11));  // type 3: two whole frames in one packet
  b::put(two, slice_part(3, 1, 1, 30, 340, 6, b::Bytes(30, 0x22)));
  b::Audio5 dnet;
  dnet.fourcc = "dnet";
  const std::vector<b::Bytes> packets = {
      b::packet(1, 0, whole_frame(0, w), 2),
      b::packet(2, 0, b::Bytes(20, 0x01)),
      b::packet(1, 40, partial(2, 1, 500, 0, 1, a)),
      b::packet(2, 30, b::Bytes(20, 0x02)),
      b::packet(1, 40, partial(2, 2, 500, 300, 1, c)),
      b::packet(1, 80, slice_part(0, 3, 1, 500, 0, 2, a)),           // slice 1 of 3 ...
      b::packet(2, 60, b::Bytes(20, 0x03)),
      b::packet(1, 80, slice_part(2, 3, 2, 500, 200, 2, c)),         // ... ended by its last part, slice 2
      b::packet(1, 120, slice_part(2, 1, 1, 3'000'000, 70, 3, x)),  // declared 3 MB, holding 70 bytes
      b::packet(1, 160, two),
      b::packet(2, 90, b::Bytes(20, 0x04)),
      b::packet(1, 200, whole_frame(7, w)),
  };
  MemHost host(file_of({b::mdpr(1, "video/x-pn-realvideo", b::video_header()),
                        b::mdpr(2, "audio/x-pn-realaudio", b::audio5(dnet)), b::data(packets)}));
  Opened f(host.io());
  ASSERT_NE(f.file, nullptr) << f.err;
  std::vector<std::vector<Frame>> want(2);
  for (int t = 0; t < 2; ++t) {
    void* s = srmfds_open(f.file, t, nullptr);
    want[size_t(t)] = read_all(s);
    srmfds_close(s);
  }
  ASSERT_EQ(want[0].size(), 7u);
  ASSERT_EQ(want[1].size(), 4u);
  EXPECT_EQ(be32(want[0][2].bytes, 16), 2u);  // the frame its last part ended: two of three segments
  EXPECT_EQ(be32(want[0][2].bytes, 28), 1u);
  EXPECT_EQ(be32(want[0][2].bytes, 32), 300u);
  EXPECT_EQ(want[0][2].bytes.size(), 20u + 16 + 500);
  b::Bytes parts = a;
  b::put(parts, c);
  EXPECT_EQ(b::Bytes(want[0][2].bytes.begin() + 36, want[0][2].bytes.end()), parts);
  EXPECT_EQ(want[0][3].bytes.size(), 28u + 70);
  EXPECT_EQ(want[0][5].start, 3'400'000u);  // the second frame of the packet, at its own time

  enum Buffer { kLarge, kExact, kShortByOne };
  for (const Buffer mode : {kLarge, kExact, kShortByOne}) {
    void* s[2] = {srmfds_open(f.file, 0, nullptr), srmfds_open(f.file, 1, nullptr)};
    size_t next[2] = {0, 0};
    // The two tracks taken in turn, as a player does.
    for (int turn = 0; next[0] < want[0].size() || next[1] < want[1].size(); ++turn) {
      const int t = next[1] >= want[1].size() || (turn % 2 == 0 && next[0] < want[0].size()) ? 0 : 1;
      const Frame& ref = want[size_t(t)][next[size_t(t)]];
      const size_t n = ref.bytes.size();
      std::vector<uint8_t> buf(mode == kLarge ? 1 << 16 : n, 0xEE);
      uint32_t size = 0;
      uint64_t start = 0, end = 0;
      if (mode == kShortByOne) {
        ASSERT_EQ(srmfds_get_frm(s[t], buf.data(), int32_t(n - 1), &size, &start, &end), SRMFDS_ERR_BUF_SMALL);
        EXPECT_EQ(size, n);
        EXPECT_EQ(buf, std::vector<uint8_t>(n, 0xEE)) << "track " << t << " frame " << next[size_t(t)];
      }
      ASSERT_EQ(srmfds_get_frm(s[t], buf.data(), int32_t(buf.size()), &size, &start, &end), 0)
          << mode << " track " << t << " frame " << next[size_t(t)];
      ASSERT_EQ(size, n);
      EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + long(n)), ref.bytes)
          << mode << " track " << t << " frame " << next[size_t(t)];
      EXPECT_EQ(start, ref.start);
      ++next[size_t(t)];
    }
    for (void* h : s) {
      uint8_t buf[1024];
      uint32_t size = 0;
      uint64_t start = 0, end = 0;
      EXPECT_EQ(srmfds_get_frm(h, buf, sizeof buf, &size, &start, &end), SRMFDS_END) << mode;
      srmfds_close(h);
    }
  }
}

// A packet whose length runs past the end of the file: the frame call
// fails with the short-read code, writes nothing past the buffer, and the
// next call moves on; a part claiming a frame of more than 32 MB is dropped.
TEST(RmStreams, APacketCutByTheFileEndOrAHostileLength) {
  b::Audio5 dnet;
  dnet.fourcc = "dnet";
  struct Case {
    const char* what;
    std::string mime;
    b::Bytes type_data;
    b::Bytes payload;
  };
  const Case cases[] = {
      {"video", "video/x-pn-realvideo", b::video_header(), whole_frame(1, b::Bytes(600, 0x33))},
      {"audio", "audio/x-pn-realaudio", b::audio5(dnet), b::Bytes(600, 0x33)},
  };
  for (const Case& c : cases) {
    b::Bytes bytes = file_of({b::mdpr(1, c.mime, c.type_data),
                              b::data({b::packet(1, 0, b::Bytes(c.payload.begin(), c.payload.begin() + 40)),
                                       b::packet(1, 40, c.payload)})});
    bytes.resize(bytes.size() - 100);  // the second packet loses its last 100 bytes
    MemHost host(bytes);
    Opened f(host.io());
    ASSERT_NE(f.file, nullptr) << c.what;
    void* s = srmfds_open(f.file, 0, nullptr);
    std::vector<uint8_t> buf(4096 + 16, 0xEE);
    uint32_t size = 0;
    uint64_t start = 0, end = 0;
    EXPECT_EQ(srmfds_get_frm(s, buf.data(), 4096, &size, &start, &end), 0) << c.what;
    EXPECT_EQ(srmfds_get_frm(s, buf.data(), 4096, &size, &start, &end), SRMFDS_ERR_SHORT) << c.what;
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(srmfds_get_frm(s, buf.data(), 4096, &size, &start, &end), SRMFDS_END) << c.what;
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 4096, buf.end()), std::vector<uint8_t>(16, 0xEE)) << c.what;
    srmfds_close(s);
  }
  const std::vector<b::Bytes> packets = {
      b::packet(1, 0, slice_part(2, 1, 1, 0x3FFFFFFF, 40, 0, b::Bytes(40, 0x44))),  // 1 GB declared
      b::packet(1, 40, whole_frame(1, b::Bytes(40, 0x55))),
  };
  MemHost host(file_of({b::mdpr(1, "video/x-pn-realvideo", b::video_header()), b::data(packets)}));
  Opened f(host.io());
  void* s = srmfds_open(f.file, 0, nullptr);
  std::vector<uint8_t> buf(1 << 16);
  uint32_t size = 0;
  uint64_t start = 0, end = 0;
  ASSERT_EQ(srmfds_get_frm(s, buf.data(), int32_t(buf.size()), &size, &start, &end), 0);
  EXPECT_EQ(size, 28u + 40);
  EXPECT_EQ(start, 400'000u);
  srmfds_close(s);
}

// Thousands of packets of two streams in a changing pattern (runs of short
// audio packets, video frames short and long, one or several audio packets
// between them, a second DATA chunk): every frame comes out as it was
// written, whether read into a large buffer with the tracks in turn (the
// packets read ahead with other reads) or after a size query.
TEST(RmStreams, ALongFileOfMixedPacketsReadsBackExactly) {
  uint32_t seed = 12345;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  std::vector<b::Bytes> chunks[2];
  std::vector<b::Bytes> want[2];
  for (int i = 0; i < 4000; ++i) {
    const uint32_t time = uint32_t(i) * 10;
    const uint32_t pick = next(10);
    if (pick < 6) {
      b::Bytes p(1 + next(pick < 4 ? 40 : 1500));
      for (auto& x : p) x = uint8_t(next(256));
      want[1].push_back(p);
      chunks[i >= 3000].push_back(b::packet(2, time, p));
    } else {
      b::Bytes d(1 + next(pick < 9 ? 800 : 30000));
      for (auto& x : d) x = uint8_t(next(256));
      b::Bytes frame(28, 0);
      b::put(frame, d);
      want[0].push_back(frame);
      chunks[i >= 3000].push_back(b::packet(1, time, whole_frame(uint8_t(want[0].size()), d)));
    }
  }
  b::Audio5 dnet;
  dnet.fourcc = "dnet";
  const b::Bytes md1 = b::mdpr(1, "video/x-pn-realvideo", b::video_header());
  const b::Bytes md2 = b::mdpr(2, "audio/x-pn-realaudio", b::audio5(dnet));
  const size_t second = file_of({md1, md2, b::data(chunks[0])}).size();
  MemHost host(file_of({md1, md2, b::data(chunks[0], uint32_t(second)), b::data(chunks[1])}));
  Opened f(host.io());
  ASSERT_NE(f.file, nullptr) << f.err;
  auto check = [&](int t, size_t i, const uint8_t* p, uint32_t size) {
    const b::Bytes& w = want[size_t(t)][i];
    ASSERT_EQ(size, w.size()) << "track " << t << " frame " << i;
    // The video frame header is the reader's: compare the data behind it.
    const size_t from = t == 0 ? 28 : 0;
    EXPECT_TRUE(std::equal(w.begin() + long(from), w.end(), p + from)) << "track " << t << " frame " << i;
  };
  for (int t = 0; t < 2; ++t) {
    void* s = srmfds_open(f.file, t, nullptr);
    const auto frames = read_all(s);
    ASSERT_EQ(frames.size(), want[size_t(t)].size()) << t;
    for (size_t i = 0; i < frames.size(); ++i) check(t, i, frames[i].bytes.data(), uint32_t(frames[i].bytes.size()));
    srmfds_close(s);
  }
  void* s[2] = {srmfds_open(f.file, 0, nullptr), srmfds_open(f.file, 1, nullptr)};
  std::vector<uint8_t> buf(1 << 16);
  size_t got[2] = {0, 0};
  bool done[2] = {false, false};
  while (!done[0] || !done[1]) {
    const int t = done[0] ? 1 : done[1] ? 0 : int(next(2));
    uint32_t size = 0;
    uint64_t start = 0, end = 0;
    const int32_t rc = srmfds_get_frm(s[t], buf.data(), int32_t(buf.size()), &size, &start, &end);
    if (rc == SRMFDS_END) {
      done[t] = true;
      continue;
    }
    ASSERT_EQ(rc, 0) << "track " << t << " frame " << got[t];
    ASSERT_LT(got[t], want[size_t(t)].size());
    check(t, got[t]++, buf.data(), size);
  }
  EXPECT_EQ(got[0], want[0].size());
  EXPECT_EQ(got[1], want[1].size());
  for (void* h : s) srmfds_close(h);
}

}  // namespace
