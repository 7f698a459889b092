// The host handles the FLV objects own, read through the shared HostReader.
#pragma once

#include <cstdint>
#include <utility>

#include "common/cursor.h"
#include "common/host_reader.h"
#include "zendra/zendra.h"

namespace zen::flv {

// A handle opened through the host table and closed with the object; its
// reads go through a buffered HostReader.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { close(); }

  bool open(const zen_host_io* io, uint32_t mode) {
    close();
    if (!io || !io->open) return false;
    io_ = io;
    handle_ = io->open(io, mode);
    if (!handle_) return false;
    reader_.reset(io, handle_, true);
    return true;
  }
  void close() {
    if (handle_ && io_->close) io_->close(handle_);
    handle_ = nullptr;
  }
  HostReader& reader() { return reader_; }

 private:
  const zen_host_io* io_ = nullptr;
  void* handle_ = nullptr;
  HostReader reader_;
};

// Moves the reader; false for a position no file has.
inline bool seek_to(HostReader& r, int64_t pos) {
  if (pos < 0) return false;
  r.seek(static_cast<uint64_t>(pos));
  return true;
}
inline bool read_be32(HostReader& r, uint32_t& v) {
  uint8_t b[4];
  if (!r.read(b, 4)) return false;
  v = load_be32(Bytes(b, 4), 0);
  return true;
}
// The file's size; false when the host cannot tell it.
inline bool file_size(HostReader& r, int64_t& size) {
  const uint64_t s = r.file_size();
  if (s > static_cast<uint64_t>(INT64_MAX)) return false;
  size = static_cast<int64_t>(s);
  return true;
}

}  // namespace zen::flv
