// The reader on real files made by ffmpeg (tests/data/mp4/make.sh), checked
// against ffprobe's view of them: tracks, configuration, parameters, and
// every frame's size, bytes and decoding time.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "mp4_util.h"
#include "zendra/media_types.h"

namespace zen::test::mp4 {
namespace {

// Holds the key=value fields of one "# stream" line from a .ref file, kept as text until a test
// asks for a number. ref_streams fills one per line. The tests then index the list by track number
// and compare the reader's answers with the fields. A key that is absent reads as an empty string,
// not as an error.
struct RefStream {
  std::map<std::string, std::string> fields;
  std::string get(const std::string& k) const {
    auto it = fields.find(k);
    return it == fields.end() ? "" : it->second;
  }
  // An absent field counts as 0. A field that is present but doesn't start with a number makes
  // std::stoi throw, which fails the test.
  int num(const std::string& k) const { return std::stoi(get(k).empty() ? "0" : get(k)); }
};

// Returns the streams in the order of their lines. The index on each line is read only to step
// past it, so the lines must stand in track order for streams[t] to be track t.
std::vector<RefStream> ref_streams(const std::string& path) {
  std::vector<RefStream> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 is a prefix test. The prefix is nine characters long, which is why
    // substr(9) below starts at the index.
    if (line.rfind("# stream ", 0) != 0) continue;
    std::istringstream row(line.substr(9));
    int index = 0;
    row >> index;
    RefStream s;
    // Words are split at white space and then at the first '=', so a value may contain further '='
    // but no spaces. Words without '=' are dropped.
    for (std::string kv; row >> kv;) {
      const auto eq = kv.find('=');
      if (eq != std::string::npos) s.fields[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    out.push_back(s);
  }
  return out;
}

// Expected configuration bytes per stream, as hex.
std::map<int, std::string> ref_configs(const std::string& path) {
  // Reads pairs of index and hex until one fails to parse. A stream without a pair gets no entry,
  // and its configuration is then not compared.
  std::map<int, std::string> out;
  std::ifstream in(path);
  int index = 0;
  std::string hex;
  while (in >> index >> hex) out[index] = hex;
  return out;
}

// Packs the first character into the lowest byte: "sowt" gives 0x74776F73. Missing characters
// leave zero bytes, and the uint8_t cast keeps characters above 0x7F from sign-extending into the
// higher bytes.
uint32_t fourcc_of(const std::string& s) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4 && i < s.size(); ++i) v |= uint32_t(uint8_t(s[i])) << (8 * i);
  return v;
}

// Digits are lower case, and the result is compared as text, so the .cfg files must use lower case
// too.
std::string hex_of(const std::vector<uint8_t>& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) {
    s += d[x >> 4];
    s += d[x & 15];
  }
  return s;
}

struct Case {
  // Name below mp4/ in the test data. The reference paths are made by appending .ref and .cfg to
  // it, and the test's own name is derived from it.
  const char* file;
  // Tracks whose sample entry states another channel count than the coded
  // stream (ffmpeg writes 2 for MP3 in MP4); the reader reports the entry's.
  int entry_channels_track = -1;
  // Used only for the track named above; the default of -1 matches no track, so the channel count
  // then comes from the .ref file.
  uint32_t entry_channels = 0;
  // The media type of track 0, where the file is about it.
  uint32_t media_type = 0;
  // Samples described by movie fragments: the movie's own tables are empty.
  bool fragmented = false;
};

// Initializers are positional: {"mpeg4_mp3.mp4", 1, 2} expects 2 channels on track 1. A media type
// of 0 skips that check, as in the fragmented entries.
const Case kCases[] = {
    {"h264_high_aac.mp4"}, {"h264_base_faststart.mp4"}, {"hevc_aac.mp4"},
    {"mpeg4_mp3.mp4", 1, 2}, {"h263_aac.3gp"},          {"h263_amr.3gp", 1, 2}, {"qt.mov"},
    {"two_audio.mp4"},     {"subtitle.mp4"},            {"audio_only.m4a"}, {"aac_pce.m4a"},
    // Sample entries of current tools.
    {"avc3.mp4", -1, 0, MT_VID_H264}, {"vp9.mp4", -1, 0, MT_VID_VP9}, {"opus.mp4", -1, 0, MT_AUD_OPUS},
    {"flac.mp4", -1, 0, MT_AUD_FLAC}, {"alac.m4a"},
    // Fragmented files of ffmpeg's layouts.
    {"frag_keyframe.mp4", -1, 0, 0, true}, {"frag_dash.mp4", -1, 0, 0, true},
    {"frag_duration.mp4", -1, 0, 0, true}, {"frag_long.mp4", -1, 0, 0, true},
    {"frag_hybrid.mp4", -1, 0, 0, true},
};

// Every name not listed here counts as audio, so a case with a new video or text codec needs its
// name added first.
uint32_t expected_kind(const std::string& codec) {
  if (codec == "h264" || codec == "hevc" || codec == "mpeg4" || codec == "h263" || codec == "vp9")
    return SMP4_KIND_VIDEO;
  if (codec == "mov_text") return SMP4_KIND_TEXT;
  return SMP4_KIND_AUDIO;
}

class RealFile : public ::testing::TestWithParam<Case> {};

TEST_P(RealFile, TracksAndFramesMatchFfprobe) {
  const Case& c = GetParam();
  const std::string path = data_path(std::string("mp4/") + c.file);
  Opened o(read_file(path));
  ASSERT_NE(o.file, nullptr) << c.file << " err " << o.err;
  const auto streams = ref_streams(path + ".ref");
  const auto configs = ref_configs(path + ".cfg");
  // Fatal on purpose, since the loop below indexes streams by the reader's track number.
  ASSERT_EQ(o.info.track_count, streams.size());
  EXPECT_EQ(o.info.seekable, 1u);
  EXPECT_GT(o.info.duration, 19'000'000);
  EXPECT_NE(o.info.tags, nullptr);  // the creation date
  for (uint32_t t = 0; t < o.info.track_count; ++t) {
    SCOPED_TRACE(std::string(c.file) + " track " + std::to_string(t));
    const RefStream& rs = streams[t];
    const std::string codec = rs.get("codec_name");
    ASSERT_EQ(o.info.kind[t], expected_kind(codec));

    uint32_t cfg_size = 0;
    // The first call passes no buffer and only fetches the size; the second fills a buffer of
    // exactly that size.
    ASSERT_EQ(smp4fd_get_format(o.file, static_cast<int32_t>(t), nullptr, &cfg_size), 0);
    std::vector<uint8_t> cfg(cfg_size);
    ASSERT_EQ(smp4fd_get_format(o.file, static_cast<int32_t>(t), cfg.data(), &cfg_size), 0);
    if (configs.count(static_cast<int>(t))) {
      EXPECT_EQ(hex_of(cfg), configs.at(static_cast<int>(t)));
    }

    if (o.info.kind[t] == SMP4_KIND_VIDEO) {
      smp4_info_vid v{};
      ASSERT_EQ(smp4fd_get_info_vid(o.file, static_cast<int32_t>(t), &v), 0);
      EXPECT_EQ(v.width, static_cast<uint32_t>(rs.num("width")));
      EXPECT_EQ(v.height, static_cast<uint32_t>(rs.num("height")));
      if (!c.fragmented) {
        EXPECT_EQ(v.sample_count, static_cast<uint32_t>(rs.num("nb_frames")));
        EXPECT_EQ(v.has_key_table, 1u);
      }
      EXPECT_NE(v.media_type, MT_VID_UNKNOWN);
      if (t == 0 && c.media_type) {
        EXPECT_EQ(v.media_type, c.media_type);
      }
    } else if (o.info.kind[t] == SMP4_KIND_AUDIO) {
      smp4_info_aud a{};
      ASSERT_EQ(smp4fd_get_info_aud(o.file, static_cast<int32_t>(t), &a), 0);
      EXPECT_EQ(a.sample_rate, static_cast<uint32_t>(rs.num("sample_rate")));
      EXPECT_EQ(a.channels, static_cast<int>(t) == c.entry_channels_track ? c.entry_channels
                                                                        : static_cast<uint32_t>(rs.num("channels")));
      EXPECT_EQ(a.one, 1u);
      if (t == 0 && c.media_type) {
        EXPECT_EQ(a.media_type, c.media_type);
      }
      EXPECT_EQ(a.codec_tag == fourcc_of(rs.get("codec_tag_string")) || a.codec_tag == 255 || a.codec_tag == 85,
                true);
      if (codec == "aac") {
        EXPECT_EQ(a.aac_object_type, 2u);
      }
    } else {
      smp4_info_txt x{};
      ASSERT_EQ(smp4fd_get_info_txt(o.file, static_cast<int32_t>(t), &x), 0);
      EXPECT_EQ(x.media_type, MT_SUB_TX3G);
    }

    // A start value that is neither success nor a likely result, so the check for 0 shows that the
    // open call really wrote it.
    int32_t err = -99;
    void* s = smp4fds_open(o.file, static_cast<int32_t>(t), &err);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(err, 0);
    int32_t rc = 0;
    const auto frames = read_all(s, &rc);
    EXPECT_EQ(rc, SMP4_END);
    const auto ref = read_ref(path + ".ref", static_cast<int>(t));
    // Without this, an empty reference would let the frame loop run zero times and pass.
    ASSERT_FALSE(ref.empty());
    // ffmpeg leaves out a text sample past the track's edit; the reader
    // delivers every sample its tables list.
    if (!c.fragmented) {
      EXPECT_EQ(frames.size(), static_cast<size_t>(rs.num("nb_frames")));
    }
    if (codec != "mov_text") {
      EXPECT_EQ(frames.size(), ref.size());
    }
    // For these codecs the reference MD5 is over length-prefixed NAL units, so the reader's frames
    // are converted before hashing. The size is compared without conversion, which holds only
    // while both forms are equally long.
    const bool nal = codec == "h264" || codec == "hevc";
    // Text tracks may deliver more frames than the reference lists, so only the common part is
    // compared. The time tolerance grows with the index because truncation adds up: frame 3 may be
    // off by 4 units.
    for (size_t i = 0; i < std::min(frames.size(), ref.size()); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      ASSERT_EQ(frames[i].data.size(), ref[i].size);
      EXPECT_EQ(md5_hex(nal ? to_length_prefixed(frames[i].data) : frames[i].data), ref[i].md5);
      // Decoding times from 0; each sample's duration is truncated on its own.
      EXPECT_NEAR(frames[i].pts, ref[i].dts - ref[0].dts, static_cast<double>(i + 1));
      // Times must join without gaps or overlap. The last frame has no successor to compare with.
      if (i + 1 < frames.size()) {
        EXPECT_EQ(frames[i].next_pts, frames[i + 1].pts);
      }
    }
    smp4fds_close(s);
  }
  // All streams are closed but the file is still open here, so an open file by itself must hold no
  // host handle.
  EXPECT_EQ(o.host->open_handles(), 0);
}

// PCM in QuickTime files: ffmpeg joins the samples into larger packets, so
// every sample is checked by count, time and the MD5 of all of them.
TEST(RealFilePcm, EverySampleInOrderWithItsTime) {
  const struct {
    const char* file;
    const char* tag;
  } cases[] = {{"pcm_sowt.mov", "sowt"}, {"pcm_twos.mov", "twos"}, {"pcm_lpcm.mov", "lpcm"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = data_path(std::string("mp4/") + c.file);
    Opened o(read_file(path));
    ASSERT_NE(o.file, nullptr);
    const auto streams = ref_streams(path + ".ref");
    ASSERT_EQ(o.info.track_count, 1u);
    EXPECT_EQ(o.info.codec_tag[0], fourcc_of(c.tag));
    smp4_info_aud a{};
    ASSERT_EQ(smp4fd_get_info_aud(o.file, 0, &a), 0);
    const uint32_t rate = static_cast<uint32_t>(streams[0].num("sample_rate"));
    EXPECT_EQ(a.sample_rate, rate);
    EXPECT_EQ(a.channels, static_cast<uint32_t>(streams[0].num("channels")));
    EXPECT_EQ(a.bits_per_sample, 16u);
    void* s = smp4fds_open(o.file, 0, nullptr);
    ASSERT_NE(s, nullptr);
    int32_t rc = 0;
    const auto frames = read_all(s, &rc);
    EXPECT_EQ(rc, SMP4_END);
    ASSERT_EQ(frames.size(), static_cast<size_t>(streams[0].num("nb_frames")));
    std::vector<uint8_t> all;
    // Times count 10,000,000 units per second. At a rate of 44100 the step would be 226, and
    // sample 1000 would be expected at 226000, not at the exact 226757.
    const int64_t step = 10'000'000 / rate;  // each sample's duration, truncated on its own
    for (size_t i = 0; i < frames.size(); ++i) {
      // One 16-bit sample of one channel, so files added to this list must be mono.
      ASSERT_EQ(frames[i].data.size(), 2u);
      ASSERT_EQ(frames[i].pts, static_cast<int64_t>(i) * step);
      ASSERT_EQ(frames[i].next_pts, frames[i].pts + step);
      // Joining the samples makes the hash independent of how they were grouped into packets.
      all.insert(all.end(), frames[i].data.begin(), frames[i].data.end());
    }
    // Only the first word is read, so anything after the hash is ignored. An absent file leaves
    // the expected hash empty and the comparison fails.
    std::ifstream md5(path + ".md5.txt");
    std::string want;
    md5 >> want;
    EXPECT_EQ(md5_hex(all), want);
    smp4fds_close(s);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, RealFile, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "qt.mov" becomes "qt_mov". Names must also be unique: two
                           // files differing only in punctuation would clash.
                           std::string n = info.param.file;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(RealFileHost, ShortReadsDeliverTheSameFrames) {
  const auto bytes = read_file(data_path("mp4/hevc_aac.mp4"));
  Opened whole(bytes);
  Opened trickle(bytes);
  // Set after both files are opened, so the limit affects reading the streams and not the parsing
  // done on opening.
  trickle.host->max_read = 3;
  ASSERT_NE(whole.file, nullptr);
  ASSERT_NE(trickle.file, nullptr);
  for (int32_t t = 0; t < 2; ++t) {
    void* a = smp4fds_open(whole.file, t, nullptr);
    void* b = smp4fds_open(trickle.file, t, nullptr);
    const auto fa = read_all(a), fb = read_all(b);
    ASSERT_EQ(fa.size(), fb.size());
    for (size_t i = 0; i < fa.size(); ++i) EXPECT_EQ(fa[i].data, fb[i].data);
    smp4fds_close(a);
    smp4fds_close(b);
  }
}

// Moves the point of failure from the first read onwards in steps of three. Opening may fail, a
// stream may fail to open, or reading may stop early; each outcome is accepted as long as no
// handle remains.
TEST(RealFileHost, ReadFailuresAnywhereLeaveNoHandleOpen) {
  const auto bytes = read_file(data_path("mp4/h264_high_aac.mp4"));
  for (int ok_reads = 0; ok_reads < 120; ok_reads += 3) {
    // The host is set up by hand because the failure point must be in place before the file is
    // created.
    MemHost host(bytes);
    host.read_fail_after = ok_reads;
    smp4_info info{};
    int32_t err = 0;
    void* f = smp4fd_create(host.io(), nullptr, &info, &err);
    if (f) {
      for (uint32_t t = 0; t < info.track_count; ++t) {
        void* s = smp4fds_open(f, static_cast<int32_t>(t), nullptr);
        if (s) read_all(s);
        // Also called when the stream failed to open, so closing a null stream must be harmless;
        // the same goes for deleting a null file below.
        smp4fds_close(s);
      }
    } else {
      EXPECT_LT(err, 0);
    }
    smp4fd_delete(f);
    EXPECT_EQ(host.open_handles(), 0) << ok_reads;
  }
}

TEST(RealFileLayout, MediaDataRegionIsTheMdatBoxWhereverMoovIs) {
  for (const char* name : {"h264_high_aac.mp4", "h264_base_faststart.mp4"}) {
    SCOPED_TRACE(name);
    const auto bytes = read_file(data_path(std::string("mp4/") + name));
    Opened o(bytes);
    ASSERT_NE(o.file, nullptr);
    // Find the top-level mdat by hand.
    int64_t mdat = -1, mdat_size = 0;
    for (size_t p = 0; p + 8 <= bytes.size();) {
      const uint32_t size = load32(bytes, p);
      if (std::memcmp(&bytes[p + 4], "mdat", 4) == 0) {
        mdat = static_cast<int64_t>(p);
        mdat_size = size;
      }
      // A size below 8 can't cover the box header, and 0 would keep the loop in place forever. The
      // special sizes 0 (to the end of the file) and 1 (64-bit size follows) are therefore not
      // followed.
      if (size < 8) break;
      p += size;
    }
    ASSERT_GE(mdat, 0);
    ASSERT_GE(o.info.region_count, 2u);
    // The media region is expected last and the index first, even when mdat comes before moov in
    // the file. Offset and size cover the whole box, header included.
    const zen_region& media = o.info.regions[o.info.region_count - 1];
    EXPECT_EQ(media.kind, ZEN_REGION_MEDIA);
    EXPECT_EQ(media.offset, mdat);
    EXPECT_EQ(media.size, mdat_size);
    EXPECT_EQ(o.info.regions[0].kind, ZEN_REGION_INDEX);
  }
}

}  // namespace
}  // namespace zen::test::mp4

namespace zen::test::mp4 {
namespace {

TEST(RealFileCut, EveryCutOpensOrIsRefusedAndPlaysToItsEnd) {
  // Cut inside moov, the sample tables and mdat, whichever comes first.
  for (const char* name : {"h264_high_aac.mp4", "h264_base_faststart.mp4", "qt.mov", "subtitle.mp4"}) {
    SCOPED_TRACE(name);
    const auto whole = read_file(data_path(std::string("mp4/") + name));
    // Cuts fall at 8, 181, 354 and so on. The odd step moves them across different byte
    // alignments, and the uncut file is never among them.
    for (size_t cut = 8; cut < whole.size(); cut += 173) {
      SCOPED_TRACE(cut);
      Opened o(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(cut)));
      if (!o.file) {
        EXPECT_LT(o.err, 0);
        continue;
      }
      for (uint32_t t = 0; t < o.info.track_count; ++t) {
        void* s = smp4fds_open(o.file, static_cast<int32_t>(t), nullptr);
        // A cut file may open and still refuse a track; that is accepted.
        if (!s) continue;
        std::vector<uint8_t> buf(1 << 16);
        int32_t rc = 0;
        int frames = 0;
        // The cap turns a reader that never ends into a failure instead of a hang. Results other
        // than the end are tolerated on the way, but the end must come within 1000 calls, so
        // tracks used here need fewer than 1000 frames.
        for (; frames < 1000; ++frames) {
          uint32_t size = 0;
          int64_t pts = 0, next = 0;
          rc = smp4fds_get_frm(s, buf.data(), static_cast<uint32_t>(buf.size()), &size, &pts, &next);
          if (rc == SMP4_END) break;
          ASSERT_LE(size, buf.size());
        }
        EXPECT_EQ(rc, SMP4_END);
        int64_t target = o.info.duration / 2, actual = 0;
        // Seeks on a stream that has already reached its end, once per mode. The results are
        // ignored; the calls only have to return and leave the stream fit to close.
        for (int32_t mode = 0; mode < 4; ++mode) smp4fds_seek(s, &target, &actual, mode);
        smp4fds_close(s);
      }
      EXPECT_EQ(o.host->open_handles(), 0);
    }
  }
}

}  // namespace
}  // namespace zen::test::mp4
