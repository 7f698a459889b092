/*
 * Finds frames in a FLAC stream, reads them one at a time and seeks by frame number. open checks
 * the marker, has the metadata parsed, settles the duration and stops at the first frame; it must
 * succeed before frames are read or sought. Frame headers carry no length, so find_frame measures
 * a frame as the distance to the next matching header, with HeaderIndex remembering headers
 * already checked. These functions share the layer's position: a search leaves it at the frame
 * found, and next_frame then reads from there.
 */
#include "audio/flac/flac_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "audio/flac/flac_frame.h"
#include "audio/flac/flac_meta.h"
#include "audio/id3/id3v2_header.h"
#include "common/checked.h"
#include "common/handle.h"
#include "common/time.h"

namespace zen::flac {
namespace {

constexpr uint32_t kMarker = 0x664C6143;  // "fLaC"
constexpr int kMaxSeekSteps = 64;

int64_t position(Reader& r) {
  int64_t pos = 0;
  fal::getpos(&r.fal, &pos);
  return pos;
}

// The buffered bytes as one or two contiguous spans (the second when they wrap).
std::array<Bytes, 2> buffered(const zen_fal& f, uint32_t avail) {
  if (!f.ring || avail == 0) return {};
  // With a ring of 100 bytes, rd at 90 and 30 bytes available, the first span is the 10 bytes from
  // 90 and the second the 20 bytes from 0.
  const uint32_t first = std::min(avail, f.size - f.rd);
  return {Bytes{f.ring + f.rd, first}, Bytes{f.ring, avail - first}};
}

// Copies up to n buffered bytes from offset off; the number copied.
uint32_t copy_buffered(const zen_fal& f, uint32_t avail, uint32_t off, uint8_t* dst, uint32_t n) {
  if (off >= avail) return 0;
  n = std::min(n, avail - off);
  uint32_t done = 0;
  uint32_t base = 0;
  for (Bytes part : buffered(f, avail)) {
    const uint32_t len = static_cast<uint32_t>(part.size());
    // Takes this span's share of the wanted range. For off 8, n 4 and a first span of 10, it
    // copies 2 bytes, then continues at 8 + 2 - 10 = 0 in the second span.
    if (done < n && off + done < base + len) {
      const uint32_t from = off + done - base;
      const uint32_t take = std::min(n - done, len - from);
      std::memcpy(dst + done, part.data() + from, take);
      done += take;
    }
    base += len;
  }
  return done;
}

// The header at a buffered offset, when one passes the check there.
std::optional<FrameHeader> header_at(zen_fal& f, uint32_t off, uint32_t avail) {
  std::array<uint8_t, kMaxHeaderCheckBytes> head{};
  // The first four bytes are tested alone, which turns down most false sync codes before the rest
  // is copied and the CRC computed.
  if (copy_buffered(f, avail, off, head.data(), 4) < 4 || !is_candidate(load_be32(head, 0))) return std::nullopt;
  const uint32_t n = 4 + copy_buffered(f, avail, off + 4, head.data() + 4, kMaxHeaderCheckBytes - 4);
  return check_header({head.data(), n});
}

// The first offset in [from, avail - 1) where a sync code could start: a 0xFF
// byte followed by 0xF8 or 0xF9.
std::optional<uint32_t> next_sync(zen_fal& f, uint32_t from, uint32_t avail) {
  const auto parts = buffered(f, avail);
  uint32_t base = 0;
  for (Bytes part : parts) {
    for (uint32_t i = from > base ? from - base : 0; i < part.size();) {
      const void* hit = std::memchr(part.data() + i, 0xFF, part.size() - i);
      if (!hit) break;
      const uint32_t at = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - part.data());
      const uint32_t off = base + at;
      // The second byte is peeked by its offset from the read position, not through the span, so a
      // sync code split by the wrap is still found.
      if (off + 1 < avail && (fal::peek1(&f, static_cast<int32_t>(off + 1), kFal) & 0xFE) == 0xF8) return off;
      i = at + 1;
    }
    base += static_cast<uint32_t>(part.size());
  }
  return std::nullopt;
}

// True when the buffered bytes run to the end of the file.
bool buffered_to_end(Reader& r) {
  if (r.fal.eof) return true;
  const int64_t size = file_size(r);
  // An unknown size leaves the end-of-file flag as the one sign of the end.
  return size >= 0 && position(r) + fal::available(&r.fal) >= size;
}

uint32_t top_up(Reader& r) { return fal::bytes_peek(&r.fal); }

void step(Reader& r, uint32_t n) { fal::skip(&r.fal, static_cast<int32_t>(n), kFal); }

// Packs the three fields that same_stream compares into one number, so equal kinds mean the same
// stream. Rate code 9, 2 channels and size code 4 give (9 * 8 + 1) * 8 + 4 = 588.
size_t kind_of(const FrameHeader& h) { return (size_t{h.rate_code} * 8 + (h.channels - 1u)) * 8 + h.size_code; }

// The offset of the first later header of the same stream within the
// buffered bytes. Headers whose bytes are all buffered go into the index.
std::optional<uint32_t> confirming_header(Reader& r, const FrameHeader& head, uint32_t avail) {
  HeaderIndex& ix = r.index;
  const int64_t at = position(r);
  const size_t kind = kind_of(head);
  if (!ix.covers(at)) ix.reset(at);
  // A header of this kind seen in an earlier search answers at once, without scanning the bytes
  // again.
  if (const auto known = ix.next_of(kind, at)) {
    ix.drop();  // a frame is found: the stretch ends
    return static_cast<uint32_t>(*known - at);
  }
  // The end of the positions whose check is final. Of 1000 buffered bytes, offsets up to 983 have
  // all 17 check bytes, so the limit is at + 984; later ones may pass once more data is in. At the
  // end of the file nothing more can come, so all are final.
  const int64_t whole = buffered_to_end(r) ? at + avail : at + avail - kMaxHeaderCheckBytes + 1;
  // Resumes where the last search stopped. The lower bound of 1 keeps the head from confirming
  // itself.
  const uint32_t from = static_cast<uint32_t>(std::clamp<int64_t>(ix.checked_to() - at, 1, avail));
  for (auto next = next_sync(r.fal, from, avail); next; next = next_sync(r.fal, *next + 1, avail)) {
    const auto h = header_at(r.fal, *next, avail);
    if (!h) continue;
    if (same_stream(head, *h)) {
      ix.drop();
      return *next;
    }
    // A header of another kind does not confirm this one, but is kept: if the present head proves
    // false, the next candidate may be of that kind.
    if (at + *next < whole) ix.add(kind_of(*h), at + *next);
  }
  ix.checked_to(whole);
  return std::nullopt;
}

}  // namespace

void HeaderIndex::reset(int64_t pos) {
  valid_ = true;
  cursor_ = pos;
  // Starts one past pos, because the header at pos is the one being confirmed.
  to_ = pos + 1;
  hits_.clear();
  first_.fill(-1);
  last_.fill(-1);
}

// Moves the kind's list head past the hits at or before pos for good, so repeated calls with
// rising positions do not walk the same entries again.
std::optional<int64_t> HeaderIndex::next_of(size_t kind, int64_t pos) {
  if (!covers(pos) || kind >= kKinds) return std::nullopt;
  cursor_ = pos;
  int32_t i = first_[kind];
  while (i >= 0 && hits_[static_cast<size_t>(i)].pos <= pos) i = hits_[static_cast<size_t>(i)].next;
  first_[kind] = i;
  if (i < 0) {
    // The list is used up, so the tail is cleared too; otherwise add would link new hits behind an
    // entry that can no longer be reached.
    last_[kind] = -1;
    return std::nullopt;
  }
  return hits_[static_cast<size_t>(i)].pos;
}

// Hits of a kind must be added in rising position order, since next_of stops at the first one
// beyond pos.
void HeaderIndex::add(size_t kind, int64_t pos) {
  if (!valid_ || kind >= kKinds) return;
  if (hits_.size() >= kMaxHits) {  // too many to keep: search without the index
    valid_ = false;
    return;
  }
  try {
    hits_.push_back(Hit{pos, -1});
  } catch (const std::bad_alloc&) {
    valid_ = false;
    return;
  }
  const auto i = static_cast<int32_t>(hits_.size() - 1);
  if (last_[kind] >= 0) hits_[static_cast<size_t>(last_[kind])].next = i;
  else first_[kind] = i;
  last_[kind] = i;
}

int64_t file_size(Reader& r) {
  int64_t size = 0;
  return fal::getsize(&r.fal, &size, kFal) == 0 && size >= 0 ? size : -1;
}

int64_t frame_time(const Reader& r, uint64_t n) {
  // Relies on a fixed block size: frame 10 with blocks of 4096 starts at sample 40960. A huge
  // number from a false header saturates instead of overflowing.
  const int64_t samples = sat_mul(static_cast<int64_t>(std::min<uint64_t>(n, INT64_MAX)), r.info.max_block_size);
  return units_to_time(samples, r.info.sample_rate);
}

int32_t check_flac(zen_fal& f) {
  std::array<uint8_t, id3::kV2HeaderSize> head{};
  // Peeked, not read, so a file without a tag still stands at its marker for the test below.
  for (uint32_t i = 0; i < head.size(); ++i) head[i] = static_cast<uint8_t>(fal::peek1(&f, static_cast<int32_t>(i), kFal));
  uint64_t tag = id3::v2_tag_length(head);
  while (tag > 0) {  // one tag only; what follows it must be the marker
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(tag, INT32_MAX));
    if (fal::skip(&f, static_cast<int32_t>(n), kFal) != 0) break;
    tag -= n;
  }
  if (fal::peek4(&f, 0, kFal) != kMarker) return SFLACFD_ERR_NOT_FLAC;
  fal::skip(&f, 4, kFal);
  return 0;
}

// Does not consume the frame: the layer is left at its first byte, and the bytes before it are
// dropped.
int32_t find_frame(Reader& r, uint32_t* frame_size, uint64_t* frame_number) {
  zen_fal& f = r.fal;
  for (;;) {
    uint32_t avail = fal::available(&f);
    if (avail < kMaxHeaderCheckBytes) avail = top_up(r);
    if (avail == 0) return SFLACFD_END;
    const auto sync = next_sync(f, 0, avail);
    if (!sync) {
      if (buffered_to_end(r)) {
        // The leftover bytes hold no frame and are dropped, so the layer ends at the end of the
        // data.
        step(r, avail);
        return SFLACFD_END;
      }
      step(r, avail - 1);  // the last byte may start a sync code
      top_up(r);
      continue;
    }
    step(r, *sync);
    // Stepping to the sync code frees room in the ring; filling it again brings in as much as
    // possible of the frame and the header after it.
    avail = top_up(r);
    const auto head = header_at(f, 0, avail);
    if (head) {
      // Confirmed by the next header of the same stream, or by the end of the file.
      if (const auto next = confirming_header(r, *head, avail)) {
        put(frame_size, *next);
        put(frame_number, head->number);
        return 0;
      }
      // With no later header the last frame takes all remaining bytes, including anything stored
      // after the audio.
      if (buffered_to_end(r)) {
        put(frame_size, avail);
        put(frame_number, head->number);
        return 0;
      }
    }
    // A false sync code or an unconfirmed header: move one byte on so the search does not find it
    // again.
    step(r, 1);
  }
}

// Runs no frame search. It reports whether any data is left, with the maximum frame size as the
// piece size and 0 as the number.
int32_t find_piece(Reader& r, uint32_t* frame_size, uint64_t* frame_number) {
  if (fal::available(&r.fal) == 0) fal::peek1(&r.fal, 0, kFal);
  if (fal::available(&r.fal) == 0) return SFLACFD_END;
  put(frame_size, r.info.max_frame_size);
  put(frame_number, 0);
  return 0;
}

int32_t find_prev_frame(Reader& r, uint64_t* frame_number) {
  const uint32_t avail = top_up(r);
  // Runs backwards from the last buffered byte, so the first header to pass is the last one in the
  // buffer. It is not confirmed by a second header. The caller must first place the layer near
  // enough to the point of interest.
  for (uint32_t k = avail; k-- > 0;) {
    if (const auto h = header_at(r.fal, k, avail)) {
      step(r, k);
      put(frame_number, h->number);
      return 0;
    }
  }
  return SFLACFD_ERR_NO_FRAME;
}

int32_t open(Reader& r, const zen_host_io* io, int64_t duration_hint) {
  int32_t rc = fal::create(&r.fal, io, kOpenHint, kFal);
  if (rc < 0) return rc;
  r.tags.mark_numbers_absent();
  if ((rc = check_flac(r.fal)) != 0) return rc;
  if ((rc = parse_meta(r)) < 0) return rc;
  // Kept because the search for the last frame below moves the layer away.
  const int64_t frames_start = position(r);
  const int64_t size = file_size(r);
  zen_flac_info& in = r.info;

  int64_t duration = duration_hint;
  // A nonzero hint takes precedence over the sample count in STREAMINFO.
  if (duration == 0) {
    if (in.total_samples && in.sample_rate) {
      duration = units_to_time(static_cast<int64_t>(in.total_samples), in.sample_rate);
    } else {
      // No sample count: the last frame's number gives the length.
      const int64_t tail = size - static_cast<int64_t>(in.max_frame_size);
      if (size < 0 || tail < 0) return SFLACFD_ERR_NO_FRAME;
      if ((rc = fal::setpos(&r.fal, &tail, kFal)) < 0) return rc;
      uint64_t last = 0;
      if (find_prev_frame(r, &last) != 0) return SFLACFD_ERR_NO_FRAME;
      // Frames count from 0, so the last number 99 means 100 frames, and the end of the last one
      // is the start of frame 100.
      duration = frame_time(r, last + 1);
      if ((rc = fal::setpos(&r.fal, &frames_start, kFal)) < 0) return rc;
    }
  }

  // Anything between the metadata and the first frame is passed over here, and so stays out of the
  // byte rate.
  if (find_frame(r, nullptr, nullptr) != 0) return SFLACFD_ERR_NO_FRAME;
  r.first_frame_pos = position(r);
  if (size >= 1) {
    // Checked before the division by duration; a negative hint fails here as well.
    if (duration < 1) return SFLACFD_ERR_DURATION;
    const int64_t rate = byte_rate(size - r.first_frame_pos, duration);
    in.avg_byte_rate = static_cast<uint32_t>(std::clamp<int64_t>(rate, 0, UINT32_MAX));
    in.seekable = 1;
  }
  in.duration = duration;
  in.codec_tag = SFLACFD_CODEC_TAG;
  in.tags = r.tags.host_pointer();
  return 0;
}

void close(Reader& r) { fal::destroy(&r.fal); }

int32_t next_frame(Reader& r, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts, int64_t* next_pts) {
  uint32_t frame = 0;
  uint64_t number = 0;
  const int32_t rc = find_frame(r, &frame, &number);
  if (rc != 0) return rc;
  const int64_t t0 = frame_time(r, number), t1 = frame_time(r, number + 1);
  // A null buf is a query: the frame is not consumed, and the next call reports it again.
  if (!buf) {
    put(size, frame);
    put(pts, t0);
    put(next_pts, t1);
    return 0;
  }
  if (frame > r.info.max_frame_size) {
    // An oversized frame is passed over so that the next call can go on. A buffer that is too
    // small, below, leaves the frame in place for another try.
    step(r, frame);
    return SFLACFD_ERR_FRAME_SIZE;
  }
  if (buf_size < frame) {
    put(size, frame);
    return SFLACFD_ERR_BUF_SMALL;
  }
  const uint32_t got = fal::read(&r.fal, buf, static_cast<int32_t>(frame), kFal);
  put(size, got);
  put(pts, t0);
  put(next_pts, t1);
  return 0;
}

namespace {

struct Point {
  int64_t frame;
  int64_t pos;
};

// Runs the frame search from pos; the frame found, if any.
std::optional<Point> frame_from(Reader& r, int64_t pos) {
  if (fal::setpos(&r.fal, &pos, kFal) < 0) return std::nullopt;
  uint64_t n = 0;
  if (find_frame(r, nullptr, &n) != 0) return std::nullopt;
  return Point{static_cast<int64_t>(std::min<uint64_t>(n, INT64_MAX)), position(r)};
}

}  // namespace

// Guesses a position from the average byte rate, then closes in on the target frame by
// interpolating between known frames.
int32_t seek(Reader& r, int64_t target, int64_t* actual) {
  const zen_flac_info& in = r.info;
  const int64_t size = file_size(r);
  if (size < 0) return SFLACFD_ERR_NO_FRAME;
  target = std::max<int64_t>(target, 0);
  // The target's time in samples divided by the block size: 10 seconds at 44100 Hz with blocks of
  // 4096 is 441000 / 4096, so frame 107. It stays 0 when either value is missing.
  int64_t goal = 0;  // the target frame
  if (in.max_block_size && in.sample_rate)
    goal = muldiv(target, in.sample_rate, in.max_block_size) / kUnitsPerSecond;
  const int64_t frame_bytes = in.sample_rate ? int64_t{in.max_block_size} * in.avg_byte_rate / in.sample_rate : 0;
  // Widened to 128 bits because a far target times the frame size can exceed 64; the clamp then
  // brings it back into the file.
  const __int128 guess = static_cast<__int128>(goal) * frame_bytes + r.first_frame_pos;
  const int64_t estimate = static_cast<int64_t>(std::clamp<__int128>(guess, r.first_frame_pos, size));

  // The last frame bounds the search.
  const int64_t tail = std::max<int64_t>(r.first_frame_pos, size - static_cast<int64_t>(in.max_frame_size));
  int32_t rc = fal::setpos(&r.fal, &tail, kFal);
  if (rc < 0) return rc;
  uint64_t last_number = 0;
  if (find_prev_frame(r, &last_number) != 0) return SFLACFD_ERR_NO_FRAME;
  const Point last{static_cast<int64_t>(std::min<uint64_t>(last_number, INT64_MAX)), position(r)};
  // The upper bound is the last frame itself: frame numbers map onto frame
  // starts, so a target in the last frame is not looked for past its start.
  Point low{0, r.first_frame_pos}, high = last;

  // When no frame follows the estimate, the search starts from the last frame.
  Point at = frame_from(r, estimate).value_or(last);
  // Being within one frame is close enough: for goal 107, frames 106 to 108 end the search.
  for (int i = 0; i < kMaxSeekSteps && (goal - at.frame >= 2 || at.frame - goal >= 2); ++i) {
    int64_t delta = 0;
    if (at.frame >= goal) {
      // Gives a step back. With low at frame 0 and byte 1000, and frame 120 at byte 1201000, goal
      // 100 gives 1200000 * -20 / 120 = -200000.
      delta = muldiv(at.pos - low.pos, goal - at.frame, at.frame - low.frame);
      // The upper bound only moves down, so a false header with a huge number cannot raise it.
      if (at.frame < high.frame) high = at;
    } else {
      delta = muldiv(high.pos - at.pos, goal - at.frame, high.frame - at.frame);
      low = at;
    }
    // A step of 0 would find the same frame again, so the nearest one so far is kept.
    if (delta == 0) break;
    delta = std::clamp<int64_t>(delta, -size, size);  // a wild frame number must not overflow the step
    const auto found = frame_from(r, std::clamp<int64_t>(at.pos + delta, r.first_frame_pos, size));
    if (!found) break;
    at = *found;
  }
  // Set again because the layer may stand elsewhere: at may be the last frame, or the latest
  // search may have failed.
  if ((rc = fal::setpos(&r.fal, &at.pos, kFal)) < 0) return rc;
  // Reports the start of the frame reached, which can differ from the time asked for.
  put(actual, frame_time(r, static_cast<uint64_t>(at.frame)));
  return 0;
}

}  // namespace zen::flac
