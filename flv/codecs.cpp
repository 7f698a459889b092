/*
 * Reads the start of an FLV tag body to learn a track's picture size, sound format or decoder
 * configuration. Track setup picks a handler from sh_video_handlr or sh_audio_handlr by the codec
 * number in the body's first byte, and passes the track with a read buffer standing just past that
 * byte. Handlers parse through a byte cursor or BodyBits and store what they find in the track.
 * Zero means success and a negative value failure, with rb->nomem marking a configuration copy
 * that could not be allocated.
 */
#include "flv/codecs.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "audio/aac/audio_config.h"
#include "audio/mp3/mp3_reader.h"
#include "zendra/flv.h"
#include "common/bits.h"

namespace zen::flv {
namespace {

// Indexed by the codec id, the low four bits of a video body's first byte, so the order of entries
// must not change.
constexpr std::array<uint32_t, kVideoCodecs> kVideoTags = {
    fourcc("unkn"), fourcc("jpeg"), fourcc("FLV1"), fourcc("scrn"),
    fourcc("vp6 "), fourcc("vp6a"), fourcc("scr2"), fourcc("h264"),
};

// Indexed by the sound format, the high four bits of an audio body's first byte. Zero entries are
// formats without a tag.
constexpr std::array<uint32_t, 16> kAudioTags = {
    fourcc("lpcm"), fourcc("apcm"), kTagMp3,        fourcc("llpc"), fourcc("nm16"), fourcc("nm8,"),
    fourcc("nm  "), fourcc("alaw"), fourcc("mlaw"), 0,              kTagAac,        fourcc("spx,"),
    0,              0,              kTagMp3,        fourcc("dvsp"),
};

// Bits read from the rest of a read buffer; the buffer moves on by the whole
// bytes they touched.
class BodyBits {
 public:
  explicit BodyBits(zen_flv_rdbuf& rb) : rb_(rb), br_(rest_of(rb).rest()) {}
  ~BodyBits() {
    // Rounds up to whole bytes: 17 bits read count as 3 bytes. The clamp keeps pos within size,
    // which rest_of and the rb_ok checks rely on.
    const uint32_t used = static_cast<uint32_t>((br_.bit_position() + 7) / 8);
    rb_.pos = std::min(rb_.size, rb_.pos + used);
    rb_.bit_pos = 0;
  }
  uint32_t read(int n) { return br_.read(n); }
  void skip(size_t n) { br_.skip(n); }
  bool failed() const { return br_.failed(); }

 private:
  zen_flv_rdbuf& rb_;
  BitReader br_;
};

void set_video_size(zen_flv_track& t, uint32_t w, uint32_t h) {
  t.info.video.width = w;
  t.info.video.height = h;
}

// Takes the unread body as the configuration. An empty rest succeeds and leaves the track's
// present configuration alone.
int32_t copy_rest(uint32_t, zen_flv_track* t, zen_flv_rdbuf* rb) {
  if (!t || !rb) return -1;
  ByteCursor c = rest_of(*rb);
  if (c.empty()) return 0;
  if (!set_config(*t, c.rest())) {
    rb->nomem = 1;
    return -1;
  }
  rb->pos = rb->size;
  return 0;
}

int32_t on_flv1(uint32_t, zen_flv_track* t, zen_flv_rdbuf* rb) {
  zen_flv_h263_pic pic{};
  // A null rb is caught inside sflvd_h263_read, so only the track needs a test here.
  if (!t || sflvd_h263_read(rb, &pic) != 0) return -1;
  set_video_size(*t, pic.width, pic.height);
  return 0;
}

// Screen video: block size codes and image size; the track takes the image
// size plus one block each way.
int32_t on_screen(uint32_t id, zen_flv_track* t, zen_flv_rdbuf* rb) {
  if (!t || !rb) return -1;
  BodyBits b(*rb);
  // Codec id 6 has one more byte ahead of the sizes than id 3, which shares this handler.
  if (id == 6) b.skip(8);
  const uint32_t bw = b.read(4), iw = b.read(12), bh = b.read(4), ih = b.read(12);
  if (b.failed()) return -1;
  // Block codes count in steps of 16 less one: code 3 is a 64-pixel block, so an image width of
  // 320 is stored as 384.
  set_video_size(*t, iw + 16 * (bw + 1), ih + 16 * (bh + 1));
  return 0;
}

// VP6: the FLV adjustment byte, then the header of an intra frame.
int32_t on_vp6(uint32_t id, zen_flv_track* t, zen_flv_rdbuf* rb) {
  if (!t || !rb) return -1;
  BodyBits b(*rb);
  const uint32_t hadj = b.read(4), vadj = b.read(4);
  // Codec id 5 carries three more bytes before the frame header; id 4 does not.
  if (id == 5) b.skip(24);
  if (b.read(1) != 0) return -1;  // not an intra frame
  b.skip(6);                      // quantizer
  const uint32_t separated = b.read(1);
  b.skip(5);  // version
  const uint32_t profile = b.read(2);
  b.skip(1);  // interlace
  // These two bytes are present only under this condition; skipping them wrongly would shift the
  // row and column counts read below.
  if (separated == 1 || profile == 0) b.skip(16);
  b.skip(16);  // macroblock rows and columns
  const uint32_t rows = b.read(8), cols = b.read(8);
  if (b.failed()) return -1;
  // Signed 64-bit arithmetic lets a too large adjustment show as negative instead of wrapping.
  // With 15 rows and vadj 8 the height is 232; with 0 columns and hadj 4 the width is -4 and is
  // refused.
  const int64_t w = int64_t{cols} * 16 - hadj, h = int64_t{rows} * 16 - vadj;
  if (w < 1 || h < 1) return -1;
  set_video_size(*t, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  return 0;
}

// The return value steers the loop in setup_video: 0 and 1 both end its search, 1 without a new
// configuration, while -1 makes it try the next video tag.
int32_t on_avc(uint32_t, zen_flv_track* t, zen_flv_rdbuf* rb) {
  if (!t || !rb) return -1;
  ByteCursor c = rest_of(*rb);
  const uint8_t packet_type = c.u8();
  c.skip(3);  // composition time
  if (!c.ok()) return 1;
  if (packet_type == 1) return -1;  // coded frames: not the sequence header
  if (packet_type != 0) return 1;
  advance(*rb, c);
  const uint32_t start = rb->pos;
  uint32_t size = 0;
  // The first pass has no output buffer and only learns the size. The position is then put back so
  // that the second pass parses the same bytes into a buffer of that size.
  if (sh_video_avc_dec_cfg(t, rb, nullptr, &size, nullptr, nullptr) != 0) return 1;
  rb->pos = start;
  if (size == 0) return 1;
  uint8_t* out = new (std::nothrow) uint8_t[size];
  if (!out) return 1;
  if (sh_video_avc_dec_cfg(t, rb, reinterpret_cast<uint32_t*>(out), &size, nullptr, nullptr) != 0) {
    delete[] out;
    return 1;
  }
  // The old configuration is released only after the second pass has succeeded, so the exits above
  // never leave the track pointing at freed memory from here.
  delete[] t->config;
  t->config = out;
  t->config_size = size;
  return 0;
}

// MPEG audio: the configuration starts at the first frame header of the body.
int32_t on_mpeg_audio(uint32_t, zen_flv_track* t, zen_flv_rdbuf* rb) {
  // Finds the first 0xFF followed by a byte with its top three bits set. If the header at that
  // place does not parse, the handler fails without looking for a later one.
  if (!t || !rb) return -1;
  const Bytes body = rest_of(*rb).rest();
  size_t at = 0;
  while (at + 1 < body.size() && !(body[at] == 0xFF && body[at + 1] >= 0xE0)) ++at;
  if (at + 1 >= body.size()) return -1;
  const auto frame = mp3::parse_header(load_be32(body, at));
  if (!frame) return -1;
  if (!set_config(*t, body.subspan(at))) {
    rb->nomem = 1;
    return -1;
  }
  rb->pos = rb->size;
  // setup_audio divides this by 8 again to fill the track's byte rates.
  t->info.audio.bit_rate = frame->byte_rate * 8;
  t->info.audio.sample_rate = frame->sample_rate;
  t->info.audio.channels = frame->channels;
  return 0;
}

int32_t on_aac(uint32_t, zen_flv_track* t, zen_flv_rdbuf* rb) {
  if (!t || !rb) return -1;
  ByteCursor c = rest_of(*rb);
  const uint8_t packet_type = c.u8();
  if (!c.ok()) return -1;
  advance(*rb, c);
  // The track keeps the rate and channel count that setup_audio took from the tag's first byte.
  if (packet_type == 1) return 0;  // a raw frame: nothing to learn
  if (packet_type != 0) return -1;
  // The AudioSpecificConfig gives rate and channels; the configuration stays empty.
  const auto asc = aac::parse_audio_specific_config(rest_of(*rb).rest());
  if (!asc) return -1;
  zen_flv_audio_info& a = t->info.audio;
  a.sample_rate = asc->sample_rate;
  // Channel configuration 0 takes the count from the program config when there is one; other
  // values in the table's range are looked up, and values beyond it count as mono.
  if (asc->channel_config < aac::kConfigChannels.size())
    a.channels = asc->channel_config == 0 && asc->has_program_config ? asc->channels
                                                                      : aac::channels_of_config(asc->channel_config);
  else
    a.channels = 1;
  rb->pos = rb->size;
  return 0;
}

}  // namespace

bool set_config(zen_flv_track& t, Bytes bytes) {
  // The old copy is freed first, so bytes must not point into the track's own configuration.
  // Pointer and size are reset together because format_of reports an error when they disagree.
  delete[] t.config;
  t.config = nullptr;
  t.config_size = 0;
  if (bytes.empty()) return true;
  t.config = new (std::nothrow) uint8_t[bytes.size()];
  if (!t.config) return false;
  std::memcpy(t.config, bytes.data(), bytes.size());
  t.config_size = static_cast<uint32_t>(bytes.size());
  return true;
}

uint32_t video_codec_tag(uint32_t id) { return id < kVideoTags.size() ? kVideoTags[id] : 0; }
uint32_t audio_codec_tag(uint32_t format) { return format < kAudioTags.size() ? kAudioTags[format] : 0; }

}  // namespace zen::flv

extern "C" {

// Indexed by codec id without a bounds check; setup_video skips ids of kVideoCodecs or more before
// the call.
const zen_flv_handler sh_video_handlr[8] = {
    zen::flv::copy_rest, zen::flv::copy_rest, zen::flv::on_flv1, zen::flv::on_screen,
    zen::flv::on_vp6,    zen::flv::on_vp6,    zen::flv::on_screen, zen::flv::on_avc,
};

// Indexed by sound format; setup_audio refuses formats of kAudioCodecs or more before the call.
const zen_flv_handler sh_audio_handlr[14] = {
    zen::flv::copy_rest,     zen::flv::copy_rest, zen::flv::on_mpeg_audio, zen::flv::copy_rest,
    zen::flv::copy_rest,     zen::flv::copy_rest, zen::flv::copy_rest,     zen::flv::copy_rest,
    zen::flv::copy_rest,     zen::flv::copy_rest, zen::flv::on_aac,        zen::flv::copy_rest,
    zen::flv::on_mpeg_audio, zen::flv::copy_rest,
};

// Sorenson H.263 picture header.
ZEN_API int32_t sflvd_h263_read(zen_flv_rdbuf* rb, zen_flv_h263_pic* pic) {
  if (!rb || !pic) return -1;
  static constexpr uint32_t kSizes[8][2] = {{0, 0},     {0, 0},     {352, 288}, {176, 144},
                                            {128, 96},  {320, 240}, {160, 120}, {0, 0}};
  // The destructor moves rb on at the failing returns below too, so a caller who wants to retry
  // must restore the position.
  zen::flv::BodyBits b(*rb);
  // The picture start code is sixteen zero bits and a one.
  if (b.read(17) != 1) return -1;
  if (b.read(5) > 1) return -1;  // version
  zen_flv_h263_pic p{};
  p.temporal_ref = b.read(8);
  const uint32_t size_code = b.read(3);
  // Codes 0 and 1 are followed by explicit sizes of 8 or 16 bits each; the others use the table.
  // Code 7 yields 0 by 0, which setup_video later fills from the metadata.
  if (size_code <= 1) {
    const int bits = size_code == 0 ? 8 : 16;
    p.width = b.read(bits);
    p.height = b.read(bits);
  } else {
    p.width = kSizes[size_code][0];
    p.height = kSizes[size_code][1];
  }
  p.picture_type = b.read(2);
  p.deblocking = b.read(1);
  p.quantizer = b.read(5);
  // A 1 bit announces one more extra byte and a 0 bit ends the list. Testing failed() first stops
  // the loop when the data runs out.
  while (!b.failed() && b.read(1) == 1) {
    b.skip(8);
    p.extra_info = 1;
  }
  // The result is built in a local, so *pic stays untouched on failure.
  if (b.failed()) return -1;
  *pic = p;
  return 0;
}

}  // extern "C"
