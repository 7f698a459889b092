// Fragmented files: ffmpeg's layouts against ffprobe, seeks through the
// fragment random access table and the segment index, fragments built byte
// by byte (shared moofs, defaults, encryption), a long generated file, and
// hostile fragment boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "mp4_util.h"

namespace zen::test::mp4 {
namespace {

struct Opener {
  void* s = nullptr;
  Opener(void* file, int32_t track) { s = smp4fds_open(file, track, nullptr); }
  ~Opener() { smp4fds_close(s); }
};

Frame next_frame(void* s, int32_t* rc) {
  Frame f;
  uint32_t size = 0;
  *rc = smp4fds_get_frm(s, nullptr, 0, &size, &f.pts, &f.next_pts);
  if (*rc != 0) return f;
  f.data.resize(size + 1);  // never NULL, even for an empty frame
  *rc = smp4fds_get_frm(s, f.data.data(), size, &size, &f.pts, &f.next_pts);
  f.data.resize(*rc == 0 ? size : 0);
  return f;
}

// ---- ffmpeg files ----------------------------------------------------------------------

TEST(FragmentedFiles, SeeksLandOnTheKeyFrameAtOrBeforeTheTarget) {
  // frag_keyframe and frag_long seek through their random access tables,
  // frag_dash (no such table) through its segment indexes, frag_hybrid
  // through its sync-sample table in the movie's own samples and its random
  // access table after them.
  for (const char* name : {"frag_keyframe.mp4", "frag_dash.mp4", "frag_long.mp4", "frag_hybrid.mp4"}) {
    SCOPED_TRACE(name);
    const std::string path = data_path(std::string("mp4/") + name);
    Opened o(read_file(path));
    ASSERT_NE(o.file, nullptr);
    const auto ref = read_ref(path + ".ref", 0);
    ASSERT_FALSE(ref.empty());
    const int64_t base = ref[0].dts;
    Opener st(o.file, 0);
    ASSERT_NE(st.s, nullptr);
    for (int64_t target = 3'000'000; target < o.info.duration - 5'000'000; target += o.info.duration / 7) {
      SCOPED_TRACE(target);
      int64_t want = target, actual = -1;
      ASSERT_EQ(smp4fds_seek(st.s, &want, &actual, SMP4_SEEK_BEFORE), 0);
      EXPECT_LE(actual, target);
      int32_t rc = 0;
      const Frame f = next_frame(st.s, &rc);
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(f.pts, actual);
      // The frame is the key frame of that time, byte for byte.
      auto at = std::find_if(ref.begin(), ref.end(), [&](const RefPacket& p) { return p.dts - base == actual; });
      ASSERT_NE(at, ref.end());
      EXPECT_TRUE(at->key);
      EXPECT_EQ(md5_hex(to_length_prefixed(f.data)), at->md5);
      // No later key frame is presented at or before the target.
      auto later = std::find_if(at + 1, ref.end(), [](const RefPacket& p) { return p.key; });
      if (later != ref.end()) {
        EXPECT_GT(later->pts - base, target);
      }
    }
  }
}

TEST(FragmentedFiles, AudioSeeksLandOnTheFrameHoldingTheTarget) {
  const std::string path = data_path("mp4/frag_keyframe.mp4");
  Opened o(read_file(path));
  ASSERT_EQ(o.info.track_count, 2u);
  Opener st(o.file, 1);
  ASSERT_NE(st.s, nullptr);
  for (int64_t target : {5'000'000, 13'333'333, 26'000'000}) {
    int64_t want = target, actual = -1;
    ASSERT_EQ(smp4fds_seek(st.s, &want, &actual, SMP4_SEEK_BEFORE), 0);
    int32_t rc = 0;
    const Frame f = next_frame(st.s, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(f.pts, actual);
    EXPECT_LE(f.pts, target);
    EXPECT_GT(f.next_pts, target);
  }
  // Back to the start.
  int64_t zero = 0, actual = -1;
  ASSERT_EQ(smp4fds_seek(st.s, &zero, &actual, SMP4_SEEK_BEFORE), 0);
  EXPECT_EQ(actual, 0);
  EXPECT_EQ(read_all(st.s).size(), read_ref(path + ".ref", 1).size());
}

// ---- fragments built byte by byte -----------------------------------------------------------

struct FragTrack {
  uint32_t id = 1;
  std::string handler = "soun";
  std::vector<uint8_t> entry = audio_entry("samr", 1, 8000);
  uint32_t timescale = 1000;
  uint32_t trex_duration = 0, trex_size = 0;
  bool stss = false;  // a sync-sample table in the movie (of no samples)
};

std::vector<uint8_t> frag_trak(const FragTrack& t) {
  std::vector<uint8_t> tkhd_p = words({0, 0, t.id, 0, 0, 0, 0, 0, 0, 0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0,
                                       0x40000000, 0, 0});
  std::vector<uint8_t> mdhd_p = words({0, 0, t.timescale, 0});
  be16(mdhd_p, 0x55C4);
  be16(mdhd_p, 0);
  std::vector<uint8_t> hdlr_p = words({0});
  hdlr_p.insert(hdlr_p.end(), t.handler.begin(), t.handler.end());
  hdlr_p.resize(hdlr_p.size() + 13, 0);
  const auto stbl = box("stbl", cat({full_box("stsd", 0, cat({words({1}), t.entry})), full_box("stts", 0, words({0})),
                                     full_box("stsc", 0, words({0})), full_box("stco", 0, words({0})),
                                     full_box("stsz", 0, words({0, 0})),
                                     t.stss ? full_box("stss", 0, words({1, 1})) : std::vector<uint8_t>{}}));
  return box("trak", cat({full_box("tkhd", 0, tkhd_p),
                          box("mdia", cat({full_box("mdhd", 0, mdhd_p), full_box("hdlr", 0, hdlr_p),
                                           box("minf", stbl)}))}));
}

std::vector<uint8_t> frag_moov(const std::vector<FragTrack>& tracks, const char* brand = "isom") {
  std::vector<uint8_t> ftyp_p(brand, brand + 4);
  be32(ftyp_p, 0);
  ftyp_p.insert(ftyp_p.end(), brand, brand + 4);
  std::vector<uint8_t> moov_p = full_box("mvhd", 0, cat({words({0, 0, 1000, 0, 0x00010000}), std::vector<uint8_t>(80, 0)}));
  std::vector<uint8_t> mvex_p;
  for (const auto& t : tracks) {
    moov_p = cat({moov_p, frag_trak(t)});
    mvex_p = cat({mvex_p, full_box("trex", 0, words({t.id, 1, t.trex_duration, t.trex_size, 0}))});
  }
  return cat({box("ftyp", ftyp_p), box("moov", cat({moov_p, box("mvex", mvex_p)}))});
}

// One track fragment: its samples (sizes and, when per_sample, durations in
// the run; else the tfhd defaults when given), placed in the mdat of its moof.
struct FragRun {
  FragRun(uint32_t t, std::vector<std::vector<uint8_t>> s, std::vector<uint32_t> d = {}, uint32_t td = 0,
          uint64_t dt = 0)
      : track(t), samples(std::move(s)), durations(std::move(d)), tfhd_duration(td), tfdt(dt) {}
  uint32_t track = 1;
  std::vector<std::vector<uint8_t>> samples;
  std::vector<uint32_t> durations;  // empty: none in the run
  uint32_t tfhd_duration = 0;       // 0: none in tfhd
  uint64_t tfdt = 0;
  std::vector<uint8_t> extra;  // more boxes in the traf (senc ...)
};

// A moof with one traf per run and the mdat after it; data offsets count from
// the moof.
// With implicit_base the track fragments state no base: the first one's data
// offset counts from the moof, each later one's from where the data of the
// one before it ended (its offset is then 0).
std::vector<uint8_t> fragment(const std::vector<FragRun>& runs, uint32_t sequence, bool implicit_base = false) {
  auto trafs = [&](const std::vector<uint32_t>& offsets) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < runs.size(); ++i) {
      const FragRun& r = runs[i];
      std::vector<uint8_t> tfhd_p = words({r.track});
      uint32_t tf_flags = implicit_base ? 0 : 0x020000;
      if (r.tfhd_duration) {
        tf_flags |= 0x08;
        be32(tfhd_p, r.tfhd_duration);
      }
      uint32_t flags = 0x01 | 0x200 | (r.durations.empty() ? 0 : 0x100);
      std::vector<uint8_t> trun_p = words({static_cast<uint32_t>(r.samples.size()), offsets[i]});
      for (size_t k = 0; k < r.samples.size(); ++k) {
        if (!r.durations.empty()) be32(trun_p, r.durations[k]);
        be32(trun_p, static_cast<uint32_t>(r.samples[k].size()));
      }
      out = cat({out, box("traf", cat({full_box("tfhd", tf_flags, tfhd_p),
                                       full_box("tfdt", 0x01000000, words({static_cast<uint32_t>(r.tfdt >> 32),
                                                                            static_cast<uint32_t>(r.tfdt)})),
                                       full_box("trun", flags, trun_p), r.extra}))});
    }
    return out;
  };
  std::vector<uint32_t> offsets(runs.size(), 0);
  const size_t moof_size = box("moof", cat({full_box("mfhd", 0, words({sequence})), trafs(offsets)})).size();
  std::vector<uint8_t> data;
  for (size_t i = 0; i < runs.size(); ++i) {
    offsets[i] = implicit_base && i > 0 ? 0 : static_cast<uint32_t>(moof_size + 8 + data.size());
    for (const auto& s : runs[i].samples) data.insert(data.end(), s.begin(), s.end());
  }
  return cat({box("moof", cat({full_box("mfhd", 0, words({sequence})), trafs(offsets)})), box("mdat", data)});
}

TEST(Fragments, TwoTracksShareMoofsAndTakeTheirDefaults) {
  FragTrack a{1, "soun", audio_entry("samr", 1, 8000), 1000, 40, 0};
  FragTrack b{2, "soun", audio_entry("sawb", 1, 16000), 1000, 0, 0};
  std::vector<uint8_t> file = frag_moov({a, b});
  // Track 1: durations from the run, then from tfhd, then from trex; track 2
  // from tfhd throughout.
  file = cat({file, fragment({{1, {bytes_of({1}), bytes_of({2, 2})}, {10, 30}},
                              {2, {bytes_of({9, 9, 9})}, {}, 25}}, 1)});
  file = cat({file, fragment({{2, {bytes_of({8})}, {}, 25, 25}, {1, {bytes_of({3, 3, 3})}, {}, 20, 40}}, 2)});
  file = cat({file, fragment({{1, {bytes_of({4}), bytes_of({5})}, {}, 0, 60}}, 3)});
  Opened o(file);
  ASSERT_NE(o.file, nullptr);
  ASSERT_EQ(o.info.track_count, 2u);
  EXPECT_EQ(o.info.stream_kind, SMP4_STREAM_PLAIN);  // fragmented by its mvex, not its brands
  Opener s1(o.file, 0), s2(o.file, 1);
  int32_t rc = 0;
  const auto f1 = read_all(s1.s, &rc);
  EXPECT_EQ(rc, SMP4_END);
  ASSERT_EQ(f1.size(), 5u);
  const std::vector<std::vector<uint8_t>> want1 = {bytes_of({1}), bytes_of({2, 2}), bytes_of({3, 3, 3}), bytes_of({4}),
                                                   bytes_of({5})};
  const int64_t times1[] = {0, 100'000, 400'000, 600'000, 1'000'000, 1'400'000};
  for (size_t i = 0; i < f1.size(); ++i) {
    EXPECT_EQ(f1[i].data, want1[i]);
    EXPECT_EQ(f1[i].pts, times1[i]);
    EXPECT_EQ(f1[i].next_pts, times1[i + 1]);
  }
  const auto f2 = read_all(s2.s, &rc);
  ASSERT_EQ(f2.size(), 2u);
  EXPECT_EQ(f2[0].data, bytes_of({9, 9, 9}));
  EXPECT_EQ(f2[1].data, bytes_of({8}));
  EXPECT_EQ(f2[1].pts, 250'000);
  // No duration in the movie: the longest track's fragments give it.
  EXPECT_EQ(o.info.duration, 1'400'000);
}

// Encryption defaults in tenc: scheme bytes 00 00 01, IV size 8, the key id.
std::vector<uint8_t> encv_entry(const std::vector<uint8_t>& avcc_payload) {
  std::vector<uint8_t> tenc = bytes_of({0, 0, 1, 8});
  for (int i = 0; i < 16; ++i) tenc.push_back(static_cast<uint8_t>(0xA0 + i));
  const auto sinf = box("sinf", cat({box("frma", {'a', 'v', 'c', '1'}), full_box("schm", 0, words({0x63656E63, 0x10000})),
                                     box("schi", full_box("tenc", 0, tenc))}));
  return video_entry("encv", 64, 48, cat({box("avcC", avcc_payload), sinf}));
}

TEST(Fragments, EncryptedAvcFramesCarryTheirPrefix) {
  // Two NAL units (1 and 96 bytes) with 4-byte lengths, one subsample
  // {clear 5, protected 100}; then the same with 2-byte lengths, where the
  // clear count grows by 2 for each NAL unit it covers.
  for (const uint32_t nal : {4u, 2u}) {
    SCOPED_TRACE(nal);
    FragTrack t{1, "vide", encv_entry(bytes_of({1, 0x64, 0, 0x1E, static_cast<int>(0xFC | (nal - 1)), 0xE0, 0})), 1000};
    std::vector<uint8_t> sample;
    auto put_len = [&](uint32_t n) {
      for (uint32_t k = nal; k-- > 0;) sample.push_back(static_cast<uint8_t>(n >> (8 * k)));
    };
    put_len(1);
    sample.push_back(0x65);
    put_len(96);
    sample.insert(sample.end(), 96, 0x77);
    const uint32_t clear = nal + 1, prot = 100 - (4 - nal);
    std::vector<uint8_t> senc_p = words({1});
    for (int i = 0; i < 8; ++i) senc_p.push_back(static_cast<uint8_t>(0x10 + i));
    be16(senc_p, 1);
    be16(senc_p, clear);
    be32(senc_p, prot);
    FragRun run{1, {sample}, {40}};
    run.extra = full_box("senc", 0x2, senc_p);
    Opened o(cat({frag_moov({t}), fragment({run}, 1)}));
    ASSERT_EQ(o.info.track_count, 1u);
    EXPECT_EQ(o.info.codec_tag[0], 0x31637661u);  // avc1
    Opener st(o.file, 0);
    ASSERT_NE(st.s, nullptr);
    uint32_t size = 0;
    int64_t pts = 0, next = 0;
    ASSERT_EQ(smp4fds_get_frm(st.s, nullptr, 0, &size, &pts, &next), 0);
    const uint32_t data = 4 + 1 + 4 + 96;
    ASSERT_EQ(size, 28u + 4 + 6 + 4 + 8 + data);
    // One byte short: refused, nothing consumed.
    std::vector<uint8_t> buf(size);
    EXPECT_EQ(smp4fds_get_frm(st.s, buf.data(), size - 1, &size, &pts, &next), SMP4FDS_ERR_BUF_SMALL);
    ASSERT_EQ(smp4fds_get_frm(st.s, buf.data(), size, &size, &pts, &next), 0);
    std::vector<uint8_t> want = bytes_of({0, 0, 1, 8, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17});
    for (int i = 0; i < 16; ++i) want.push_back(static_cast<uint8_t>(0xA0 + i));
    auto host32 = [&](uint32_t v) {
      uint8_t b[4];
      std::memcpy(b, &v, 4);
      want.insert(want.end(), b, b + 4);
    };
    auto host16 = [&](uint16_t v) {
      uint8_t b[2];
      std::memcpy(b, &v, 2);
      want.insert(want.end(), b, b + 2);
    };
    host32(1);
    host16(5);
    host32(prot);
    host32(2);
    host32(1);
    host32(96);
    const auto body = bytes_of({0, 0, 0, 1, 0x65, 0, 0, 0, 1});
    want.insert(want.end(), body.begin(), body.end());
    want.insert(want.end(), 96, 0x77);
    EXPECT_EQ(buf, want);
    EXPECT_EQ(smp4fds_get_frm(st.s, buf.data(), size, &size, &pts, &next), SMP4_END);
  }
}

// A video track whose NAL units have lengths of `length_size` bytes, or
// (0) an audio track.
FragTrack nal_track(uint32_t id, uint32_t length_size) {
  FragTrack t;
  t.id = id;
  if (length_size) {
    t.handler = "vide";
    const int length_byte = static_cast<int>(0xFC | (length_size - 1));
    t.entry = video_entry("avc1", 64, 48, box("avcC", bytes_of({1, 0x42, 0, 0x1E, length_byte, 0xE0, 0})));
  }
  return t;
}

TEST(Fragments, RunsOfSmallSamplesComeFromOneReadThatStopsAtTheRun) {
  // Two tracks share each moof and mdat. Track 1's runs hold small samples
  // (read together, 64 KiB at most), a large one (read on its own) and, in
  // the last fragment, nothing but small ones. With a fence, reads from
  // track 2's bytes in the first mdat on fail: track 1's first fragment
  // still plays whole (no read of it touched track 2's bytes), and the walk
  // to the next one ends the track.
  for (uint32_t length_size : {0u, 1u, 2u, 4u}) {
    for (int mode = 0; mode < 3; ++mode) {
      const bool query_first = mode == 1, fence = mode == 2;
      SCOPED_TRACE(testing::Message() << "length size " << length_size << " mode " << mode);
      std::vector<uint32_t> sizes;
      for (uint32_t i = 0; i < 300; ++i) sizes.push_back(i == 40 ? 20000 : 5 + (i * 271) % 900);
      const NalSamples ns = nal_samples(length_size, sizes);
      const std::vector<std::vector<uint8_t>> one(ns.stored.begin(), ns.stored.begin() + 200),
          two(ns.stored.begin() + 200, ns.stored.end());
      const std::vector<std::vector<uint8_t>> other = {bytes_of({7, 7, 7}), bytes_of({8, 8})};
      FragTrack t1 = nal_track(1, length_size);
      t1.trex_size = 50;  // a default no sample of the runs takes
      const auto head = frag_moov({t1, nal_track(2, 0)});
      const auto first = fragment({{1, one, std::vector<uint32_t>(one.size(), 10)}, {2, other, {5, 5}}}, 1);
      const auto file = cat({head, first, fragment({{1, two, std::vector<uint32_t>(two.size(), 10), 0, 2000}}, 2)});
      Opened o(file);
      ASSERT_NE(o.file, nullptr);
      Opener st(o.file, 0);
      ASSERT_NE(st.s, nullptr);
      if (fence) o.host->read_error_at = static_cast<int64_t>(head.size() + first.size() - 5);  // track 2's samples
      std::vector<Frame> frames;
      int32_t rc = 0;
      const int reads_before = o.host->reads;
      std::vector<uint8_t> buf(1 << 20);
      while (true) {
        if (query_first) {
          Frame f = next_frame(st.s, &rc);
          if (rc != 0) break;
          frames.push_back(std::move(f));
          continue;
        }
        Frame f;
        uint32_t size = 0;
        rc = smp4fds_get_frm(st.s, buf.data(), static_cast<uint32_t>(buf.size()), &size, &f.pts, &f.next_pts);
        if (rc != 0) break;
        f.data.assign(buf.begin(), buf.begin() + size);
        frames.push_back(std::move(f));
      }
      EXPECT_EQ(rc, SMP4_END);
      ASSERT_EQ(frames.size(), fence ? one.size() : sizes.size());
      for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i].data, ns.frames[i]) << i;
        ASSERT_EQ(frames[i].pts, static_cast<int64_t>(i) * 100'000) << i;
      }
      // A few reads per fragment (its boxes, its runs), not one per sample;
      // behind the fence a read that failed would be made again sample by
      // sample.
      if (!query_first || length_size == 0) {
        EXPECT_LT(o.host->reads - reads_before, fence ? 10 : 40);
      }
    }
  }
}

TEST(Fragments, BufferEdgesOfSmallAndLargeSamples) {
  // One byte short is refused with the size, nothing written, and the same
  // frame offered again; the exact size delivers it.
  for (uint32_t length_size : {0u, 2u, 4u}) {
    for (uint32_t sample_size : {100u, 12000u}) {
      SCOPED_TRACE(testing::Message() << "length size " << length_size << ", " << sample_size << " bytes");
      const NalSamples ns = nal_samples(length_size, {sample_size, sample_size + 3});
      Opened o(cat({frag_moov({nal_track(1, length_size)}), fragment({{1, ns.stored, {10, 10}}}, 1)}));
      Opener st(o.file, 0);
      ASSERT_NE(st.s, nullptr);
      for (size_t i = 0; i < 2; ++i) {
        uint32_t size = 0, got = 0;
        int64_t pts = 0, next = 0;
        ASSERT_EQ(smp4fds_get_frm(st.s, nullptr, 0, &size, &pts, &next), 0);
        ASSERT_EQ(size, ns.frames[i].size());
        std::vector<uint8_t> buf(size + 16, 0xEE);
        ASSERT_EQ(smp4fds_get_frm(st.s, buf.data(), size - 1, &got, &pts, &next), SMP4FDS_ERR_BUF_SMALL);
        EXPECT_EQ(got, size);
        EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0xEE; }));
        ASSERT_EQ(smp4fds_get_frm(st.s, buf.data(), size, &got, &pts, &next), 0);
        EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + got), ns.frames[i]);
        EXPECT_EQ(pts, static_cast<int64_t>(i) * 100'000);
      }
      uint32_t size = 0;
      int64_t pts = 0, next = 0;
      EXPECT_EQ(smp4fds_get_frm(st.s, nullptr, 0, &size, &pts, &next), SMP4_END);
    }
  }
}

TEST(Fragments, AMoofTooLargeForMemoryIsWalkedFromTheFile) {
  // 140,000 samples with a duration and a size each: a trun of 1.1 MB, walked
  // box by box from the file; the small fragment after it from memory.
  constexpr uint32_t kSamples = 140'000;
  std::vector<std::vector<uint8_t>> samples(kSamples);
  for (uint32_t i = 0; i < kSamples; ++i) samples[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
  const auto file = cat({frag_moov({FragTrack{}}), fragment({{1, samples, std::vector<uint32_t>(kSamples, 2)}}, 1),
                         fragment({{1, {bytes_of({1, 2, 3})}, {2}, 0, 2 * kSamples}}, 2)});
  Opened o(file);
  Opener st(o.file, 0);
  ASSERT_NE(st.s, nullptr);
  int32_t rc = 0;
  const auto frames = read_all(st.s, &rc);
  EXPECT_EQ(rc, SMP4_END);
  ASSERT_EQ(frames.size(), kSamples + 1);
  for (uint32_t i = 0; i < kSamples; i += 997) {
    ASSERT_EQ(frames[i].data, samples[i]) << i;
    ASSERT_EQ(frames[i].pts, int64_t{i} * 20'000) << i;
  }
  EXPECT_EQ(frames.back().data, bytes_of({1, 2, 3}));
  EXPECT_EQ(frames.back().pts, int64_t{kSamples} * 20'000);
}

TEST(Fragments, LongFileOfThousandsOfFragmentsPlaysAndSeeks) {
  // 3,000 fragments of two samples each (20 ms and 20 ms at 1 kHz), a random
  // access entry for each, generated here.
  FragTrack t{1, "soun", audio_entry("samr", 1, 8000), 1000};
  std::vector<uint8_t> file = frag_moov({t});
  std::vector<std::pair<uint64_t, uint64_t>> points;
  constexpr uint32_t kFragments = 3000;
  for (uint32_t i = 0; i < kFragments; ++i) {
    points.push_back({uint64_t{i} * 40, file.size()});
    file = cat({file, fragment({{1, {bytes_of({int(i & 0xFF), 1}), bytes_of({int(i >> 8), 2})}, {20, 20}, 0,
                                 uint64_t{i} * 40}},
                               i + 1)});
  }
  std::vector<uint8_t> tfra_p = words({1, 0, kFragments});
  for (auto [time, moof] : points) {
    tfra_p = cat({tfra_p, words({static_cast<uint32_t>(time), static_cast<uint32_t>(moof)})});
    tfra_p.insert(tfra_p.end(), {1, 1, 1});
  }
  file = cat({file, box("mfra", full_box("tfra", 0, tfra_p))});
  Opened o(file);
  ASSERT_EQ(o.info.track_count, 1u);
  EXPECT_EQ(o.info.duration, int64_t{kFragments} * 400'000);
  Opener st(o.file, 0);
  int32_t rc = 0;
  const auto frames = read_all(st.s, &rc);
  EXPECT_EQ(rc, SMP4_END);
  ASSERT_EQ(frames.size(), 2u * kFragments);
  for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i].pts, static_cast<int64_t>(i) * 200'000);
  for (uint32_t frag : {0u, 1u, 1234u, 2999u}) {
    // A target inside the fragment's second sample: audio goes on to it.
    int64_t target = int64_t{frag} * 400'000 + 250'000, actual = -1;
    ASSERT_EQ(smp4fds_seek(st.s, &target, &actual, SMP4_SEEK_BEFORE), 0);
    EXPECT_EQ(actual, int64_t{frag} * 400'000 + 200'000);
    const Frame f = next_frame(st.s, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(f.data, bytes_of({int(frag >> 8), 2}));
  }
}

TEST(Fragments, HostileFragmentBoxesEndCleanly) {
  FragTrack t{1, "soun", audio_entry("samr", 1, 8000), 1000, 10, 2};
  const auto head = frag_moov({t});
  const auto good = fragment({{1, {bytes_of({1, 1}), bytes_of({2, 2})}, {10, 10}}}, 1);
  auto patched = [&](std::vector<uint8_t> frag, const char* type, size_t at, uint32_t value) {
    const auto it = std::search(frag.begin(), frag.end(), type, type + 4);
    const size_t p = static_cast<size_t>(it - frag.begin()) + 4 + at;
    for (int i = 0; i < 4; ++i) frag[p + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    return cat({head, frag});
  };
  FragRun with_senc{1, {bytes_of({1, 1})}, {10}};
  with_senc.extra = full_box("senc", 0x2, cat({words({1}), bytes_of({0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF})}));
  FragRun odd_iv{1, {bytes_of({1, 1})}, {10}};
  odd_iv.extra = full_box("senc", 0x1, cat({bytes_of({0, 0, 1, 4}), std::vector<uint8_t>(16, 0), words({1, 0})}));
  const std::vector<uint8_t> self_tfra =
      cat({head, good, box("mfra", full_box("tfra", 0, cat({words({1, 0, 1, 0, static_cast<uint32_t>(head.size() + good.size() + 8)}),
                                                           bytes_of({1, 1, 1})})))});
  const std::vector<uint8_t> sidx_long = cat({head, full_box("sidx", 0, words({1, 1000, 0, 0, 0xFFFF})), good});
  // {case, a stream opens, frames delivered, samples refused as malformed}
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    bool opens;
    int frames, malformed;
  } cases[] = {
      {"trun sample count 2^32-1: a fragment without samples", patched(good, "trun", 4, 0xFFFFFFFF), true, 0, 0},
      {"data offset outside the file", patched(good, "trun", 8, 0x7FFFFFF0), true, 0, 2},
      {"data offset before the file", patched(good, "trun", 8, 0x80000000), false, 0, 0},
      {"sample size past the file, and the sample after it", patched(good, "trun", 16, 0xFFFFFF00), true, 0, 2},
      {"senc subsample count past the box: no encryption entries", cat({head, fragment({with_senc}, 1)}), true, 1, 0},
      {"senc IV size 4: no encryption entries", cat({head, fragment({odd_iv}, 1)}), true, 1, 0},
      {"tfra pointing at itself", self_tfra, true, 2, 0},
      {"sidx reference count past the box: passed over", sidx_long, true, 2, 0},
      {"moof size past the file", patched(good, "moof", -8, 0x7FFFFFFF), true, 2, 0},
      {"traf size 0: up to the moof's end", patched(good, "traf", -8, 0), true, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o(c.bytes);
    int frames = 0, malformed = 0;
    int32_t rc = 0;
    bool opened = false;
    for (uint32_t k = 0; o.file && k < o.info.track_count; ++k) {
      Opener st(o.file, static_cast<int32_t>(k));
      if (!st.s) continue;
      opened = true;
      for (int i = 0; i < 100; ++i) {
        uint32_t size = 0;
        int64_t pts = 0, next = 0;
        rc = smp4fds_get_frm(st.s, nullptr, 0, &size, &pts, &next);
        EXPECT_LE(size, c.bytes.size());  // never more than the file holds
        if (rc != 0 && rc != SMP4FDS_ERR_MALFORMED) break;
        std::vector<uint8_t> buf(size + 1);
        rc = smp4fds_get_frm(st.s, buf.data(), size, &size, &pts, &next);
        if (rc == 0) ++frames;
        else if (rc == SMP4FDS_ERR_MALFORMED) ++malformed;
        else break;
      }
      int64_t target = 5'000, actual = 0;
      smp4fds_seek(st.s, &target, &actual, SMP4_SEEK_BEFORE);
      read_all(st.s, nullptr, 1000);
    }
    ASSERT_NE(o.file, nullptr);
    EXPECT_EQ(opened, c.opens);
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(malformed, c.malformed);
    EXPECT_TRUE(!opened || rc == SMP4_END) << rc;
  }
}

}  // namespace
}  // namespace zen::test::mp4

namespace zen::test::mp4 {
namespace {

TEST(Fragments, FragmentsWithoutABaseFollowTheDataOfTheOneBefore) {
  FragTrack a{1, "soun", audio_entry("samr", 1, 8000), 1000, 10, 0};
  FragTrack b{2, "soun", audio_entry("sawb", 1, 16000), 1000, 10, 0};
  const auto file = cat({frag_moov({a, b}), fragment({{1, {bytes_of({1, 1, 1}), bytes_of({2})}, {10, 10}},
                                                      {2, {bytes_of({7, 7}), bytes_of({8})}, {10, 10}}},
                                                     1, true)});
  Opened o(file);
  ASSERT_EQ(o.info.track_count, 2u);
  Opener s2(o.file, 1);
  const auto frames = read_all(s2.s);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].data, bytes_of({7, 7}));
  EXPECT_EQ(frames[1].data, bytes_of({8}));
}

TEST(Fragments, NoKeyFrameTableFromTheMoviesSyncTable) {
  // The movie's sync-sample table describes no sample of the fragments.
  FragTrack t{1, "vide", video_entry("avc1", 64, 48), 1000, 10, 2};
  t.stss = true;
  Opened o(cat({frag_moov({t}), fragment({{1, {bytes_of({1, 1})}, {10}}}, 1)}));
  ASSERT_EQ(o.info.track_count, 1u);
  int32_t bytes = 0;
  uint32_t count = 0;
  EXPECT_EQ(smp4fd_get_idx_table(o.file, 0, nullptr, 0, &bytes, &count), SMP4FD_ERR_NO_IDX);
  Opener st(o.file, 0);
  ASSERT_NE(st.s, nullptr);
  EXPECT_EQ(smp4fds_get_idx_table(st.s, nullptr, 0, &bytes, &count), SMP4FDS_ERR_NO_IDX);
}

TEST(Fragments, BoxParsersReadTheirPayloadFromTheHandle) {
  FragTrack t{1, "soun", audio_entry("samr", 1, 8000), 1000, 10, 2};
  const auto file = cat({frag_moov({t}), fragment({{1, {bytes_of({1, 1}), bytes_of({2, 2})}, {10, 10}}}, 1)});
  Opened o(file);
  Opener st(o.file, 0);
  ASSERT_NE(st.s, nullptr);
  const zen_host_io* io = o.host->io();
  void* h = io->open(io, 0);
  ASSERT_NE(h, nullptr);
  auto box_at = [&](const char* type) {
    const auto it = std::search(file.begin(), file.end(), type, type + 4);
    smp4fd_box b{};
    std::memcpy(&b.type, type, 4);
    b.start = (it - file.begin()) - 4;
    b.size = load32(file, static_cast<size_t>(b.start));
    b.end = b.start + b.size;
    b.version = file[static_cast<size_t>(b.start) + 8];
    b.flags = load32(file, static_cast<size_t>(b.start) + 8) & 0xFFFFFF;
    b.header_len = 12;
    b.payload = b.size - 12;
    int64_t pos = b.start + 12;
    io->seek(h, &pos);
    return b;
  };
  auto* s = static_cast<smp4f_stream*>(st.s);
  smp4fd_box b = box_at("tfhd");
  EXPECT_EQ(parser_tfhd(io, h, &b, s), 0);
  b = box_at("trun");
  EXPECT_EQ(parser_trun(io, h, &b, s), 0);
  b = box_at("trun");
  b.payload += 1000;  // more than the file holds
  EXPECT_EQ(parser_trun(io, h, &b, s), -1);
  b = box_at("tfdt");
  EXPECT_EQ(parser_tfhd(io, h, &b, s), -1);  // not a tfhd
  EXPECT_EQ(parser_tfhd(io, h, &b, nullptr), SMP4FDS_ERR_HANDLE);
  io->close(h);
}

}  // namespace
}  // namespace zen::test::mp4
