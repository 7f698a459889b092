/*
 * Serves reads from a window of bytes read ahead and asks the host for what the window lacks. The
 * window covers win_len_ bytes from win_start_, while pos_ moves freely, so a seek keeps the
 * window and each read tests whether it still applies. host_read leaves pos_ alone; its callers
 * advance it by what they deliver.
 */
#include "mkv/source.h"

#include <algorithm>
#include <new>

namespace zen::mkv {

void Source::reset(const zen_host_io* io, void* handle, size_t ahead) {
  host_.reset(io, handle, false);
  pos_ = 0;
  win_start_ = 0;
  win_len_ = 0;
  // If this allocation fails, win_ stays null and set_ahead, which must come after it, settles on
  // 0: reads then go directly to the host.
  if (ahead && !win_) win_.reset(new (std::nothrow) uint8_t[kWindow]);
  if (!ahead) win_.reset();
  set_ahead(ahead);
}

size_t Source::take_from_window(uint8_t* dst, size_t n) {
  if (!win_len_ || pos_ < win_start_ || pos_ - win_start_ >= win_len_) return 0;
  const size_t off = static_cast<size_t>(pos_ - win_start_);
  const size_t take = std::min(n, win_len_ - off);
  std::memcpy(dst, win_.get() + off, take);
  pos_ += take;
  return take;
}

size_t Source::host_read(uint8_t* dst, size_t n) {
  host_.seek(pos_);
  if (host_.read(dst, n)) return n;
  // A short read still counts: the host position shows how many bytes arrived.
  return host_.pos() > pos_ ? static_cast<size_t>(host_.pos() - pos_) : 0;
}

bool Source::read_more(void* dst_v, size_t n) {
  auto* dst = static_cast<uint8_t*>(dst_v);
  if (n == 0) return true;
  if (!dst || n > UINT64_MAX - pos_) return false;
  const size_t took = take_from_window(dst, n);
  dst += took;
  n -= took;
  if (n == 0) return true;
  // A remainder as long as the read-ahead gains nothing from the window and goes straight into
  // dst.
  if (!win_ || n >= ahead_) {
    const size_t got = host_read(dst, n);
    pos_ += got;
    return got == n;
  }
  refill(n);
  const size_t take = std::min(n, win_len_);
  std::memcpy(dst, win_.get(), take);
  pos_ += take;
  return take == n;
}

// What the caller set, cut at the file's end (a read there would cost a
// call that brings nothing), but never less than the bytes asked for.
void Source::refill(size_t n) {
  const uint64_t left = left_in_file();
  const size_t want = static_cast<size_t>(std::max<uint64_t>(n, std::min<uint64_t>(ahead_, left)));
  win_start_ = pos_;
  win_len_ = host_read(win_.get(), want);
}

bool Source::read_frame(uint8_t* dst, size_t n, size_t room, size_t tail) {
  if (n == 0) return true;
  if (!dst || n > UINT64_MAX - pos_) return false;
  const size_t took = take_from_window(dst, n);
  dst += took;
  n -= took;
  if (n == 0) return true;
  size_t extra = win_ ? std::min({tail, room, kWindow}) : 0;
  const uint64_t left = left_in_file();
  // With 130 bytes left, a frame of 100 and a tail of 64, only 30 extra bytes are requested.
  extra = left > n ? static_cast<size_t>(std::min<uint64_t>(extra, left - n)) : 0;
  const size_t got = host_read(dst, n + extra);
  if (got < n) {
    pos_ += got;
    return false;
  }
  pos_ += n;
  if (got > n) {
    // The bytes after the frame become the window.
    std::memcpy(win_.get(), dst + n, got - n);
    win_start_ = pos_;
    win_len_ = got - n;
  }
  return true;
}

}  // namespace zen::mkv
