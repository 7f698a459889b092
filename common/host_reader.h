// Reading a container through a host file handle: a position of its own
// with lazy seeks, exact reads, and the payload step every walk uses — a
// header is read, then its payload of a bounded length goes into memory and
// is parsed through a ByteCursor that cannot leave it.
//
//   HostReader r(&io, handle);
//   r.seek(chunk.payload);
//   Payload p;
//   if (read_payload(r, chunk.payload_size, {.end = parent_end, .max = kMaxHeaderChunk}, p) != WalkResult::kOk) ...
//   ByteCursor c = p.cursor();
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "common/cursor.h"
#include "zendra/zendra.h"

namespace zen {

// Results of header reads, payload reads and walks.
enum class WalkResult : int32_t {
  kOk = 0,
  kStopped = 1,     // a handler ended the walk early, without error
  kTruncated = -1,  // a header or payload runs past the parent or the file
  kBadSize = -2,    // a size that cannot be (0, or smaller than its header where the size counts it)
  kTooLarge = -3,   // a payload above the caller's named maximum
  kIo = -4,         // the host could not seek or read
  kNoMemory = -5,
  kHandler = -6,    // a handler failed
};

inline constexpr bool failed(WalkResult r) { return static_cast<int32_t>(r) < 0; }

class HostReader {
 public:
  HostReader() = default;
  // A reader over a handle someone else owns. A buffered reader reads ahead
  // in blocks of 4096 bytes (small header reads cost no host call each); an
  // unbuffered one leaves the handle right after the last byte delivered.
  HostReader(const zen_host_io* io, void* handle, bool buffered = false) { reset(io, handle, buffered); }
  void reset(const zen_host_io* io, void* handle, bool buffered = false);

  const zen_host_io* io() const { return io_; }
  void* handle() const { return handle_; }

  // Starts from the handle's current position (asks the host once).
  bool sync_from_handle();

  uint64_t pos() const { return pos_; }
  // Moves the position; the handle itself moves when bytes are next needed.
  void seek(uint64_t pos) { pos_ = pos; }
  // Moves forward; false when the position would wrap around.
  bool skip(uint64_t n);
  // Exactly n bytes, or false (the position then stands after what was read).
  // Bytes already read ahead are copied inline, without a call.
  bool read(void* dst, size_t n) {
    const uint64_t off = pos_ - buf_start_;
    if (pos_ >= buf_start_ && off < buf_len_ && n <= buf_len_ - off && dst) {
      std::memcpy(dst, buf_.get() + off, n);
      pos_ += n;
      return true;
    }
    return read_more(dst, n);
  }
  bool read_u8(uint8_t& b) { return read(&b, 1); }
  // As read, but what was not read ahead comes from the host in one read of
  // exactly that size, never through the read-ahead block: for reads whose
  // extent the caller knows (an index gives it), so that no byte past them
  // is read.
  bool read_direct(void* dst, size_t n) { return read_more(dst, n, true); }
  // The file's size from the host, asked once; UINT64_MAX when it cannot tell.
  uint64_t file_size();
  // Bytes from the position to the file's end (UINT64_MAX - pos when unknown).
  uint64_t left_in_file();

 private:
  bool read_more(void* dst, size_t n, bool direct = false);
  bool host_seek(uint64_t pos);
  size_t host_read(uint8_t* dst, size_t n);

  static constexpr size_t kReadAhead = 4096;
  const zen_host_io* io_ = nullptr;
  void* handle_ = nullptr;
  uint64_t pos_ = 0;
  uint64_t handle_pos_ = UINT64_MAX;  // unknown
  std::unique_ptr<uint8_t[]> buf_;
  uint64_t buf_start_ = 0;
  size_t buf_len_ = 0;
  uint64_t size_ = 0;
  bool size_known_ = false;
};

struct PayloadLimits {
  uint64_t end = UINT64_MAX;  // the parent's end: no payload byte at or past it
  uint64_t max = UINT64_MAX;  // the largest payload the caller accepts
};

// The payload of one header, in memory. Small payloads stay in the object's
// own storage; larger ones are allocated (without throwing).
class Payload {
 public:
  Payload() = default;
  Payload(const Payload&) = delete;
  Payload& operator=(const Payload&) = delete;

  ByteCursor cursor() const { return ByteCursor(data_, size_); }
  Bytes bytes() const { return Bytes(data_, size_); }
  size_t size() const { return size_; }

 private:
  friend WalkResult read_payload(HostReader& r, uint64_t n, const PayloadLimits& limits, Payload& out);
  static constexpr size_t kInline = 256;
  uint8_t inline_[kInline];
  std::unique_ptr<uint8_t[]> heap_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Reads n bytes from the reader's position into out. Refuses, before any
// allocation, a payload above limits.max (kTooLarge) or one that would pass
// limits.end or the end of the file (kTruncated); kIo when the host delivers
// fewer bytes, kNoMemory when the buffer cannot be had. On failure out is
// empty.
WalkResult read_payload(HostReader& r, uint64_t n, const PayloadLimits& limits, Payload& out);

}  // namespace zen
