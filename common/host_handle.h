// Host file handles owned by a reader object (or views of a caller's):
//
// - HostHandle: the handle itself — opened through the host I/O table and
//   closed when the object goes — with exact reads and the position calls
//   made directly on the host (tell, seek, skip, size). For readers that keep
//   the host's own position.
// - HostFile: a HostHandle read through a HostReader — a position of its own,
//   moves that cost nothing until bytes are needed, and (for a handle of its
//   own) small reads served from a read-ahead block.
//
//   HostHandle f;
//   if (!f.open(&r.io, ZEN_OPEN_MAIN)) return kErrOpen;   // r.io: the reader's copy of the table
//   uint8_t head[12];
//   if (!f.read(head, sizeof head)) ...;
#pragma once

#include <cstdint>
#include <utility>

#include "common/cursor.h"
#include "common/host_io.h"
#include "common/host_reader.h"
#include "zendra/zendra.h"

namespace zen {

// Word reads over a class's exact read(dst, n).
template <class Self>
class WordReads {
 public:
  bool be32(uint32_t& v) {
    uint8_t b[4];
    if (!self().read(b, 4)) return false;
    v = load_be32(Bytes(b, 4), 0);
    return true;
  }
  bool be64(uint64_t& v) {
    uint32_t hi = 0, lo = 0;
    if (!be32(hi) || !be32(lo)) return false;
    v = uint64_t{hi} << 32 | lo;
    return true;
  }
  // A little-endian u32: a fourcc as this library compares it, or a RIFF size.
  bool fcc(uint32_t& v) {
    uint8_t b[4];
    if (!self().read(b, 4)) return false;
    v = load_le32(Bytes(b, 4), 0);
    return true;
  }

 private:
  Self& self() { return static_cast<Self&>(*this); }
};

class HostHandle : public WordReads<HostHandle> {
 public:
  HostHandle() = default;
  // A view of a handle someone else owns: never closed by this object.
  HostHandle(const zen_host_io* io, void* handle) : io_(io), handle_(handle) {}
  HostHandle(const HostHandle&) = delete;
  HostHandle& operator=(const HostHandle&) = delete;
  HostHandle(HostHandle&& o) noexcept : WordReads() { *this = std::move(o); }
  HostHandle& operator=(HostHandle&& o) noexcept {
    if (this != &o) {
      close();
      io_ = o.io_;
      handle_ = std::exchange(o.handle_, nullptr);
      owned_ = std::exchange(o.owned_, false);
    }
    return *this;
  }
  ~HostHandle() { close(); }

  // Opens a handle of its own through `io`, which must outlive this object
  // (the reader's own copy of the table).
  bool open(const zen_host_io* io, uint32_t mode) {
    close();
    io_ = io;
    handle_ = io && io->open ? io->open(io, mode) : nullptr;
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

  // Exactly n bytes, or false.
  bool read(void* dst, uint64_t n) {
    if (n == 0) return true;
    if (!handle_ || n > SIZE_MAX) return false;
    return read_full(*io_, handle_, dst, static_cast<size_t>(n)) == n;
  }
  // Up to n bytes: what the host has.
  size_t read_some(void* dst, size_t n) { return handle_ && n ? read_full(*io_, handle_, dst, n) : 0; }
  // A handle that was never opened answers every call with a failure.
  bool tell(int64_t& pos) const { return handle_ && io_->tell && io_->tell(handle_, &pos) == 0; }
  bool seek(int64_t pos) const { return handle_ && pos >= 0 && io_->seek && io_->seek(handle_, &pos) == 0; }
  bool skip(int64_t delta) const { return handle_ && io_->skip && io_->skip(handle_, &delta) == 0; }
  bool size(int64_t& s) const { return handle_ && io_->get_size && io_->get_size(handle_, &s) == 0; }

 private:
  const zen_host_io* io_ = nullptr;
  void* handle_ = nullptr;
  bool owned_ = false;
};

class HostFile : public WordReads<HostFile> {
 public:
  HostFile() = default;
  // A view of a handle someone else owns, from its current position, read
  // without read-ahead (so that settle() leaves the caller's handle right
  // after the last byte delivered).
  HostFile(const zen_host_io* io, void* handle) : handle_(io, handle) {
    reader_.reset(io, handle, false);
    reader_.sync_from_handle();
  }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  // Opens a handle of its own through the table, read with read-ahead.
  bool open(const zen_host_io* io, uint32_t mode) {
    reader_.reset(nullptr, nullptr);
    if (!handle_.open(io, mode)) return false;
    reader_.reset(io, handle_.handle(), true);
    return true;
  }
  void close() {
    reader_.reset(nullptr, nullptr);
    handle_.close();
  }
  bool valid() const { return handle_.valid(); }
  void* handle() const { return handle_.handle(); }
  const zen_host_io* io() const { return handle_.io(); }
  HostReader& reader() { return reader_; }

  // Exactly n bytes, or false.
  bool read(void* dst, uint64_t n) { return n <= SIZE_MAX && reader_.read(dst, static_cast<size_t>(n)); }
  bool tell(int64_t& pos) const {
    pos = static_cast<int64_t>(reader_.pos());
    return reader_.pos() <= static_cast<uint64_t>(INT64_MAX);
  }
  // -1 when the position is past what an int64_t holds.
  int64_t position() const {
    int64_t p = -1;
    return tell(p) ? p : -1;
  }
  bool seek(int64_t pos) {
    if (pos < 0) return false;
    reader_.seek(static_cast<uint64_t>(pos));
    return true;
  }
  bool size(int64_t& s) {
    const uint64_t v = reader_.file_size();
    if (v > static_cast<uint64_t>(INT64_MAX)) return false;
    s = static_cast<int64_t>(v);
    return true;
  }
  // Moves the handle itself to where this file stands (a caller's handle
  // after a view's reads).
  bool settle() const { return handle_.seek(position()); }

 private:
  HostHandle handle_;
  HostReader reader_;
};

}  // namespace zen
