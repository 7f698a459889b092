/*
 * Opens an FLV file through the host's I/O and fills the File object that streams are later opened
 * from. The flow runs from the header check through the choice of tracks, from the flags or by
 * probing, to the metadata and then the setup of each track from its first tags. Track setup
 * depends on that order, since it uses the file size, the first tag position and the metadata
 * stored in File. Values found in the stream take precedence, and metadata fills in a missing
 * picture size.
 */
#include "flv/create.h"

#include <cmath>
#include <limits>
#include <vector>

#include "common/checked.h"
#include "common/cursor.h"
#include "flv/amf.h"
#include "flv/codecs.h"
#include "flv/tags.h"

namespace zen::flv {

// Saturates, as casting an out-of-range double is undefined: 3e9 becomes 2147483647. The negated
// comparison also catches NaN, which becomes 0.
int32_t to_i32(double v) {
  if (!(v > std::numeric_limits<int32_t>::min())) return v == 0 || std::isnan(v) ? 0 : std::numeric_limits<int32_t>::min();
  if (!(v < std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}
uint32_t to_u32(double v) {
  // Written as a negation so that NaN ends here together with zero and negative values.
  if (!(v > 0)) return 0;
  if (!(v < std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}
int64_t to_i64(double v) {
  if (std::isnan(v)) return 0;
  // The limits sit just inside the int64_t range, whose maximum a double cannot hold exactly;
  // anything at or beyond them snaps to the end of the range.
  if (!(v > -9.2e18)) return std::numeric_limits<int64_t>::min();
  if (!(v < 9.2e18)) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(v);
}

File::~File() {
  // Tracks own their configuration arrays. delete[] accepts null, so tracks without one need no
  // test.
  for (zen_flv_track& t : tracks) delete[] t.config;
  free_metadata(meta);
}

namespace {

constexpr uint8_t kFlagAudio = 0x04;
constexpr uint8_t kFlagVideo = 0x01;
// Indexed by bits 2 and 3 of an audio body's first byte.
constexpr uint32_t kRates[4] = {5'000, 11'000, 22'000, 44'000};

bool has_track(const File& f, uint8_t type) {
  for (uint32_t i = 0; i < f.track_count; ++i)
    if (f.tracks[i].tag_type == type) return true;
  return false;
}

void add_track(File& f, uint8_t type) {
  // Allows one track of each type, so the probe may offer the same type repeatedly. The order of
  // calls fixes the track numbers.
  if (f.track_count >= SFLVD_MAX_TRACKS || has_track(f, type)) return;
  f.tracks[f.track_count++].tag_type = type;
  if (type == SFLV_TAG_AUDIO)
    ++f.audio_count;
  else
    ++f.video_count;
}

// Tracks from the first tag-type bytes, for headers whose flags name none.
void probe_tracks(File& f, HostFile& h, int64_t header_size) {
  int64_t pos = header_size + 4;  // after PreviousTagSize0
  // The limit counts probes, not bytes, because one probe can step over a whole tag.
  for (int n = 0; n < kProbeBytes && f.track_count < SFLVD_MAX_TRACKS; ++n) {
    uint8_t b[4];
    if (!h.seek(pos) || !h.read(b, 1)) return;
    if (b[0] == SFLV_TAG_AUDIO || b[0] == SFLV_TAG_VIDEO) add_track(f, b[0]);
    // The three bytes after the type are the body size, which gives the step to the next tag. At
    // an unknown byte the probe moves on by one to find a tag again.
    if (b[0] == SFLV_TAG_AUDIO || b[0] == SFLV_TAG_VIDEO || b[0] == SFLV_TAG_SCRIPT) {
      if (!h.read(b + 1, 3)) return;
      pos += kTagOverhead + load_be24(Bytes(b, 4), 1);
    } else {
      pos += 1;
    }
  }
}

// The body of a tag, when the file holds it.
bool read_body(HostFile& h, const zen_flv_track& tr, const zen_flv_tag& t, std::vector<uint8_t>& body) {
  // Checked before the resize, so a damaged size field cannot ask for more memory than the file
  // has bytes.
  if (!range_within(static_cast<uint64_t>(t.pos) + kTagHeaderSize, t.data_size, static_cast<uint64_t>(tr.file_size)))
    return false;
  body.resize(t.data_size);
  return h.seek(t.pos + kTagHeaderSize) && h.read(body.data(), body.size());
}

zen_flv_rdbuf rdbuf_over(std::vector<uint8_t>& body) {
  // The position starts at 1 because setup has already read the codec byte at index 0. The buffer
  // borrows body, which must outlive it and not be resized meanwhile.
  return zen_flv_rdbuf{body.data(), static_cast<uint32_t>(body.size()), 1, 0, 0};
}

int32_t setup_audio(HostFile& h, zen_flv_track& t, const zen_flv_tag& tag) {
  std::vector<uint8_t> body;
  if (!read_body(h, t, tag, body) || body.empty()) return -3;
  const uint32_t format = body[0] >> 4;
  if (format >= kAudioCodecs) return -3;
  zen_flv_audio_info& a = t.info.audio;
  t.codec_tag = a.codec_tag = audio_codec_tag(format);
  // The first byte gives starting values that the handler may replace. For 0xAF the format is 10,
  // the rate 44000, the sample size 16 bits and the channel count 2.
  a.sample_rate = kRates[(body[0] >> 2) & 3];
  // These two formats imply their rate, so the rate bits are overridden.
  if (a.codec_tag == fourcc("nm16")) a.sample_rate = 16'000;
  if (a.codec_tag == fourcc("nm8,")) a.sample_rate = 8'000;
  a.bits_per_sample = (body[0] & 2) ? 16 : 8;
  a.channels = (body[0] & 1) ? 2 : 1;
  zen_flv_rdbuf rb = rdbuf_over(body);
  if (sh_audio_handlr[format](format, &t, &rb) != 0) return rb.nomem ? SFLVD_ERR_NOMEM : SFLVD_ERR_FORMAT;
  // Must follow the handler, which may set bit_rate: 128000 bits give 16000 bytes per second.
  a.byte_rate = a.avg_byte_rate = a.bit_rate / 8;
  a.one = 1;
  // An AAC sequence header carries the configuration, not a frame.
  t.first_tag = format == kSoundAac && body.size() >= 2 && body[1] == 0 ? tag_end(tag) : tag.pos;
  return 0;
}

uint32_t frame_size_of(uint32_t w, uint32_t h) {
  // One and a half bytes per pixel: 320 by 240 gives 115200. The 64-bit product lets 65536 by
  // 65536 be capped instead of wrapping to zero.
  const uint64_t s = uint64_t{w} * h * 3 / 2;
  return s > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(s);
}

int32_t setup_video(const zen_flv_meta& m, HostFile& h, zen_flv_track& t, const zen_flv_tag& first, uint32_t index) {
  zen_flv_video_info& v = t.info.video;
  t.first_tag = first.pos;
  zen_flv_tag tag = first;
  std::vector<uint8_t> body;
  // Tries the first tag, then the ones after it, until a handler settles the track. Tags of other
  // types also use up the limit.
  for (int32_t n = 0; n < kSetupTags; ++n) {
    if (n > 0) {
      const int64_t next = tag_end(tag);
      if (next >= t.file_size || !h.seek(next) || read_tag(h, tag) != 0) break;
    }
    if (tag.type != SFLV_TAG_VIDEO) continue;
    if (!read_body(h, t, tag, body) || body.empty()) continue;
    const uint32_t id = body[0] & 0x0F;
    v.track_index = index;
    if (id >= kVideoCodecs) continue;
    t.codec_tag = v.codec_tag = video_codec_tag(id);
    v.one = 1;
    v.max_frame_size = frame_size_of(v.width, v.height);
    zen_flv_rdbuf rb = rdbuf_over(body);
    const int32_t rc = sh_video_handlr[id](id, &t, &rb);
    // A negative result without nomem only moves the search to the next tag.
    if (rc < 0 && rb.nomem) return SFLVD_ERR_NOMEM;
    if (rc == 0 || rc == 1) {
      // Frames follow the AVC sequence header.
      if (id == kVideoAvc) t.first_tag = tag_end(tag);
      break;
    }
  }
  v.frame_rate = static_cast<uint32_t>(to_i32(m.framerate));
  // Metadata duration is in seconds: 10 at 25 frames per second gives 250 frames.
  v.frame_count = static_cast<uint32_t>(to_i32(m.duration * m.framerate));
  // The cast back to signed turns away negative counts and also avoids a division by zero. With
  // 250 frames, a videosize of 1000000 averages 4000 bytes, or 100000 bytes per second at 25
  // frames.
  if (static_cast<int32_t>(v.frame_count) >= 1)
    v.byte_rate = to_u32(to_i32(m.videosize / static_cast<int32_t>(v.frame_count)) * m.framerate);
  if (v.width == 0) v.width = to_u32(m.width);
  if (v.height == 0) v.height = to_u32(m.height);
  // Computed again because the handler or the metadata may have changed the size since the loop.
  v.max_frame_size = frame_size_of(v.width, v.height);
  if (uint64_t{v.width} * v.height == 0) return -3;
  return 0;
}

}  // namespace

int32_t setup_track(const File& f, HostFile& h, zen_flv_track& t, uint32_t index) {
  // Copied before the type-specific setup, as read_body checks its range against the track's own
  // file_size.
  t.data_start = f.data_start;
  t.data_size = f.data_size;
  t.file_size = f.file_size;
  zen_flv_tag first{};
  if (next_tag_of(h, f.first_tag, t.tag_type, kSetupTags, f.file_size, first) != 0) return -3;
  if (t.tag_type == SFLV_TAG_AUDIO) {
    t.info.audio.track_index = index;
    return setup_audio(h, t, first);
  }
  return setup_video(f.meta, h, t, first, index);
}

int32_t create(File& f, const zen_host_io* io, int64_t host_duration, zen_flv_info* info) {
  HostFile h;
  if (!h.open(io, ZEN_OPEN_MAIN)) return SFLVD_ERR_IO;
  f.host_duration = host_duration;
  uint8_t sig[3];
  if (!h.read(sig, 3)) return SFLVD_ERR_SIGNATURE;
  if (sig[0] != 'F' || sig[1] != 'L' || sig[2] != 'V') return SFLVD_ERR_FORMAT;
  uint8_t version = 0;
  if (!h.read(&version, 1)) return SFLVD_ERR_IO;
  if (version != 1) return SFLVD_ERR_FORMAT;
  uint8_t flags = 0;
  uint32_t header_size = 0;
  if (!h.read(&flags, 1) || !h.be32(header_size)) return SFLVD_ERR_IO;
  // Skips the four-byte PreviousTagSize0: a header size of 9 puts the first tag at 13.
  f.first_tag = int64_t{header_size} + 4;

  if (flags & kFlagAudio) add_track(f, SFLV_TAG_AUDIO);
  if (flags & kFlagVideo) add_track(f, SFLV_TAG_VIDEO);
  if (f.track_count == 0) probe_tracks(f, h, header_size);
  // A file without any audio or video track is not one this reader can serve.
  if (f.track_count == 0) return SFLVD_ERR_FORMAT;

  // Set first as the default, since read_metadata may move it. Its return code is not checked, so
  // a file without usable metadata can still be opened.
  f.data_start = f.first_tag;
  read_metadata(h, f.first_tag, f.meta, f.data_start);
  if (!h.size(f.file_size)) return SFLVD_ERR_IO;
  f.data_size = f.file_size - f.data_start;
  f.info.region_count = 1;
  f.info.regions[0] = {ZEN_REGION_MEDIA, f.data_start, f.data_size};

  for (uint32_t i = 0; i < f.track_count; ++i) {
    if (const int32_t rc = setup_track(f, h, f.tracks[i], i); rc != 0) return rc;
    f.info.codec_tag[i] = f.tracks[i].codec_tag;
    f.info.kind[i] = f.tracks[i].tag_type;
  }

  // A host duration wins over the metadata, whose seconds become 100-nanosecond units: 12.5 gives
  // 125000000. With neither, the duration set here is left as it was.
  if (host_duration != 0)
    f.duration = host_duration;
  else if (f.meta.duration > 0)
    f.duration = to_i64(f.meta.duration * 10'000'000.0);
  f.info.duration = f.duration;
  // Only raises a track's duration, so a longer one set during track setup survives.
  for (uint32_t i = 0; i < f.track_count; ++i)
    if (f.tracks[i].duration < f.duration) f.tracks[i].duration = f.duration;

  f.info.track_count = f.track_count;
  f.info.audio_count = f.audio_count;
  f.info.video_count = f.video_count;
  f.info.seekable = 1;
  // Written only at the end, once no step can fail any more.
  if (info) *info = f.info;
  f.io = *io;
  return SFLV_OK;
}

}  // namespace zen::flv
