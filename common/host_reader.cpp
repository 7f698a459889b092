/*
 * Serves exact reads from a host handle while keeping a logical position apart from the handle's
 * real one. A read first uses what is left in the read-ahead block, then moves the handle if the
 * two positions differ, then reads straight into the destination or refills the block. The payload
 * step builds on this and checks sizes before it allocates or reads.
 */
#include "common/host_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/checked.h"
#include "common/host_io.h"

namespace zen {

void HostReader::reset(const zen_host_io* io, void* handle, bool buffered) {
  io_ = io;
  handle_ = handle;
  pos_ = 0;
  // Unknown, so the first host read has to seek unless sync_from_handle supplies the place.
  handle_pos_ = UINT64_MAX;
  buf_len_ = 0;
  size_known_ = false;
  // If this allocation fails, buf_ stays null and read_more works unbuffered.
  if (buffered && !buf_) buf_.reset(new (std::nothrow) uint8_t[kReadAhead]);
  if (!buffered) buf_.reset();
}

bool HostReader::sync_from_handle() {
  int64_t p = 0;
  if (!io_ || !io_->tell || !handle_ || io_->tell(handle_, &p) < 0 || p < 0) return false;
  pos_ = handle_pos_ = static_cast<uint64_t>(p);
  return true;
}

bool HostReader::skip(uint64_t n) {
  if (n > UINT64_MAX - pos_) return false;
  pos_ += n;
  return true;
}

uint64_t HostReader::file_size() {
  if (!size_known_) {
    int64_t s = 0;
    const bool ok = io_ && io_->get_size && handle_ && io_->get_size(handle_, &s) >= 0 && s >= 0;
    // A failed query is remembered as UINT64_MAX, so the host is not asked again.
    size_ = ok ? static_cast<uint64_t>(s) : UINT64_MAX;
    size_known_ = true;
  }
  return size_;
}

uint64_t HostReader::left_in_file() {
  const uint64_t size = file_size();
  if (size == UINT64_MAX) return UINT64_MAX - pos_;
  return pos_ < size ? size - pos_ : 0;
}

bool HostReader::host_seek(uint64_t pos) {
  if (handle_pos_ == pos) return true;
  if (pos > static_cast<uint64_t>(INT64_MAX) || !io_ || !io_->seek || !handle_) return false;
  const int64_t target = static_cast<int64_t>(pos);
  if (io_->seek(handle_, &target) < 0) {
    // After a failed seek the handle could be anywhere; the next read must seek again.
    handle_pos_ = UINT64_MAX;
    return false;
  }
  handle_pos_ = pos;
  return true;
}

size_t HostReader::host_read(uint8_t* dst, size_t n) {
  const size_t got = read_full(*io_, handle_, dst, n);
  // Adding to the unknown marker would wrap it into a plausible position.
  handle_pos_ = handle_pos_ == UINT64_MAX ? UINT64_MAX : handle_pos_ + got;
  return got;
}

bool HostReader::read_more(void* dst_v, size_t n, bool direct) {
  auto* dst = static_cast<uint8_t*>(dst_v);
  if (n == 0) return true;
  if (!io_ || !io_->read || !dst || n > UINT64_MAX - pos_) return false;
  // Bytes already read ahead.
  if (buf_ && buf_len_ && pos_ >= buf_start_ && pos_ - buf_start_ < buf_len_) {
    // With a block of 4096 bytes at 1000 and the position at 5090, a read of 10 takes 6 bytes here
    // and the other 4 from the host at 5096.
    const size_t off = static_cast<size_t>(pos_ - buf_start_);
    const size_t take = std::min(n, buf_len_ - off);
    std::memcpy(dst, buf_.get() + off, take);
    pos_ += take;
    dst += take;
    n -= take;
    if (n == 0) return true;
  }
  if (!host_seek(pos_)) return false;
  if (!buf_ || n >= kReadAhead || direct) {
    const size_t got = host_read(dst, n);
    pos_ += got;
    buf_len_ = 0;
    return got == n;
  }
  buf_start_ = pos_;
  buf_len_ = host_read(buf_.get(), kReadAhead);
  // A short block is normal near the file's end; the read fails only when the request itself is
  // not covered.
  const size_t take = std::min(n, buf_len_);
  std::memcpy(dst, buf_.get(), take);
  pos_ += take;
  return take == n;
}

WalkResult read_payload(HostReader& r, uint64_t n, const PayloadLimits& limits, Payload& out) {
  out.heap_.reset();
  out.data_ = out.inline_;
  out.size_ = 0;
  if (n > limits.max) return WalkResult::kTooLarge;
  if (!range_within(r.pos(), n, limits.end) || n > r.left_in_file()) return WalkResult::kTruncated;
  if (n > SIZE_MAX) return WalkResult::kTooLarge;
  uint8_t* dst = out.inline_;
  if (n > Payload::kInline) {
    out.heap_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(n)]);
    if (!out.heap_) return WalkResult::kNoMemory;
    dst = out.heap_.get();
  }
  if (!r.read(dst, static_cast<size_t>(n))) {
    out.heap_.reset();
    return WalkResult::kIo;
  }
  out.data_ = dst;
  out.size_ = static_cast<size_t>(n);
  return WalkResult::kOk;
}

}  // namespace zen
