// The read path's sized reads: block headers read with small frames, frames
// read with the bytes after them, other tracks' blocks read along or passed
// over. Whatever the host's buffers, its order of calls or its reads, the
// frames are the file's.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "builder.h"
#include "mkv/ebml.h"
#include "mkv/source.h"
#include "tests/support/mem_host.h"
#include "zendra/mkv.h"

namespace zen::mkv::test {
namespace {

using zen::test::MemHost;

const TrackSpec kVideo{1, 1, "V_VP8", {}, el(0xE0, {uint_el(0xB0, 64), uint_el(0xBA, 48)})};
const TrackSpec kAudio{2, 2, "A_AAC", {}, el(0xE1, {float_el(0xB5, 48000.0), uint_el(0x9F, 2)})};
const TrackSpec kOpus{3, 2, "A_OPUS", {}, el(0xE1, {float_el(0xB5, 48000.0), uint_el(0x9F, 2)})};

struct Expected {
  int64_t start;
  Buf data;
};

struct Layout {
  Buf file;
  std::map<int, std::vector<Expected>> frames;  // by track index
};

uint32_t next_rand(uint32_t& s) {
  s = s * 1103515245u + 12345u;
  return s >> 8;
}

// Xiph lacing of the given laces.
Buf xiph(const std::vector<Buf>& laces) {
  Buf head{static_cast<uint8_t>(laces.size() - 1)}, body;
  for (size_t i = 0; i < laces.size(); ++i) {
    if (i + 1 < laces.size()) {
      size_t v = laces[i].size();
      for (; v >= 255; v -= 255) head.push_back(255);
      head.push_back(static_cast<uint8_t>(v));
    }
    body = cat({body, laces[i]});
  }
  return cat({head, body});
}

// Thousands of blocks of three tracks interleaved as muxers write them: a
// video frame (from a few bytes to more than the read window), then runs of
// one to three small audio frames of two tracks, some laced, some in
// BlockGroups; Clusters every 40 video frames; the file ends with a frame.
Layout interleaved(int video_frames) {
  Layout out;
  uint32_t seed = 7;
  Buf clusters, body;
  int64_t cluster_tc = 0;
  int16_t rel = 0;
  auto add = [&](int track_index, uint32_t number, bool group, std::vector<Buf> laces) {
    const Buf payload = laces.size() > 1 ? xiph(laces) : laces[0];
    const uint8_t flags = laces.size() > 1 ? 0x82 : 0x80;
    body = cat({body, group ? block_group(number, rel, payload) : simple_block(number, rel, flags, payload)});
    for (Buf& l : laces) out.frames[track_index].push_back({(cluster_tc + rel) * 10'000, std::move(l)});
  };
  for (int v = 0; v < video_frames; ++v) {
    if (v % 40 == 0 && v) {
      clusters = cat({clusters, el(0x1F43B675, cat({uint_el(0xE7, static_cast<uint64_t>(cluster_tc)), body}))});
      body.clear();
      cluster_tc += rel + 1;
      rel = 0;
    }
    const uint32_t r = next_rand(seed);
    const size_t vsize = r % 5 == 0 ? 9000 + r % 5000 : r % 3 == 0 ? 20 + r % 200 : 1500 + r % 3000;
    add(0, 1, false, {bytes(vsize, static_cast<uint8_t>(v))});
    for (uint32_t k = 0, runs = 1 + next_rand(seed) % 3; k < runs; ++k) {
      const uint32_t a = next_rand(seed);
      const bool opus = a % 4 == 0;
      std::vector<Buf> laces{bytes(60 + a % 700, static_cast<uint8_t>(a))};
      if (a % 7 == 0) laces = {bytes(a % 300, 1), bytes(10 + a % 90, 2), bytes(1 + a % 400, 3)};
      add(opus ? 2 : 1, opus ? 3 : 2, !opus && laces.size() == 1 && a % 5 == 0, laces);
    }
    rel = static_cast<int16_t>(rel + 1);
  }
  clusters = cat({clusters, el(0x1F43B675, cat({uint_el(0xE7, static_cast<uint64_t>(cluster_tc)), body}))});
  out.file = file({info(), tracks({kVideo, kAudio, kOpus}), clusters});
  return out;
}

enum class Order { kTrackByTrack, kByTime, kShuffled };
enum class Buffer { kExact, kLarge, kExactPlusSome };

struct Mode {
  const char* name;
  Order order;
  Buffer buffer;
  uint32_t max_read = UINT32_MAX;  // short host reads
  bool size_unknown = false;       // the host cannot tell the file's size
};

struct Reader {
  void* s = nullptr;
  bool done = false;
  int64_t last = INT64_MIN;
  std::vector<Expected> got;
  std::vector<int64_t> ends;
  int32_t rc = 0;
};

// One frame of the stream in the mode's way: a size query and a buffer of
// that size (or somewhat more), or one call with a large buffer.
void read_one(Reader& r, const Mode& m, uint32_t& seed, Buf& big) {
  int32_t size = 0;
  int64_t start = 0, end = 0;
  if (m.buffer == Buffer::kLarge) {
    r.rc = smkvds_get_frm(r.s, big.data(), static_cast<int32_t>(big.size()), &size, &start, &end);
  } else {
    r.rc = smkvds_get_frm(r.s, nullptr, 0, &size, &start, &end);
    if (r.rc != 0) return;
    const size_t extra = m.buffer == Buffer::kExact ? 0 : next_rand(seed) % 80;
    Buf buf(size + extra + 1);
    r.rc = smkvds_get_frm(r.s, buf.data(), static_cast<int32_t>(size + extra), &size, &start, &end);
    std::copy(buf.begin(), buf.begin() + size, big.begin());
  }
  if (r.rc != 0) return;
  r.got.push_back({start, Buf(big.begin(), big.begin() + size)});
  r.ends.push_back(end);
  r.last = start;
}

TEST(MkvReadPath, FramesAreTheFilesWhateverTheHostDoes) {
  const Layout layout = interleaved(1500);
  const Mode modes[] = {
      {"track by track, exact buffers", Order::kTrackByTrack, Buffer::kExact},
      {"by time, large buffer", Order::kByTime, Buffer::kLarge},
      {"by time, buffers a little larger", Order::kByTime, Buffer::kExactPlusSome},
      {"shuffled, large buffer", Order::kShuffled, Buffer::kLarge},
      {"by time, large buffer, short reads", Order::kByTime, Buffer::kLarge, 1000},
      {"by time, large buffer, size unknown", Order::kByTime, Buffer::kLarge, UINT32_MAX, true},
      {"track by track, large buffer, size unknown", Order::kTrackByTrack, Buffer::kLarge, UINT32_MAX, true},
  };
  std::vector<std::vector<int64_t>> first_ends;
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    MemHost host(layout.file);
    host.max_read = m.max_read;
    host.get_size_fails = m.size_unknown;
    const uint8_t opt = SMKVD_OPT_BLOCK_TIMES;
    zen_mkv_info info{};
    void* f = smkvd_create(host.io(), &opt, &info, nullptr);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(info.track_count, 3u);
    std::vector<Reader> rs(3);
    for (int t = 0; t < 3; ++t) {
      rs[t].s = smkvds_open(f, t, nullptr);
      ASSERT_NE(rs[t].s, nullptr);
    }
    Buf big(1 << 20);
    uint32_t seed = 99;
    for (int calls = 0; calls < 100000; ++calls) {
      int pick = -1;
      for (int t = 0; t < 3; ++t) {
        if (rs[t].done) continue;
        if (pick < 0 || (m.order == Order::kByTime && rs[t].last < rs[pick].last)) pick = t;
      }
      if (pick < 0) break;
      if (m.order == Order::kShuffled) {
        while (rs[pick = static_cast<int>(next_rand(seed) % 3)].done) {
        }
      }
      read_one(rs[pick], m, seed, big);
      if (rs[pick].rc != 0) rs[pick].done = true;
    }
    for (int t = 0; t < 3; ++t) {
      EXPECT_EQ(rs[t].rc, SMKVDS_END) << t;
      const auto& want = layout.frames.at(t);
      ASSERT_EQ(rs[t].got.size(), want.size()) << t;
      for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(rs[t].got[i].start, want[i].start) << t << " " << i;
        ASSERT_EQ(rs[t].got[i].data, want[i].data) << t << " " << i;
      }
      // End times (learned from the frames) do not depend on the reads either.
      if (&m == modes) first_ends.push_back(rs[t].ends);
      else EXPECT_EQ(rs[t].ends, first_ends[t]) << t;
      smkvds_close(rs[t].s);
    }
    smkvd_delete(f);
  }
}

// The edges of a frame read: the buffer exactly the frame, one byte short
// (nothing written, the frame stays), after frames that left bytes read
// ahead, small frames (read with their header) and large ones (straight
// into the buffer), and the last frame of the file.
TEST(MkvReadPath, FrameEdges) {
  const std::vector<size_t> sizes = {100, 6000, 30, 5000, 1, 700};
  Buf body;
  for (size_t i = 0; i < sizes.size(); ++i)
    body = cat({body, simple_block(2, static_cast<int16_t>(i), 0x80, bytes(sizes[i], static_cast<uint8_t>(i)))});
  const Buf data = file({info(), tracks({kAudio}), el(0x1F43B675, cat({uint_el(0xE7, 0), body}))});
  for (size_t room : {size_t{0}, size_t{1}, size_t{63}, size_t{5000}}) {
    SCOPED_TRACE(room);
    MemHost host(data);
    const uint8_t opt = SMKVD_OPT_BLOCK_TIMES;
    void* f = smkvd_create(host.io(), &opt, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    void* s = smkvds_open(f, 0, nullptr);
    ASSERT_NE(s, nullptr);
    for (size_t i = 0; i < sizes.size(); ++i) {
      const int32_t n = static_cast<int32_t>(sizes[i]);
      Buf buf(sizes[i] + room + 8, 0xEE);
      int32_t size = 0;
      EXPECT_EQ(smkvds_get_frm(s, buf.data(), n - 1, &size, nullptr, nullptr), SMKVDS_ERR_BUF_SMALL);
      EXPECT_EQ(size, n);
      EXPECT_EQ(buf, Buf(buf.size(), 0xEE));
      ASSERT_EQ(smkvds_get_frm(s, buf.data(), n + static_cast<int32_t>(room), &size, nullptr, nullptr), 0);
      EXPECT_EQ(size, n);
      EXPECT_EQ(Buf(buf.begin(), buf.begin() + n), bytes(sizes[i], static_cast<uint8_t>(i))) << i;
      // Nothing past the buffer's capacity.
      EXPECT_EQ(Buf(buf.begin() + n + static_cast<int64_t>(room), buf.end()), Buf(8, 0xEE)) << i;
    }
    int32_t size = 0;
    Buf buf(16);
    EXPECT_EQ(smkvds_get_frm(s, buf.data(), 16, &size, nullptr, nullptr), SMKVDS_END);
    smkvds_close(s);
    smkvd_delete(f);
  }
}

// A file cut inside its last frame, a block claiming more than the file,
// lace sizes beyond their block, and a host that fails in the bytes after a
// frame: the frames before come out whole, the bad one never, and the
// stream ends or fails.
TEST(MkvReadPath, CutAndHostileFrames) {
  const Buf good = cat({simple_block(2, 0, 0x80, bytes(300, 1)), simple_block(2, 1, 0x80, bytes(5000, 2))});
  const Buf full = file({info(), tracks({kAudio}), el(0x1F43B675, cat({uint_el(0xE7, 0), good, simple_block(2, 2, 0x80, bytes(900, 3))}))});
  const Buf hostile_size = cat({Buf{0xA3, 0x01, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00}, Buf{0x82, 0, 2, 0x80}, bytes(50, 4)});
  const Buf hostile_lace = simple_block(2, 2, 0x82, cat({Buf{2, 255, 255, 255, 255, 10}, bytes(40, 5)}));
  struct Case {
    const char* name;
    Buf data;
    bool size_unknown;
    int64_t read_error_at;
    int32_t last_rc;
  };
  const Buf cut(full.begin(), full.end() - 400);
  const size_t after_good = full.size() - 907;  // the last block: 3 header bytes, 904 of data
  const Case cases[] = {
      {"cut in the last frame", cut, false, -1, SMKVDS_END},
      {"cut in the last frame, size unknown", cut, true, -1, SMKVDS_ERR_READ},
      {"block larger than the file", file({info(), tracks({kAudio}), el_unknown(0x1F43B675, cat({uint_el(0xE7, 0), good, hostile_size}))}), false, -1, SMKVDS_END},
      {"lace sizes beyond the block", file({info(), tracks({kAudio}), el(0x1F43B675, cat({uint_el(0xE7, 0), good, hostile_lace}))}), false, -1, SMKVDS_ERR_READ},
      {"read error after the frames", full, false, static_cast<int64_t>(after_good), SMKVDS_END},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool large : {false, true}) {
      MemHost host(c.data);
      host.get_size_fails = c.size_unknown;
      host.read_error_at = c.read_error_at;
      const uint8_t opt = SMKVD_OPT_BLOCK_TIMES;
      void* f = smkvd_create(host.io(), &opt, nullptr, nullptr);
      ASSERT_NE(f, nullptr);
      void* s = smkvds_open(f, 0, nullptr);
      ASSERT_NE(s, nullptr);
      Buf buf(large ? 1 << 16 : 5000);
      int32_t size = 0;
      ASSERT_EQ(smkvds_get_frm(s, buf.data(), 300, &size, nullptr, nullptr), 0);
      EXPECT_EQ(Buf(buf.begin(), buf.begin() + 300), bytes(300, 1));
      ASSERT_EQ(smkvds_get_frm(s, buf.data(), static_cast<int32_t>(buf.size()), &size, nullptr, nullptr), 0);
      EXPECT_EQ(Buf(buf.begin(), buf.begin() + 5000), bytes(5000, 2));
      EXPECT_EQ(smkvds_get_frm(s, buf.data(), static_cast<int32_t>(buf.size()), &size, nullptr, nullptr), c.last_rc);
      smkvds_close(s);
      smkvd_delete(f);
    }
  }
}

// A frame whose NAL units need longer length fields is read once: the
// size query reads and converts it, the delivery asks the host for nothing.
TEST(MkvReadPath, ConvertedFramesAreReadOnce) {
  const Buf avcc2 = {1, 0x64, 0, 0x1F, 0xFD, 0xE0, 0};
  Buf payload, want;
  for (int u = 0; u < 3; ++u) {
    const Buf unit = cat({Buf{0x65}, bytes(2999, static_cast<uint8_t>(u))});
    payload = cat({payload, Buf{0x0B, 0xB8}, unit});
    want = cat({want, Buf{0, 0, 0, 1}, unit});
  }
  const TrackSpec avc{1, 1, "V_MPEG4/ISO/AVC", avcc2, el(0xE0, {uint_el(0xB0, 64), uint_el(0xBA, 48)})};
  MemHost host(file({info(), tracks({avc}), el(0x1F43B675, cat({uint_el(0xE7, 0), simple_block(1, 0, 0x80, payload), simple_block(1, 1, 0x80, payload)}))}));
  const uint8_t opt = SMKVD_OPT_BLOCK_TIMES;
  void* f = smkvd_create(host.io(), &opt, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  void* s = smkvds_open(f, 0, nullptr);
  ASSERT_NE(s, nullptr);
  for (int frame = 0; frame < 2; ++frame) {
    int32_t size = 0;
    ASSERT_EQ(smkvds_get_frm(s, nullptr, 0, &size, nullptr, nullptr), 0);
    ASSERT_EQ(size, static_cast<int32_t>(want.size()));
    Buf out(want.size());
    const int reads = host.reads;
    ASSERT_EQ(smkvds_get_frm(s, out.data(), size, &size, nullptr, nullptr), 0);
    EXPECT_EQ(host.reads, reads);
    EXPECT_EQ(out, want);
  }
  smkvds_close(s);
  smkvd_delete(f);
}

// Element headers read from a source's window are the ones read byte by
// byte, wherever they lie against the window's end, and a header that
// cannot be read fails alike.
TEST(MkvReadPath, HeadersFromTheWindowAreTheHeadersByteByByte) {
  const std::vector<Buf> headers = {
      cat({Buf{0xA3}, size_bytes(5)}),
      cat({Buf{0x1F, 0x43, 0xB6, 0x75}, size_bytes(1234567, 8)}),
      cat({Buf{0x42, 0x86}, Buf{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}),  // unknown size
      cat({Buf{0x1A, 0x45, 0xDF, 0xA3}, Buf{0x7F, 0xFF}}),                            // all ones in 2 bytes
      Buf{0x00, 0x81},                                                                 // no ID
      Buf{0x08, 0x01, 0x02, 0x03, 0x04, 0x81},                                         // ID of 5 bytes
      Buf{0xA3, 0x00, 0x81},                                                           // no size
  };
  for (size_t lead : {size_t{0}, size_t{3}, Source::kDefaultAhead - 12, Source::kDefaultAhead - 5, Source::kDefaultAhead - 1}) {
    for (const Buf& hd : headers) {
      Buf data(lead, 0xEC);
      data = cat({data, hd, bytes(20, 1)});
      MemHost host(data);
      void* h = host.io()->open(host.io(), 0);
      void* h2 = host.io()->open(host.io(), 0);
      Source windowed(host.io(), h, Source::kDefaultAhead);
      Source plain(host.io(), h2, 0);
      uint8_t first = 0;
      ASSERT_TRUE(windowed.read_u8(first));  // the window now holds the first kDefaultAhead bytes
      windowed.seek(lead);
      plain.seek(lead);
      Header a, b;
      const bool ok_a = read_header(windowed, a);
      const bool ok_b = read_header_bytes(plain, b);
      EXPECT_EQ(ok_a, ok_b) << lead;
      if (ok_a && ok_b) {
        EXPECT_EQ(a.id, b.id);
        EXPECT_EQ(a.size, b.size);
        EXPECT_EQ(a.start, b.start);
        EXPECT_EQ(a.data, b.data);
        EXPECT_EQ(a.unknown_size, b.unknown_size);
      }
      host.io()->close(h);
      host.io()->close(h2);
    }
  }
}

}  // namespace
}  // namespace zen::mkv::test
