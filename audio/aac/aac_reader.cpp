#include "audio/aac/aac_reader.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "audio/aac/audio_config.h"
#include "audio/id3/id3v2_header.h"
#include "common/handle.h"
#include "common/time.h"

namespace zen::aac {
namespace {

constexpr const fal::FalPolicy& kFal = fal::kAac;

constexpr uint32_t kAdifMagic = 0x41444946;  // "ADIF"
constexpr uint32_t kApeMagic = 0x415045;     // "APE", an APE tag after the last frame
constexpr uint32_t kTagMagic = 0x544147;     // "TAG", an ID3v1 tag after the last frame
constexpr uint32_t kFullBuffer = 0x7FF;      // buffer fullness of variable-rate streams

int64_t frame_time(uint32_t sample_rate) {
  return sample_rate ? int64_t{kSamplesPerFrame} * kUnitsPerSecond / sample_rate : 0;
}

int64_t position(Reader& r) {
  int64_t pos = 0;
  fal::getpos(&r.fal, &pos);
  return pos;
}

int64_t file_size(Reader& r) {
  int64_t size = 0;
  fal::getsize(&r.fal, &size, kFal);
  return size;
}

int32_t set_position(Reader& r, int64_t pos) { return fal::setpos(&r.fal, &pos, kFal); }

uint32_t clamp_u32(int64_t v) {
  return v < 0 ? 0 : v > int64_t{UINT32_MAX} ? UINT32_MAX : static_cast<uint32_t>(v);
}

// Tops the ring up until n bytes are buffered or the file ends (each layer
// operation reads at most one block).
void buffer_at_least(Reader& r, uint32_t n) {
  for (;;) {
    const uint32_t before = fal::available(&r.fal);
    if (before >= n || r.fal.eof) return;
    fal::peek1(&r.fal, 0, kFal);
    if (fal::available(&r.fal) == before) return;
  }
}

// Copies up to n buffered bytes, from offset `skip` on, into out; returns
// them (fewer at the end of the file).
std::span<const uint8_t> peek_bytes(Reader& r, uint32_t skip, uint32_t n, std::vector<uint8_t>& out) {
  buffer_at_least(r, skip + n);
  out.resize(skip + n);
  const uint32_t got = fal::peek(&r.fal, out.data(), skip + n);
  if (got <= skip) return {};
  return std::span<const uint8_t>(out).subspan(skip, got - skip);
}

// The ADTS header at the current position.
bool read_adts_header(Reader& r, FrameHeader& h) {
  const uint32_t w0 = fal::peek4(&r.fal, 0, kFal);
  const uint32_t w1 = fal::peek4(&r.fal, 3, kFal);
  if (w0 < kAdtsSync) return false;
  const uint32_t id = (w0 >> 19) & 1;
  const uint32_t layer = (w0 >> 17) & 3;
  const uint32_t protection_absent = (w0 >> 16) & 1;
  const uint32_t profile = (w0 >> 14) & 3;
  const uint32_t sf_index = (w0 >> 10) & 15;
  const uint32_t channel_config = (w0 >> 6) & 7;
  const uint32_t frame_length = (w1 >> 13) & 0x1FFF;
  const uint32_t fullness = (w1 >> 2) & 0x7FF;
  const uint32_t header_length = protection_absent ? 7 : 9;
  if (sf_index >= kAdtsRateCount || frame_length == 0) return false;
  if (id == 1 && (layer != 0 || profile >= 3)) return false;  // MPEG-2 has no fourth profile
  if (frame_length < header_length) return false;             // no room for the header itself
  h = FrameHeader{};
  h.sample_rate = kSampleRates[sf_index];
  h.channels = kConfigChannels[channel_config];
  h.vbr = fullness == kFullBuffer ? 1 : 0;
  h.frame_length = frame_length;
  h.header_length = header_length;
  h.duration = frame_time(h.sample_rate);
  h.profile = profile;
  return true;
}

// Channel configuration 0: the channels of the frame's first raw block, when
// it parses and carries 1 to 6 of them.
void count_channels(Reader& r, FrameHeader& h) {
  std::vector<uint8_t> bytes;
  const uint32_t payload = std::min(h.frame_length - h.header_length, kSyntaxWindow);
  const auto block = peek_bytes(r, h.header_length, payload, bytes);
  uint32_t length = 0;
  if (r.syntax.parse(decoder_sf_index(static_cast<int32_t>(h.sample_rate)), block, &length) == kSyntaxOk &&
      r.syntax.channels() >= 1 && r.syntax.channels() <= RawBlockParser::kMaxChannels)
    h.channels = r.syntax.channels();
}

// The ADIF header after the "ADIF" magic at the current position; on success
// the layer is left at the first raw data block.
bool read_adif_header(Reader& r) {
  std::vector<uint8_t> bytes;
  zen::BitReader b{peek_bytes(r, 4, kAdifHeaderWindow, bytes)};
  if (b.read_bit()) b.skip(72);  // copyright id
  b.skip(2);                // original/copy, home
  const uint32_t variable_rate = b.read_bit();
  const uint32_t bit_rate = b.read(23);
  const uint32_t configs = b.read(4) + 1;
  ProgramConfig pce;
  for (uint32_t i = 0; i < configs; ++i) {
    if (!variable_rate) b.skip(20);  // buffer fullness, one per program
    pce = read_program_config(b);
  }
  if (b.failed() || pce.sf_index >= kAdtsRateCount) return false;
  r.frame = FrameHeader{};
  r.frame.sample_rate = kSampleRates[pce.sf_index];
  r.frame.channels = pce.channels;
  r.frame.bit_rate = bit_rate;
  r.frame.vbr = variable_rate;
  r.frame.duration = frame_time(r.frame.sample_rate);
  r.frame.profile = pce.object_type;
  r.profile = pce.object_type;
  r.info.format = SAACFD_FORMAT_ADIF;
  r.data_start = position(r) + 4 + static_cast<int64_t>((b.bit_position() + 7) / 8);
  set_position(r, r.data_start);  // a header without blocks leaves the layer at the end
  return true;
}

// Walks ADTS frames from the current one, at most `limit` of them (all for
// a negative limit), summing durations and frame lengths; variable-rate
// files get a seek point every 5 seconds on the way.
void walk_frames(Reader& r, int32_t limit, int64_t* time, int64_t* bytes) {
  *time = 0;
  *bytes = 0;
  for (int32_t n = 0; limit < 0 || n < limit; ++n) {
    if (find_frame(r) != 0) break;
    if (r.info.vbr && *time >= r.points.next_time()) r.points.add(*time, position(r));
    *time += r.frame.duration;
    *bytes += r.frame.frame_length;
    if (fal::skip(&r.fal, static_cast<int32_t>(r.frame.frame_length), kFal) != 0) break;
  }
}

// Reads the next raw data block's length at the current position (ADIF).
int32_t measure_block(Reader& r, uint32_t* length) {
  std::vector<uint8_t> bytes;
  const auto block = peek_bytes(r, 0, kSyntaxWindow, bytes);
  return parse_block(r.syntax, static_cast<int32_t>(r.info.sample_rate), block.data(),
                     static_cast<uint32_t>(block.size()), length);
}

// Steps over one raw data block (ADIF seeking); 0, 1 at the end, or the
// parser's code.
int32_t step_block(Reader& r) {
  uint32_t length = 0;
  const int32_t rc = measure_block(r, &length);
  if (rc != kSyntaxOk) return rc;
  if (fal::skip(&r.fal, static_cast<int32_t>(length), kFal) != 0) return SAACFD_END;
  r.next_time += r.frame.duration;
  return 0;
}

int32_t seek_adts(Reader& r, int64_t target, int64_t* actual) {
  const int64_t duration = r.info.duration;
  if (target > r.points.next_time() && duration > 0) {
    // Beyond the points collected so far: jump in proportion to the file size.
    const double size = static_cast<double>(file_size(r));
    double pos = static_cast<double>(target) / static_cast<double>(duration) * size +
                 static_cast<double>(r.data_start);
    if (!(pos >= 0)) pos = 0;
    if (pos > size) pos = size + 1;  // past the end
    set_position(r, static_cast<int64_t>(pos));
    if (find_frame(r) != 0) return SAACFD_END;
    r.next_time = target;
    put(actual, target);
    r.points.set_building(false);
    return SAACFD_OK;
  }
  r.points.set_building(true);
  if (seek_first_frame(r) != 0) return SAACFD_END;
  SeekPoint at{0, r.data_start};
  if (auto point = r.points.find(target)) at = *point;
  set_position(r, at.pos);
  if (find_frame(r) != 0) return SAACFD_END;
  int64_t time = at.time;
  while (r.frame.duration > 0 && target >= time + r.frame.duration) {
    if (fal::skip(&r.fal, static_cast<int32_t>(r.frame.frame_length), kFal) != 0 || find_frame(r) != 0) {
      r.next_time = time + r.frame.duration;
      return SAACFD_END;
    }
    time += r.frame.duration;
  }
  r.next_time = time;
  put(actual, time);
  return SAACFD_OK;
}

int32_t seek_adif(Reader& r, int64_t target, int64_t* actual) {
  // Forward from the current block, or from the first one for a target at
  // or before the current time; the walk is the same either way.
  if (target <= r.next_time) {
    set_position(r, r.data_start);
    r.next_time = 0;
  }
  while (r.next_time < target) {
    const int32_t rc = step_block(r);
    if (rc == SAACFD_END) return SAACFD_END;
    if (rc != 0) {
      set_position(r, r.data_start);
      r.next_time = 0;
      put(actual, int64_t{0});
      return SAACFD_ERR_FORMAT;
    }
  }
  put(actual, r.next_time);
  return SAACFD_OK;
}

int32_t next_adts(Reader& r, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts, int64_t* next_pts) {
  if (find_frame(r) != 0) return SAACFD_END;
  const FrameHeader& f = r.frame;
  const uint32_t payload = f.frame_length - f.header_length;
  if (!buf) {
    put(size, payload);
    put(pts, r.next_time);
    put(next_pts, r.next_time + f.duration);
    return SAACFD_OK;
  }
  if (payload > kMaxPayload) {
    // Too large for any host buffer: step over it so that playback goes on.
    fal::skip(&r.fal, static_cast<int32_t>(f.frame_length), kFal);
    r.next_time += f.duration;
    return SAACFD_ERR_NO_FRAME;
  }
  if (buf_size < payload) {
    put(size, payload);
    return SAACFD_ERR_BUF_SMALL;
  }
  fal::skip(&r.fal, static_cast<int32_t>(f.header_length), kFal);
  const uint32_t got = fal::read(&r.fal, buf, static_cast<int32_t>(payload), kFal);
  const int64_t start = r.next_time;
  put(size, got);
  put(pts, start);
  r.next_time += f.duration;
  put(next_pts, r.next_time);
  if (r.points.building() && start >= r.points.next_time()) r.points.add(r.next_time, position(r));
  return SAACFD_OK;
}

int32_t next_adif(Reader& r, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts, int64_t* next_pts) {
  uint32_t length = 0;
  if (measure_block(r, &length) != kSyntaxOk) return SAACFD_END;
  put(size, length);
  if (!buf) return SAACFD_OK;
  if (length == 0) return SAACFD_END;
  if (buf_size < length) return SAACFD_ERR_BUF_SMALL;
  if (fal::read(&r.fal, buf, static_cast<int32_t>(length), kFal) < length) return SAACFD_END;
  if (pts && next_pts) {
    *pts = r.next_time;
    *next_pts = r.next_time + r.frame.duration;
  }
  r.next_time += r.frame.duration;
  return SAACFD_OK;
}

}  // namespace

// ADTS and ADIF headers code the rates of indexes 0..11 only.
uint32_t sample_rate_of(uint32_t sf_index) { return sf_index < kAdtsRateCount ? kSampleRates[sf_index] : 0; }

int32_t frequency_index(uint32_t sample_rate) {
  const int32_t index = index_of_sample_rate(sample_rate);
  return index >= 0 && static_cast<uint32_t>(index) < kAdtsRateCount ? index : -1;
}

int32_t parse_block(RawBlockParser& p, int32_t sample_rate, const uint8_t* data, uint32_t size, uint32_t* bytes) {
  uint32_t length = 0;
  const int32_t rc = p.parse(decoder_sf_index(sample_rate), std::span(data, data ? size : 0), &length);
  if (rc == kSyntaxOk) put(bytes, length);
  return rc;
}

int32_t open(Reader& r, const zen_host_io* io, const int64_t* duration_hint) {
  const int32_t rc = fal::create(&r.fal, io, kRingHint, kFal);
  if (rc < 0) return rc;
  r.hint = duration_hint ? *duration_hint : 0;
  return scan(r);
}

void close(Reader& r) {
  r.points.clear();
  fal::destroy(&r.fal);
}

int32_t seek_first_frame(Reader& r) {
  set_position(r, 0);
  // An ID3v2 tag in front of the frames is stepped over whole; a tag that
  // claims to reach past the end of the file is searched through instead.
  std::vector<uint8_t> head;
  const uint64_t tag = id3::v2_tag_length(peek_bytes(r, 0, id3::kV2HeaderSize, head));
  if (tag > 0 && tag < static_cast<uint64_t>(file_size(r))) set_position(r, static_cast<int64_t>(tag));
  for (;;) {
    if (fal::at_end(&r.fal)) return SAACFD_ERR_NO_FRAME;
    const uint32_t word = fal::peek4(&r.fal, 0, kFal);
    if (word == kAdifMagic) return read_adif_header(r) ? SAACFD_OK : SAACFD_ERR_NO_FRAME;
    FrameHeader h;
    if (word >= kAdtsSync && read_adts_header(r, h)) {
      r.profile = h.profile;
      buffer_at_least(r, h.frame_length + 4);
      if (fal::peek4(&r.fal, h.frame_length, kFal) >= kAdtsSync) {
        if (h.channels == 0) count_channels(r, h);
        r.frame = h;
        r.info.format = SAACFD_FORMAT_ADTS;
        r.data_start = position(r);
        return SAACFD_OK;
      }
    }
    if (fal::skip(&r.fal, 1, kFal) != 0) return SAACFD_ERR_NO_FRAME;
  }
}

int32_t find_frame(Reader& r) {
  for (;;) {
    if (fal::at_end(&r.fal)) return SAACFD_END;
    FrameHeader h;
    if (fal::peek4(&r.fal, 0, kFal) >= kAdtsSync && read_adts_header(r, h)) {
      buffer_at_least(r, h.frame_length + 4);
      const uint32_t after = fal::peek4(&r.fal, h.frame_length, kFal);
      bool accept = false;
      if (after < kAdtsSync) {
        accept = (after >> 8) == kApeMagic || (after >> 8) == kTagMagic ||
                 position(r) + h.frame_length == file_size(r);
      } else if (h.frame_length <= kMaxFrameSize) {
        accept = true;
      } else {
        if (fal::skip(&r.fal, static_cast<int32_t>(h.frame_length), kFal) != 0) return SAACFD_END;
        continue;
      }
      if (accept) {
        r.frame = h;
        return SAACFD_OK;
      }
    }
    if (fal::skip(&r.fal, 1, kFal) != 0) return SAACFD_END;
  }
}

int32_t scan(Reader& r) {
  r.points.clear();
  r.points.set_next_time(0);
  r.points.set_building(true);
  r.next_time = 0;
  if (seek_first_frame(r) != SAACFD_OK) return SAACFD_ERR_NO_FRAME;
  zen_aac_info& info = r.info;
  info.codec_tag = SAACFD_CODEC_TAG;
  info.max_frame_size = kMaxFrameSize;
  info.sample_rate = r.frame.sample_rate;
  info.bits_per_sample = 16;
  info.channels = r.frame.channels;
  info.seekable = 1;
  info.vbr = r.frame.vbr;
  info.avg_byte_rate = 0;
  info.duration = 0;
  const int64_t size = file_size(r);
  if (info.format == SAACFD_FORMAT_ADIF) {
    const uint32_t byte_rate = r.frame.bit_rate / 8;
    info.avg_byte_rate = byte_rate;
    if (byte_rate >= 1) info.duration = muldiv(size - r.data_start, kUnitsPerSecond, byte_rate);
    return SAACFD_OK;
  }
  const int64_t first = r.data_start;
  const FrameHeader first_header = r.frame;
  if (!r.points.add(0, first)) return SAACFD_ERR_NOMEM;
  int64_t time = 0, bytes = 0;
  switch (r.hint) {
    case SAACFD_HINT_NONE:
      info.seekable = 0;
      break;
    case SAACFD_HINT_ESTIMATE:
      walk_frames(r, kEstimateFrames, &time, &bytes);
      if (bytes > 0) {
        const double estimate = static_cast<double>(size) * static_cast<double>(time) / static_cast<double>(bytes);
        info.duration = estimate < 9.2e18 ? static_cast<int64_t>(estimate) : std::numeric_limits<int64_t>::max();
      }
      break;
    case SAACFD_HINT_MEASURE:
      walk_frames(r, -1, &time, &bytes);
      info.duration = time;
      info.avg_byte_rate = clamp_u32(byte_rate(size, time));
      break;
    default:
      info.duration = r.hint;
      info.avg_byte_rate = clamp_u32(byte_rate(size, r.hint));
      break;
  }
  set_position(r, first);
  r.frame = first_header;
  r.next_time = 0;
  return SAACFD_OK;
}

int32_t next_frame(Reader& r, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts, int64_t* next_pts) {
  switch (r.info.format) {
    case SAACFD_FORMAT_ADTS:
      return next_adts(r, buf, buf_size, size, pts, next_pts);
    case SAACFD_FORMAT_ADIF:
      return next_adif(r, buf, buf_size, size, pts, next_pts);
    default:
      return SAACFD_ERR_FORMAT;
  }
}

int32_t seek(Reader& r, int64_t target, int64_t* actual) {
  return r.info.format == SAACFD_FORMAT_ADIF ? seek_adif(r, target, actual) : seek_adts(r, target, actual);
}

int32_t time_seek(Reader& r, int64_t time, int64_t pos) {
  fal::setpos_wo_align(&r.fal, &pos, kFal);
  r.next_time = time;
  return SAACFD_OK;
}

int32_t get_fmt(const Reader& r, void* buf, uint32_t buf_size, uint32_t* size) {
  const int32_t index = frequency_index(r.info.sample_rate);
  if (index < 0) {
    put(size, 0u);
    return SAACFD_ERR_FORMAT;
  }
  put(size, 2u);
  if (!buf) return SAACFD_OK;
  if (buf_size < 2) return SAACFD_ERR_ARG;
  auto* out = static_cast<uint8_t*>(buf);
  const uint32_t object_type = r.profile + 1;
  out[0] = static_cast<uint8_t>((object_type << 3) | (static_cast<uint32_t>(index) >> 1));
  // Eight channels come from configuration 7 (7.1); other counts are their configuration.
  const uint32_t config = r.info.channels == 8 ? 7 : r.info.channels;
  out[1] = static_cast<uint8_t>((static_cast<uint32_t>(index) << 7) | (config << 3));
  return SAACFD_OK;
}

}  // namespace zen::aac
