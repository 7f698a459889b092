// Byte-built FLV files: track detection, onMetaData, the codec handlers,
// frame delivery, seeking, and hostile input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "flv_builder.h"
#include "flv_util.h"
#include "tests/support/mem_host.h"
#include "zendra/flv.h"
#include "zendra/mp4.h"

namespace zen {
namespace {

using test::Buf;
using test::FlvBuilder;
using test::MemHost;

// Keeps the host and the file handle together for one test. The destructor runs before the members
// are destroyed, so the handle is deleted while the host it reads through is still alive, and the
// leak check can then ask that host. Streams opened on the file have to be closed by the test
// first, or their host handles would still count as open here.
struct Opened {
  // Duration is in units of 100 ns. Zero leaves it to the metadata, while another value is what
  // the file then reports, as the duration test shows with 70'000'000.
  explicit Opened(const Buf& bytes, int64_t duration = 0) : host(bytes) {
    file = sflvd_create(host.io(), &duration, &info, &err);
  }
  ~Opened() {
    // Also runs after a failed create, when file is null, so the delete call has to accept null.
    sflvd_delete(file);
    EXPECT_EQ(host.open_handles(), 0);
  }
  MemHost host;
  zen_flv_info info{};
  // Starts at a value the tests never expect, so a create call that forgets to set the error shows
  // up in a comparison.
  int32_t err = -99;
  void* file = nullptr;
};

// 25 video tags (FLV1, 64 x 48, a key frame every 10) and MP3 audio tags
// between them, 40 ms apart.
Buf av_file(uint8_t flags, const Buf& meta = {}) {
  // A metadata tag goes in front of the media and moves every later tag by its own size, so tests
  // must not assume fixed positions once they pass one.
  FlvBuilder b(flags);
  if (!meta.empty()) b.tag(SFLV_TAG_SCRIPT, 0, meta);
  for (uint32_t i = 0; i < 25; ++i) {
    b.tag(SFLV_TAG_AUDIO, i * 40, test::mp3_body());
    // Frame type 1 falls on i = 0, 10 and 20, so the key frames are at 0, 400 and 800 ms, or 0,
    // 4'000'000 and 8'000'000 in the 100 ns units the seek tests use. The last tag is at 24 * 40 =
    // 960 ms. Each audio tag comes just before the video tag of the same time.
    b.tag(SFLV_TAG_VIDEO, i * 40, test::flv1_body(i % 10 == 0 ? 1 : 2, 0, 64, 48));
  }
  return b.bytes();
}

TEST(FlvCreate, TracksFromFlagsOrFromTheFirstTags) {
  // 0x05 sets the audio bit (4) and the video bit (1) of the file header. 0x00 announces neither,
  // so the same two tracks have to be found from the tags themselves.
  for (uint8_t flags : {uint8_t{0x05}, uint8_t{0x00}}) {
    SCOPED_TRACE(int(flags));
    Opened o(av_file(flags));
    ASSERT_NE(o.file, nullptr) << o.err;
    EXPECT_EQ(o.info.track_count, 2u);
    EXPECT_EQ(o.info.audio_count, 1u);
    EXPECT_EQ(o.info.video_count, 1u);
    EXPECT_EQ(o.info.kind[0], SFLV_TAG_AUDIO);
    EXPECT_EQ(o.info.kind[1], SFLV_TAG_VIDEO);
    // The four characters are packed with the first one in the lowest byte: 'F' is 0x46, 'L' 0x4C,
    // 'V' 0x56 and '1' 0x31.
    EXPECT_EQ(o.info.codec_tag[1], 0x31564C46u);  // "FLV1"
    zen_flv_video_info v{};
    ASSERT_EQ(sflvd_get_info_vid(o.file, 1, &v), 0);
    EXPECT_EQ(v.width, 64u);
    EXPECT_EQ(v.height, 48u);
    zen_flv_audio_info a{};
    ASSERT_EQ(sflvd_get_info_aud(o.file, 0, &a), 0);
    EXPECT_EQ(a.sample_rate, 44100u);
    EXPECT_EQ(a.bit_rate, 128000u);
    // The byte rate is the bit rate divided by eight: 128,000 / 8 = 16,000.
    EXPECT_EQ(a.byte_rate, 16000u);
  }
  // The flags name only the video: the audio tags are not a track.
  Opened o(av_file(FlvBuilder::kVideo));
  ASSERT_NE(o.file, nullptr);
  EXPECT_EQ(o.info.track_count, 1u);
  EXPECT_EQ(o.info.kind[0], SFLV_TAG_VIDEO);
}

TEST(FlvCreate, SoundFormatsGiveCodecTagAndRate) {
  // The first body byte splits into 4 bits of format, 2 of rate index, 1 of sample size and 1 of
  // channel type. 0x7A is 0111 10 1 0: format 7, rate index 2 (22 kHz), 16 bits, mono. Formats 4
  // and 5 fix their own rate, so 0x5E gives 8,000 although its rate index is 3, and 0x42 gives
  // 16,000 although its index is 0.
  struct Case {
    uint8_t first;  // sound format, rate index, size, type
    uint32_t tag;
    uint32_t rate, bits, channels;
    bool ok;
  } cases[] = {
      {0x0F, 0x6D63706C, 44000, 16, 2, true},  // "lpcm", 44 kHz reads 44,000
      {0x00, 0x6D63706C, 5000, 8, 1, true},
      {0x7A, 0x77616C61, 22000, 16, 1, true},  // "alaw"
      {0x42, 0x36316D6E, 16000, 16, 1, true},  // "nm16"
      {0x5E, 0x2C386D6E, 8000, 16, 1, true},   // "nm8,"
      {0xE2, 0, 0, 0, 0, false},               // MP3 8 kHz has no handler
      {0xF2, 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.first));
    FlvBuilder b(FlvBuilder::kAudio);
    for (uint32_t i = 0; i < 3; ++i) b.tag(SFLV_TAG_AUDIO, i * 20, Buf{c.first, 1, 2, 3, 4});
    Opened o(b.bytes());
    // The only track has a format without a handler, so the whole create call fails instead of
    // returning a file with no tracks.
    if (!c.ok) {
      EXPECT_EQ(o.file, nullptr);
      EXPECT_EQ(o.err, SFLVD_ERR_FORMAT);
      continue;
    }
    ASSERT_NE(o.file, nullptr) << o.err;
    EXPECT_EQ(o.info.codec_tag[0], c.tag);
    zen_flv_audio_info a{};
    ASSERT_EQ(sflvd_get_info_aud(o.file, 0, &a), 0);
    EXPECT_EQ(a.sample_rate, c.rate);
    EXPECT_EQ(a.bits_per_sample, c.bits);
    EXPECT_EQ(a.channels, c.channels);
    uint32_t cfg = 0;
    ASSERT_EQ(sflvd_get_format(o.file, 0, nullptr, &cfg), 0);
    EXPECT_EQ(cfg, 4u);  // the rest of the first body
  }
}

TEST(FlvCreate, DurationFromHostOrOnMetaData) {
  const Buf meta = test::on_meta({test::member("duration", test::amf_num(12.5)),
                                  test::member("framerate", test::amf_num(25)),
                                  test::member("videosize", test::amf_num(100000))});
  {
    Opened o(av_file(0x05, meta));
    ASSERT_NE(o.file, nullptr);
    // 12.5 seconds times 10,000,000 units of 100 ns.
    EXPECT_EQ(o.info.duration, 125'000'000);
    zen_flv_video_info v{};
    ASSERT_EQ(sflvd_get_info_vid(o.file, 1, &v), 0);
    EXPECT_EQ(v.frame_rate, 25u);
    // 12.5 s at 25 frames a second is 312.5, and the count drops the half frame.
    EXPECT_EQ(v.frame_count, 312u);
    // This is 8,000 bytes a second, which is also the 100,000 bytes of videosize spread over 12.5
    // s.
    EXPECT_EQ(v.byte_rate, 320u * 25);
    // The media region starts after the script-data tag.
    EXPECT_EQ(o.info.regions[0].offset, 13 + 11 + static_cast<int64_t>(meta.size()) + 4);
  }
  // The metadata still says 12.5 s, but a duration handed in by the host takes precedence over it.
  Opened o(av_file(0x05, meta), 70'000'000);
  ASSERT_NE(o.file, nullptr);
  EXPECT_EQ(o.info.duration, 70'000'000);
}

TEST(FlvCreate, RejectsWhatIsNoFlv) {
  // The error code tells how far the header got. Two bytes cannot fill the signature, a full but
  // wrong signature or version is a format error, and a header that ends after a good signature is
  // a read error. Six bytes stop inside the 4-byte data offset.
  struct Case {
    Buf bytes;
    int32_t err;
  } cases[] = {
      {Buf{'F', 'L'}, SFLVD_ERR_SIGNATURE},
      {Buf{'F', 'L', 'X', 1, 5, 0, 0, 0, 9}, SFLVD_ERR_FORMAT},
      {Buf{'F', 'L', 'V', 2, 5, 0, 0, 0, 9}, SFLVD_ERR_FORMAT},
      {Buf{'F', 'L', 'V', 1, 5, 0}, SFLVD_ERR_IO},
      // Cut after the signature: the version byte cannot be read.
      {Buf{'F', 'L', 'V'}, SFLVD_ERR_IO},
      // Flags name no track and the first tags are script data only.
      {FlvBuilder(0).bytes(), SFLVD_ERR_FORMAT},
      // A video track whose tags never give a picture size.
      {[] {
         FlvBuilder b(FlvBuilder::kVideo);
         // 0x12 is a key frame with codec 2, so the FLV1 handler is chosen, but the two bytes
         // after it are too few to hold a picture header.
         b.tag(SFLV_TAG_VIDEO, 0, Buf{0x12, 0, 0});
         return b.bytes();
       }(),
       SFLVD_ERR_FORMAT},
  };
  for (const Case& c : cases) {
    Opened o(c.bytes);
    EXPECT_EQ(o.file, nullptr);
    EXPECT_EQ(o.err, c.err);
  }
  MemHost host(av_file(0x05));
  // The bytes are a good file, so the I/O error expected below can come only from the host's
  // refusal to open it. The call also passes no info structure, and err starts at 0 so that the
  // code must really be written.
  host.open_fail_after = 0;
  int64_t d = 0;
  int32_t err = 0;
  EXPECT_EQ(sflvd_create(host.io(), &d, nullptr, &err), nullptr);
  EXPECT_EQ(err, SFLVD_ERR_IO);
}

TEST(FlvCodecs, VideoHandlersReadThePictureSize) {
  // VP6 counts 16-pixel macroblocks, rows first: 40 * 16 = 640 by 30 * 16 = 480. The adjustment
  // byte 0x84 takes 8 off the width and 4 off the height, giving 632 x 476. The alpha variant has
  // a 3-byte offset before the same picture header. In screen video, 0x10 0x64 holds block code 1,
  // (1 + 1) * 16 = 32, in the top four bits and width 0x064 = 100 in the rest, so 100 + 32 = 132
  // is reported. Screen 2 has one more byte in front.
  struct Case {
    const char* name;
    Buf body;  // the first video tag's body
    uint32_t width, height;
  } cases[] = {
      {"FLV1 size code 3", test::flv1_body(1, 3), 176, 144},
      {"FLV1 16-bit sizes", test::flv1_body(1, 1, 1000, 700), 1000, 700},
      // VP6: adjustment byte 0, intra frame, profile 0 (16 bits skipped), 40 x 30 macroblocks.
      {"VP6", Buf{0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 30, 40, 30, 40}, 640, 480},
      {"VP6 with adjustment", Buf{0x14, 0x84, 0x00, 0x00, 0x00, 0x00, 30, 40, 30, 40}, 632, 476},
      {"VP6 alpha", Buf{0x15, 0x00, 0, 0, 9, 0x00, 0x00, 0x00, 0x00, 30, 40, 30, 40}, 640, 480},
      // Screen video: block size code 1 (32), image 100 x 50: one block more each way.
      {"screen", Buf{0x13, 0x10, 0x64, 0x10, 0x32}, 132, 82},
      {"screen 2", Buf{0x16, 0xAA, 0x10, 0x64, 0x10, 0x32}, 132, 82},
      {"AVC", test::avc_seq_body(test::avc_record(test::kSps, test::kPps)), 64, 48},
      // High 4:4:4 Predictive (profile 244, x264 on RGB input) carries the
      // chroma format and bit depths as the High profiles do.
      {"AVC High 4:4:4", test::avc_seq_body(test::avc_record({0x67, 0xF4, 0x00, 0x0A, 0x91, 0x9B, 0x28, 0xA4, 0xFC,
                                                              0xB8, 0x08, 0x80, 0x00, 0x00, 0x03, 0x00, 0x80, 0x00,
                                                              0x00, 0x0F, 0x07, 0x89, 0x12, 0xCB},
                                                             test::kPps)),
       80, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlvBuilder b(FlvBuilder::kVideo);
    b.tag(SFLV_TAG_VIDEO, 0, c.body);
    b.tag(SFLV_TAG_VIDEO, 40, c.body);
    Opened o(b.bytes());
    ASSERT_NE(o.file, nullptr) << o.err;
    zen_flv_video_info v{};
    ASSERT_EQ(sflvd_get_info_vid(o.file, 0, &v), 0);
    EXPECT_EQ(v.width, c.width);
    EXPECT_EQ(v.height, c.height);
    // One and a half bytes a pixel, the size of a raw 4:2:0 picture: 640 x 480 gives 460,800.
    EXPECT_EQ(v.max_frame_size, c.width * c.height * 3 / 2);
    EXPECT_EQ(v.one, 1u);
  }
}

TEST(FlvCodecs, AvcSequenceHeaderBecomesStartCodeParameterSets) {
  FlvBuilder b(FlvBuilder::kVideo);
  // A frame before the sequence header is passed over by the setup.
  b.tag(SFLV_TAG_VIDEO, 0, test::avc_frame_body(true, {{0x65, 1, 2}}));
  b.tag(SFLV_TAG_VIDEO, 0, test::avc_seq_body(test::avc_record(test::kSps, test::kPps, 0xFD)));
  // After the five AVC header bytes come two units with 2-byte lengths: 3 bytes (65 AA BB) and 1
  // byte (06). Each 2-byte length grows into a 4-byte start code, so the delivered frame is four
  // bytes longer than the payload stored here.
  b.tag(SFLV_TAG_VIDEO, 0, Buf{0x17, 1, 0, 0, 0, 0, 3, 0x65, 0xAA, 0xBB, 0, 1, 0x06});
  Opened o(b.bytes());
  ASSERT_NE(o.file, nullptr) << o.err;
  uint32_t size = 0;
  ASSERT_EQ(sflvd_get_format(o.file, 0, nullptr, &size), 0);
  ASSERT_EQ(size, 21u);
  Buf cfg(size);
  ASSERT_EQ(sflvd_get_format(o.file, 0, cfg.data(), &size), 0);
  EXPECT_EQ(cfg, test::cat({Buf{0, 0, 0, 1}, test::kSps, Buf{0, 0, 0, 1}, test::kPps}));
  // NAL lengths of 2 bytes (0xFD & 3 = 1) become 4-byte start codes.
  void* s = sflvds_open(o.file, 0, nullptr);
  ASSERT_NE(s, nullptr);
  const auto frames = test::read_all(s);
  sflvds_close(s);
  // Of the three tags only the last is a frame to the stream: the first lies before the sequence
  // header, and the header itself goes into the configuration.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].data, (Buf{0, 0, 0, 1, 0x65, 0xAA, 0xBB, 0, 0, 0, 1, 0x06}));
}

TEST(FlvCodecs, AvcConfigurationThatDoesNotParseFallsBackToMetadata) {
  Buf bad_sps = test::kSps;
  // The low five bits of 0x27 are still 7, the NAL type of an SPS, yet the setup is expected to
  // refuse it and take the size from elsewhere.
  bad_sps[0] = 0x27;
  for (bool with_meta : {true, false}) {
    FlvBuilder b(FlvBuilder::kVideo);
    if (with_meta)
      b.tag(SFLV_TAG_SCRIPT, 0,
            test::on_meta({test::member("width", test::amf_num(320)), test::member("height", test::amf_num(240))}));
    b.tag(SFLV_TAG_VIDEO, 0, test::avc_seq_body(test::avc_record(bad_sps, test::kPps)));
    b.tag(SFLV_TAG_VIDEO, 0, test::avc_frame_body(true, {{0x65, 1}}));
    Opened o(b.bytes());
    // With neither a usable SPS nor a size in the metadata, no picture size can be found, and the
    // file is rejected as it is for the other codecs.
    if (!with_meta) {
      EXPECT_EQ(o.file, nullptr);
      EXPECT_EQ(o.err, SFLVD_ERR_FORMAT);
      continue;
    }
    ASSERT_NE(o.file, nullptr);
    zen_flv_video_info v{};
    ASSERT_EQ(sflvd_get_info_vid(o.file, 0, &v), 0);
    EXPECT_EQ(v.width, 320u);
    EXPECT_EQ(v.height, 240u);
    uint32_t size = 99;
    ASSERT_EQ(sflvd_get_format(o.file, 0, nullptr, &size), 0);
    // The parameter sets are not handed out once they fail to parse, even though the track opens.
    // Size starts at 99 so that the zero proves it was written.
    EXPECT_EQ(size, 0u);
  }
}

TEST(FlvCodecs, AacRateAndChannelsComeFromTheAudioSpecificConfig) {
  // The fields are 5 bits of object type, 4 of rate index and 4 of channel configuration. 0x13
  // 0x88 reads 00010 0111 0001: type 2, index 7 (22,050), one channel. In the third case the index
  // is 15, so the next 24 bits hold the rate itself, 0x005DC0 = 24,000, and the channel bits move
  // behind them.
  struct Case {
    Buf asc;
    uint32_t rate, channels;
  } cases[] = {
      {{0x13, 0x88}, 22050, 1},               // LC, index 7, one channel
      {{0x11, 0x90}, 48000, 2},               // LC, index 3, two channels
      {{0x17, 0x80, 0x2E, 0xE0, 0x10}, 24000, 2},  // explicit 24-bit rate 24,000
      {{0x12, 0x78}, 44100, 1},               // channel configuration 15: one channel
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    FlvBuilder b(FlvBuilder::kAudio);
    b.tag(SFLV_TAG_AUDIO, 0, test::cat({Buf{0xAF, 0}, c.asc}));  // 44 kHz stereo in the tag header
    b.tag(SFLV_TAG_AUDIO, 0, Buf{0xAF, 1, 0x21, 0x10, 0x05});
    b.tag(SFLV_TAG_AUDIO, 23, Buf{0xAF, 1, 0x21, 0x10, 0x06});
    Opened o(b.bytes());
    ASSERT_NE(o.file, nullptr) << o.err;
    EXPECT_EQ(o.info.codec_tag[0], 255u);
    zen_flv_audio_info a{};
    ASSERT_EQ(sflvd_get_info_aud(o.file, 0, &a), 0);
    EXPECT_EQ(a.sample_rate, c.rate);
    EXPECT_EQ(a.channels, c.channels);
    uint32_t size = 99;
    ASSERT_EQ(sflvd_get_format(o.file, 0, nullptr, &size), 0);
    EXPECT_EQ(size, 0u);
    // Frames start after the sequence header, without the packet-type byte.
    void* s = sflvds_open(o.file, 0, nullptr);
    ASSERT_NE(s, nullptr);
    const auto frames = test::read_all(s);
    sflvds_close(s);
    // The sequence header (packet type 0) is not a frame, so three tags give two frames.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].data, (Buf{0x21, 0x10, 0x05}));
    // The next frame's time is that of the tag 23 ms later, in units of 100 ns.
    EXPECT_EQ(frames[0].next, 230'000);
  }
}

TEST(FlvCodecs, Mp3ConfigurationStartsAtTheFrameHeader) {
  FlvBuilder b(FlvBuilder::kAudio);
  const Buf frame = test::mp3_body();
  // The bytes put in before the frame include 0xFF 0x10, which looks like the start of a sync word
  // but lacks the three set bits at the top of the second byte. A search that stopped at any 0xFF
  // would begin the configuration too early.
  b.tag(SFLV_TAG_AUDIO, 0, test::cat({Buf{frame[0], 0, 0, 0xFF, 0x10}, Buf(frame.begin() + 1, frame.end())}));
  Opened o(b.bytes());
  ASSERT_NE(o.file, nullptr);
  uint32_t size = 0;
  ASSERT_EQ(sflvd_get_format(o.file, 0, nullptr, &size), 0);
  // Only the tag's own header byte is missing from the frame; the five inserted bytes are not
  // counted either.
  ASSERT_EQ(size, frame.size() - 1);
  Buf cfg(size);
  ASSERT_EQ(sflvd_get_format(o.file, 0, cfg.data(), &size), 0);
  EXPECT_EQ(cfg, Buf(frame.begin() + 1, frame.end()));
}

TEST(FlvStream, FrameCallsReportThenDeliverAndKeepATooLargeFrame) {
  Opened o(av_file(0x05));
  ASSERT_NE(o.file, nullptr);
  void* s = sflvds_open(o.file, 1, nullptr);
  ASSERT_NE(s, nullptr);
  // The stream opens its own handle on the host, and the mode tells the host which kind of track
  // it will read.
  EXPECT_EQ(o.host.open_modes.back(), ZEN_OPEN_VIDEO_TRACK);
  uint32_t size = 0;
  int64_t pts = -1, next = -1;
  // A null buffer asks for the size and times and leaves the frame in place, so the calls below
  // still get the same frame.
  ASSERT_EQ(sflvds_get_frm(s, nullptr, 0, &size, &pts, &next), 0);
  const uint32_t full = size;
  // The extra eight bytes and the 0xEE fill let the comparison below catch a partial write as well
  // as one past the end.
  Buf buf(full + 8, 0xEE);
  EXPECT_EQ(sflvds_get_frm(s, buf.data(), static_cast<int32_t>(full - 1), &size, &pts, &next), SFLVDS_ERR_BUF_SMALL);
  EXPECT_EQ(size, full);
  EXPECT_EQ(buf, Buf(full + 8, 0xEE));  // nothing written
  ASSERT_EQ(sflvds_get_frm(s, buf.data(), static_cast<int32_t>(full), &size, &pts, &next), 0);
  // Time 0 shows that neither the size query nor the refused call moved the stream on.
  EXPECT_EQ(pts, 0);
  EXPECT_EQ(next, 400'000);
  const Buf body = test::flv1_body(1, 0, 64, 48);
  // The delivered frame lacks the first body byte, which holds the frame type and codec.
  EXPECT_EQ(Buf(buf.begin(), buf.begin() + size), Buf(body.begin() + 1, body.end()));
  const auto rest = test::read_all(s);
  // One of the 25 video frames has been taken, and the refused call has not cost another.
  EXPECT_EQ(rest.size(), 24u);
  sflvds_close(s);
}

// H.264 tags whose NAL units are rewritten in the caller's buffer when it is
// large enough: whatever the buffer, the frames and the end of the stream
// are those of a size query followed by a buffer of that size.
TEST(FlvStream, H264FramesAgreeWhateverTheBuffer) {
  struct Case {
    const char* name;
    Buf frame;           // the body of the tag between two good ones
    uint8_t length_byte; // of the sequence header: NAL length size - 1 in the low bits
    size_t frames;       // delivered before the stream ends
    Buf first_frame;     // the first frame, when checked
  };
  const Buf head = {0x27, 1, 0, 0, 0};
  // With 4-byte lengths a start code takes the same room, and a unit of length zero keeps its
  // start code. A length of 0x50 with three bytes left is cut down to those three. A length field
  // that is itself incomplete, or has nothing after it, makes the frame fail and ends the stream
  // before anything is delivered. With 2-byte lengths the data grows: 7 bytes with two units
  // become 11, so the size reported must be that of the result.
  const Case cases[] = {
      {"good", test::cat({head, Buf{0, 0, 0, 2, 0x41, 7, 0, 0, 0, 0, 0, 0, 0, 1, 9}}), 0xFF, 3,
       Buf{0, 0, 0, 1, 0x41, 7, 0, 0, 0, 1, 0, 0, 0, 1, 9}},
      {"length past the payload", test::cat({head, Buf{0, 0, 0, 0x50, 0x41, 1, 2}}), 0xFF, 3,
       Buf{0, 0, 0, 1, 0x41, 1, 2}},
      {"length field cut short", test::cat({head, Buf{0, 0, 0, 1, 0x41, 0, 0}}), 0xFF, 0, {}},
      {"length field ends the payload", test::cat({head, Buf{0, 0, 0, 1, 0x41, 0, 0, 0, 5}}), 0xFF, 0, {}},
      {"too short for a payload", Buf{0x27, 1, 0, 0, 0}, 0xFF, 0, {}},
      {"2-byte lengths", test::cat({head, Buf{0, 2, 0x41, 7, 0, 1, 9}}), 0xFD, 3,
       Buf{0, 0, 0, 1, 0x41, 7, 0, 0, 0, 1, 9}},
  };
  for (const Case& c : cases) {
    for (const bool cut : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (cut ? ", last tag cut by the file's end" : ""));
      FlvBuilder b(FlvBuilder::kVideo);
      b.tag(SFLV_TAG_VIDEO, 0, test::avc_seq_body(test::avc_record(test::kSps, test::kPps, c.length_byte)));
      b.tag(SFLV_TAG_VIDEO, 40, c.frame);
      // The good tags must use the length size that the sequence header declares, or they would
      // fail for a reason other than the one tested.
      const Buf one = c.length_byte == 0xFF ? Buf{0, 0, 0, 3, 0x41, 5, 6} : Buf{0, 3, 0x41, 5, 6};
      b.tag(SFLV_TAG_VIDEO, 80, test::cat({head, one}));
      b.tag(SFLV_TAG_VIDEO, 120, test::cat({head, one, one}));
      Buf bytes = b.bytes();
      // Takes the 4-byte PreviousTagSize and the last 2 bytes of the final body, so that frame is
      // incomplete.
      if (cut) bytes.resize(bytes.size() - 6);
      Opened o(bytes);
      ASSERT_NE(o.file, nullptr) << o.err;
      void* s = sflvds_open(o.file, 0, nullptr);
      ASSERT_NE(s, nullptr);
      int32_t want_last = 0, last = 0;
      const auto want = test::read_all(s, &want_last);
      EXPECT_EQ(want_last, SFLV_END);
      // The cut costs one frame, except where the malformed tag has already ended the stream with
      // none delivered.
      EXPECT_EQ(want.size(), c.frames - (cut && c.frames > 0 ? 1 : 0));
      if (!c.first_frame.empty() && !want.empty()) {
        EXPECT_EQ(want[0].data, c.first_frame);
      }
      for (const auto plan : {test::Buffers::kLarge, test::Buffers::kTight, test::Buffers::kKnown}) {
        SCOPED_TRACE(static_cast<int>(plan));
        const int64_t zero = 0;
        int64_t actual = -1;
        // The previous read ran to the end of the stream, so this also checks that a seek makes an
        // ended stream readable again.
        ASSERT_EQ(sflvds_seek(s, &zero, &actual, SFLVDS_SEEK_BEFORE), 0);
        EXPECT_TRUE(test::read_all(s, plan, &last, &want) == want);
        EXPECT_EQ(last, want_last);
      }
      // The call that ends the stream sets no output, as after a size query:
      // a malformed frame read into a large buffer is checked before *size
      // and the times are set.
      const int64_t zero = 0;
      ASSERT_EQ(sflvds_seek(s, &zero, nullptr, SFLVDS_SEEK_BEFORE), 0);
      std::vector<uint8_t> big(1u << 16);
      uint32_t size = 0;
      int64_t pts = 0, next = 0;
      int32_t rc = 0;
      for (size_t n = 0; rc == 0 && n < 10; ++n) {
        // Reset before every call, so that after the loop the values can come only from the call
        // that ended the stream. The limit of ten calls keeps a stream that never ends from
        // hanging the test.
        size = 0xDEAD, pts = next = -77;
        rc = sflvds_get_frm(s, big.data(), static_cast<int32_t>(big.size()), &size, &pts, &next);
      }
      EXPECT_EQ(rc, SFLV_END);
      EXPECT_EQ(size, 0xDEADu);
      EXPECT_EQ(pts, -77);
      EXPECT_EQ(next, -77);
      sflvds_close(s);
    }
  }
}

TEST(FlvStream, SeeksWithoutTableCrawlToKeyFrames) {
  // A table whose first position points into a tag body: no index.
  const Buf meta = test::on_meta({test::member("duration", test::amf_num(1.0)),
                                  test::member("keyframes", test::cat({Buf{3},
                                      test::member("filepositions", test::amf_strict({14, 500})),
                                      test::member("times", test::amf_strict({0, 0.4})), test::amf_end()}))});
  // The first tag starts at 13, so the position 14 is not the start of a tag and the whole table
  // is dropped. The seeks below must therefore find key frames from the tags.
  Opened o(av_file(0x05, meta));
  ASSERT_NE(o.file, nullptr);
  void* s = sflvds_open(o.file, 1, nullptr);
  ASSERT_NE(s, nullptr);
  uint32_t bytes = 0, count = 0;
  // The stream and the file calls report the missing table with error codes of their own families.
  EXPECT_EQ(sflvds_get_idx_table(s, nullptr, 0, &bytes, &count), SFLVDS_ERR_NO_IDX);
  EXPECT_EQ(sflvd_get_idx_table(o.file, 0, nullptr, 0, &bytes, &count), SFLVD_ERR_NO_IDX);
  // Key frames are at 0, 4'000'000 and 8'000'000. For the nearest to 7'000'000, 8'000'000 is
  // 1'000'000 away and 4'000'000 is 3'000'000 away. After 9'000'000 there is no key frame, and
  // 20'000'000 lies past the last tag at 9'600'000, so even a seek to the key frame before it
  // fails. Mode 4 is not a mode.
  struct Case {
    int64_t target;
    uint32_t mode;
    int32_t rc;
    int64_t actual;
  } cases[] = {
      {5'000'000, SFLVDS_SEEK_BEFORE, 0, 4'000'000}, {3'900'000, SFLVDS_SEEK_BEFORE, 0, 0},
      {4'000'000, SFLVDS_SEEK_BEFORE, 0, 4'000'000}, {5'000'000, SFLVDS_SEEK_AFTER, 0, 8'000'000},
      {7'000'000, SFLVDS_SEEK_NEAREST, 0, 8'000'000}, {5'000'000, SFLVDS_SEEK_NEAREST, 0, 4'000'000},
      {9'000'000, SFLVDS_SEEK_AFTER, SFLVDS_ERR_SEEK, 0}, {20'000'000, SFLVDS_SEEK_BEFORE, SFLVDS_ERR_SEEK, 0},
      {0, SFLVDS_SEEK_NEAREST, 0, 0}, {1, 4, SFLVDS_ERR_ARG, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.target) + " mode " + std::to_string(c.mode));
    int64_t actual = -1;
    ASSERT_EQ(sflvds_seek(s, &c.target, &actual, c.mode), c.rc);
    if (c.rc != 0) continue;
    EXPECT_EQ(actual, c.actual);
    uint32_t size = 0;
    int64_t pts = -1;
    // A size query is enough to show that the next frame is the key frame the seek reported.
    ASSERT_EQ(sflvds_get_frm(s, nullptr, 0, &size, &pts, nullptr), 0);
    EXPECT_EQ(pts, c.actual);
  }
  // Without a target: the next and previous key frames from the current tag.
  int64_t t = 4'000'000, actual = -1;
  ASSERT_EQ(sflvds_seek(s, &t, &actual, SFLVDS_SEEK_BEFORE), 0);
  // Moves two frames past the key frame at 4'000'000, so the search that follows starts between
  // key frames.
  test::read_all(s, nullptr, 2);
  ASSERT_EQ(sflvds_seek(s, nullptr, &actual, SFLVDS_SEEK_AFTER), 0);
  EXPECT_EQ(actual, 8'000'000);
  // The stream now stands on the key frame at 8'000'000, and the previous one means the one before
  // it, not the current one.
  ASSERT_EQ(sflvds_seek(s, nullptr, &actual, SFLVDS_SEEK_PREVIOUS), 0);
  EXPECT_EQ(actual, 4'000'000);
  // Modes that compare with a time are refused when no target is given.
  EXPECT_EQ(sflvds_seek(s, nullptr, &actual, SFLVDS_SEEK_BEFORE), SFLVDS_ERR_ARG);
  sflvds_close(s);
}

// A table whose later positions are a few bytes off their tags: the seek
// finds the key frame near the position, within 1 ms of the entry's time.
TEST(FlvStream, TablePositionsOffTheirTagsAreFoundAgain) {
  std::vector<double> positions = {0, 0, 0}, times = {0, 0.4, 0.8};
  Buf bytes;
  // The positions are not known until the tags have been laid out behind the table that lists
  // them. The first pass writes zeros and records where the tags land. The second writes the real
  // values, and since AMF numbers have a fixed size, nothing moves.
  for (int pass = 0; pass < 2; ++pass) {
    FlvBuilder b(0x05);
    b.tag(SFLV_TAG_SCRIPT, 0, test::on_meta({test::member("duration", test::amf_num(1.0)),
                                             test::member("keyframes", test::cat({Buf{3},
                                                 test::member("filepositions", test::amf_strict(positions)),
                                                 test::member("times", test::amf_strict(times)), test::amf_end()}))}));
    for (uint32_t i = 0; i < 25; ++i) {
      b.tag(SFLV_TAG_AUDIO, i * 40, test::mp3_body());
      const int64_t pos = b.tag(SFLV_TAG_VIDEO, i * 40, test::flv1_body(i % 10 == 0 ? 1 : 2, 0, 64, 48));
      // The first position stays exact because a table whose first entry misses its tag is not
      // used at all. The other two are 7 bytes too far.
      if (i % 10 == 0) positions[i / 10] = static_cast<double>(pos) + (i == 0 ? 0 : 7);
    }
    bytes = b.bytes();
  }
  Opened o(bytes);
  ASSERT_NE(o.file, nullptr);
  void* s = sflvds_open(o.file, 1, nullptr);
  ASSERT_NE(s, nullptr);
  uint32_t table = 0, count = 0;
  // Success here shows that the table was accepted, so the seeks below do go through its wrong
  // positions.
  ASSERT_EQ(sflvds_get_idx_table(s, nullptr, 0, &table, &count), 0);
  EXPECT_EQ(count, 3u);
  for (int64_t target : {int64_t{4'500'000}, int64_t{9'000'000}}) {
    int64_t actual = -1;
    ASSERT_EQ(sflvds_seek(s, &target, &actual, SFLVDS_SEEK_BEFORE), 0);
    // Integer division rounds down to the key frame before: 4'500'000 gives 4'000'000 and
    // 9'000'000 gives 8'000'000.
    EXPECT_EQ(actual, target / 4'000'000 * 4'000'000);
    uint32_t size = 0;
    int64_t pts = -1;
    ASSERT_EQ(sflvds_get_frm(s, nullptr, 0, &size, &pts, nullptr), 0);
    EXPECT_EQ(pts, actual);
  }
  sflvds_close(s);
}

TEST(FlvStream, HandlesOfAnotherFamilyAreRefused) {
  Opened o(av_file(0x05));
  ASSERT_NE(o.file, nullptr);
  // Stands in for a handle of the MP4 reader: its first word is that family's tag, which is what
  // the FLV calls have to notice before they use anything behind it.
  uint32_t other[16] = {ZEN_TAG_MP4_FILE};
  zen_flv_info info{};
  zen_flv_video_info v{};
  uint32_t size = 0;
  EXPECT_EQ(sflvd_get_info(other, &info), SFLVD_ERR_ARG);
  EXPECT_EQ(sflvd_get_info(nullptr, &info), SFLVD_ERR_ARG);
  EXPECT_EQ(sflvd_get_info_vid(other, 0, &v), SFLVD_ERR_ARG);
  // The file has tracks 0 and 1, so 2 is the first index out of range.
  EXPECT_EQ(sflvd_get_info_vid(o.file, 2, &v), SFLVD_ERR_ARG);
  EXPECT_EQ(sflvd_get_format(other, 0, nullptr, &size), SFLVD_ERR_ARG);
  EXPECT_EQ(sflvds_open(other, 0, nullptr), nullptr);
  EXPECT_EQ(sflvds_open(o.file, -1, nullptr), nullptr);
  // A file handle is not a stream handle, even within the same family.
  EXPECT_EQ(sflvds_get_frm(o.file, nullptr, 0, &size, nullptr, nullptr), SFLVDS_ERR_ARG);
  EXPECT_EQ(sflvds_seek(nullptr, nullptr, nullptr, 0), SFLVDS_ERR_ARG);
  EXPECT_EQ(sflvds_get_idx_table(o.file, nullptr, 0, nullptr, nullptr), SFLVDS_ERR_ARG);
  // The array is on the stack, so a delete or close that did not check the tag would free memory
  // that was never allocated. The last check shows that the word was not cleared either.
  sflvd_delete(other);
  sflvds_close(other);
  sflvd_delete(nullptr);
  sflvds_close(nullptr);
  EXPECT_EQ(other[0], ZEN_TAG_MP4_FILE);
}

// Hostile files: each opens (or fails cleanly), every track is read with a
// bounded number of calls, each call delivering the next frame or ending.
Buf nested_objects(int depth) {
  // Builds an ECMA array of two members: x, which holds objects inside objects to the given depth,
  // and then a duration. Whether that duration is picked up shows if the reader went on after the
  // nesting.
  Buf b = test::amf_str("onMetaData");
  b.push_back(8);
  test::put_be(b, 2, 4);
  Buf open = test::amf_name("x");
  for (int i = 0; i < depth; ++i) {
    b.insert(b.end(), open.begin(), open.end());
    b.push_back(3);
  }
  // Every opened object gets its end marker, an empty name followed by type 9, so the data is well
  // formed and only the depth is unusual.
  for (int i = 0; i < depth; ++i) b.insert(b.end(), {0, 0, 9});
  const Buf d = test::member("duration", test::amf_num(3));
  b.insert(b.end(), d.begin(), d.end());
  return b;
}

TEST(FlvHostile, BadInputFailsCleanlyAndFrameCallsProgress) {
  struct Case {
    const char* name;
    Buf bytes;
  };
  std::vector<Case> cases;
  {
    Buf f = av_file(0x05);
    f[f.size() - 20] = 0x7F;  // the last tag's body runs on past the file
    cases.push_back({"last tag past the end", f});
    Buf g = av_file(0x05);
    // Nine bytes are the last PreviousTagSize and five bytes of the last video body, which leaves
    // that frame incomplete.
    g.resize(g.size() - 9);
    cases.push_back({"truncated", g});
    // Read whole, every frame but the last: its size query must not claim
    // bytes the file does not hold.
    Opened o(g);
    ASSERT_NE(o.file, nullptr);
    void* s = sflvds_open(o.file, 1, nullptr);
    ASSERT_NE(s, nullptr);
    int32_t last = 0;
    EXPECT_EQ(test::read_all(s, &last).size(), 24u);
    EXPECT_EQ(last, SFLV_END);
    sflvds_close(s);
    // Without the last PreviousTagSize the last frame is still delivered.
    Buf h = av_file(0x05);
    h.resize(h.size() - 4);
    Opened p(h);
    ASSERT_NE(p.file, nullptr);
    s = sflvds_open(p.file, 1, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(test::read_all(s, &last).size(), 25u);
    EXPECT_EQ(last, SFLV_END);
    sflvds_close(s);
  }
  {
    FlvBuilder b(0x05);
    for (uint32_t i = 0; i < 25; ++i) {
      // PreviousTagSize is the field that allows stepping backwards through the tags. Values of 1,
      // 5 and 0xFFFFFF point into the middle of a tag or to before the file's start.
      b.tag(SFLV_TAG_AUDIO, i * 40, test::mp3_body(), i % 3 == 0 ? 1 : 0xFFFFFF);
      b.tag(SFLV_TAG_VIDEO, i * 40, test::flv1_body(i % 10 == 0 ? 1 : 2, 0, 64, 48), 5);
    }
    cases.push_back({"PreviousTagSize lies", b.bytes()});
  }
  {
    FlvBuilder b(FlvBuilder::kVideo);
    // These bodies hold the codec byte and nothing else, while the empty ones below lack even that
    // byte.
    for (uint32_t i = 0; i < 5; ++i) b.tag(SFLV_TAG_VIDEO, i, Buf{0x12});  // bodies too short for a frame
    cases.push_back({"one-byte tags", b.bytes()});
    FlvBuilder z(FlvBuilder::kAudio);
    for (uint32_t i = 0; i < 5; ++i) z.tag(SFLV_TAG_AUDIO, 0, Buf{});
    cases.push_back({"empty tags", z.bytes()});
  }
  // Puts the metadata in front of otherwise good audio and video, so a case also checks that the
  // tracks can still be read after it.
  auto meta_case = [&](const char* name, const Buf& meta) { cases.push_back({name, av_file(0x05, meta)}); };
  {
    Buf huge = test::amf_str("onMetaData");
    huge.push_back(8);
    test::put_be(huge, 0xFFFFFFFF, 4);
    // The huge count is followed by a single member, a string that claims 0xFFFF bytes and has
    // none, so both the loop and the string have to be bounded by the data present.
    meta_case("ECMA count 2^32 - 1", test::cat({huge, test::member("a", Buf{2, 0xFF, 0xFF})}));
    meta_case("strict array count 2^28 - 1",
              test::on_meta({test::member("times", test::amf_strict({1, 2}, (1u << 28) - 1))}));
    // At 16 bytes an entry, 2^28 entries need 2^32 bytes, one more than a uint32_t can hold, while
    // the case above stays just below. Only two numbers follow in either.
    meta_case("strict array count 2^28",
              test::on_meta({test::member("filepositions", test::amf_strict({1, 2}, 1u << 28))}));
    // No known key matches, so the array has to be skipped, and the skip must end with the data
    // instead of counting to 0xFFFFFFF0.
    meta_case("unmatched strict array of huge count",
              test::on_meta({test::member("zzz", test::amf_strict({}, 0xFFFFFFF0))}));
    meta_case("nested objects 10,000 deep", nested_objects(10'000));
    meta_case("arrays of different lengths",
              test::on_meta({test::member("keyframes", test::cat({Buf{3},
                  test::member("filepositions", test::amf_strict({13, 9e18, -5, 1e300})),
                  test::member("times", test::amf_strict({0, 0.1})), test::amf_end()}))}));
    // The first position is the script tag itself, so the table is used.
    meta_case("table of extreme times and positions",
              test::on_meta({test::member("keyframes", test::cat({Buf{3},
                  test::member("filepositions", test::amf_strict({13, 1e18, -1e18, 50, 200})),
                  test::member("times", test::amf_strict({-1e300, 0.2, 1e300, 0.5, 0.1})), test::amf_end()}))}));
    // 1e300 seconds in units of 100 ns is far outside int64_t, where a plain conversion from
    // double is undefined, so such values need a check before they are converted.
    meta_case("absurd numbers", test::on_meta({test::member("duration", test::amf_num(1e300)),
                                               test::member("framerate", test::amf_num(-1e300)),
                                               test::member("width", test::amf_num(1e12)),
                                               test::member("videosize", test::amf_num(1e308))}));
  }
  {
    // AVC sequence headers whose parameter-set lengths run past the tag.
    Buf rec = test::avc_record(test::kSps, test::kPps);
    rec[7] = 0x40;  // SPS length 0x40xx
    FlvBuilder b(FlvBuilder::kVideo);
    // The size in the metadata lets the track open although its sequence header does not parse, so
    // the bad tags also reach the frame reader.
    b.tag(SFLV_TAG_SCRIPT, 0, test::on_meta({test::member("width", test::amf_num(16)),
                                             test::member("height", test::amf_num(16))}));
    b.tag(SFLV_TAG_VIDEO, 0, test::avc_seq_body(rec));
    b.tag(SFLV_TAG_VIDEO, 40, test::avc_seq_body(rec));  // mid-stream: a frame that fails
    b.tag(SFLV_TAG_VIDEO, 80, test::avc_frame_body(true, {{0x65, 1, 2}}));
    cases.push_back({"AVC parameter sets past the tag", b.bytes()});
    FlvBuilder c(FlvBuilder::kVideo);
    c.tag(SFLV_TAG_VIDEO, 0, test::avc_seq_body(test::avc_record(test::kSps, test::kPps)));
    c.tag(SFLV_TAG_VIDEO, 40, Buf{0x17, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x65});  // NAL length past the tag
    c.tag(SFLV_TAG_VIDEO, 80, Buf{0x27, 1, 0, 0, 0, 0, 0});
    cases.push_back({"NAL length past the tag", c.bytes()});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o(c.bytes);
    // A refusal is a valid result for these files, provided that it sets a negative error code.
    if (!o.file) {
      EXPECT_LT(o.err, 0);
      continue;
    }
    for (uint32_t t = 0; t < o.info.track_count; ++t) {
      void* s = sflvds_open(o.file, static_cast<int32_t>(t), nullptr);
      if (!s) continue;
      int32_t last = 0;
      // The limit of 100 stops a stream that makes no progress. No case has more than 25 tags of
      // one kind, so more than 50 frames would mean that some were delivered repeatedly.
      const auto frames = test::read_all(s, &last, 100);
      EXPECT_LE(frames.size(), 50u);
      for (size_t k = 1; k < frames.size(); ++k) EXPECT_GE(frames[k].pts, frames[k - 1].pts);
      // A frame as large as the file or larger would mean that a length field was believed beyond
      // the data.
      for (const auto& fr : frames) EXPECT_LT(fr.data.size(), c.bytes.size());
      for (int64_t target : {int64_t{1}, int64_t{5'000'000}, int64_t{INT64_MAX}}) {
        int64_t actual = 0;
        // The results are ignored, since a seek in a broken file may succeed or fail. What counts
        // is that each call returns and that the stream can still be read afterwards, also for a
        // target of INT64_MAX.
        for (uint32_t mode = 0; mode < 4; ++mode) sflvds_seek(s, &target, &actual, mode);
        sflvds_seek(s, nullptr, &actual, 1);
        test::read_all(s, nullptr, 100);
      }
      uint32_t bytes = 0, count = 0;
      if (sflvds_get_idx_table(s, nullptr, 0, &bytes, &count) == 0) {
        EXPECT_EQ(bytes, count * 16);
      }
      sflvds_close(s);
    }
  }
}

TEST(FlvSteps, TagSearchesOverTheCallersHandle) {
  const Buf bytes = av_file(0x05);
  MemHost host(bytes);
  void* h = host.io()->open(host.io(), 0);
  // The first tag follows the 9-byte file header and the 4-byte PreviousTagSize.
  int64_t at = 13;
  ASSERT_EQ(host.io()->seek(h, &at), 0);
  zen_flv_tag t{};
  ASSERT_EQ(sflvd_tag_read(host.io(), h, &t), 0);
  EXPECT_EQ(t.type, SFLV_TAG_AUDIO);
  EXPECT_EQ(t.pos, 13);
  int64_t pos = -1;
  host.io()->tell(h, &pos);
  // Reading a tag takes only its 11-byte header, so the handle is left at the start of the body.
  EXPECT_EQ(pos, 13 + 11);  // left after the header
  const int64_t end = static_cast<int64_t>(bytes.size());
  // The argument 0 sets no limit on the number of tags looked at. With 1, the same search below
  // gives up, because the tag at the start is audio.
  ASSERT_EQ(sflvd_tag_next(host.io(), h, &at, SFLV_TAG_VIDEO, 0, &end, &t), 0);
  EXPECT_EQ(t.type, SFLV_TAG_VIDEO);
  EXPECT_EQ(t.found, 1u);
  EXPECT_EQ(sflvd_tag_next(host.io(), h, &at, SFLV_TAG_VIDEO, 1, &end, &t), -1);  // one tag looked at
  EXPECT_EQ(sflvd_tag_next(host.io(), h, &at, SFLV_TAG_SCRIPT, 0, &end, &t), -1);
  int64_t last = 0;
  ASSERT_EQ(sflvd_crawl_init_find_duration(host.io(), h, &at, SFLV_TAG_VIDEO, &last), 0);
  // The time of the last video tag, 24 * 40 ms, not the end of its display.
  EXPECT_EQ(last, 24 * 400'000);
  int64_t past = end;
  ASSERT_EQ(host.io()->seek(h, &past), 0);
  EXPECT_EQ(sflvd_tag_read(host.io(), h, &t), 1);  // a short read
  host.io()->close(h);
}

TEST(FlvHostile, MetadataKeepsWhatItCouldRead) {
  zen_flv_meta m{};
  // Arrays of different lengths: the key-frame count is the shorter one.
  const Buf a = test::on_meta({test::member("keyframes", test::cat({Buf{3},
      test::member("filepositions", test::amf_strict({1, 2, 3})), test::member("times", test::amf_strict({0, 1})),
      test::amf_end()})), test::member("width", test::amf_num(640))});
  FlvBuilder b(FlvBuilder::kVideo);
  b.tag(SFLV_TAG_SCRIPT, 0, a);
  MemHost host(b.bytes());
  void* h = host.io()->open(host.io(), 0);
  int64_t pos = 13, next = 0;
  ASSERT_EQ(sflvd_metadata_init(host.io(), h, &pos, &m, &next), 0);
  // The tag adds 11 bytes of header and 4 of PreviousTagSize to its body, so next is where the
  // first media tag would start.
  EXPECT_EQ(next, 13 + 15 + static_cast<int64_t>(a.size()));
  EXPECT_EQ(m.filepositions.count, 3u);
  EXPECT_EQ(m.times.count, 2u);
  // Three positions but only two times: the third position has no time to go with it and is left
  // out of the count.
  EXPECT_EQ(m.keyframe_count, 2u);
  EXPECT_EQ(m.width, 640);
  sflvd_metadata_deinit(&m);
  // The arrays belong to the metadata structure until it is released. The cleared pointer lets the
  // same structure be filled again below.
  EXPECT_EQ(m.filepositions.values, nullptr);
  // 10,000 nested objects stop the member; what came before is kept, what came after is not.
  FlvBuilder n(FlvBuilder::kVideo);
  n.tag(SFLV_TAG_SCRIPT, 0, nested_objects(10'000));
  MemHost host2(n.bytes());
  void* h2 = host2.io()->open(host2.io(), 0);
  ASSERT_EQ(sflvd_metadata_init(host2.io(), h2, &pos, &m, &next), 0);
  EXPECT_EQ(m.duration, 0);
  // A prefix of a key matches it; a string other than onMetaData keeps nothing.
  FlvBuilder p(FlvBuilder::kVideo);
  // The name "dur" is taken as duration. The empty name is formally a prefix of every key, and the
  // check below makes sure that it does not turn on the key-frame table.
  p.tag(SFLV_TAG_SCRIPT, 0, test::on_meta({test::member("dur", test::amf_num(7)), test::member("", test::amf_num(1))}));
  MemHost host3(p.bytes());
  void* h3 = host3.io()->open(host3.io(), 0);
  ASSERT_EQ(sflvd_metadata_init(host3.io(), h3, &pos, &m, &next), 0);
  EXPECT_EQ(m.duration, 7);
  EXPECT_EQ(m.has_keyframes, 0);
  sflvd_metadata_deinit(&m);
  host.io()->close(h);
  host2.io()->close(h2);
  host3.io()->close(h3);
}

}  // namespace
}  // namespace zen
