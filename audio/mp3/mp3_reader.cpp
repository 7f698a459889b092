#include "audio/mp3/mp3_reader.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <vector>

#include "audio/id3/id3v1.h"
#include "audio/id3/id3v2.h"
#include "common/checked.h"
#include "common/handle.h"
#include "common/host_io.h"
#include "common/time.h"

namespace zen::mp3 {
namespace {

constexpr const fal::FalPolicy& kFal = fal::kMp3;

enum Version : uint32_t { kMpeg25 = 0, kReserved = 1, kMpeg2 = 2, kMpeg1 = 3 };

// Bit rates in kbit/s by bit rate index 0..14: MPEG-1 layers I, II, III, then
// MPEG-2/2.5 layer I and layers II/III.
constexpr uint16_t kBitRates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
constexpr uint32_t kSampleRates[4][3] = {
    {11025, 12000, 8000},  // MPEG-2.5
    {0, 0, 0},
    {22050, 24000, 16000},  // MPEG-2
    {44100, 48000, 32000},  // MPEG-1
};

constexpr uint32_t kTag = 0x544147;  // "TAG"
constexpr uint32_t kApe = 0x415045;  // "APE"
constexpr uint32_t kId3 = 0x494433;  // "ID3"
constexpr uint32_t kXing = 0x58696E67, kInfo = 0x496E666F, kVbri = 0x56425249;

uint32_t version_of(uint32_t h) { return (h >> 19) & 3; }
uint32_t layer_field(uint32_t h) { return (h >> 17) & 3; }  // 1 layer III, 2 layer II, 3 layer I

int64_t position(Reader& r) {
  int64_t pos = 0;
  fal::getpos(&r.fal, &pos);
  return pos;
}

int32_t set_position(Reader& r, int64_t pos) {
  pos = std::max<int64_t>(pos, 0);
  return fal::setpos(&r.fal, &pos, kFal);
}

// Tops the ring up until n bytes are buffered or the file has ended.
void ensure(Reader& r, uint32_t n) {
  while (fal::available(&r.fal) < n && !r.fal.eof) {
    const uint32_t before = fal::available(&r.fal);
    fal::peek1(&r.fal, 0, kFal);
    if (fal::available(&r.fal) == before) break;
  }
}

// How many of the buffered bytes from the read index (at most `limit`, and
// never all of them, so that the skip stays inside the ring) are neither 0xFF,
// the first byte of a header, nor "I", the first byte of "ID3".
uint32_t plain_run(const zen_fal& f, uint32_t limit) {
  const uint32_t avail = fal::available(&f);
  if (avail < 2) return 0;
  const uint32_t contiguous = f.wr >= f.rd ? f.wr - f.rd : f.size - f.rd;
  const uint32_t n = std::min({contiguous, avail - 1, limit});
  const uint8_t* p = f.ring + f.rd;
  uint32_t i = 0;
  while (i < n && p[i] != 0xFF && p[i] != 'I') ++i;
  return i;
}

uint32_t read_be(Reader& r, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | fal::read1(&r.fal, kFal);
  return v;
}

// The tag walk reads through the reader's ring, never asking for more bytes
// than the file still holds.
class FalSource final : public id3::V2Source {
 public:
  explicit FalSource(Reader& r) : r_(r) {}
  static constexpr uint32_t kChunk = 64 * 1024;
  std::span<const uint8_t> take(uint32_t n) override {
    const int64_t left =
        r_.size_known ? std::max<int64_t>(r_.file_size - position(r_), 0) : std::numeric_limits<int64_t>::max();
    const uint32_t want = static_cast<uint32_t>(std::min<int64_t>(n, left));
    // The buffer grows with the bytes that arrive, so a size from the tag
    // never makes it larger than the data, even when the file size is unknown.
    uint32_t got = 0;
    while (got < want) {
      const uint32_t chunk = std::min(want - got, kChunk);
      if (!reserve(got + chunk)) {
        skip(n - got);
        return {};
      }
      const uint32_t k = fal::read(&r_.fal, buf_.data() + got, static_cast<int32_t>(chunk), kFal);
      got += k;
      if (k < chunk) break;
    }
    if (got < n) skip(n - got);  // always move past the n bytes (or to the end)
    return std::span<const uint8_t>(buf_.data(), got);
  }
  void skip(uint64_t n) override {
    if (n == 0) return;
    set_position(r_, checked_add<int64_t>(position(r_), n).value_or(std::numeric_limits<int64_t>::max()));
  }
  int peek() override {
    ensure(r_, 1);
    if (fal::available(&r_.fal) == 0) return -1;
    return static_cast<int>(fal::peek1(&r_.fal, 0, kFal));
  }

 private:
  bool reserve(uint32_t n) {
    try {
      buf_.resize(n);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  Reader& r_;
  std::vector<uint8_t> buf_;
};

// The Xing/Info body after its four-byte id: flags, then the fields the
// flags announce. The first frame is not audio.
void read_xing(Reader& r, const zen_mp3_frame& first, int64_t& duration) {
  r.data_start += first.frame_size;
  r.data_size = std::max<int64_t>(r.data_size - first.frame_size, 0);
  const uint32_t flags = fal::read4(&r.fal, kFal);
  if (flags & 1) {
    const uint32_t frames = fal::read4(&r.fal, kFal);
    if (frames != 0) duration = first.duration * (int64_t{frames} - 1);
  }
  // A byte count smaller than the Xing frame itself leaves no audio.
  if (flags & 2) r.data_size = std::max<int64_t>(int64_t{fal::read4(&r.fal, kFal)} - first.frame_size, 0);
  if (flags & 4) {
    std::array<uint8_t, 100> toc{};
    fal::read(&r.fal, toc.data(), static_cast<int32_t>(toc.size()), kFal);
    for (int i = 0; i < 100; ++i)
      add_point(r, muldiv(duration, i, 100), r.data_start + muldiv(r.data_size, toc[i], 256));
  } else {
    add_point(r, 0, r.data_start);
  }
  if (flags & 8) fal::skip(&r.fal, 4, kFal);
}

// The VBRI body after its four-byte id: the table's entries are byte counts
// (times the scale) from the VBRI frame's own position.
void read_vbri(Reader& r, const zen_mp3_frame& first, int64_t& duration) {
  const int64_t frame_pos = r.data_start;
  r.data_start += first.frame_size;
  add_point(r, 0, r.data_start);
  fal::skip(&r.fal, 6, kFal);  // version, delay, quality
  r.data_size = std::max<int64_t>(int64_t{fal::read4(&r.fal, kFal)} - first.frame_size, 0);
  const uint32_t frames = fal::read4(&r.fal, kFal);
  if (frames != 0) duration = (int64_t{frames} - 1) * first.duration;
  const uint32_t entries = read_be(r, 2);
  const uint64_t scale = read_be(r, 2);
  const uint32_t entry_size = read_be(r, 2);
  fal::skip(&r.fal, 2, kFal);
  if (entries == 0) {
    r.points.set_next_time(kUnitsPerSecond * 5);
    return;
  }
  uint64_t pos = static_cast<uint64_t>(frame_pos);
  constexpr uint64_t kMaxPos = std::numeric_limits<int64_t>::max();
  int64_t last_time = 0;
  for (uint32_t k = 1; k <= entries; ++k) {
    // A table cut short by the end of the file ends here: the points after
    // the cut would all repeat the last position with later times.
    if (entry_size > 0 && fal::at_end(&r.fal)) break;
    uint64_t v = 0;  // bytes beyond 8 keep only the low 64 bits
    uint32_t got = 0;
    for (uint32_t i = 0; i < entry_size; ++i) {
      ensure(r, 1);
      if (fal::available(&r.fal) == 0) break;
      v = (v << 8) | fal::read1(&r.fal, kFal);
      ++got;
    }
    if (got < entry_size) break;
    const uint64_t step = checked_mul<uint64_t>(v, scale).value_or(kMaxPos);
    pos = std::min(checked_add<uint64_t>(pos, step).value_or(kMaxPos), kMaxPos);
    last_time = muldiv(duration, k, entries);
    add_point(r, last_time, static_cast<int64_t>(pos));
  }
  r.points.set_next_time(last_time + SeekPointList::kInterval);
}

}  // namespace

bool looks_like_header(uint32_t h) {
  return h >= 0xFFE00000u && version_of(h) != kReserved && layer_field(h) != 0 && ((h >> 12) & 15) != 15 &&
         ((h >> 10) & 3) != 3;
}

std::optional<zen_mp3_frame> parse_header(uint32_t h) {
  if (!looks_like_header(h)) return std::nullopt;
  const uint32_t version = version_of(h);
  const uint32_t layer = 4 - layer_field(h);
  if (version == kMpeg25 && layer != 3) return std::nullopt;
  const int table = version == kMpeg1 ? static_cast<int>(layer) - 1 : (layer == 1 ? 3 : 4);
  const uint32_t bit_rate = kBitRates[table][(h >> 12) & 15] * 1000u;
  const uint32_t rate = kSampleRates[version][(h >> 10) & 3];
  if (bit_rate == 0) return std::nullopt;  // free format
  const bool padded = (h >> 9) & 1;
  zen_mp3_frame f{};
  f.version = version;
  f.layer = layer;
  f.byte_rate = bit_rate / 8;
  f.sample_rate = rate;
  f.channels = ((h >> 6) & 3) == 3 ? 1 : 2;
  if (layer == 1) {
    f.samples = 384;
    f.frame_size = 4 * (12 * bit_rate / rate) + (padded ? 4 : 0);
  } else {
    const bool half = layer == 3 && version != kMpeg1;
    f.samples = half ? 576 : 1152;
    f.frame_size = (half ? 72 : 144) * bit_rate / rate + (padded ? 1 : 0);
  }
  f.duration = units_to_time(f.samples, rate);
  return f;
}

uint32_t vbr_offset(const zen_mp3_frame& f) {
  if (f.version == kMpeg1) return f.channels == 2 ? 36 : 21;
  return f.channels == 2 ? 21 : 13;
}

int32_t find_frame(Reader& r, zen_mp3_frame& out) {
  uint32_t skipped = 0;
  for (;;) {
    if (fal::at_end(&r.fal)) return SMP123FD_END;
    ensure(r, 4);
    // Bytes that can start neither a header nor a tag are passed over as a
    // run, each still counting as one skipped byte.
    if (const uint32_t run = plain_run(r.fal, kMaxSkip + 1 - skipped)) {
      if (skipped + run > kMaxSkip) {
        fal::skip(&r.fal, static_cast<int32_t>(kMaxSkip - skipped), kFal);
        return SMP123FD_END;
      }
      skipped += run;
      fal::skip(&r.fal, static_cast<int32_t>(run), kFal);
      continue;
    }
    const uint32_t h = fal::peek4(&r.fal, 0, kFal);
    int64_t resume = -1;
    if (const auto f = parse_header(h)) {
      ensure(r, f->frame_size + 4);
      const uint32_t next = fal::peek4(&r.fal, f->frame_size, kFal);
      if (looks_like_header(next) || (next >> 8) == kTag || (next >> 8) == kApe ||
          position(r) + f->frame_size == r.data_start + r.data_size) {
        out = *f;
        return SMP123FD_OK;
      }
    } else if ((h >> 8) == kId3) {
      const int64_t at = position(r);
      if (parse_id3v2(r) == SMP123FD_OK) continue;
      resume = at + 1;  // not a tag this reader reads: go on one byte further
    }
    if (++skipped > kMaxSkip) return SMP123FD_END;
    if (resume >= 0)
      set_position(r, resume);
    else
      fal::skip(&r.fal, 1, kFal);
  }
}

int32_t add_point(Reader& r, int64_t time, int64_t pos) { return r.points.add(time, pos) ? 0 : -1; }

int32_t scan(Reader& r) {
  r.tags.clear();
  r.tags.mark_numbers_absent();
  r.points.clear();
  r.points.set_next_time(0);
  r.points.set_building(true);
  set_position(r, 0);
  r.file_size = 0;
  r.size_known = fal::getsize(&r.fal, &r.file_size, kFal) == 0;
  if (!r.size_known) r.file_size = 0;
  r.data_start = 0;
  r.data_size = r.file_size;

  zen_mp3_frame first{};
  if (find_frame(r, first) != SMP123FD_OK) return SMP123FD_ERR_NO_FRAME;
  r.data_start = position(r);
  // A host that cannot tell the size leaves it at 0: no data size, not a negative one.
  r.data_size = std::max<int64_t>(r.file_size - r.data_start, 0);
  int64_t duration = muldiv(r.data_size, kUnitsPerSecond, first.byte_rate);

  const uint32_t o = vbr_offset(first);
  ensure(r, o + 4);
  const uint32_t id = fal::peek4(&r.fal, o, kFal);
  uint32_t vbr = 0;
  if (id == kXing || id == kInfo || id == kVbri) {
    fal::skip(&r.fal, static_cast<int32_t>(o + 4), kFal);
    vbr = id != kInfo;
    if (id == kVbri)
      read_vbri(r, first, duration);
    else
      read_xing(r, first, duration);
  }
  if (!r.tags.marked() && parse_id3v1(r) == SMP123FD_OK) {
    r.data_size = std::max<int64_t>(r.data_size - id3::kV1Size, 0);
    r.tags.mark();
  }
  if (r.points.empty() && add_point(r, 0, r.data_start) != 0) return SMP123FD_ERR_NOMEM;

  zen_mp3_info& info = r.info;
  info.codec_tag = SMP123FD_CODEC_TAG;
  info.max_frame_size = SMP123FD_MAX_FRAME_SIZE;
  info.sample_rate = first.sample_rate;
  info.bits_per_sample = 16;
  info.channels = first.channels;
  info.samples_per_frame = first.samples;
  info.flag = 1;
  info.avg_byte_rate = first.byte_rate;
  info.vbr = vbr;
  info.layer = first.layer;
  info.duration = duration;
  info.tags = r.tags.host_pointer();
  r.next_time = 0;
  set_position(r, r.data_start);
  return SMP123FD_OK;
}

int32_t open(Reader& r, const zen_host_io* io, const int64_t* duration_hint) {
  const int32_t rc = fal::create(&r.fal, io, 4096, kFal);
  if (rc != 0) return rc;  // 1: an empty file
  if (duration_hint) r.info.duration = *duration_hint;
  return scan(r);
}

void close(Reader& r) { fal::destroy(&r.fal); }

int32_t next_frame(Reader& r, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts, int64_t* next_pts) {
  zen_mp3_frame f{};
  if (find_frame(r, f) != SMP123FD_OK) return SMP123FD_END;
  if (!buf) {
    put(size, f.frame_size);
    put(pts, r.next_time);
    put(next_pts, sat_add(r.next_time, f.duration));
    return SMP123FD_OK;
  }
  if (buf_size < f.frame_size) {
    put(size, f.frame_size);
    return SMP123FD_ERR_BUF_SMALL;
  }
  const uint32_t got = fal::read(&r.fal, buf, static_cast<int32_t>(f.frame_size), kFal);
  const int64_t time = r.next_time;
  r.next_time = sat_add(r.next_time, f.duration);
  put(size, got);
  put(pts, time);
  put(next_pts, r.next_time);
  if (r.points.building() && time >= r.points.next_time()) add_point(r, r.next_time, position(r));
  return SMP123FD_OK;
}

int32_t seek(Reader& r, int64_t target, int64_t* actual) {
  if (target > r.points.next_time()) {
    // Beyond the points: estimate the position from the average rate.
    set_position(r, sat_add(r.data_start, muldiv(r.data_size, target, r.info.duration)));
    zen_mp3_frame f{};
    if (find_frame(r, f) != SMP123FD_OK) return SMP123FD_END;
    r.next_time = target;
    put(actual, target);
    r.points.set_building(false);
    return SMP123FD_OK;
  }
  r.points.set_building(true);
  const SeekPoint p = r.points.find(target).value_or(SeekPoint{0, r.data_start});
  r.next_time = p.time;
  put(actual, p.time);
  // Nothing before the data start is audio (a VBRI table may point at its own frame).
  set_position(r, std::max(p.pos, r.data_start));
  return SMP123FD_OK;
}

int32_t parse_id3v1(Reader& r) {
  const zen_host_io& io = r.fal.io;
  void* h = r.fal.handle;
  if (!h || !io.tell || !io.seek || !io.read || !io.get_size) return SMP123FD_ERR_NO_FRAME;
  int64_t saved = 0, size = 0;
  io.tell(h, &saved);
  if (io.get_size(h, &size) != 0 || size < id3::kV1Size) return SMP123FD_ERR_NO_FRAME;
  std::array<uint8_t, id3::kV1Size> tag{};
  int64_t at = size - id3::kV1Size;
  size_t got = 0;
  if (io.seek(h, &at) == 0) got = read_full(io, h, tag.data(), tag.size());
  io.seek(h, &saved);
  if (got < tag.size() || !id3::parse_v1(tag, r.tags, id3::kMp3V1)) return SMP123FD_ERR_NO_FRAME;
  return SMP123FD_OK;
}

int32_t parse_id3v2(Reader& r) {
  FalSource src(r);
  if (id3::parse_v2(src, r.tags, id3::kMp3V2) != id3::V2Result::kOk) return SMP123FD_ERR_ID3_VERSION;
  r.tags.mark();
  return SMP123FD_OK;
}

}  // namespace zen::mp3
