/*
 * Checks how the MP4 reader parses boxes and what it then reports about tracks, codec
 * configuration, brands, protection data and file layout. Most tests describe tracks as TrackPlan
 * values, let movie() turn them into file bytes in memory, open those through Opened and compare
 * the reported info, the configuration bytes or the frames read. Small builders such as avcc and
 * esds supply the configuration boxes, and some tests patch single bytes of the finished file to
 * get a damaged or unusual one. Other tests call the box table and the conversion helpers directly
 * or open sample files. Where a sample entry and its configuration box state different values on
 * purpose, the expected result shows which of them the reader used.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "mp4_util.h"
#include "zendra/media_types.h"

namespace zen::test::mp4 {
namespace {

TEST(HandlerTable, HoldsEveryBoxSortedForBinarySearch) {
  const smp4fd_handler* t = smp4fd_handlers();
  ASSERT_EQ(smp4fd_handlers_cnt(), 84u);
  // Strictly ascending order also rules out duplicates. A binary search over an unsorted table
  // could miss entries that are there, so the loop below looks up each one and expects its own
  // address back.
  for (uint32_t i = 1; i < smp4fd_handlers_cnt(); ++i) EXPECT_LT(t[i - 1].fourcc, t[i].fourcc) << i;
  for (uint32_t i = 0; i < smp4fd_handlers_cnt(); ++i) {
    const void* found = smp4f_bsearch(t, smp4fd_handlers_cnt(), sizeof(smp4fd_handler), &t[i].fourcc,
                                      grammar_compare, nullptr);
    EXPECT_EQ(found, &t[i]);
  }
  ASSERT_EQ(smp4fd_handlers_containr_fcc_cnt(), 10u);
  // The result is an index, or -1 when the code is absent. moov and schi sit at the two ends of
  // the ten entries, 0 and 9, so both limits of the search are covered.
  EXPECT_EQ(smp4fd_search_fcc(0x766F6F6Du /* moov */, smp4fd_handlers_containr_fcc(), 10), 0);
  EXPECT_EQ(smp4fd_search_fcc(0x69686373u /* schi */, smp4fd_handlers_containr_fcc(), 10), 9);
  EXPECT_EQ(smp4fd_search_fcc(0x7461646Du /* mdat */, smp4fd_handlers_containr_fcc(), 10), -1);
}

TEST(HandlerTable, EveryBoxHasItsFlags) {
  // {box, full box, skip the rest, has a handler}
  const struct {
    const char* box;
    uint32_t full, skip_rest;
    bool handler;
  } rows[] = {
      {"wma ", 0, 0, true}, {"ac-3", 0, 0, true}, {"ec-3", 0, 0, true}, {"mp4a", 0, 0, true},
      {"enca", 0, 0, true}, {"sawb", 0, 0, true}, {"sqcp", 0, 0, true}, {"samr", 0, 0, true},
      {"j420", 0, 0, true}, {"vc-1", 0, 0, true}, {"avc1", 0, 0, true}, {"hvc1", 0, 0, true},
      {"hev1", 0, 0, true}, {"H263", 0, 0, true}, {"h263", 0, 0, true}, {"s263", 0, 0, true},
      {"mp4v", 0, 0, true}, {"encv", 0, 0, true}, {"divx", 0, 0, true}, {"dvc1", 0, 1, true},
      {"dac3", 0, 0, true}, {"dec3", 0, 0, true}, {"avcC", 0, 1, true}, {"hvcC", 0, 1, true},
      {"smhC", 0, 1, true}, {"esds", 1, 1, true}, {"wfex", 0, 1, true}, {"evrc", 0, 1, true},
      {"sevc", 0, 1, true}, {"tx3g", 1, 0, true}, {"frma", 0, 0, true}, {"tenc", 1, 1, true},
      {"pssh", 1, 0, true}, {"uuid", 0, 1, true}, {"svmi", 1, 1, true}, {"ftyp", 0, 1, true},
      {"moov", 0, 0, true}, {"mvhd", 1, 1, true}, {"tkhd", 1, 1, true}, {"mdhd", 1, 1, true},
      {"mehd", 1, 1, true}, {"hdlr", 1, 1, true}, {"trak", 0, 0, true}, {"stbl", 0, 0, true},
      {"stsd", 1, 0, true}, {"stts", 1, 1, true}, {"stsc", 1, 1, true}, {"stco", 1, 1, true},
      {"co64", 1, 1, true}, {"stsz", 1, 1, true}, {"stss", 1, 1, true}, {"mdat", 0, 1, true},
      {"moof", 0, 0, true}, {"mfra", 0, 0, true}, {"tfra", 1, 0, true}, {"sidx", 1, 1, true},
      {"trex", 1, 1, true}, {"udta", 0, 1, true}, {"meta", 0, 1, true}, {"mdia", 0, 0, false},
      {"minf", 0, 0, false}, {"dinf", 0, 0, false}, {"sinf", 0, 0, false}, {"schi", 0, 0, false},
      {"traf", 0, 0, false}, {"mvex", 0, 0, true},  {"ipro", 1, 0, false},
      // sample entries of current tools and their configuration boxes
      {"avc3", 0, 0, true}, {"vp09", 0, 0, true}, {"Opus", 0, 0, true}, {"fLaC", 0, 0, true},
      {"alac", 0, 0, true}, {"sowt", 0, 0, true}, {"twos", 0, 0, true}, {"lpcm", 0, 0, true},
      {"ipcm", 0, 0, true}, {"dOps", 0, 1, true}, {"dfLa", 1, 1, true}, {"vpcC", 1, 1, true},
      {"pcmC", 1, 1, true}, {"in24", 0, 0, true}, {"in32", 0, 0, true}, {"fl32", 0, 0, true},
      {"fl64", 0, 0, true},
  };
  // Ties the number of rows to the table size that the test above asserts, so a box added to the
  // table needs a row here and a new count in both places.
  static_assert(std::size(rows) == 84);
  const smp4fd_handler* t = smp4fd_handlers();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.box);
    uint32_t fcc = 0;
    // The four letters are copied as they lie in memory, which on a little-endian host gives moov
    // as 0x766F6F6D, the form the lookups above use.
    std::memcpy(&fcc, r.box, 4);
    const auto* e = static_cast<const smp4fd_handler*>(
        smp4f_bsearch(t, smp4fd_handlers_cnt(), sizeof(smp4fd_handler), &fcc, grammar_compare, nullptr));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->full_box, r.full);
    EXPECT_EQ(e->skip_rest, r.skip_rest);
    // A box can be known and still have no handler, as mdia or minf; the entry then only carries
    // its flags.
    EXPECT_EQ(e->handler != nullptr, r.handler);
  }
}

TEST(Create, RefusesFilesWithoutAMovieAndReportsHostFailures) {
  // A file of zeros is one box running to the end of the file: nothing of a
  // movie in it.
  Opened zeros(std::vector<uint8_t>(3000, 0));
  EXPECT_EQ(zeros.file, nullptr);
  EXPECT_EQ(zeros.err, SMP4FD_ERR_WALK);
  // A failed create has to close the handles it opened, since the caller gets no file object
  // through which to do it.
  EXPECT_EQ(zeros.host->open_handles(), 0);
  // The first four letters read as a big-endian box size give 0x6E6F7420, far more than the 18
  // bytes of the file.
  Opened text(std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'v', 'i', 'e', ' ', 'a', 't', ' ', 'a', 'l', 'l'});
  EXPECT_EQ(text.file, nullptr);
  EXPECT_EQ(text.err, SMP4FD_ERR_WALK);
  MemHost host(read_file(data_path("mp4/h264_high_aac.mp4")));
  // The movie itself is good here, so the error comes from the host refusing to open it, and it
  // must differ from the error for a file that cannot be walked.
  host.open_fail_after = 0;
  int32_t err = 0;
  EXPECT_EQ(smp4fd_create(host.io(), nullptr, nullptr, &err), nullptr);
  EXPECT_EQ(err, SMP4FD_ERR_OPEN);
}

// Asks for the size with a null buffer first, then fetches the bytes. For a track without
// configuration the size is 0 and the second call must still return 0, which gives an empty
// vector.
std::vector<uint8_t> config_of(void* file, int32_t track) {
  uint32_t size = 0;
  EXPECT_EQ(smp4fd_get_format(file, track, nullptr, &size), 0);
  std::vector<uint8_t> out(size);
  EXPECT_EQ(smp4fd_get_format(file, track, out.data(), &size), 0);
  return out;
}

// Each sample is one NAL unit with a 4-byte length: the first is 00 00 00 02 65 00. Sync sample
// numbers count from 1, so stss = {1} makes the first sample the only key frame. Tests that need
// other tables change the returned plan.
TrackPlan video_track(std::vector<uint8_t> entry, int samples = 3) {
  TrackPlan t;
  t.entry = std::move(entry);
  for (int i = 0; i < samples; ++i) t.samples.push_back(bytes_of({0, 0, 0, 2, 0x65, i}));
  t.stss = {1};
  return t;
}

std::vector<uint8_t> avcc(uint8_t length_byte, const std::vector<std::vector<uint8_t>>& sps,
                          const std::vector<std::vector<uint8_t>>& pps) {
  // The SPS count shares its byte with three set bits, so 0xE0 | 1 is one SPS and the list may
  // hold at most 31. The PPS count has a byte of its own. The low two bits of length_byte are the
  // NAL length size minus one, so 0xFF means 4-byte lengths.
  std::vector<uint8_t> p = bytes_of({1, 0x64, 0, 0x1E, length_byte, 0xE0 | static_cast<int>(sps.size())});
  for (const auto& s : sps) {
    be16(p, static_cast<uint32_t>(s.size()));
    p.insert(p.end(), s.begin(), s.end());
  }
  p.push_back(static_cast<uint8_t>(pps.size()));
  for (const auto& s : pps) {
    be16(p, static_cast<uint32_t>(s.size()));
    p.insert(p.end(), s.begin(), s.end());
  }
  return box("avcC", p);
}

TEST(Config, AvcParameterSetsBecomeStartCodeStream) {
  const std::vector<uint8_t> sps = {0x67, 1, 2, 3, 4, 5, 6, 7, 8, 9}, pps = {0x68, 0xA, 0xB, 0xC};
  Opened o(movie({video_track(video_entry("avc1", 64, 48, avcc(0xFF, {sps}, {pps})))}));
  ASSERT_NE(o.file, nullptr);
  ASSERT_EQ(o.info.track_count, 1u);
  const auto cfg = config_of(o.file, 0);
  // A 4-byte start code and 10 bytes of SPS, then a start code and 4 bytes of PPS: 14 + 8 = 22.
  ASSERT_EQ(cfg.size(), 22u);
  EXPECT_EQ(cfg, cat({bytes_of({0, 0, 0, 1}), sps, bytes_of({0, 0, 0, 1}), pps}));
  smp4_info_vid v{};
  ASSERT_EQ(smp4fd_get_info_vid(o.file, 0, &v), 0);
  EXPECT_EQ(v.codec_tag, 0x31637661u);
  EXPECT_EQ(v.media_type, MT_VID_H264);
  EXPECT_EQ(v.width, 64u);
  EXPECT_EQ(v.height, 48u);
  EXPECT_EQ(v.depth, 24u);
  // The display size is a 16.16 fixed-point number, unlike width and height, so 64 pixels are 64
  // << 16.
  EXPECT_EQ(v.display_width, 64u << 16);
  EXPECT_EQ(v.sample_count, 3u);
  EXPECT_EQ(v.frame_rate, 10u);  // 3 samples in 0.3 s
}

TEST(Config, AvcPictureParameterSetCountIsAFullByte) {
  std::vector<std::vector<uint8_t>> pps;
  for (int i = 0; i < 9; ++i) pps.push_back(bytes_of({0x68, i}));
  Opened o(movie({video_track(video_entry("avc1", 64, 48, avcc(0xFF, {bytes_of({0x67, 1})}, pps)))}));
  ASSERT_NE(o.file, nullptr);
  // One start code and the 2-byte SPS make 6 bytes, and each of the nine PPS makes 6 more. A count
  // cut to three bits would read 9 as 1 and give only 12 bytes.
  EXPECT_EQ(config_of(o.file, 0).size(), 6u + 9 * 6u);
}

TEST(Config, AvcLengthsPastTheBoxEndTheWalkWithoutTheTrack) {
  auto bad = avcc(0xFF, {bytes_of({0x67, 1, 2})}, {});
  // After the 8-byte box header and 6 bytes of fixed fields comes the 16-bit SPS length, and this
  // is its low byte: 3 becomes 0x00F0 = 240 in a box of 20 bytes. The file still opens, only the
  // track is left out.
  bad[8 + 6 + 1] = 0xF0;  // the SPS length runs far past the box
  Opened o(movie({video_track(video_entry("avc1", 64, 48, bad))}));
  ASSERT_NE(o.file, nullptr);
  EXPECT_EQ(o.info.track_count, 0u);
}

TEST(Config, HevcArraysInVpsSpsPpsOrder) {
  std::vector<uint8_t> p(21, 0);
  p.push_back(0xF3);  // 4-byte lengths
  p.push_back(4);     // arrays: PPS, SEI, SPS, VPS
  // Writes one array with a single NAL unit: the type in the low six bits under the completeness
  // flag 0x80, a unit count of 1, the unit's length and its bytes.
  auto array = [&](int type, std::vector<uint8_t> nal) {
    p.push_back(static_cast<uint8_t>(0x80 | type));
    be16(p, 1);
    be16(p, static_cast<uint32_t>(nal.size()));
    p.insert(p.end(), nal.begin(), nal.end());
  };
  // The arrays are stored in the reverse of the order expected below, so copying them in file
  // order would fail. The SEI array, type 39, must not appear in the configuration at all.
  array(34, {0x44, 1});
  array(39, {0x4E, 9, 9});
  array(33, {0x42, 1, 2});
  array(32, {0x40, 1});
  Opened o(movie({video_track(video_entry("hvc1", 64, 48, box("hvcC", p)))}));
  ASSERT_NE(o.file, nullptr);
  EXPECT_EQ(config_of(o.file, 0),
            bytes_of({0, 0, 0, 1, 0x40, 1, 0, 0, 0, 1, 0x42, 1, 2, 0, 0, 0, 1, 0x44, 1}));
  smp4_info_vid v{};
  smp4fd_get_info_vid(o.file, 0, &v);
  EXPECT_EQ(v.media_type, MT_VID_HEVC);
}

std::vector<uint8_t> esds(uint8_t object_type, const std::vector<uint8_t>& dsi) {
  // The 13 fixed bytes of the decoder configuration: object type, stream type, a 24-bit buffer
  // size of 0x1000, a maximum bit rate of 0x1F400 and an average bit rate of 0x7D00. The AAC test
  // checks the buffer size and the average again in its expected values.
  std::vector<uint8_t> dec = bytes_of({object_type, 0x15, 0, 0x10, 0, 0, 1, 0xF4, 0, 0, 0, 0x7D, 0});
  dec.push_back(5);
  // Descriptor lengths are written as a single byte, whose top bit would announce another length
  // byte. Each descriptor therefore has to stay below 128 bytes, the outer one included.
  dec.push_back(static_cast<uint8_t>(dsi.size()));
  dec.insert(dec.end(), dsi.begin(), dsi.end());
  std::vector<uint8_t> es = bytes_of({0, 1, 0});
  es.push_back(4);
  es.push_back(static_cast<uint8_t>(dec.size()));
  es = cat({es, dec});
  std::vector<uint8_t> p = bytes_of({3, static_cast<int>(es.size())});
  return full_box("esds", 0, cat({p, es}));
}

// Four samples of 4 bytes each by default; tests that patch the mdat or supply their own sample
// size table count on these numbers. No sync table is set, unlike in video_track.
TrackPlan audio_track(std::vector<uint8_t> entry, int samples = 4) {
  TrackPlan t;
  t.handler = "soun";
  t.entry = std::move(entry);
  for (int i = 0; i < samples; ++i) t.samples.push_back(bytes_of({0x21, i, i, i}));
  return t;
}

TEST(Config, AacAudioSpecificConfigGivesRateChannelsAndObjectType) {
  // The bytes 12 10 split into 5 bits of object type (2), 4 bits of rate index (4, which is 44100
  // Hz) and 4 bits of channel configuration (2). The sample entry says one channel at 8000 Hz, so
  // the expected values can only come from the esds.
  Opened o(movie({audio_track(audio_entry("mp4a", 1, 8000, esds(0x40, {0x12, 0x10})))}));
  ASSERT_NE(o.file, nullptr);
  ASSERT_EQ(o.info.kind[0], SMP4_KIND_AUDIO);
  EXPECT_EQ(o.info.codec_tag[0], 255u);
  smp4_info_aud a{};
  ASSERT_EQ(smp4fd_get_info_aud(o.file, 0, &a), 0);
  EXPECT_EQ(a.sample_rate, 44100u);
  EXPECT_EQ(a.channels, 2u);
  EXPECT_EQ(a.aac_object_type, 2u);
  EXPECT_EQ(a.bits_per_sample, 16u);
  EXPECT_EQ(a.media_type, MT_AUD_AAC);
  // The buffer size of the esds plus 4096 + 2 is 8194, rounded up to a multiple of 8: 8200.
  EXPECT_EQ(a.buffer_size, (0x1000u + 4096 + 2 + 7) / 8 * 8);
  // The descriptor gives bits per second, the info bytes per second: 32000 / 8 = 4000.
  EXPECT_EQ(a.avg_byte_rate, 0x7D00u / 8);
  EXPECT_STREQ(a.language, "und");
  // The length counts the closing zero, so the 7 letters of "Handler" are reported as 8 bytes.
  EXPECT_EQ(a.handler_name.length, 8u);
  EXPECT_EQ(std::memcmp(a.handler_name.data, "Handler", 8), 0);
  EXPECT_EQ(config_of(o.file, 0), bytes_of({0x12, 0x10}));
}

// Channel configuration 0: the channels are those of the program
// configuration that follows the AAC general configuration (ffmpeg writes
// one for 2.1 and other layouts without a channel configuration number; the
// sample entry's count is then only the template value).
TEST(Config, AacProgramConfigGivesTheChannels) {
  struct Case {
    std::vector<uint8_t> asc;
    uint32_t channels;
  };
  // All cases start with 12 80: object type 2, rate index 5 (32000 Hz) and channel configuration
  // 0. The rate and the object type are therefore expected even where the program configuration is
  // cut off and the channel count falls back to the entry's 1.
  const Case cases[] = {
      // ffmpeg's 2.1 at 32 kHz: one pair in front and one LFE.
      {bytes_of({0x12, 0x80, 0x05, 0x44, 0x01, 0x00, 0x20, 0x00, 0x00}), 3},
      // Front: a pair and a single channel; side: a pair; one LFE.
      {bytes_of({0x12, 0x80, 0x05, 0x48, 0x41, 0x00, 0x20, 0x19, 0x00, 0x00}), 6},
      // Cut inside the program configuration: the sample entry's count.
      {bytes_of({0x12, 0x80, 0x05}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    Opened o(movie({audio_track(audio_entry("mp4a", 1, 8000, esds(0x40, c.asc)))}));
    ASSERT_NE(o.file, nullptr);
    smp4_info_aud a{};
    ASSERT_EQ(smp4fd_get_info_aud(o.file, 0, &a), 0);
    EXPECT_EQ(a.channels, c.channels);
    EXPECT_EQ(a.sample_rate, 32000u);
    EXPECT_EQ(a.aac_object_type, 2u);
  }
}

TEST(Config, DecoderInfoEndingInAPictureStartCodeIsH263) {
  // The object type 0x20 stands for MPEG-4 video, yet the last four bytes, 00 00 01 00, make the
  // reader report the track as h263 and hand out no configuration.
  auto t = video_track(video_entry("mp4v", 64, 48, esds(0x20, {0, 0, 1, 0xB0, 0, 0, 1, 0x00})));
  Opened o(movie({t}));
  ASSERT_NE(o.file, nullptr);
  EXPECT_EQ(o.info.codec_tag[0], 0x33363268u);  // h263
  EXPECT_TRUE(config_of(o.file, 0).empty());
}

TEST(Config, QuickTimeSoundDescriptionsPassOverTheirExtraFields) {
  // A version 1 sound description has 16 more bytes before its child boxes, a version 2
  // description 36. The 44100 Hz expected below stand only in the esds, since the entry says 8000,
  // so the test fails if the reader looks for child boxes at the wrong offset.
  for (auto [version, extra] : {std::pair{1, 16}, std::pair{2, 36}}) {
    SCOPED_TRACE(version);
    auto t = audio_track(audio_entry("mp4a", 1, 8000, esds(0x40, {0x12, 0x10}), static_cast<uint16_t>(version),
                                     static_cast<size_t>(extra)));
    Opened o(movie({t}, false, "qt  "));
    ASSERT_NE(o.file, nullptr);
    smp4_info_aud a{};
    ASSERT_EQ(smp4fd_get_info_aud(o.file, 0, &a), 0);
    EXPECT_EQ(a.sample_rate, 44100u);
    EXPECT_EQ(config_of(o.file, 0), bytes_of({0x12, 0x10}));
  }
}

TEST(Config, QuickTimeWaveBoxCarriesTheDecoderConfiguration) {
  // Inside wave, mp4a is a small box with one zero word and not a sample entry, and the last 8
  // bytes are a box of size 8 with type 0 that ends the list. The reader has to get past the first
  // to reach the esds. Its bytes 11 90 mean object type 2, 48000 Hz and two channels, where the
  // entry says one.
  auto wave = box("wave", cat({box("frma", bytes_of({'m', 'p', '4', 'a'})), box("mp4a", words({0})),
                               esds(0x40, {0x11, 0x90}), words({8, 0})}));
  Opened o(movie({audio_track(audio_entry("mp4a", 1, 48000, wave, 1, 16))}, false, "qt  "));
  ASSERT_NE(o.file, nullptr);
  EXPECT_EQ(o.info.codec_tag[0], 255u);
  smp4_info_aud a{};
  smp4fd_get_info_aud(o.file, 0, &a);
  EXPECT_EQ(a.sample_rate, 48000u);
  EXPECT_EQ(a.channels, 2u);
  EXPECT_EQ(config_of(o.file, 0), bytes_of({0x11, 0x90}));
}

TEST(Config, Ac3AndEac3SpecificBoxes) {
  // dac3: fscod 1 (44.1 kHz), acmod 7 (3/2), lfe on.
  Opened ac3(movie({audio_track(audio_entry("ac-3", 2, 48000, box("dac3", bytes_of({0x50, 0x3C, 0x40}))))}));
  ASSERT_NE(ac3.file, nullptr);
  smp4_info_aud a{};
  smp4fd_get_info_aud(ac3.file, 0, &a);
  EXPECT_EQ(a.sample_rate, 44100u);
  EXPECT_EQ(a.channels, 6u);
  EXPECT_EQ(config_of(ac3.file, 0).size(), 3u);
  // dec3 with two independent substreams: 32 kHz stereo, then 48 kHz 3/2 + LFE.
  Opened eac3(movie({audio_track(audio_entry(
      "ec-3", 2, 8000, box("dec3", bytes_of({0x02, 0x01, 0x80, 0x04, 0x00, 0x00, 0x0F, 0x00}))))}));
  // The low three bits of 02 01 hold the number of independent substreams minus one, so 1 means
  // two. Each takes 3 bytes: 80 04 00 is 32 kHz stereo and 00 0F 00 is 48 kHz with five channels
  // and LFE. The expected values are those of the second.
  ASSERT_NE(eac3.file, nullptr);
  smp4fd_get_info_aud(eac3.file, 0, &a);
  EXPECT_EQ(a.sample_rate, 48000u);
  EXPECT_EQ(a.channels, 6u);
}

TEST(TrackInfo, RotationFromTheMatrix) {
  const struct {
    std::array<uint32_t, 4> abcd;
    // The values are 16.16 fixed point, so 0x10000 is 1.0 and 0xFFFF0000 is -1.0. The last case
    // has the signs of a 90 degree turn but also a scale of 2.0; it is not one of the exact
    // patterns and is reported as 0.
    uint32_t rotation;
  } cases[] = {{{0, 0x10000, 0xFFFF0000, 0}, 90},
               {{0, 0xFFFF0000, 0x10000, 0}, 270},
               {{0xFFFF0000, 0, 0, 0xFFFF0000}, 180},
               {{0x10000, 0, 0, 0x10000}, 0},
               {{0, 0x20000, 0xFFFF0000, 0}, 0}};
  for (const auto& c : cases) {
    auto t = video_track(video_entry("avc1", 64, 48));
    // The matrix has nine entries in rows of three, so a, b, c and d are entries 0, 1, 3 and 4;
    // entry 2 belongs to another column and keeps its default.
    t.matrix[0] = c.abcd[0], t.matrix[1] = c.abcd[1], t.matrix[3] = c.abcd[2], t.matrix[4] = c.abcd[3];
    Opened o(movie({t}));
    ASSERT_NE(o.file, nullptr);
    smp4_info_vid v{};
    smp4fd_get_info_vid(o.file, 0, &v);
    EXPECT_EQ(v.rotation, c.rotation);
  }
}

TEST(TrackInfo, LongHandlerNameIsCutTo255Bytes) {
  auto t = audio_track(audio_entry("samr", 1, 8000));
  t.name = std::string(300, 'n');
  Opened o(movie({t}));
  ASSERT_NE(o.file, nullptr);
  smp4_info_aud a{};
  smp4fd_get_info_aud(o.file, 0, &a);
  // 255 letters and the closing zero: index 254 is the last letter kept and index 255 the
  // terminator.
  EXPECT_EQ(a.handler_name.length, 256u);
  EXPECT_EQ(a.handler_name.data[254], 'n');
  EXPECT_EQ(a.handler_name.data[255], 0);
  EXPECT_EQ(a.handler_name.encoding, ZEN_TEXT_UTF8);
}

TEST(TrackInfo, StereoPackingFollowsTheConfiguration) {
  const std::vector<uint8_t> sps = {0x67, 1}, pps = {0x68, 2};
  auto svmi = full_box("svmi", 0, bytes_of({0, 1, 0, 0, 0, 0}));
  auto t = video_track(video_entry("avc1", 64, 48, cat({avcc(0xFF, {sps}, {pps}), svmi})));
  Opened o(movie({t}, false, "ss01"));
  ASSERT_NE(o.file, nullptr);
  const auto cfg = config_of(o.file, 0);
  // The parameter sets take 2 * (4 + 2) = 12 bytes. The record after them has 14: a start code,
  // NAL type 6 (SEI), payload type 0x2D (45, frame packing), the size 7 and 7 payload bytes.
  ASSERT_EQ(cfg.size(), 12u + 14u);
  EXPECT_EQ(std::vector<uint8_t>(cfg.begin() + 12, cfg.end()),
            bytes_of({0, 0, 0, 1, 6, 0x2D, 7, 0x81, 0x81, 0, 0, 0, 2, 0x80}));
  // Without the brand there is no packing record.
  Opened plain(movie({t}));
  EXPECT_EQ(config_of(plain.file, 0).size(), 12u);
}

TEST(Tracks, LimitsDropTracksWithoutDisturbingTheOthers) {
  std::vector<TrackPlan> tracks;
  // One video track more than the 16 that are kept. The hint track that follows is neither video
  // nor audio and must not use up a place, so 16 audio tracks still fit and the kept tracks are
  // numbered without gaps: video 0 to 15, audio 16 to 31.
  for (int i = 0; i < 17; ++i) tracks.push_back(video_track(video_entry("avc1", 64, 48)));
  auto hint = audio_track(audio_entry("mp4a", 1, 8000));
  hint.handler = "hint";
  tracks.push_back(hint);
  for (int i = 0; i < 16; ++i) tracks.push_back(audio_track(audio_entry("samr", 1, 8000)));
  Opened o(movie(tracks));
  ASSERT_NE(o.file, nullptr);
  EXPECT_EQ(o.info.track_count, 32u);
  EXPECT_EQ(o.info.video_count, 16u);
  EXPECT_EQ(o.info.audio_count, 16u);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(o.info.kind[i], SMP4_KIND_VIDEO);
  for (uint32_t i = 16; i < 32; ++i) EXPECT_EQ(o.info.kind[i], SMP4_KIND_AUDIO);
  // 33 tracks: the last is dropped.
  std::vector<TrackPlan> many(33, audio_track(audio_entry("samr", 1, 8000)));
  for (int i = 0; i < 16; ++i) many[i] = video_track(video_entry("avc1", 64, 48));
  Opened o33(movie(many));
  ASSERT_NE(o33.file, nullptr);
  EXPECT_EQ(o33.info.track_count, 32u);
  // The valid indexes end at 31, so 32 is the first one refused.
  EXPECT_EQ(smp4fd_get_info_aud(o33.file, 32, nullptr), SMP4FD_ERR_ARG);
}

TEST(Tracks, SeekableFlagForVideoWithoutSyncTable) {
  // Without a sync table the answer depends on the sample entry type: avc1 still counts as
  // seekable, divx and j420 do not. has_key_table is 0 for all three, because it reports only
  // whether the table is there.
  for (auto [type, seekable] : {std::pair{"avc1", 1u}, std::pair{"divx", 0u}, std::pair{"j420", 0u}}) {
    auto t = video_track(video_entry(type, 64, 48));
    t.stss.clear();
    Opened o(movie({t}));
    ASSERT_NE(o.file, nullptr);
    EXPECT_EQ(o.info.seekable, seekable) << type;
    smp4_info_vid v{};
    smp4fd_get_info_vid(o.file, 0, &v);
    EXPECT_EQ(v.has_key_table, 0u);
  }
}

TEST(Layout, MoovWithoutMdatReportsTheDataAfterIt) {
  auto t = audio_track(audio_entry("samr", 1, 8000));
  auto bytes = movie({t});
  // Rename the mdat: the data after moov stands as the media region.
  const size_t mdat = bytes.size() - (t.samples.size() * 4 + 8);
  std::memcpy(&bytes[mdat + 4], "free", 4);
  Opened o(bytes);
  ASSERT_NE(o.file, nullptr);
  ASSERT_EQ(o.info.region_count, 2u);
  EXPECT_EQ(o.info.regions[1].kind, ZEN_REGION_MEDIA);
  EXPECT_EQ(o.info.regions[1].offset, static_cast<int64_t>(mdat));
  EXPECT_EQ(o.info.regions[1].size, static_cast<int64_t>(bytes.size() - mdat));
}

TEST(Layout, FileCutInsideTheLastMdatOpensWithAllTracks) {
  auto bytes = read_file(data_path("mp4/h264_base_faststart.mp4"));
  // The sample tables come before the media data in this file, so the cut leaves them whole and
  // only sample bytes are lost.
  bytes.resize(bytes.size() - 3000);
  Opened o(bytes);
  ASSERT_NE(o.file, nullptr);
  EXPECT_EQ(o.info.track_count, 1u);
  void* s = smp4fds_open(o.file, 0, nullptr);
  int32_t rc = 0;
  const auto frames = read_all(s, &rc);
  EXPECT_LT(frames.size(), 30u);
  EXPECT_EQ(rc, SMP4FDS_ERR_MALFORMED);  // the first sample past the end is more than the file holds
  smp4fds_close(s);
}

TEST(Helpers, ConvertersAndDates) {
  uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Reverses the first three bytes only, giving 3 2 1 4 5 6 7 8; the 64-bit call then reverses all
  // eight of those, so b[0] becomes 8.
  smp4f_conv_u32_with_i(b, 3);
  EXPECT_EQ(b[0], 3);
  EXPECT_EQ(b[2], 1);
  smp4f_conv_u64(b);
  EXPECT_EQ(b[0], 8);
  // The result is in units of 100 ns and is cut, not rounded: 1024 * 10000000 / 44100 = 232199.5.
  // A time scale of 0 counts as 1, so 3 becomes three seconds instead of a division by zero.
  EXPECT_EQ(smp4f_conv_time(1024, 44100), 232199u);
  EXPECT_EQ(smp4f_conv_time(3, 0), 30000000u);
  char date[32];
  // MP4 times count seconds from 1904, and 2082844800 of them lead to 1970. One day and 3661
  // seconds more give January 2 at 01:01:01.
  smp4f_conv_date(2082844800ull + 86400 + 3661, date);
  EXPECT_STREQ(date, "19700102T010101.000Z");
  // Starts at a value other than 0, so that the 0 expected below has to be written by the call.
  uint64_t ms = 1;
  smp4f_conv_date_1970utc(2082844800ull, &ms);
  EXPECT_EQ(ms, 0u);
  smp4f_conv_date_1970utc(2082844801ull, &ms);
  EXPECT_EQ(ms, 1000u);
  smp4fd_rdbuf rb{};
  const uint8_t bytes[3] = {0xA5, 0x0F, 0x80};
  ASSERT_EQ(smp4fd_rdbuf_meminit(&rb, 3, bytes), 0);
  uint32_t v = 0;
  // Bits come from the top of each byte: 4 bits of A5 give A, then 8 bits take the 5 and the upper
  // half of 0F, which makes 50.
  EXPECT_EQ(smp4fd_rdbuf_bits(&rb, 4, &v), 0);
  EXPECT_EQ(v, 0xAu);
  EXPECT_EQ(smp4fd_rdbuf_bits(&rb, 8, &v), 0);
  EXPECT_EQ(v, 0x50u);
  uint16_t w = 0;
  // The position is now in the middle of 0F. The 16-bit read starts at the beginning of that byte
  // and not 4 bits further on, so it gives 0F80 and uses up the buffer.
  EXPECT_EQ(smp4fd_rdbuf_int16(&rb, &w), 0);
  EXPECT_EQ(w, 0x0F80u);
  EXPECT_EQ(smp4fd_rdbuf_byte(&rb, nullptr), -1);
  EXPECT_TRUE(smp4fd_rdbuf_eob(&rb));
  smp4fd_rdbuf_deinit(&rb);
}

TEST(Protection, PsshBoxesOfBothVersionsJoinTheList) {
  std::vector<uint8_t> system(16, 0x5A), kid(16, 0x11);
  auto v0 = full_box("pssh", 0, cat({system, words({2}), bytes_of({0xD0, 0xD1})}));
  auto v1 = full_box("pssh", 0x01000000, cat({system, words({1}), kid, words({3}), bytes_of({0xE0, 0xE1, 0xE2})}));
  Opened o(movie({audio_track(audio_entry("samr", 1, 8000))}, false, "isom", cat({v0, v1})));
  ASSERT_NE(o.file, nullptr);
  ASSERT_NE(o.info.prot_list, nullptr);
  EXPECT_EQ(o.info.prot_header, nullptr);
  // A record is the 16-byte system id, a 4-byte size and the data, so the two take 16 + 4 + 2 = 22
  // and 16 + 4 + 3 = 23 bytes. The key id list of the version 1 box is left out; copying it too
  // would make the second record longer.
  ASSERT_EQ(o.info.prot_list->total_size, 22u + 23u);
  const uint8_t* d = o.info.prot_list->data;
  EXPECT_EQ(std::vector<uint8_t>(d, d + 16), system);
  uint32_t size = 0;
  std::memcpy(&size, d + 16, 4);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(d[20], 0xD0);
  std::memcpy(&size, d + 22 + 16, 4);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(d[22 + 20], 0xE0);
  EXPECT_EQ(d[22 + 22], 0xE2);
}

TEST(Protection, EncryptedEntryTakesItsOriginalFormat) {
  const std::vector<uint8_t> sps = {0x67, 1}, pps = {0x68, 2};
  std::vector<uint8_t> kid(16, 0x4B);
  // The four bytes before the key id are two zeros, the protection flag and the per-sample IV size
  // of 8.
  auto tenc = full_box("tenc", 0, cat({bytes_of({0, 0, 1, 8}), kid}));
  auto sinf = box("sinf", cat({box("frma", bytes_of({'a', 'v', 'c', '1'})),
                               full_box("schm", 0, cat({bytes_of({'c', 'e', 'n', 'c'}), words({0x10000})})),
                               box("schi", tenc)}));
  auto t = video_track(video_entry("encv", 64, 48, cat({avcc(0xFF, {sps}, {pps}), sinf})));
  Opened o(movie({t}));
  ASSERT_NE(o.file, nullptr);
  ASSERT_EQ(o.info.track_count, 1u);
  // The entry type in the file is encv, and the reported tag comes from frma. The avcC inside the
  // encrypted entry is still converted: two units of 2 bytes, each with a start code, make 12.
  EXPECT_EQ(o.info.codec_tag[0], 0x31637661u);  // avc1
  EXPECT_EQ(config_of(o.file, 0).size(), 12u);
}

TEST(Tracks, SampleEntriesBeyondTheDeclaredCountArePassedOver) {
  auto t = audio_track(audio_entry("mp4a", 1, 8000, esds(0x40, {0x12, 0x10})));
  // The second entry has a different decoder configuration, 15 88, so taking it instead of the
  // first, or after it, would show in the comparison below.
  t.entry = cat({t.entry, audio_entry("mp4a", 1, 8000, esds(0x40, {0x15, 0x88}))});  // stsd says 1
  Opened o(movie({t}));
  ASSERT_NE(o.file, nullptr);
  ASSERT_EQ(o.info.track_count, 1u);
  EXPECT_EQ(config_of(o.file, 0), bytes_of({0x12, 0x10}));
}

}  // namespace
}  // namespace zen::test::mp4

namespace zen::test::mp4 {
namespace {

// A movie whose ftyp is replaced by one with the given brands (the sample
// offsets move with it, which the walk does not look at).
std::vector<uint8_t> with_brands(const char* major, const char* minor, std::initializer_list<const char*> compat,
                                 bool moof) {
  // Each brand is copied as exactly four bytes, which is why a minor version of four zero bytes
  // can be passed as a string.
  std::vector<uint8_t> p(major, major + 4);
  p.insert(p.end(), minor, minor + 4);
  for (const char* b : compat) p.insert(p.end(), b, b + 4);
  TrackPlan t;
  for (int i = 0; i < 3; ++i) t.samples.push_back(bytes_of({0, 0, 0, 2, 0x65, i}));
  t.stss = {1};
  auto rest = movie({t});
  // Relies on the ftyp written by movie() being 20 bytes long; if the helper adds a brand, this
  // number has to change with it.
  rest.erase(rest.begin(), rest.begin() + 20);  // the helper's own ftyp
  auto file = cat({box("ftyp", p), rest});
  // The moof holds only its mfhd and no track fragment, which is enough for the file to count as
  // fragmented.
  if (moof) file = cat({file, box("moof", box("mfhd", words({0, 1})))});
  return file;
}

TEST(Brands, FragmentedBrandsNeedFragmentsAndLeaveStreamsToTheFragmentReader) {
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t err;
    uint32_t kind;
  } cases[] = {
      {"dash major brand, no moof", with_brands("dash", "\0\0\0\0", {"iso6"}, false), SMP4FD_ERR_WALK, 0},
      {"piff compatible brand", with_brands("isom", "\0\0\0\0", {"isom", "piff"}, true), 0, SMP4_STREAM_PIFF},
      {"dash as the minor version", with_brands("iso6", "dash", {"iso6"}, true), 0, SMP4_STREAM_DASH},
      {"piff major keeps its kind past a dash brand", with_brands("piff", "\0\0\0\0", {"dash"}, true), 0,
       SMP4_STREAM_PIFF},
      // From the fifth compatible brand on, a brand that does not start like
      // an ISO, 3GPP or QuickTime brand ends the scan.
      {"fifth brand ends the scan", with_brands("isom", "\0\0\0\0", {"isom", "iso2", "avc1", "mp41", "xyz1", "dash"},
                                                false),
       0, SMP4_STREAM_PLAIN},
      {"dash as the fifth brand is past the scan",
       with_brands("isom", "\0\0\0\0", {"isom", "iso2", "avc1", "mp41", "dash"}, false), 0, SMP4_STREAM_PLAIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o(c.bytes);
    EXPECT_EQ(o.err, c.err);
    // A refused file has no track or stream kind to look at, so these cases end with the check for
    // a null file.
    if (c.err) {
      EXPECT_EQ(o.file, nullptr);
      continue;
    }
    ASSERT_NE(o.file, nullptr);
    EXPECT_EQ(o.info.stream_kind, c.kind);
    ASSERT_EQ(o.info.track_count, 1u);
    int32_t err = 0;
    void* s = smp4fds_open(o.file, 0, &err);
    // The track info is available for fragmented files as well; it is only opening a stream that
    // must fail, with its own error code. The close below then gets a null handle.
    if (c.kind == SMP4_STREAM_PLAIN) {
      EXPECT_NE(s, nullptr);
      EXPECT_EQ(err, 0);
    } else {
      // Fragmented files are read by the fragment reader, not this one.
      EXPECT_EQ(s, nullptr);
      EXPECT_EQ(err, SMP4FDS_ERR_OPEN);
    }
    smp4fds_close(s);
  }
}

}  // namespace
}  // namespace zen::test::mp4

namespace zen::test::mp4 {
namespace {

TEST(TrackInfo, LanguageFromTheMediaHeader) {
  // Packed ISO 639-2/T letters; 0 and codes whose fields are not letters
  // (QuickTime's 0x7FFF "unspecified", its Macintosh language numbers) are
  // reported as undetermined.
  const struct {
    uint16_t code;
    // Three letters of 5 bits each, counted from 1 for a: 0x15C7 is 5, 14, 7, which is "eng". In
    // 0x7FFF each field is 31, beyond z, and the code 1 has two fields of 0.
    const char* language;
  } cases[] = {{0x15C7, "eng"}, {0x1A41, "fra"}, {0x55C4, "und"}, {0, "und"}, {0x7FFF, "und"}, {1, "und"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    TrackPlan t;
    t.handler = "soun";
    t.entry = audio_entry("samr", 1, 8000);
    t.samples = {bytes_of({1, 2})};
    auto f = movie({t});
    // The language lies 24 bytes after the type letters of a version 0 mdhd: 4 for the type, 4 for
    // version and flags and four 32-bit fields. The loop limit keeps the two writes inside the
    // file.
    for (size_t i = 0; i + 30 < f.size(); ++i)
      if (std::memcmp(&f[i], "mdhd", 4) == 0) {
        f[i + 24] = static_cast<uint8_t>(c.code >> 8);
        f[i + 25] = static_cast<uint8_t>(c.code);
      }
    Opened o(f);
    ASSERT_NE(o.file, nullptr);
    smp4_info_aud a{};
    ASSERT_EQ(smp4fd_get_info_aud(o.file, 0, &a), 0);
    EXPECT_STREQ(a.language, c.language);
  }
  // A QuickTime file from ffmpeg states no language.
  Opened qt(read_file(data_path("mp4/qt.mov")));
  ASSERT_NE(qt.file, nullptr);
  smp4_info_aud a{};
  ASSERT_EQ(smp4fd_get_info_aud(qt.file, 1, &a), 0);
  EXPECT_STREQ(a.language, "und");
}

}  // namespace
}  // namespace zen::test::mp4

namespace zen::test::mp4 {
namespace {

// The movie with `extra` placed in moov just after mvhd (moov follows mdat, so
// no chunk offset moves).
std::vector<uint8_t> with_moov_boxes(const std::vector<TrackPlan>& tracks, const std::vector<uint8_t>& extra) {
  std::vector<uint8_t> bytes = movie(tracks, true);
  const std::vector<uint8_t> mvhd = {'m', 'v', 'h', 'd'}, moov = {'m', 'o', 'o', 'v'};
  // The search finds the type letters, and the box starts 4 bytes earlier, at its size field. The
  // first match is taken, so the sample data in front of moov must not contain these letters.
  const size_t mvhd_at = static_cast<size_t>(std::search(bytes.begin(), bytes.end(), mvhd.begin(), mvhd.end()) -
                                             bytes.begin()) - 4;
  const size_t moov_at = static_cast<size_t>(std::search(bytes.begin(), bytes.end(), moov.begin(), moov.end()) -
                                             bytes.begin()) - 4;
  bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(mvhd_at + load32(bytes, mvhd_at)), extra.begin(), extra.end());
  // moov has to grow by the inserted bytes, or its last boxes would lie outside it. moov_at is
  // still right after the insertion because it lies before mvhd. The size is written back
  // big-endian.
  const uint32_t moov_size = load32(bytes, moov_at) + static_cast<uint32_t>(extra.size());
  for (int i = 0; i < 4; ++i) bytes[moov_at + i] = static_cast<uint8_t>(moov_size >> (24 - 8 * i));
  return bytes;
}

TEST(Walk, BoxesReadOnlyTheirPayloadAndTheWalkResumesAtTheirEnd) {
  TrackPlan t = audio_track(audio_entry("samr", 1, 8000));
  const auto tracks = std::vector<TrackPlan>{t};
  // A second, valid sample-size table after one too short for its counts.
  TrackPlan short_stsz = t;
  // The first table has one word where two are needed, the common size and the count. The second
  // says common size 0, count 4 and four sizes of 4 bytes, which matches the samples of
  // audio_track.
  short_stsz.extra_stbl = cat({full_box("stsz", 0, words({0})), full_box("stsz", 0, words({0, 4, 4, 4, 4, 4}))});
  // A child box of stbl whose size runs past stbl into the second track.
  TrackPlan overlong = t;
  overlong.extra_stbl = box("zzzz", std::vector<uint8_t>(8, 0));
  std::vector<uint8_t> past_parent = with_moov_boxes({overlong, t}, {});
  {
    const std::vector<uint8_t> zzzz = {'z', 'z', 'z', 'z'};
    const size_t at = static_cast<size_t>(std::search(past_parent.begin(), past_parent.end(), zzzz.begin(),
                                                      zzzz.end()) - past_parent.begin()) - 4;
    // Beyond stbl, within the file: up to 8 bytes before the second track ends.
    const uint32_t size = static_cast<uint32_t>(past_parent.size() - at - 8);
    for (int i = 0; i < 4; ++i) past_parent[at + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
  }
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t tracks;
  } cases[] = {
      {"trex without its defaults", with_moov_boxes(tracks, box("mvex", full_box("trex", 0, words({1})))), 1},
      {"mehd without its duration", with_moov_boxes(tracks, box("mvex", full_box("mehd", 0, {}))), 1},
      {"stsd without its count", with_moov_boxes(tracks, full_box("stsd", 0, {})), 1},
      {"stsz without its counts", with_moov_boxes({short_stsz}, {}), 1},
      {"a box running past its container", past_parent, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o(c.bytes);
    ASSERT_NE(o.file, nullptr);
    EXPECT_EQ(o.info.track_count, c.tracks);
    // Takes the smaller of the two counts, so a wrong track count is reported above without
    // opening tracks that are not there.
    for (uint32_t i = 0; i < std::min(c.tracks, o.info.track_count); ++i) {
      void* s = smp4fds_open(o.file, static_cast<int32_t>(i), nullptr);
      ASSERT_NE(s, nullptr);
      int32_t rc = 0;
      // Reading all samples shows that the short or overlong box did not cost the track any of the
      // tables that follow it.
      EXPECT_EQ(read_all(s, &rc).size(), t.samples.size());
      EXPECT_EQ(rc, SMP4_END);
      smp4fds_close(s);
    }
  }
}

}  // namespace
}  // namespace zen::test::mp4

namespace zen::test::mp4 {
namespace {

TEST(Config, SampleEntriesOfCurrentTools) {
  // Opus with channel mapping family 1: the identification header carries the
  // stream counts and the mapping; FLAC's first block must be STREAMINFO.
  const auto dops6 = box("dOps", bytes_of({0, 6, 0x01, 0x38, 0, 0, 0xBB, 0x80, 0xFF, 0xFE, 1, 4, 2, 0, 4, 1, 2, 3, 5}));
  std::vector<uint8_t> streaminfo = bytes_of({0x80, 0, 0, 34});
  std::vector<uint8_t> si(34, 0);
  // The rate takes 20 bits, 0BB80 = 48000. Then come 3 bits of channels minus one (001, so 2) and
  // 5 bits of sample size minus one (10111 = 23, so 24), which run across the last two bytes.
  si[10] = 0x0B, si[11] = 0xB8, si[12] = 0x03, si[13] = 0x70;  // 48000 Hz, 2 channels, 24 bits
  streaminfo.insert(streaminfo.end(), si.begin(), si.end());
  const struct {
    const char* name;
    std::vector<uint8_t> entry;
    std::vector<uint8_t> config;
    uint32_t rate, channels, media_type;
  } cases[] = {
      {"Opus, mapping family 1", audio_entry("Opus", 6, 48000, dops6),
       cat({std::vector<uint8_t>{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 6, 0x38, 0x01, 0x80, 0xBB, 0, 0, 0xFE, 0xFF,
                                 1, 4, 2, 0, 4, 1, 2, 3, 5}}),
       48000, 6, MT_AUD_OPUS},
      {"Opus, mapping cut short", audio_entry("Opus", 2, 48000, box("dOps", bytes_of({0, 2, 0, 0, 0, 0, 0xBB, 0x80, 0, 0, 1}))),
       {}, 48000, 2, MT_AUD_OPUS},
      {"FLAC", audio_entry("fLaC", 1, 8000, full_box("dfLa", 0, streaminfo)),
       cat({std::vector<uint8_t>{'f', 'L', 'a', 'C'}, streaminfo}), 48000, 2, MT_AUD_FLAC},
      {"FLAC without STREAMINFO first", audio_entry("fLaC", 1, 8000, full_box("dfLa", 0, bytes_of({0x84, 0, 0, 0}))),
       {}, 8000, 1, MT_AUD_FLAC},
      {"ISO PCM", audio_entry("ipcm", 2, 44100, full_box("pcmC", 0, bytes_of({1, 24}))), bytes_of({1, 24}), 44100, 2,
       MT_SUB_UNKNOWN},
      {"QuickTime 24-bit PCM", audio_entry("in24", 2, 44100), {}, 44100, 2, MT_SUB_UNKNOWN},
      {"QuickTime float PCM", audio_entry("fl32", 1, 8000), {}, 8000, 1, MT_SUB_UNKNOWN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o(movie({audio_track(c.entry)}));
    ASSERT_NE(o.file, nullptr);
    ASSERT_EQ(o.info.track_count, 1u);
    // A configuration that cannot be used comes out empty, but the track stays and keeps a rate
    // and a channel count. The FLAC entry without STREAMINFO shows this with its own 8000 Hz and
    // one channel.
    EXPECT_EQ(config_of(o.file, 0), c.config);
    smp4_info_aud a{};
    ASSERT_EQ(smp4fd_get_info_aud(o.file, 0, &a), 0);
    EXPECT_EQ(a.sample_rate, c.rate);
    EXPECT_EQ(a.channels, c.channels);
    EXPECT_EQ(a.media_type, c.media_type);
  }
  // avc3 samples are rewritten to start codes as avc1's are; vp09 hands out
  // its codec configuration record.
  TrackPlan avc3 = video_track(video_entry("avc3", 64, 48, box("avcC", bytes_of({1, 0x64, 0, 0x1E, 0xFF, 0xE0, 0}))));
  avc3.samples = {bytes_of({0, 0, 0, 2, 0x65, 0x88})};
  TrackPlan vp09 = video_track(video_entry("vp09", 64, 48, full_box("vpcC", 0x01000000, bytes_of({0, 10, 0x82, 2, 2, 2, 0, 0}))));
  Opened o(movie({avc3, vp09}));
  ASSERT_EQ(o.info.track_count, 2u);
  void* s = smp4fds_open(o.file, 0, nullptr);
  const auto frames = read_all(s);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].data, bytes_of({0, 0, 0, 1, 0x65, 0x88}));
  smp4fds_close(s);
  // The 4 bytes of version and flags of the vpcC box are not part of the record handed out, which
  // leaves 8 bytes.
  EXPECT_EQ(config_of(o.file, 1), bytes_of({0, 10, 0x82, 2, 2, 2, 0, 0}));
  smp4_info_vid v{};
  ASSERT_EQ(smp4fd_get_info_vid(o.file, 0, &v), 0);
  EXPECT_EQ(v.media_type, MT_VID_H264);
  ASSERT_EQ(smp4fd_get_info_vid(o.file, 1, &v), 0);
  EXPECT_EQ(v.media_type, MT_VID_VP9);
}

}  // namespace
}  // namespace zen::test::mp4
