// Byte-built files: the file structure, tracks and codec data, blocks and
// lacing, frame delivery and its edge cases.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "builder.h"
#include "common/cursor.h"
#include "mkv/model.h"
#include "tests/support/mem_host.h"
#include "zendra/media_types.h"
#include "zendra/mkv.h"

namespace zen::mkv::test {
namespace {

using zen::test::MemHost;

// Builds whole files byte by byte, hands them to the reader through an in-memory host, and checks
// the info record, codec configuration, frames, times and error codes that come back. The usual
// path is open_file, then read_all to drain one track, or a stream opened and stepped by hand.
// Opened keeps host, file and info together; its destructor deletes the file while the host is
// still alive, so a test that deletes the file itself must set f to null. The MkvSteps tests
// instead call single parse functions on a second host's handle, with element positions worked out
// by hand.
struct Opened {
  explicit Opened(const Buf& data) : host(data) {}
  ~Opened() {
    if (f) smkvd_delete(f);
  }
  MemHost host;
  void* f = nullptr;
  zen_mkv_info info{};
  // Not 0, so a test that expects 0 proves that create wrote the code.
  int32_t err = -99;
};

// Opened lives on the heap, so the host and info addresses given to smkvd_create stay the same
// after the return. A failed open is not reported here: the caller finds f null and the code in
// err.
std::unique_ptr<Opened> open_file(const Buf& data, uint8_t opt = SMKVD_OPT_BLOCK_TIMES) {
  auto o = std::make_unique<Opened>(data);
  o->f = smkvd_create(o->host.io(), &opt, &o->info, &o->err);
  return o;
}

struct Got {
  int64_t start = 0, end = 0;
  Buf data;
};

// All frames of a track (size query, then a buffer of exactly that size);
// *rc receives the code that ended the loop.
std::vector<Got> read_all(void* f, int track, int32_t* rc_out = nullptr) {
  std::vector<Got> out;
  void* s = smkvds_open(f, track, nullptr);
  EXPECT_NE(s, nullptr);
  // EXPECT_NE does not leave the function, so a null stream needs its own return; *rc_out then
  // stays unwritten.
  if (!s) return out;
  int32_t rc = 0;
  // The bound keeps a stream that never reports an end from hanging the test. A track of more than
  // 1000 frames would be cut there with rc still 0.
  for (int i = 0; i < 1000; ++i) {
    Got g;
    int32_t size = -1;
    // A null buffer asks for the size alone and leaves the frame pending, so the second call below
    // gets the same frame.
    rc = smkvds_get_frm(s, nullptr, 0, &size, &g.start, &g.end);
    if (rc != 0) break;
    g.data.assign(size + 1, 0xEE);  // never NULL, even for an empty frame
    // The capacity passed is the exact size, not the buffer's size + 1, so a reader that wants
    // more room than it reported fails here.
    rc = smkvds_get_frm(s, g.data.data(), size, &size, &g.start, &g.end);
    if (rc != 0) break;
    g.data.resize(size);
    out.push_back(g);
  }
  if (rc_out) *rc_out = rc;
  smkvds_close(s);
  return out;
}

// The track number comes first, then the type: kAudio is number 1 of type 2 and kVideo number 2 of
// type 1. A simple_block(1, ...) therefore belongs to kAudio and a simple_block(2, ...) to kVideo.
const TrackSpec kAudio{1, 2, "A_AAC", {}, el(0xE1, {float_el(0xB5, 44100.0), uint_el(0x9F, 2)})};
const TrackSpec kVideo{2, 1, "V_VP8", {}, el(0xE0, {uint_el(0xB0, 64), uint_el(0xBA, 48)})};

// With tc at 0 a block's relative time is its full time. The default info has units of 1 ms, and
// frame times count 100 ns ticks, so a block at 10 starts at 100'000.
Buf one_cluster_file(std::initializer_list<TrackSpec> ts, std::initializer_list<Buf> blocks, uint64_t tc = 0) {
  return file({info(), tracks(ts), cluster(tc, blocks)});
}

// ---------------------------------------------------------------- file

TEST(MkvFile, RefusesWhatIsNotMatroska) {
  const Buf frame = simple_block(1, 0, 0x80, bytes(4, 1));
  struct Case {
    const char* what;
    Buf data;
    int32_t err;
  } cases[] = {
      {"no EBML header", cat({Buf{0x1A, 0x45, 0xDF, 0xA4, 0x80}, segment({info(), tracks({kAudio}), cluster(0, {frame})})}), SMKVD_ERR_PARSE},
      {"no Segment after the header", cat({ebml_header(), el(0x1F43B675, bytes(4, 0))}), SMKVD_ERR_PARSE},
      {"DocType of 12 bytes", cat({ebml_header("matroskaXXXX"), segment({info(), tracks({kAudio}), cluster(0, {frame})})}), SMKVD_ERR_PARSE},
      {"no Cluster", file({info(), tracks({kAudio})}), SMKVD_ERR_PARSE},
      {"no Info", file({tracks({kAudio}), cluster(0, {frame})}), SMKVD_ERR_PARSE},
      {"9-byte integer in Info", file({el(0x1549A966, {uint_el(0x2AD7B1, 1, 9)}), tracks({kAudio}), cluster(0, {frame})}), SMKVD_ERR_PARSE},
      {"no track accepted", file({info(), tracks({TrackSpec{1, 2, "A_AAC", {}, el(0x6D80, {el(0x6240, {el(0x5035, {uint_el(0x47E1, 5)})})})}}), cluster(0, {frame})}), SMKVD_ERR_NO_TRACK},
      {"empty", Buf{}, SMKVD_ERR_PARSE},
  };
  for (const Case& c : cases) {
    auto o = open_file(c.data);
    EXPECT_EQ(o->f, nullptr) << c.what;
    EXPECT_EQ(o->err, c.err) << c.what;
    // A refused file must hand back the handles that create opened on the way, at whatever stage
    // it gave up.
    EXPECT_EQ(o->host.open_handles(), 0) << c.what;
    EXPECT_EQ(o->info.track_count, 0u) << c.what;
  }
}

// DocType is judged by its length and not by its text: "foo" opens, while the 12-byte name in the
// test above is refused.
TEST(MkvFile, AnyShortDocTypeIsAccepted) {
  const Buf data = cat({ebml_header("foo"), segment({info(), tracks({kAudio}), cluster(0, {simple_block(1, 0, 0x80, bytes(4, 1))})})});
  auto o = open_file(data);
  ASSERT_NE(o->f, nullptr);
  EXPECT_EQ(o->err, 0);
}

TEST(MkvFile, HostOpenFailureAndBadHandles) {
  MemHost host(one_cluster_file({kAudio}, {simple_block(1, 0, 0x80, bytes(4, 1))}));
  // At 0 the very first open fails, so create has to report the host's failure before it has read
  // a byte. The options and info pointers may be null on this path.
  host.open_fail_after = 0;
  int32_t err = 0;
  EXPECT_EQ(smkvd_create(host.io(), nullptr, nullptr, &err), nullptr);
  EXPECT_EQ(err, SMKVD_ERR_OPEN);
  smkvd_delete(nullptr);
  // These zeros live on the stack, so an attempt to free them would be an error: smkvd_delete has
  // to see that this is no file and leave it alone. The other calls must refuse it with a code or
  // null.
  uint32_t junk[64] = {};
  smkvd_delete(junk);
  int32_t size = 0;
  EXPECT_EQ(smkvd_get_format(junk, 0, nullptr, &size), SMKVD_ERR_ARG);
  EXPECT_EQ(smkvds_get_frm(nullptr, nullptr, 0, &size, nullptr, nullptr), SMKVDS_ERR_ARG);
  EXPECT_EQ(smkvds_open(junk, 0, &err), nullptr);
}

TEST(MkvFile, SegmentInformationAndTheContainerRecord) {
  const Buf data = file({el(0x1549A966, {float_el(0x4489, 0.4), str_el(0x7BA9, "A title"),
                                         uint_el(0x4461, 31'536'000'000'000'000ull)}),
                         tracks({kAudio, kVideo}), cluster(0, {simple_block(1, 0, 0x80, bytes(4, 1))})});
  auto o = open_file(data);
  ASSERT_NE(o->f, nullptr) << o->err;
  const zen_mkv_info& in = o->info;
  EXPECT_EQ(in.track_count, 2u);
  EXPECT_EQ(in.audio_count, 1u);
  EXPECT_EQ(in.video_count, 1u);
  // The per-track arrays follow the order of the entries in the file, and kind carries the track
  // type, 2 for audio and 1 for video.
  EXPECT_EQ(in.kind[0], 2u);
  EXPECT_EQ(in.kind[1], 1u);
  EXPECT_EQ(in.codec_tag[0], 0xFFu);
  // The first character sits in the lowest byte: 0x56 'V', 0x50 'P', 0x38 '8', 0x30 '0'.
  EXPECT_EQ(in.codec_tag[1], 0x30385056u);  // "VP80"
  // Duration 0.4 truncates to 0 and is kept as 1 unit of the default scale.
  EXPECT_EQ(in.duration, 10'000);
  EXPECT_EQ(in.seekable, 1u);
  // This file has no Cues, so the media region stands alone; Cues that are found add an index
  // region behind it.
  ASSERT_EQ(in.region_count, 1u);
  EXPECT_EQ(in.regions[0].kind, ZEN_REGION_MEDIA);
  ASSERT_NE(in.tags, nullptr);
  // 31,536,000,000,000,000 ns is 365 days. Matroska counts dates from the start of 2001, so one
  // year on gives 2002.
  EXPECT_EQ(in.tags->year, 2002u);
  ASSERT_NE(in.tags->text[ZEN_TAG_TITLE].data, nullptr);
  EXPECT_EQ(in.tags->text[ZEN_TAG_TITLE].encoding, ZEN_TEXT_UTF8);
  // The text is compared by its stored length, without relying on a terminator.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(in.tags->text[ZEN_TAG_TITLE].data),
                        in.tags->text[ZEN_TAG_TITLE].length),
            "A title");
}

TEST(MkvFile, DateBeforeOneYearGives2001AndNoTitleNoTags) {
  // Eight bytes 0xFF are -1 as a signed number, one nanosecond before the 2001 epoch. Taken as
  // unsigned they would be some 584 years; the year expected is 2001.
  const Buf data = file({el(0x1549A966, {uint_el(0x4461, 0xFFFFFFFFFFFFFFFFull)}), tracks({kAudio}),
                         cluster(0, {simple_block(1, 0, 0x80, bytes(4, 1))})});
  auto o = open_file(data);
  ASSERT_NE(o->f, nullptr);
  ASSERT_NE(o->info.tags, nullptr);
  EXPECT_EQ(o->info.tags->year, 2001u);
  // No Duration element gives 0, unlike the Duration of 0.4 above, which is kept as one unit.
  EXPECT_EQ(o->info.duration, 0);

  auto plain = open_file(one_cluster_file({kAudio}, {simple_block(1, 0, 0x80, bytes(4, 1))}));
  ASSERT_NE(plain->f, nullptr);
  // With neither title nor date the tags pointer itself is null, so a caller must test it before
  // reading the year.
  EXPECT_EQ(plain->info.tags, nullptr);
  // TimecodeScale 1,000,000 ns and Duration 1000 units: 1 s.
  EXPECT_EQ(plain->info.duration, 10'000'000);
}

// One Seek entry: the target's ID as raw bytes and its position as an integer. uint_el picks the
// width here, so the entry's size can change with pos.
Buf seek_entry(uint32_t id, uint64_t pos) {
  return el(0x4DBB, {el(0x53AB, id_bytes(id)), uint_el(0x53AC, pos)});
}

TEST(MkvFile, SeekHeadLeadsToCuesAfterTheClusters) {
  // Segment: SeekHead, Info, Tracks, Cluster, Cluster, Cues. Positions are
  // relative to the SeekHead's start (the Segment's first byte of data).
  const Buf inf = info(), trk = tracks({kAudio});
  const Buf c1 = cluster(0, {simple_block(1, 0, 0x80, bytes(4, 1))});
  const Buf c2 = cluster(100, {simple_block(1, 0, 0x80, bytes(4, 2))});
  const Buf cues = el(0x1C53BB6B, {el(0xBB, {uint_el(0xB3, 0), el(0xB7, {uint_el(0xF7, 1), uint_el(0xF1, 0)})})});
  auto seek_head = [&](uint32_t cues_id) {
    // Fixed-width positions so the SeekHead's size does not depend on them.
    Buf probe = el(0x114D9B74, {seek_entry(cues_id, 0x100000)});
    // 0x100000 takes three bytes, the width forced on the real entry below, so probe and final
    // SeekHead are equally long and after is the distance from the SeekHead's start to the Cues.
    const uint64_t after = probe.size() + inf.size() + trk.size() + c1.size() + c2.size();
    return el(0x114D9B74, {el(0x4DBB, {el(0x53AB, id_bytes(cues_id)), uint_el(0x53AC, after, 3)})});
  };
  // Both rounds point at the same place and differ in the ID they name: 0x1C53BB6B is Cues,
  // 0x1254C367 is Tags.
  for (uint32_t named : {0x1C53BB6Bu, 0x1254C367u}) {
    const Buf data = cat({ebml_header(), segment({seek_head(named), inf, trk, c1, c2, cues})});
    auto o = open_file(data);
    ASSERT_NE(o->f, nullptr) << o->err;
    if (named == 0x1C53BB6Bu) {
      // Found through the seek head: the walk stops at the first Cluster.
      ASSERT_EQ(o->info.region_count, 2u);
      EXPECT_EQ(o->info.regions[1].kind, ZEN_REGION_INDEX);
      for (int64_t s : o->host.seeks) EXPECT_LT(s, static_cast<int64_t>(data.size() - cues.size() - c2.size() + 4));
    } else {
      // The Seek names Tags but finds Cues: that SeekHead fails, and the
      // walk still finds the Cues after visiting every Cluster.
      ASSERT_EQ(o->info.region_count, 2u);
      EXPECT_EQ(o->info.regions[1].kind, ZEN_REGION_INDEX);
    }
  }
}

// ---------------------------------------------------------------- tracks

TEST(MkvTracks, EntriesDroppedOrKept) {
  const Buf frame = simple_block(1, 0, 0x80, bytes(4, 1));
  // Wraps its arguments in one ContentEncoding inside ContentEncodings, so each row states just
  // what the encoding holds.
  auto encodings = [](std::initializer_list<Buf> in_encoding) { return el(0x6D80, {el(0x6240, cat(in_encoding))}); };
  // The two name rows put the limit at 255 bytes. In the Video row, element 0xE0 holds 4 bytes
  // while its child 0xB0 claims 8: the Video ends there, but the track stays.
  struct Case {
    const char* what;
    TrackSpec t;
    // A dropped entry does not refuse the file; it is left out of the track count.
    bool kept;
  } cases[] = {
      {"zlib (no algorithm)", {1, 2, "A_AAC", {}, encodings({el(0x5034, {el(0x4255, Buf{1})})})}, false},
      {"header stripping", {1, 2, "A_AAC", {}, encodings({el(0x5034, {uint_el(0x4254, 3), el(0x4255, Buf{0xFF, 0xF1})})})}, true},
      // mkvmerge writes zlib as an empty ContentCompression: every value is its default.
      {"zlib (empty ContentCompression)", {1, 2, "A_AAC", {}, encodings({Buf{0x50, 0x34, 0x80}})}, false},
      // mkvmerge's header-removal analysis leaves a ContentEncoding with no
      // ContentCompression in front of plain frames.
      {"ContentEncoding without ContentCompression", {1, 2, "A_AAC", {}, encodings({uint_el(0x5031, 0)})}, true},
      {"encryption", {1, 2, "A_AAC", {}, encodings({el(0x5035, {uint_el(0x47E1, 5)})})}, false},
      {"9-byte integer", {1, 2, "A_AAC", {}, uint_el(0x23E383, 1, 9)}, false},
      {"256-byte name", {1, 2, "A_AAC", {}, str_el(0x536E, std::string(256, 'n'))}, false},
      {"255-byte name", {1, 2, "A_AAC", {}, str_el(0x536E, std::string(255, 'n'))}, true},
      {"Video child past its parent (ends the Video)", {1, 2, "A_AAC", {}, cat({Buf{0xE0, 0x84, 0xB0, 0x88, 0x01, 0x40}, uint_el(0x88, 1)})}, true},
      {"CodecPrivate of 4 GB claimed", {1, 2, "A_AAC", {}, cat({Buf{0x63, 0xA2, 0x08, 0xFF, 0xFF, 0xFF, 0xFF}, bytes(8, 0)})}, false},
  };
  for (const Case& c : cases) {
    // kVideo is in every file, so the file still opens when the entry under test is dropped.
    auto o = open_file(file({info(), tracks({c.t, kVideo}), cluster(0, {frame})}));
    ASSERT_NE(o->f, nullptr) << c.what;
    EXPECT_EQ(o->info.track_count, c.kept ? 2u : 1u) << c.what;
    // Dropped entries leave no gap: index 0 is the tested audio track if it was kept, otherwise
    // the video track has moved up to it.
    EXPECT_EQ(o->info.kind[0], c.kept ? 2u : 1u) << c.what;
  }
}

TEST(MkvFile, SizesThatOverflowOrPassTheFile) {
  const Buf frame = simple_block(1, 0, 0x80, bytes(4, 1));
  // A Tracks child of 2^56 - 2 bytes: larger than any child may be.
  const Buf huge_entry = el(0x1654AE6B, cat({Buf{0xAE, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, bytes(8, 0)}));
  auto a = open_file(file({info(), huge_entry, cluster(0, {frame})}));
  EXPECT_EQ(a->f, nullptr);
  // A child size past the limit refuses the whole file, where a faulty field inside an entry costs
  // that entry alone.
  EXPECT_EQ(a->err, SMKVD_ERR_PARSE);
  // A Void whose 8-byte size runs past the end of everything ends the walk
  // before the Cluster.
  const Buf void_el = Buf{0xEC, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0};
  auto b = open_file(file({info(), tracks({kAudio}), void_el, cluster(0, {frame})}));
  EXPECT_EQ(b->f, nullptr);
  // A SimpleBlock claiming more bytes than the file holds is not read.
  const Buf big_block = cat({Buf{0xA3, 0x08, 0x00, 0x10, 0x00, 0x00}, Buf{0x81, 0, 0, 0x80}, bytes(4, 1)});
  // The block's five size bytes give 0x100000, or 1,048,576, and 8 bytes are there. The Cluster's
  // own size is true, so the file opens and reading reports an ordinary end without a frame.
  auto c = open_file(file({info(), tracks({kAudio}), el(0x1F43B675, cat({uint_el(0xE7, 0), big_block}))}));
  ASSERT_NE(c->f, nullptr);
  int32_t rc = 0;
  EXPECT_TRUE(read_all(c->f, 0, &rc).empty());
  EXPECT_EQ(rc, SMKVDS_END);
}

// Tests the limit from both sides: 31 entries open with all 31 tracks, and a 32nd refuses the file
// instead of being left out.
TEST(MkvTracks, ThirtyTwoEntriesFailTheFile) {
  const Buf frame = simple_block(1, 0, 0x80, bytes(4, 1));
  Buf entries;
  for (uint32_t i = 1; i <= 32; ++i) entries = cat({entries, track_entry({i, 2, "A_AAC", {}, {}})});
  auto o = open_file(file({info(), el(0x1654AE6B, entries), cluster(0, {frame})}));
  EXPECT_EQ(o->f, nullptr);
  EXPECT_EQ(o->err, SMKVD_ERR_PARSE);
  Buf thirty_one;
  for (uint32_t i = 1; i <= 31; ++i) thirty_one = cat({thirty_one, track_entry({i, 2, "A_AAC", {}, {}})});
  auto ok = open_file(file({info(), el(0x1654AE6B, thirty_one), cluster(0, {frame})}));
  ASSERT_NE(ok->f, nullptr);
  EXPECT_EQ(ok->info.track_count, 31u);
}

TEST(MkvTracks, CodecIdsMapToTags) {
  struct Case {
    const char* id;
    // Two IDs take their tag from here: V_MS/VFW/FOURCC reads the four characters at offset 16,
    // and A_MS/ACM reads the first two bytes low byte first, so 0x61 0x01 is 0x161.
    Buf priv;
    // An ID without a known tag gives 0, and its track still counts: V_MPEG2 and X_OTHER open like
    // the rest.
    uint32_t tag;
    // The TrackType written to the file: 1 video, 2 audio, 17 subtitles.
    uint8_t type;
  } cases[] = {
      {"V_MPEG4/ISO/AVC", {}, fourcc("AVC1"), 1},
      {"V_MPEGH/ISO/HEVC", {}, fourcc("hev1"), 1},
      {"V_MPEG4/ISO/ASP", {}, fourcc("MP4V"), 1},
      {"V_REAL/RV40", {}, fourcc("RV40"), 1},
      {"V_MPEG2", {}, 0, 1},
      {"V_MS/VFW/FOURCC", cat({Buf(16, 0), Buf{'X', 'V', 'I', 'D'}}), fourcc("XVID"), 1},
      {"A_REAL/COOK", {}, fourcc("COOK"), 2},
      {"A_MS/ACM", Buf{0x61, 0x01}, 0x161, 2},
      {"A_AAC/MPEG4/MAIN", {}, 0xFF, 2},
      {"A_VORBIS", {}, 0x2674F, 2},
      {"A_OPUS", {}, fourcc("Opus"), 2},
      {"A_MPEG/L2", {}, 0x50, 2},
      {"S_TEXT/UTF8", {}, 0x54525353, 17},
      {"S_TEXT/ASS", {}, 0x53534153, 17},
      {"X_OTHER", {}, 0, 2},
  };
  for (const Case& c : cases) {
    auto o = open_file(one_cluster_file({TrackSpec{1, c.type, c.id, c.priv, {}}}, {simple_block(1, 0, 0x80, bytes(4, 1))}));
    ASSERT_NE(o->f, nullptr) << c.id;
    EXPECT_EQ(o->info.codec_tag[0], c.tag) << c.id;
  }
  auto o = open_file(one_cluster_file({TrackSpec{1, 1, "V_MPEG4/ISO/AVC", {}, {}}, TrackSpec{2, 17, "S_TEXT/UTF8", {}, {}}},
                                      {simple_block(1, 0, 0x80, bytes(4, 1))}));
  zen_mkv_text_info t{};
  // Info calls take the zero-based place in the file, not the track number: index 1 is the entry
  // numbered 2.
  ASSERT_EQ(smkvd_get_info_txt(o->f, 1, &t), 0);
  EXPECT_EQ(t.media_type, MT_SUB_SRT);
  // The entry holds no language, and Matroska's default is English.
  EXPECT_EQ(std::string(t.language), "eng");
  EXPECT_EQ(scmn_fcc2mt_vid(static_cast<int32_t>(o->info.codec_tag[0])), MT_VID_H264);
}

TEST(MkvTracks, AudioVideoAndColourRecords) {
  const Buf mastering = el(0x55D0, {float_el(0x55D1, 1.5), float_el(0x55D2, 0.25), float_el(0x55D9, 10000.0),
                                    float_el(0x55DA, 0.005)});
  // 0x100000002 does not fit 32 bits; its low half, 2, is what the range field must show.
  const Buf colour = el(0x55B0, {uint_el(0x55B1, 9), uint_el(0x55B9, 0x100000002ull), mastering});
  const TrackSpec video{2, 1, "V_VP9", {}, cat({el(0xE0, {uint_el(0xB0, 320), uint_el(0xBA, 240), colour}),
                                                uint_el(0x23E383, 40'000'000)})};
  const TrackSpec audio{1, 2, "A_OPUS", {}, cat({el(0xE1, {float_el(0xB5, 44100.7)}), str_el(0x536E, "Voice"),
                                                 str_el(0x22B59C, "ger"), uint_el(0x56AA, 6'500'000)})};
  auto o = open_file(one_cluster_file({audio, video}, {simple_block(1, 0, 0x80, bytes(4, 1))}));
  ASSERT_NE(o->f, nullptr);
  zen_mkv_audio_info a{};
  ASSERT_EQ(smkvd_get_info_aud(o->f, 0, &a), 0);
  // 44100.7 loses its fraction and is not rounded up to 44101.
  EXPECT_EQ(a.sample_rate, 44100u);
  // The Audio element gives a rate and nothing else, so 1 channel and 16 bits are the values used
  // when the file is silent.
  EXPECT_EQ(a.channels, 1u);
  EXPECT_EQ(a.bits_per_sample, 16u);
  EXPECT_EQ(a.media_type, MT_AUD_OPUS);
  EXPECT_EQ(std::string(a.language), "ger");
  EXPECT_EQ(a.name.length, 5u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.name.data)), "Voice");
  EXPECT_EQ(a.codec_delay, 6'500'000u);
  zen_mkv_video_info v{};
  ASSERT_EQ(smkvd_get_info_vid(o->f, 1, &v), 0);
  EXPECT_EQ(v.width, 320u);
  // One and a half bytes for each pixel, as in 4:2:0 video: 320 * 240 * 3 / 2 = 115,200.
  EXPECT_EQ(v.max_frame_size, 320u * 240 * 3 / 2);
  // DefaultDuration is 40,000,000 ns, and 1,000,000,000 / 40,000,000 = 25.
  EXPECT_EQ(v.frame_rate, 25u);
  EXPECT_EQ(v.frame_count, 25u);  // 1 s at 40 ms per frame
  EXPECT_EQ(v.reserved5, 1u);
  ASSERT_NE(v.colour, nullptr);
  EXPECT_EQ(v.colour->matrix_coefficients, 9);
  EXPECT_EQ(v.colour->range, 2);  // truncated to 32 bits
  // A colour field that the file lacks gets this marker, so it can be told from a stored 0.
  EXPECT_EQ(v.colour->primaries, SMKVD_COLOUR_ABSENT);
  ASSERT_NE(v.colour->mastering, nullptr);
  // A primary is present once one of its coordinates is in the file, even if that value is then
  // rejected; green has none and stays null.
  ASSERT_NE(v.colour->mastering->red, nullptr);
  EXPECT_EQ(v.colour->mastering->red->x, 0.0f);  // 1.5 is out of range
  EXPECT_EQ(v.colour->mastering->red->y, 0.25f);
  EXPECT_EQ(v.colour->mastering->green, nullptr);
  // 10000.0 is not taken and leaves 0, while the minimum of 0.005 is kept.
  EXPECT_EQ(v.colour->mastering->luminance_max, 0.0f);
  EXPECT_FLOAT_EQ(v.colour->mastering->luminance_min, 0.005f);
  // With two tracks the valid indexes are 0 and 1; the first one past the end and a negative one
  // are both refused.
  EXPECT_EQ(smkvd_get_info_vid(o->f, 2, &v), SMKVD_ERR_ARG);
  EXPECT_EQ(smkvd_get_info_vid(o->f, -1, &v), SMKVD_ERR_ARG);
}

// ---------------------------------------------------------------- configuration data

Buf get_format(void* f, int track, int32_t* rc_out = nullptr, int32_t cap = -1) {
  int32_t size = -5;
  int32_t rc = smkvd_get_format(f, track, nullptr, &size);
  EXPECT_EQ(rc, 0);
  // size keeps its -5 if the call writes nothing, and a negative count must not reach the vector
  // below.
  if (size < 0) return {};
  Buf out(cap >= 0 ? cap : size, 0xEE);
  int32_t n = cap >= 0 ? cap : size;
  rc = smkvd_get_format(f, track, out.data(), &n);
  if (rc_out) *rc_out = rc;
  // After a failure the buffer keeps its full length and its 0xEE fill, so the caller can check
  // that nothing was written.
  if (rc == 0) out.resize(n);
  return out;
}

TEST(MkvFormat, AvcKeepsTheFirstParameterSetsWithStartCodes) {
  // The low five bits of 0xE2 announce two sequence parameter sets, of 3 and 2 bytes, and one
  // picture set of 2 bytes follows. The second sequence set, 0x67 9, must be missing from the
  // result.
  const Buf avcc = {1, 0x64, 0, 0x1F, 0xFF, 0xE2, 0, 3, 0x67, 1, 2, 0, 2, 0x67, 9, 1, 0, 2, 0x68, 5};
  auto o = open_file(one_cluster_file({TrackSpec{1, 1, "V_MPEG4/ISO/AVC", avcc, {}}}, {simple_block(1, 0, 0x80, bytes(4, 1))}));
  ASSERT_NE(o->f, nullptr);
  EXPECT_EQ(get_format(o->f, 0), (Buf{0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 5}));
  // A buffer too small gets nothing and an error.
  int32_t rc = 0;
  // The full result is 4 + 3 + 4 + 2 = 13 bytes, so 12 is one short.
  const Buf small = get_format(o->f, 0, &rc, 12);
  EXPECT_EQ(rc, SMKVD_ERR_CAPACITY);
  EXPECT_EQ(small, Buf(12, 0xEE));
}

TEST(MkvFormat, HevcWritesEveryUnit) {
  Buf hvcc(22, 0);
  // The low two bits of byte 21 hold the length size minus one, so 3 means that frames carry
  // 4-byte lengths.
  hvcc[21] = 3;
  // Two arrays follow: type 0x20 with one unit of 2 bytes, then type 0x21 with two units of 1
  // byte. All three must come out, where AVC keeps the first of each kind.
  hvcc = cat({hvcc, Buf{2, 0x20, 0, 1, 0, 2, 0x40, 1, 0x21, 0, 2, 0, 1, 0x42, 0, 1, 0x43}});
  auto o = open_file(one_cluster_file({TrackSpec{1, 1, "V_MPEGH/ISO/HEVC", hvcc, {}}}, {simple_block(1, 0, 0x80, bytes(4, 1))}));
  ASSERT_NE(o->f, nullptr);
  EXPECT_EQ(get_format(o->f, 0), (Buf{0, 0, 0, 1, 0x40, 1, 0, 0, 0, 1, 0x42, 0, 0, 0, 1, 0x43}));
}

TEST(MkvFormat, AudioConfigurations) {
  // The private bytes 9, 9, 9 match none of the built configurations expected below, so the result
  // shows whether it was built from rate and channels or copied.
  auto aac = [](const char* id, double rate, uint32_t ch) {
    return TrackSpec{1, 2, id, Buf{9, 9, 9}, el(0xE1, {float_el(0xB5, rate), uint_el(0x9F, ch)})};
  };
  // Built rows pack object type 2 in 5 bits, the rate index in 4 and the channels in 4: 24000 Hz
  // is index 6, so 00010 0110 0010 000 gives 0x13 0x10. A_MS/ACM data loses its first 18 bytes,
  // and nothing is left if there are no more.
  struct Case {
    TrackSpec t;
    // An empty want is not an error: get_format still expects the size query to return 0.
    Buf want;
  } cases[] = {
      {aac("A_AAC/MPEG4/LC/SBR", 24000, 2), Buf{0x13, 0x10}},
      {aac("A_AAC", 44100, 1), Buf{0x12, 0x08}},
      {aac("A_AAC/MPEG4/LC/SBR", 7350, 2), Buf{}},
      {aac("A_AAC/MPEG4/MAIN", 44100, 2), Buf{9, 9, 9}},
      {TrackSpec{1, 2, "A_MS/ACM", bytes(18, 3), {}}, Buf{}},
      {TrackSpec{1, 2, "A_MS/ACM", cat({bytes(18, 3), Buf{1, 2, 3, 4}}), {}}, Buf{1, 2, 3, 4}},
      {TrackSpec{1, 2, "A_FLAC", Buf{'f', 'L', 'a', 'C'}, {}}, Buf{'f', 'L', 'a', 'C'}},
  };
  for (const Case& c : cases) {
    auto o = open_file(one_cluster_file({c.t}, {simple_block(1, 0, 0x80, bytes(4, 1))}));
    ASSERT_NE(o->f, nullptr);
    EXPECT_EQ(get_format(o->f, 0), c.want) << c.t.codec;
  }
}

TEST(MkvFormat, Mp3BlockSizeFromTheFirstFrame) {
  // MPEG-1 Layer III, 128 kbit/s, 44100 Hz, padding: 144 * 128000 / 44100 + 1 = 418.
  const Buf frame = {0xFF, 0xFB, 0x92, 0x64, 1, 2, 3};
  const TrackSpec mp3{1, 2, "A_MPEG/L3", {}, {}};
  // The video block comes first in the Cluster, so the reader must pass over another track's block
  // to reach the first MP3 frame.
  auto o = open_file(one_cluster_file({kVideo, mp3}, {simple_block(2, 0, 0x80, bytes(9, 1)), simple_block(1, 0, 0x80, frame)}));
  ASSERT_NE(o->f, nullptr);
  const Buf got = get_format(o->f, 1);
  ASSERT_EQ(got.size(), 12u);
  // Bytes 6 and 7 hold the block size low byte first: 418 is 0x01A2, stored as 0xA2 0x01.
  EXPECT_EQ(Buf(got.begin(), got.begin() + 8), (Buf{1, 0, 0, 0, 0, 0, 418 & 0xFF, 418 >> 8}));
  // Finding the frame size means reading the file after create has finished; a handle opened for
  // that must be closed again.
  EXPECT_EQ(o->host.open_handles(), 0);
  // With header stripping the stripped bytes start the frame.
  const TrackSpec stripped{1, 2, "A_MPEG/L3", {}, el(0x6D80, {el(0x6240, {el(0x5034, {uint_el(0x4254, 3), el(0x4255, Buf{0xFF, 0xFB})})})})};
  auto s = open_file(one_cluster_file({stripped}, {simple_block(1, 0, 0x80, Buf{0x92, 0x64, 1})}));
  ASSERT_NE(s->f, nullptr);
  const Buf got2 = get_format(s->f, 0);
  ASSERT_EQ(got2.size(), 12u);
  EXPECT_EQ(got2[6] | got2[7] << 8, 418);
}

// ---------------------------------------------------------------- frames

Buf xiph_laced(std::initializer_list<size_t> sizes, uint8_t seed) {
  Buf head{static_cast<uint8_t>(sizes.size() - 1)}, body;
  size_t i = 0;
  for (size_t n : sizes) {
    // i goes up before the data is made, so the first lace is filled from seed + 1: sizes {300,
    // 10, 50} with seed 1 use seeds 2, 3 and 4.
    if (++i < sizes.size()) {
      size_t v = n;
      while (v >= 255) {
        head.push_back(255);
        v -= 255;
      }
      // The closing byte is below 255 and is written even when it is 0: 300 becomes 255, 45, and
      // 255 would become 255, 0.
      head.push_back(static_cast<uint8_t>(v));
    }
    body = cat({body, bytes(n, static_cast<uint8_t>(seed + i))});
  }
  return cat({head, body});
}

TEST(MkvFrames, LacedAudioGoesOutOneLacePerCall) {
  // Vorbis (the lace getter) and AAC (the default getter) alike.
  for (const char* codec : {"A_VORBIS", "A_AAC"}) {
    const TrackSpec t{1, 2, codec, {}, {}};
    // Flags 0x82 are the key-frame bit 0x80 and Xiph lacing 0x02. The second block is unlaced, to
    // show that reading goes on to the next block after the last lace.
    auto o = open_file(one_cluster_file({t}, {simple_block(1, 10, 0x82, xiph_laced({300, 10, 50}, 1)),
                                              simple_block(1, 30, 0x80, bytes(7, 9))}));
    ASSERT_NE(o->f, nullptr);
    int32_t rc = 0;
    const auto frames = read_all(o->f, 0, &rc);
    EXPECT_EQ(rc, SMKVDS_END);
    ASSERT_EQ(frames.size(), 4u) << codec;
    EXPECT_EQ(frames[0].data, bytes(300, 2));
    EXPECT_EQ(frames[1].data, bytes(10, 3));
    EXPECT_EQ(frames[2].data, bytes(50, 4));
    EXPECT_EQ(frames[3].data, bytes(7, 9));
    // Laces have no times of their own, so all three carry the start of their block, 10 ms or
    // 100'000 ticks, and one common end.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(frames[i].start, 100'000);
      EXPECT_EQ(frames[i].end, frames[0].end);
    }
    EXPECT_EQ(frames[3].start, 300'000);
  }
}

// The payload that gave three audio frames above is one frame of 300 + 10 + 50 = 360 bytes on a
// video track; the lace count and sizes are not part of it.
TEST(MkvFrames, LacedVideoIsOneFrame) {
  auto o = open_file(one_cluster_file({TrackSpec{1, 1, "V_VP8", {}, {}}}, {simple_block(1, 0, 0x82, xiph_laced({300, 10, 50}, 1))}));
  ASSERT_NE(o->f, nullptr);
  const auto frames = read_all(o->f, 0);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].data, cat({bytes(300, 2), bytes(10, 3), bytes(50, 4)}));
}

// One-byte differences are stored with 63 added: 0xC1 without its marker is 65, so +2, and 0xBC is
// 60, so -3. The count byte 3 means four laces.
Buf ebml_laced4(uint8_t seed) {
  // Sizes 5, 7, 4 and the rest (6): first 5, then differences +2 and -3.
  const Buf head = {3, 0x85, 0xC1, 0xBC};
  return cat({head, bytes(5, seed), bytes(7, seed + 1), bytes(4, seed + 2), bytes(6, seed + 3)});
}

TEST(MkvFrames, HeaderStrippingPutsBytesBackInFrontOfEveryLace) {
  // Algorithm 3 is header stripping: 0xAA 0xBB was cut from the front of the frames and has to be
  // put back on reading.
  const Buf enc = el(0x6D80, {el(0x6240, {el(0x5034, {uint_el(0x4254, 3), el(0x4255, Buf{0xAA, 0xBB})})})});
  const Buf sb = simple_block(1, 0, 0x86, ebml_laced4(1));
  {
    auto o = open_file(one_cluster_file({TrackSpec{1, 1, "V_MPEG4/ISO/ASP", {}, enc}}, {sb}));
    ASSERT_NE(o->f, nullptr);
    const auto frames = read_all(o->f, 0);
    ASSERT_EQ(frames.size(), 1u);
    const Buf s{0xAA, 0xBB};
    // The prefix goes in front of each of the four laces and not just once for the joined frame: 4
    // * 2 + 22 = 30 bytes.
    EXPECT_EQ(frames[0].data, cat({s, bytes(5, 1), s, bytes(7, 2), s, bytes(4, 3), s, bytes(6, 4)}));
  }
  {
    // The same block on an audio track leaves lace by lace, each frame with its own prefix.
    auto o = open_file(one_cluster_file({TrackSpec{1, 2, "A_AC3", {}, enc}}, {sb}));
    ASSERT_NE(o->f, nullptr);
    const auto frames = read_all(o->f, 0);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[1].data, cat({Buf{0xAA, 0xBB}, bytes(7, 2)}));
    EXPECT_EQ(frames[3].data, cat({Buf{0xAA, 0xBB}, bytes(6, 4)}));
  }
}

TEST(MkvFrames, FixedLacingSplitsEvenly) {
  // Flags 0x84 select fixed lacing and the count byte 2 means three laces, so 12 bytes split into
  // 4 each and the third starts at offset 8.
  auto o = open_file(one_cluster_file({kAudio}, {simple_block(1, 0, 0x84, cat({Buf{2}, bytes(12, 5)}))}));
  ASSERT_NE(o->f, nullptr);
  const auto frames = read_all(o->f, 0);
  ASSERT_EQ(frames.size(), 3u);
  const Buf all = bytes(12, 5);
  EXPECT_EQ(frames[2].data, Buf(all.begin() + 8, all.end()));
}

TEST(MkvFrames, LengthPrefixedUnitsBecomeStartCodes) {
  // The low two bits of byte 4 are the length size minus one: 0xFF gives 4-byte lengths and 0xFD,
  // in avcc2, 2-byte lengths.
  const Buf avcc4 = {1, 0x64, 0, 0x1F, 0xFF, 0xE0, 0};
  const Buf avcc2 = {1, 0x64, 0, 0x1F, 0xFD, 0xE0, 0};
  {
    // A 4-byte length and a start code take the same room, so the frame stays at 12 bytes.
    const Buf payload = {0, 0, 0, 3, 0x65, 1, 2, 0, 0, 0, 1, 0x06};
    auto o = open_file(one_cluster_file({TrackSpec{1, 1, "V_MPEG4/ISO/AVC", avcc4, {}}}, {simple_block(1, 0, 0x80, payload)}));
    ASSERT_NE(o->f, nullptr);
    const auto frames = read_all(o->f, 0);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data, (Buf{0, 0, 0, 1, 0x65, 1, 2, 0, 0, 0, 1, 0x06}));
  }
  {
    const Buf payload = {0, 3, 0x65, 1, 2, 0, 1, 0x06};
    auto o = open_file(one_cluster_file({TrackSpec{1, 1, "V_MPEG4/ISO/AVC", avcc2, {}}}, {simple_block(1, 0, 0x80, payload)}));
    ASSERT_NE(o->f, nullptr);
    void* s = smkvds_open(o->f, 0, nullptr);
    int32_t size = 0;
    ASSERT_EQ(smkvds_get_frm(s, nullptr, 0, &size, nullptr, nullptr), 0);
    // Each 2-byte length becomes a 4-byte start code. The 8 payload bytes hold two units, so 2 * 2
    // more are needed, and the size query must already count them.
    EXPECT_EQ(size, 8 + 2 * 2);
    Buf out(size);
    ASSERT_EQ(smkvds_get_frm(s, out.data(), size, &size, nullptr, nullptr), 0);
    EXPECT_EQ(out, (Buf{0, 0, 0, 1, 0x65, 1, 2, 0, 0, 0, 1, 0x06}));
    smkvds_close(s);
  }
  {
    // Lacing together with length-prefixed units is not converted: the stream answers with a code
    // of its own and delivers no frame.
    auto o = open_file(one_cluster_file({TrackSpec{1, 1, "V_MPEG4/ISO/AVC", avcc4, {}}}, {simple_block(1, 0, 0x82, xiph_laced({8, 8}, 1))}));
    ASSERT_NE(o->f, nullptr);
    int32_t rc = 0;
    EXPECT_TRUE(read_all(o->f, 0, &rc).empty());
    EXPECT_EQ(rc, SMKVDS_ERR_LACED_NAL);
  }
}

TEST(MkvFrames, SmallBufferLeavesTheFramePending) {
  auto o = open_file(one_cluster_file({kAudio}, {simple_block(1, 0, 0x80, bytes(20, 1)), simple_block(1, 5, 0x80, bytes(9, 2))}));
  ASSERT_NE(o->f, nullptr);
  void* s = smkvds_open(o->f, 0, nullptr);
  ASSERT_NE(s, nullptr);
  Buf buf(32, 0xEE);
  int32_t size = 0;
  int64_t start = -1, end = -1;
  // One byte short: the call reports the size needed, leaves the buffer alone and does not use up
  // the frame.
  EXPECT_EQ(smkvds_get_frm(s, buf.data(), 19, &size, &start, &end), SMKVDS_ERR_BUF_SMALL);
  EXPECT_EQ(size, 20);
  EXPECT_EQ(buf, Buf(32, 0xEE));
  // A capacity equal to the frame size is enough, and this is still the first frame, not the one
  // after it.
  ASSERT_EQ(smkvds_get_frm(s, buf.data(), 20, &size, &start, &end), 0);
  EXPECT_EQ(Buf(buf.begin(), buf.begin() + 20), bytes(20, 1));
  EXPECT_EQ(start, 0);
  ASSERT_EQ(smkvds_get_frm(s, buf.data(), 32, &size, &start, &end), 0);
  EXPECT_EQ(size, 9);
  EXPECT_EQ(start, 50'000);
  EXPECT_EQ(smkvds_get_frm(s, buf.data(), 32, &size, &start, &end), SMKVDS_END);
  // The size pointer is required, and this is refused with the argument code even though the
  // stream is already at its end.
  EXPECT_EQ(smkvds_get_frm(s, buf.data(), 32, nullptr, &start, &end), SMKVDS_ERR_ARG);
  smkvds_close(s);
  // A closed stream must still answer with a code, so its memory has to outlast smkvds_close.
  EXPECT_EQ(smkvds_get_frm(s, buf.data(), 32, &size, &start, &end), SMKVDS_ERR_NOT_OPEN);
}

TEST(MkvFrames, TimesFromClustersAndBlocks) {
  // Scale 22,674 ns (as mkvmerge writes for audio): times keep full precision.
  const Buf data = file({info(22'674), tracks({kAudio}),
                         cluster(0, {simple_block(1, -3, 0x80, bytes(3, 1)), simple_block(1, 1000, 0x80, bytes(3, 2))}),
                         cluster(44'100, {simple_block(1, -100, 0x80, bytes(3, 3))})});
  auto o = open_file(data);
  ASSERT_NE(o->f, nullptr);
  const auto frames = read_all(o->f, 0);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].start, 0);  // a negative time in a Cluster at 0 reads 0
  // 1000 units of 22,674 ns are 22,674,000 ns, or 226,740 ticks. Rounding the scale to whole
  // microseconds would already be off here.
  EXPECT_EQ(frames[1].start, 226'740);
  // A block's time is signed and relative to its Cluster: 44,100 - 100 = 44,000 units, which makes
  // 9,976,560 ticks.
  EXPECT_EQ(frames[2].start, (44'100 - 100) * 22'674LL / 100);
  // The first frame's end uses the duration learned from the next one.
  EXPECT_EQ(frames[2].end - frames[2].start, frames[1].start - frames[0].start);
}

TEST(MkvFrames, SynthesizedVideoTimes) {
  const TrackSpec v{1, 1, "V_VP8", {}, uint_el(0x23E383, 40'000'000)};
  // The blocks are stored at 0, 80 and 40 ms, as video with reordered frames is, so stored times
  // and evenly counted times differ.
  const Buf data = one_cluster_file({v}, {simple_block(1, 0, 0x80, bytes(3, 1)), simple_block(1, 80, 0, bytes(3, 2)),
                                          simple_block(1, 40, 0, bytes(3, 3))});
  // Option 0 ignores the block times and counts frames of 40 ms: 0, 400'000, 800'000.
  auto synth = open_file(data, 0);
  ASSERT_NE(synth->f, nullptr);
  const auto a = read_all(synth->f, 0);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[1].start, 400'000);
  EXPECT_EQ(a[2].start, 800'000);
  EXPECT_EQ(a[2].end, 1'200'000);
  auto block = open_file(data, SMKVD_OPT_BLOCK_TIMES);
  const auto b = read_all(block->f, 0);
  ASSERT_EQ(b.size(), 3u);
  // With block times the starts follow the file and go backwards from 800'000 to 400'000; a caller
  // must not expect rising times.
  EXPECT_EQ(b[1].start, 800'000);
  EXPECT_EQ(b[2].start, 400'000);
}

TEST(MkvFrames, TextTrackGetsEmptyFramesWhileOtherBlocksPass) {
  const TrackSpec text{2, 17, "S_TEXT/UTF8", {}, {}};
  Buf blocks;
  // Audio blocks every 100 ms from 0 to 2000 give the text stream 21 foreign blocks to pass before
  // its own.
  for (int t = 0; t <= 2000; t += 100) blocks = cat({blocks, simple_block(1, static_cast<int16_t>(t), 0x80, bytes(4, 1))});
  const Buf c = el(0x1F43B675, cat({uint_el(0xE7, 0), blocks, block_group(2, 2000, bytes(5, 7), 500)}));
  auto o = open_file(file({info(), tracks({kAudio, text}), c}));
  ASSERT_NE(o->f, nullptr);
  const auto frames = read_all(o->f, 1);
  // The number of empty frames is left open; the test fixes the first of them and the real one at
  // the end.
  ASSERT_GE(frames.size(), 2u);
  // An empty frame comes with a success code, so a caller must not take size 0 for the end of the
  // stream.
  EXPECT_TRUE(frames[0].data.empty());
  // 600 ms is 6,000,000 ticks, less 1,000,000 gives a start of 5,000,000, or 0.5 s.
  EXPECT_EQ(frames[0].start, 600 * 10'000 - 1'000'000);
  EXPECT_EQ(frames.back().data, bytes(5, 7));
  EXPECT_EQ(frames.back().start, 20'000'000);
  EXPECT_EQ(frames.back().end, 25'000'000);  // BlockDuration 500 ms
}

TEST(MkvFrames, StreamEndsAtAnElementOtherThanCluster) {
  // The Tags element 0x1254C367 stands between two Clusters. Reading stops there, so the block in
  // the second Cluster is not delivered.
  const Buf data = file({info(), tracks({kAudio}), cluster(0, {simple_block(1, 0, 0x80, bytes(3, 1))}),
                         el(0x1254C367, {el(0x7373, {})}), cluster(100, {simple_block(1, 0, 0x80, bytes(3, 2))})});
  auto o = open_file(data);
  ASSERT_NE(o->f, nullptr);
  int32_t rc = 0;
  EXPECT_EQ(read_all(o->f, 0, &rc).size(), 1u);
  EXPECT_EQ(rc, SMKVDS_END);
}

TEST(MkvFrames, UnknownSizesRunToTheNextTopLevelElement) {
  const Buf c1 = el_unknown(0x1F43B675, cat({uint_el(0xE7, 0), simple_block(1, 0, 0x80, bytes(3, 1)), simple_block(1, 20, 0x80, bytes(3, 2))}));
  const Buf c2 = el_unknown(0x1F43B675, cat({uint_el(0xE7, 100), simple_block(1, 0, 0x80, bytes(3, 3))}));
  const Buf c3 = el_unknown(0x1F43B675, cat({uint_el(0xE7, 200), simple_block(1, 0, 0x80, bytes(3, 4))}));
  const Buf cues = el(0x1C53BB6B, {el(0xBB, {uint_el(0xB3, 0)})});
  // The Segment has no size either. c3 stands behind the Cues, which end the run of Clusters, so
  // three frames are expected: two from c1 and one from c2.
  const Buf data = cat({ebml_header(), el_unknown(0x18538067, cat({info(), tracks({kAudio}), c1, c2, cues, c3}))});
  auto o = open_file(data);
  ASSERT_NE(o->f, nullptr) << o->err;
  int32_t rc = 0;
  const auto frames = read_all(o->f, 0, &rc);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2].data, bytes(3, 3));
  EXPECT_EQ(frames[2].start, 1'000'000);
  EXPECT_EQ(rc, SMKVDS_END);
  ASSERT_GE(o->info.region_count, 1u);
  // With no Segment size to go by, the media region has to reach exactly to the end of the file.
  EXPECT_EQ(static_cast<uint64_t>(o->info.regions[0].offset + o->info.regions[0].size), data.size());
}

TEST(MkvFrames, HostileBlocksFailCleanly) {
  // In the EBML row the first lace has 2 bytes and 0x80 means a difference of -63, so the next
  // would have -61. In the row of sizes past the block, 255 laces of 200 bytes ask for 51,000
  // bytes where 10 are left.
  struct Case {
    const char* what;
    Buf block;
    int32_t rc;
  } cases[] = {
      {"fixed lacing of 256 frames", simple_block(1, 0, 0x84, cat({Buf{255}, bytes(10, 1)})), SMKVDS_ERR_NOT_OPEN},
      {"Xiph size of 255 bytes 0xFF", simple_block(1, 0, 0x82, cat({Buf{1}, Buf(255, 0xFF)})), SMKVDS_ERR_READ},
      {"lace sizes past the block", simple_block(1, 0, 0x82, cat({Buf{255}, Buf(255, 200), bytes(10, 1)})), SMKVDS_ERR_READ},
      {"EBML lace growing negative", simple_block(1, 0, 0x86, cat({Buf{2, 0x82, 0x80}, bytes(10, 1)})), SMKVDS_ERR_READ},
      {"no lace count", simple_block(1, 0, 0x82, {}), SMKVDS_ERR_READ},
      {"track without a track entry", simple_block(9, 0, 0x80, bytes(10, 1)), SMKVDS_END},
  };
  for (const Case& c : cases) {
    auto o = open_file(one_cluster_file({kAudio}, {c.block}));
    // The damage is inside a block, so the file opens normally and the error shows up on reading.
    ASSERT_NE(o->f, nullptr) << c.what;
    int32_t rc = 0;
    EXPECT_TRUE(read_all(o->f, 0, &rc).empty()) << c.what;
    EXPECT_EQ(rc, c.rc) << c.what;
  }
}

TEST(MkvFrames, KeyFrameWaitDropsNonKeyAvcFrames) {
  const Buf avcc4 = {1, 0x64, 0, 0x1F, 0xFF, 0xE0, 0};
  // After the 4-byte length 2 comes the unit header: 0x41 & 0x1F is 1, a slice that is no key
  // frame, and 0x65 & 0x1F in idr is 5, a key frame.
  const Buf p_slice = {0, 0, 0, 2, 0x41, 0x9A};
  const Buf idr = {0, 0, 0, 2, 0x65, 0x88};
  const Buf data = one_cluster_file({TrackSpec{1, 1, "V_MPEG4/ISO/AVC", avcc4, {}}},
                                    {block_group(1, 0, p_slice), block_group(1, 40, p_slice), block_group(1, 80, idr),
                                     block_group(1, 120, p_slice)});
  auto o = open_file(data);
  ASSERT_NE(o->f, nullptr);
  void* s = smkvds_open(o->f, 0, nullptr);
  ASSERT_NE(s, nullptr);
  static_cast<Stream*>(s)->keyframe_wait = true;  // as a seek leaves it
  Buf buf(64);
  int32_t size = 0;
  int64_t start = 0, end = 0;
  // The size query already does the dropping: both slices at 0 and 40 ms are gone, and the time
  // given is that of the key frame at 80 ms.
  ASSERT_EQ(smkvds_get_frm(s, nullptr, 0, &size, &start, &end), 0);
  EXPECT_EQ(start, 800'000);
  ASSERT_EQ(smkvds_get_frm(s, buf.data(), 64, &size, &start, &end), 0);
  EXPECT_EQ(Buf(buf.begin(), buf.begin() + size), (Buf{0, 0, 0, 1, 0x65, 0x88}));
  ASSERT_EQ(smkvds_get_frm(s, buf.data(), 64, &size, &start, &end), 0);
  EXPECT_EQ(start, 1'200'000);  // the wait is over
  smkvds_close(s);

  // A VP8 track ends the wait with its first frame, unexamined.
  auto v = open_file(one_cluster_file({TrackSpec{1, 1, "V_VP8", {}, {}}}, {block_group(1, 0, bytes(8, 1))}));
  void* vs = smkvds_open(v->f, 0, nullptr);
  static_cast<Stream*>(vs)->keyframe_wait = true;
  ASSERT_EQ(smkvds_get_frm(vs, buf.data(), 64, &size, &start, &end), 0);
  EXPECT_EQ(size, 8);
  smkvds_close(vs);
}

TEST(MkvStreams, OpenCloseSeekAndDelete) {
  const Buf data = file({info(), tracks({kAudio, kVideo}), cluster(0, {simple_block(1, 0, 0x80, bytes(3, 1))}),
                         cluster(100, {simple_block(2, 0, 0x80, bytes(3, 2)), simple_block(1, 5, 0x80, bytes(3, 3))})});
  auto o = open_file(data);
  ASSERT_NE(o->f, nullptr);
  int32_t err = 0;
  void* a = smkvds_open(o->f, 0, &err);
  ASSERT_NE(a, nullptr);
  // A track serves one stream at a time: a second open of index 0 is refused while the first is
  // still open.
  EXPECT_EQ(smkvds_open(o->f, 0, &err), nullptr);
  EXPECT_EQ(err, SMKVDS_ERR_SHORT);
  // For an index out of range err is left as it was, so a caller must go by the null result.
  err = 7;
  EXPECT_EQ(smkvds_open(o->f, 2, &err), nullptr);
  EXPECT_EQ(err, 7);
  void* v = smkvds_open(o->f, 1, &err);
  ASSERT_NE(v, nullptr);
  // The host is told that this open is for a video track.
  EXPECT_EQ(o->host.open_modes.back(), ZEN_OPEN_VIDEO_TRACK);
  Buf buf(16);
  int32_t size = 0;
  int64_t start = 0, end = 0;
  ASSERT_EQ(smkvds_get_frm(a, buf.data(), 16, &size, &start, &end), 0);
  // The second Cluster starts with a video block, which the audio stream must pass over to reach
  // its own block at 100 + 5 ms.
  ASSERT_EQ(smkvds_get_frm(a, buf.data(), 16, &size, &start, &end), 0);
  EXPECT_EQ(start, 1'050'000);
  int64_t t = 0, actual = -1;
  // Seeking back after the last frame works, and the next call delivers the first block again.
  EXPECT_EQ(smkvds_seek(a, &t, &actual, SMKVDS_SEEK_AT_OR_BEFORE), 0);
  EXPECT_EQ(actual, 0);
  ASSERT_EQ(smkvds_get_frm(a, buf.data(), 16, &size, &start, &end), 0);
  EXPECT_EQ(start, 0);
  t = 5'000'000;  // no Cues: the crawl lands on the last block before 0.5 s
  EXPECT_EQ(smkvds_seek(a, &t, &actual, SMKVDS_SEEK_AT_OR_BEFORE), 0);
  EXPECT_EQ(actual, 1'050'000);
  ASSERT_EQ(smkvds_get_frm(a, buf.data(), 16, &size, &start, &end), 0);
  // The frame after a seek must carry the same time that the seek reported in actual.
  EXPECT_EQ(start, 1'050'000);
  EXPECT_EQ(Buf(buf.begin(), buf.begin() + size), bytes(3, 3));
  zen_mkv_audio_info ai{};
  EXPECT_EQ(smkvds_get_info_aud(a, &ai), 0);
  EXPECT_EQ(ai.sample_rate, 44100u);
  EXPECT_EQ(smkvds_get_info_aud(nullptr, &ai), SMKVDS_ERR_ARG);
  // Deleting the file closes the streams still open.
  EXPECT_EQ(o->host.open_handles(), 2);
  smkvd_delete(o->f);
  // Keeps the destructor of Opened from deleting the file a second time.
  o->f = nullptr;
  EXPECT_EQ(o->host.open_handles(), 0);
}

TEST(MkvStreams, ClusterList) {
  const Buf data = file({info(), tracks({kAudio}), cluster(0, {simple_block(1, 0, 0x80, bytes(3, 1))}),
                         cluster(100, {simple_block(1, 5, 0x80, bytes(3, 2))}), cluster(200, {block_group(1, -5, bytes(3, 3))}),
                         el(0x1C53BB6B, {})});
  auto o = open_file(data);
  ASSERT_NE(o->f, nullptr);
  auto* s = static_cast<Stream*>(smkvds_open(o->f, 0, nullptr));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(smkvds_make_cluster_list(s), 0);
  ASSERT_EQ(s->clusters.size(), 3u);
  // A node's time is its Cluster's time plus that of the first block, in nanoseconds and not in
  // ticks: 100 + 5 ms is 105'000'000, and 200 - 5 ms is 195'000'000.
  EXPECT_EQ(s->clusters[1].node.time_ns, 105'000'000);
  EXPECT_EQ(s->clusters[2].node.time_ns, 195'000'000);
  const zen_mkv_cluster_node* head = &s->clusters.front().node;
  // The lookup gives the last Cluster that starts at or before the time asked, so 150 ms finds the
  // one at 105 ms. A time before the first Cluster gives the first, and one past the end gives the
  // last.
  EXPECT_EQ(smkvds_find_cluster_list(head, 0), &s->clusters[0].node);
  EXPECT_EQ(smkvds_find_cluster_list(head, -5), &s->clusters[0].node);
  EXPECT_EQ(smkvds_find_cluster_list(head, 150'000'000), &s->clusters[1].node);
  EXPECT_EQ(smkvds_find_cluster_list(head, 999'000'000), &s->clusters[2].node);
  EXPECT_EQ(smkvds_find_cluster_list(nullptr, 0), nullptr);
  smkvds_close(s);
}

}  // namespace
}  // namespace zen::mkv::test

namespace zen::mkv::test {
namespace {

TEST(MkvSteps, ClusterAndBlocksOnACallersHandle) {
  const Buf c = cluster(7, {simple_block(1, 3, 0x80, bytes(4, 1)), block_group(2, -2, bytes(5, 2), 9),
                            el(0xA0, Buf{})});
  const Buf data = cat({Buf{0xEC, 0x80}, c, el(0x1C53BB6B, {})});
  MemHost host(data);
  void* h = host.io()->open(host.io(), 0);
  zen_mkv_cluster_cursor cur{};
  // A 2-byte Void comes first, so the Cluster starts at 2. Its ID takes 4 bytes and its size 1,
  // which puts the data at 7 and leaves c.size() - 5 bytes of it.
  cur.start = 2;
  cur.data = 2 + 4 + 1;
  cur.size = static_cast<uint32_t>(c.size() - 5);
  ASSERT_EQ(parse_cluster(host.io(), h, &cur), 0);
  EXPECT_EQ(cur.timecode, 7u);
  // parse_cluster has already met the first SimpleBlock when it returns.
  EXPECT_GT(cur.simple_size, 0u);
  zen_mkv_block_ref b{};
  // The last argument picks the block: 0 gives the one that parse_cluster stopped at, and 1 moves
  // on to the next.
  ASSERT_EQ(parse_cluster_blockgroup(host.io(), h, &b, &cur, 0), 0);
  EXPECT_EQ(b.track, 1u);
  // The block's time stays relative to its Cluster: 3, not 7 + 3.
  EXPECT_EQ(b.rel_timecode, 3);
  // The size counts the 4-byte block header of track number, two time bytes and flags as well as
  // the 4 data bytes.
  EXPECT_EQ(b.size, 4u + 4);
  ASSERT_EQ(parse_cluster_blockgroup(host.io(), h, &b, &cur, 1), 0);
  EXPECT_EQ(b.track, 2u);
  EXPECT_EQ(b.rel_timecode, -2);
  EXPECT_EQ(b.duration, 9u);
  ASSERT_EQ(parse_cluster_blockgroup(host.io(), h, &b, &cur, 1), 0);  // an empty group: no block
  EXPECT_EQ(b.size, 0u);
  EXPECT_EQ(parse_cluster_blockgroup(host.io(), h, &b, &cur, 1), -1);  // Cues: the Cluster's end
  host.io()->close(h);
}

TEST(MkvSteps, MediaInfoAndSegmentInfo) {
  const Buf data = one_cluster_file({kAudio, kVideo}, {simple_block(1, 0, 0x80, bytes(4, 1))});
  auto o = open_file(data);
  ASSERT_NE(o->f, nullptr);
  zen_mkv_info rec{};
  // Track 1 is written to slot 5 of the record, so source index and target slot are independent.
  EXPECT_EQ(smkvd_media_info(o->f, 1, &rec, 5), 0);
  EXPECT_EQ(rec.codec_tag[5], fourcc("VP80"));
  EXPECT_EQ(smkvd_media_info(o->f, 2, &rec, 0), SMKVD_ERR_ARG);
  EXPECT_EQ(smkvd_header_parse(o->f), 0);
  const Buf inf = info(500'000, 3.0);
  MemHost host(inf);
  void* h = host.io()->open(host.io(), 0);
  // Element start, data start and data size: info's ID takes 4 bytes and its size 1, so the data
  // starts at 5.
  const zen_mkv_element_pos pos{0, 5, inf.size() - 5};
  ASSERT_EQ(parse_segmentinfo(o->f, host.io(), h, &pos), 0);
  // Parsing from another host's handle changes the file already open: its scale is now 500'000 ns.
  EXPECT_EQ(static_cast<File*>(o->f)->info.timecode_scale, 500'000u);
  host.io()->close(h);
}

}  // namespace
}  // namespace zen::mkv::test

namespace zen::mkv::test {
namespace {

// Sizes claimed inside a track entry never drive an allocation beyond the
// file: CodecPrivate inside an entry that itself claims more than the file,
// and ContentCompSettings of 2^50 bytes inside open-ended encodings.
TEST(MkvTracks, ClaimedSizesBeyondTheFileAllocateNothing) {
  const Buf frame = simple_block(1, 0, 0x80, bytes(4, 1));
  // TrackNumber, TrackType and CodecID are all valid, so it is the sizes claimed after them that
  // get the entry dropped.
  const Buf head = cat({uint_el(0xD7, 1), uint_el(0x83, 2), str_el(0x86, "A_AAC")});
  // TrackEntry of 0x7FFFFF00 bytes (at the child limit), CodecPrivate of
  // 0x7FFF0000 bytes inside it, the file a few hundred bytes long.
  const Buf big_private = cat({Buf{0xAE, 0x08, 0x7F, 0xFF, 0xFF, 0x00}, head,
                               Buf{0x63, 0xA2, 0x08, 0x7F, 0xFF, 0x00, 0x00}, bytes(16, 0)});
  const Buf trk_a = cat({Buf{0x16, 0x54, 0xAE, 0x6B}, size_bytes(big_private.size() + track_entry(kVideo).size()),
                         track_entry(kVideo), big_private});
  auto a = open_file(file({info(), trk_a, cluster(0, {frame})}));
  ASSERT_NE(a->f, nullptr) << a->err;
  // The video entry stands in front of the oversized one and stays usable, so the file opens with
  // one track.
  EXPECT_EQ(a->info.track_count, 1u);
  // ContentEncodings of 2^55 bytes holding, each inside its parent, an
  // encoding of 2^54, a compression of 2^53 and settings of 2^50 bytes.
  const Buf settings = cat({Buf{0x42, 0x55, 0x01, 0x04, 0, 0, 0, 0, 0, 0}, bytes(8, 0)});
  const Buf comp = cat({Buf{0x50, 0x34, 0x01, 0x20, 0, 0, 0, 0, 0, 0}, uint_el(0x4254, 3), settings});
  const Buf enc = cat({Buf{0x62, 0x40, 0x01, 0x40, 0, 0, 0, 0, 0, 0}, comp});
  const Buf encs = cat({Buf{0x6D, 0x80, 0x01, 0x80, 0, 0, 0, 0, 0, 0}, enc});
  // el gives the entry its true size; the false claims start one level down, at ContentEncodings.
  const Buf entry = el(0xAE, cat({head, encs}));
  auto b = open_file(file({info(), el(0x1654AE6B, cat({track_entry(kVideo), entry})), cluster(0, {frame})}));
  ASSERT_NE(b->f, nullptr) << b->err;
  EXPECT_EQ(b->info.track_count, 1u);
  EXPECT_EQ(b->info.kind[0], 1u);
}

// A video block with fixed lacing whose payload does not split evenly goes
// out whole: every byte delivered is a byte of the block.
TEST(MkvFrames, FixedLacedVideoBlockKeepsItsLastBytes) {
  // Three laces of 11 / 3 = 3 bytes cover 9, so joining the laces alone would lose the last 2
  // bytes.
  const Buf payload = bytes(11, 3);
  auto o = open_file(one_cluster_file({TrackSpec{1, 1, "V_VP8", {}, {}}}, {simple_block(1, 0, 0x84, cat({Buf{2}, payload}))}));
  ASSERT_NE(o->f, nullptr);
  const auto frames = read_all(o->f, 0);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].data, payload);
}

// Bit 7 of a Block's flags inside a BlockGroup is not a key-frame flag: a
// P slice so flagged is still examined and dropped while a key frame is
// awaited.
TEST(MkvFrames, KeyFlagComesFromSimpleBlocksOnly) {
  const Buf avcc4 = {1, 0x64, 0, 0x1F, 0xFF, 0xE0, 0};
  const Buf p_slice = {0, 0, 0, 2, 0x41, 0x9A};
  const Buf idr = {0, 0, 0, 2, 0x65, 0x88};
  // The Block's flags are at offset 7: two bytes of BlockGroup header, two of Block header, one
  // track byte and two time bytes.
  Buf flagged_group = block_group(1, 0, p_slice);
  // block_group writes flags 0: set bit 7 in the Block's flags byte.
  flagged_group[2 + 2 + 1 + 2] = 0x80;
  auto o = open_file(one_cluster_file({TrackSpec{1, 1, "V_MPEG4/ISO/AVC", avcc4, {}}},
                                      {flagged_group, block_group(1, 40, idr)}));
  ASSERT_NE(o->f, nullptr);
  void* s = smkvds_open(o->f, 0, nullptr);
  ASSERT_NE(s, nullptr);
  static_cast<Stream*>(s)->keyframe_wait = true;
  Buf buf(64);
  int32_t size = 0;
  int64_t start = -1, end = 0;
  ASSERT_EQ(smkvds_get_frm(s, buf.data(), 64, &size, &start, &end), 0);
  // 400'000 is the key frame at 40 ms; a start of 0 would mean that the flagged slice had been let
  // through.
  EXPECT_EQ(start, 400'000);
  smkvds_close(s);
}

// Codes not met elsewhere: a key-frame probe that cannot convert the frame,
// a stream whose host open fails, the stream forms on a closed stream, and
// a cluster list that meets a Cluster it cannot parse.
TEST(MkvStreams, RemainingCodes) {
  const Buf avcc4 = {1, 0x64, 0, 0x1F, 0xFF, 0xE0, 0};
  const Buf broken = {0, 0, 0, 9, 0x41, 0x9A};  // a length past the frame
  // A Cluster timecode of 9 bytes is longer than an integer may be, so this Cluster cannot be
  // parsed.
  const Buf bad_cluster = el(0x1F43B675, {uint_el(0xE7, 1, 9), simple_block(1, 0, 0x80, bytes(3, 1))});
  const Buf data = file({info(), tracks({TrackSpec{1, 1, "V_MPEG4/ISO/AVC", avcc4, {}}}),
                         cluster(0, {block_group(1, 0, broken)}), bad_cluster});
  auto o = open_file(data);
  ASSERT_NE(o->f, nullptr);
  void* s = smkvds_open(o->f, 0, nullptr);
  ASSERT_NE(s, nullptr);
  static_cast<Stream*>(s)->keyframe_wait = true;
  Buf buf(64);
  int32_t size = 0;
  // The unit claims 9 bytes where 2 are left, so the probe has no converted frame to judge and the
  // call fails instead of skipping the block.
  EXPECT_EQ(smkvds_get_frm(s, buf.data(), 64, &size, nullptr, nullptr), SMKVDS_ERR_SHORT);
  // The first Cluster is fine; -3 comes from the second.
  EXPECT_EQ(smkvds_make_cluster_list(s), -3);
  smkvds_close(s);
  zen_mkv_video_info v{};
  int32_t cfg = 0;
  EXPECT_EQ(smkvds_get_info_vid(s, &v), SMKVDS_ERR_NOT_OPEN);
  EXPECT_EQ(smkvds_get_format(s, nullptr, &cfg), SMKVDS_ERR_NOT_OPEN);
  EXPECT_EQ(smkvds_make_cluster_list(s), SMKVDS_ERR_NOT_OPEN);
  // Set after the earlier opens succeeded, so the next stream open is the one that fails.
  o->host.open_fail_after = 0;
  int32_t err = 0;
  EXPECT_EQ(smkvds_open(o->f, 0, &err), nullptr);
  EXPECT_EQ(err, SMKVDS_ERR_SHORT);
}

}  // namespace
}  // namespace zen::mkv::test

namespace zen::mkv::test {
namespace {

// Chapters and Attachments met by the walk have their children passed
// over: a child header that cannot be read refuses the file.
TEST(MkvFile, ChaptersAndAttachmentsChildrenArePassedOver) {
  const Buf frame = simple_block(1, 0, 0x80, bytes(4, 1));
  // 0x1043A770 is Chapters and 0x1941A469 Attachments.
  for (uint32_t id : {0x1043A770u, 0x1941A469u}) {
    const Buf good = el(id, {el(0x45B9, bytes(6, 1)), el(0x45B9, bytes(3, 2))});
    auto ok = open_file(file({info(), tracks({kAudio}), good, cluster(0, {frame})}));
    EXPECT_NE(ok->f, nullptr) << std::hex << id;
    // A sound child comes first, so the walk must really step from child to child to reach the
    // 0x00, which cannot begin an ID.
    const Buf bad = el(id, cat({el(0x45B9, bytes(6, 1)), Buf{0x00, 0x81, 0x00}}));
    auto refused = open_file(file({info(), tracks({kAudio}), bad, cluster(0, {frame})}));
    EXPECT_EQ(refused->f, nullptr) << std::hex << id;
    EXPECT_EQ(refused->err, SMKVD_ERR_PARSE) << std::hex << id;
  }
}

// Inside a Cluster of unknown size, a Void or CRC-32 between blocks is
// passed over; the Cluster still ends at the next top-level element.
TEST(MkvFrames, UnknownSizeClusterPassesOverVoidAndCrc) {
  // 0xEC is a Void and 0xBF a CRC-32. Taking either for the Cluster's end would lose the block at
  // 20 ms.
  const Buf c1 = el_unknown(0x1F43B675, cat({uint_el(0xE7, 0), simple_block(1, 0, 0x80, bytes(3, 1)), el(0xEC, bytes(5, 0)),
                                             el(0xBF, bytes(4, 0)), simple_block(1, 20, 0x80, bytes(3, 2))}));
  const Buf c2 = el_unknown(0x1F43B675, cat({uint_el(0xE7, 100), simple_block(1, 0, 0x80, bytes(3, 3))}));
  const Buf data = cat({ebml_header(), el_unknown(0x18538067, cat({info(), tracks({kAudio}), c1, c2}))});
  auto o = open_file(data);
  ASSERT_NE(o->f, nullptr) << o->err;
  int32_t rc = 0;
  const auto frames = read_all(o->f, 0, &rc);
  EXPECT_EQ(rc, SMKVDS_END);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1].data, bytes(3, 2));
  EXPECT_EQ(frames[2].data, bytes(3, 3));
  // Building the cluster list walks the same elements and must find the same two Clusters.
  auto* s = static_cast<Stream*>(smkvds_open(o->f, 0, nullptr));
  ASSERT_EQ(smkvds_make_cluster_list(s), 0);
  EXPECT_EQ(s->clusters.size(), 2u);
  smkvds_close(s);
}

// parse_track on a host's own handle appends the entries of another Tracks
// element, each with a stream slot that reads its blocks; the slots run out
// at 32 without a write past them.
TEST(MkvSteps, ParseTrackAppendsServableTracks) {
  // The file declares one track but also holds a block for track 2, which nothing can deliver
  // until an entry for it is added below.
  const Buf data = file({info(), tracks({kAudio}), cluster(0, {simple_block(1, 0, 0x80, bytes(4, 1)),
                                                               simple_block(2, 5, 0x80, bytes(6, 2))})});
  auto o = open_file(data);
  ASSERT_NE(o->f, nullptr);
  // Opened before the tracks are added, to show that growing the track list does not disturb a
  // running stream.
  void* open_before = smkvds_open(o->f, 0, nullptr);
  ASSERT_NE(open_before, nullptr);
  const Buf more = tracks({kVideo});
  MemHost host(more);
  void* h = host.io()->open(host.io(), 0);
  const zen_mkv_element_pos pos{0, 5, more.size() - 5};
  ASSERT_EQ(parse_track(o->f, host.io(), h, &pos), 0);
  host.io()->close(h);
  zen_mkv_video_info v{};
  // The added track takes the next free index, 1, behind the tracks found at create.
  ASSERT_EQ(smkvd_get_info_vid(o->f, 1, &v), 0);
  EXPECT_EQ(v.width, 64u);
  EXPECT_EQ(v.codec_tag, fourcc("VP80"));
  // The entry came from another host, but its blocks are read from the file that was opened first:
  // this is the block of track 2 at 5 ms.
  const auto frames = read_all(o->f, 1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].data, bytes(6, 2));
  // The stream open before goes on unchanged.
  Buf buf(16);
  int32_t size = 0;
  ASSERT_EQ(smkvds_get_frm(open_before, buf.data(), 16, &size, nullptr, nullptr), 0);
  EXPECT_EQ(size, 4);
  smkvds_close(open_before);

  // 31 tracks at create, then 2 more: one fits, the second fails.
  Buf entries;
  for (uint32_t i = 1; i <= 31; ++i) entries = cat({entries, track_entry({i, 2, "A_AAC", {}, {}})});
  auto full = open_file(file({info(), el(0x1654AE6B, entries), cluster(0, {simple_block(1, 0, 0x80, bytes(4, 1))})}));
  ASSERT_NE(full->f, nullptr);
  const Buf two = tracks({TrackSpec{40, 2, "A_AAC", {}, {}}, TrackSpec{41, 2, "A_AAC", {}, {}}});
  MemHost host2(two);
  void* h2 = host2.io()->open(host2.io(), 0);
  const zen_mkv_element_pos pos2{0, 5, two.size() - 5};
  EXPECT_EQ(parse_track(full->f, host2.io(), h2, &pos2), -1);
  host2.io()->close(h2);
  // The call failed, yet the entry that still fitted stays: 31 + 1 = 32.
  EXPECT_EQ(static_cast<File*>(full->f)->track_count, 32u);
  EXPECT_EQ(parse_track(nullptr, host2.io(), h2, &pos2), -1);
}

}  // namespace
}  // namespace zen::mkv::test

namespace zen::mkv::test {
namespace {

// A frame whose bytes fail to come from the host: -4 when its size was
// asked first (the frame was pending), -1 when it is read at once.
TEST(MkvFrames, FrameReadFailures) {
  const Buf data = one_cluster_file({kAudio}, {simple_block(1, 0, 0x80, bytes(6000, 1))});
  for (bool ask_size : {true, false}) {
    auto o = open_file(data);
    ASSERT_NE(o->f, nullptr);
    void* s = smkvds_open(o->f, 0, nullptr);
    ASSERT_NE(s, nullptr);
    int32_t size = 0;
    if (ask_size) {
      ASSERT_EQ(smkvds_get_frm(s, nullptr, 0, &size, nullptr, nullptr), 0);
    }
    // The frame is the last thing in the file, so 10 bytes before the end lies inside its data.
    // The error is set after the opens, so the headers before it were read without trouble.
    o->host.read_error_at = static_cast<int64_t>(data.size()) - 10;
    Buf buf(6000);
    EXPECT_EQ(smkvds_get_frm(s, buf.data(), 6000, &size, nullptr, nullptr), ask_size ? SMKVDS_ERR_SHORT : SMKVDS_ERR_READ);
    smkvds_close(s);
  }
  // A first Cluster that cannot be parsed fails the open, its handle closed.
  const Buf bad = file({info(), tracks({kAudio}), el(0x1F43B675, {uint_el(0xE7, 1, 9), simple_block(1, 0, 0x80, bytes(3, 1))})});
  auto o = open_file(bad);
  // create accepts this file; the bad Cluster is noticed when a stream is opened.
  ASSERT_NE(o->f, nullptr);
  int32_t err = 0;
  EXPECT_EQ(smkvds_open(o->f, 0, &err), nullptr);
  EXPECT_EQ(err, SMKVDS_ERR_NO_DATA);
  EXPECT_EQ(o->host.open_handles(), 0);
}

}  // namespace
}  // namespace zen::mkv::test

namespace zen::mkv::test {
namespace {

// Writes a 4-byte float element. memcpy takes the bit pattern as it is, and the shifts store it
// high byte first, as EBML wants, whatever the machine's own byte order.
Buf float4_el(uint32_t id, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return el(id, Buf{uint8_t(bits >> 24), uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)});
}

// Floats of 4 and 8 bytes; a float of another size is read and ignored.
TEST(MkvFile, FloatsOfFourAndEightBytes) {
  const Buf frame = simple_block(1, 0, 0x80, bytes(4, 1));
  struct Case {
    Buf duration;
    Buf rate;
    // 2500.75 units are cut to 2500 before scaling, so 2500 * 10'000 = 25'000'000 ticks. The row
    // with floats of 2 and 3 bytes leaves duration and rate at 0.
    int64_t want_duration;
    uint32_t want_rate;
  } cases[] = {
      {float4_el(0x4489, 2500.75f), float4_el(0xB5, 22050.5f), 25'000'000, 22050},
      {float_el(0x4489, 2500.75), float_el(0xB5, 48000.0), 25'000'000, 48000},
      {el(0x4489, Buf{0x40, 0x00}), el(0xB5, Buf{0x46, 0xAC, 0x44}), 0, 0},
  };
  for (const Case& c : cases) {
    const TrackSpec t{1, 2, "A_AAC", {}, el(0xE1, {c.rate})};
    auto o = open_file(file({el(0x1549A966, {c.duration}), tracks({t}), cluster(0, {frame})}));
    ASSERT_NE(o->f, nullptr);
    EXPECT_EQ(o->info.duration, c.want_duration);
    zen_mkv_audio_info a{};
    ASSERT_EQ(smkvd_get_info_aud(o->f, 0, &a), 0);
    EXPECT_EQ(a.sample_rate, c.want_rate);
  }
}

}  // namespace
}  // namespace zen::mkv::test

namespace zen::mkv::test {
namespace {

// Channels read 1 when the track says nothing, with or without an Audio
// element.
TEST(MkvTracks, ChannelsDefaultToOne) {
  const TrackSpec bare{1, 2, "A_OPUS", {}, {}};
  // An Audio element is present but holds just a rate, while bare has no Audio element at all;
  // both must read 1 channel.
  const TrackSpec no_channels{2, 2, "A_OPUS", {}, el(0xE1, {float_el(0xB5, 48000.0)})};
  auto o = open_file(one_cluster_file({bare, no_channels}, {simple_block(1, 0, 0x80, bytes(4, 1))}));
  ASSERT_NE(o->f, nullptr);
  for (int t = 0; t < 2; ++t) {
    zen_mkv_audio_info a{};
    ASSERT_EQ(smkvd_get_info_aud(o->f, t, &a), 0);
    EXPECT_EQ(a.channels, 1u) << t;
  }
}

}  // namespace
}  // namespace zen::mkv::test
