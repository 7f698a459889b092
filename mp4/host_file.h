// A host file handle behind the host I/O table, with reads that either
// deliver every byte asked for or fail.
#pragma once

#include <cstdint>
#include <utility>

#include "common/host_io.h"
#include "zendra/zendra.h"

namespace zen::mp4 {

class HostFile {
 public:
  HostFile() = default;
  // A view of a handle someone else owns.
  HostFile(const zen_host_io* io, void* handle) : io_(io), handle_(handle) {}
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;
  HostFile(HostFile&& o) noexcept { *this = std::move(o); }
  HostFile& operator=(HostFile&& o) noexcept {
    if (this != &o) {
      close();
      io_ = o.io_;
      handle_ = std::exchange(o.handle_, nullptr);
      owned_ = std::exchange(o.owned_, false);
    }
    return *this;
  }
  ~HostFile() { close(); }

  // Opens a handle of its own through the table.
  bool open(const zen_host_io* io, uint32_t mode) {
    close();
    io_ = io;
    if (!io || !io->open) return false;
    handle_ = io->open(io, mode);
    owned_ = handle_ != nullptr;
    return owned_;
  }
  void close() {
    if (owned_ && handle_ && io_->close) io_->close(handle_);
    handle_ = nullptr;
    owned_ = false;
  }
  bool valid() const { return handle_ != nullptr; }
  void* handle() const { return handle_; }
  const zen_host_io* io() const { return io_; }

  // Reads exactly n bytes; false on a short read or an error.
  bool read(void* dst, uint64_t n) {
    return io_ && n <= SIZE_MAX && read_full(*io_, handle_, dst, static_cast<size_t>(n)) == n;
  }
  bool be32(uint32_t& v) {
    uint8_t b[4];
    if (!read(b, 4)) return false;
    v = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    return true;
  }
  bool be64(uint64_t& v) {
    uint32_t hi = 0, lo = 0;
    if (!be32(hi) || !be32(lo)) return false;
    v = uint64_t{hi} << 32 | lo;
    return true;
  }
  bool fcc(uint32_t& v) {
    uint8_t b[4];
    if (!read(b, 4)) return false;
    v = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    return true;
  }
  // A file that was never opened answers every call with a failure.
  bool tell(int64_t& pos) const { return io_ && io_->tell(handle_, &pos) == 0; }
  bool seek(int64_t pos) const { return io_ && pos >= 0 && io_->seek(handle_, &pos) == 0; }
  bool skip(int64_t delta) const { return io_ && io_->skip(handle_, &delta) == 0; }
  bool size(int64_t& s) const { return io_ && io_->get_size(handle_, &s) == 0; }

 private:
  const zen_host_io* io_ = nullptr;
  void* handle_ = nullptr;
  bool owned_ = false;
};

}  // namespace zen::mp4
