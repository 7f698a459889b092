// A host file handle of the reader's own (or a view of a caller's), read
// through the shared host reader: exact reads, moves that cost nothing
// until bytes are needed, small reads served from a read-ahead block.
#pragma once

#include <cstdint>
#include <utility>

#include "common/host_reader.h"
#include "zendra/zendra.h"

namespace zen::avi {

class HostFile {
 public:
  HostFile() = default;
  // A view of a handle someone else owns, from its current position.
  HostFile(const zen_host_io* io, void* handle) : io_(io), handle_(handle) {
    r_.reset(io, handle, false);
    r_.sync_from_handle();
  }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;
  ~HostFile() { close(); }

  // Opens a handle of its own through the table.
  bool open(const zen_host_io* io, uint32_t mode) {
    close();
    io_ = io;
    if (!io || !io->open) return false;
    handle_ = io->open(io, mode);
    owned_ = handle_ != nullptr;
    if (owned_) r_.reset(io, handle_, true);
    return owned_;
  }
  void close() {
    if (owned_ && handle_ && io_->close) io_->close(handle_);
    handle_ = nullptr;
    owned_ = false;
  }
  void* handle() const { return handle_; }
  HostReader& reader() { return r_; }

  // Exactly n bytes, or false.
  bool read(void* dst, uint64_t n) { return n <= SIZE_MAX && r_.read(dst, static_cast<size_t>(n)); }
  // The bytes at pos, those the read-ahead block does not hold in one host
  // read of exactly their size (for reads whose extent an index gives); the
  // number of bytes that arrived. The position then stands after them.
  size_t read_at(int64_t pos, void* dst, size_t n) {
    if (pos < 0) return 0;
    r_.seek(static_cast<uint64_t>(pos));
    r_.read_direct(dst, n);
    return static_cast<size_t>(r_.pos() - static_cast<uint64_t>(pos));
  }
  // A little-endian u32 (a fourcc or a RIFF size).
  bool fcc(uint32_t& v) {
    uint8_t b[4];
    if (!read(b, 4)) return false;
    v = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    return true;
  }
  bool tell(int64_t& pos) const {
    pos = static_cast<int64_t>(r_.pos());
    return r_.pos() <= static_cast<uint64_t>(INT64_MAX);
  }
  bool seek(int64_t pos) {
    if (pos < 0) return false;
    r_.seek(static_cast<uint64_t>(pos));
    return true;
  }
  bool size(int64_t& s) {
    const uint64_t v = r_.file_size();
    if (v > static_cast<uint64_t>(INT64_MAX)) return false;
    s = static_cast<int64_t>(v);
    return true;
  }
  // Moves a caller's handle to where this view stands.
  bool settle() const {
    const int64_t p = static_cast<int64_t>(r_.pos());
    return io_ && io_->seek && io_->seek(handle_, &p) == 0;
  }

 private:
  const zen_host_io* io_ = nullptr;
  void* handle_ = nullptr;
  bool owned_ = false;
  HostReader r_;
};

// A little-endian u32 (a fourcc or a RIFF size).
inline bool read_le32(HostFile& h, uint32_t& v) { return h.fcc(v); }

inline int64_t position(const HostFile& h) {
  int64_t p = -1;
  return h.tell(p) ? p : -1;
}

}  // namespace zen::avi
