// One host file handle owned by a reader object: opened through the host
// I/O table, closed when the object goes, with the position calls the
// single-stream readers make directly on the host (tell, seek, skip, size)
// and exact reads through read_full.
//
//   HostHandle f;
//   if (!f.open(&r.io, ZEN_OPEN_MAIN)) return kErrOpen;   // r.io: the reader's copy of the table
//   uint8_t head[12];
//   if (!f.read(head, sizeof head)) ...;
#pragma once

#include <cstdint>
#include <utility>

#include "common/host_io.h"
#include "zendra/zendra.h"

namespace zen {

class HostHandle {
 public:
  HostHandle() = default;
  HostHandle(const HostHandle&) = delete;
  HostHandle& operator=(const HostHandle&) = delete;
  ~HostHandle() { close(); }

  // Opens a handle through `io`, which must outlive this object (the
  // reader's own copy of the table).
  bool open(const zen_host_io* io, uint32_t mode) {
    close();
    io_ = io;
    handle_ = io && io->open ? io->open(io, mode) : nullptr;
    return handle_ != nullptr;
  }
  void close() {
    if (handle_ && io_->close) io_->close(handle_);
    handle_ = nullptr;
  }
  bool valid() const { return handle_ != nullptr; }
  void* handle() const { return handle_; }
  const zen_host_io* io() const { return io_; }

  // Exactly n bytes, or false.
  bool read(void* dst, uint64_t n) {
    if (n == 0) return true;
    if (!handle_ || n > SIZE_MAX) return false;
    return read_full(*io_, handle_, dst, static_cast<size_t>(n)) == n;
  }
  // Up to n bytes: what the host has.
  size_t read_some(void* dst, size_t n) { return handle_ && n ? read_full(*io_, handle_, dst, n) : 0; }
  bool tell(int64_t& pos) const { return handle_ && io_->tell && io_->tell(handle_, &pos) == 0; }
  bool seek(int64_t pos) const { return handle_ && pos >= 0 && io_->seek && io_->seek(handle_, &pos) == 0; }
  bool skip(int64_t delta) const { return handle_ && io_->skip && io_->skip(handle_, &delta) == 0; }
  bool size(int64_t& s) const { return handle_ && io_->get_size && io_->get_size(handle_, &s) == 0; }

 private:
  const zen_host_io* io_ = nullptr;
  void* handle_ = nullptr;
};

}  // namespace zen
