// The host file handle the AVI reader reads through: whole reads that
// either deliver every byte or fail, absolute and relative moves.
#pragma once

#include <cstdint>

#include "mp4/host_file.h"

namespace zen::avi {

using HostFile = zen::mp4::HostFile;

// A little-endian u32 (a fourcc or a RIFF size).
inline bool read_le32(HostFile& h, uint32_t& v) { return h.fcc(v); }

inline int64_t position(const HostFile& h) {
  int64_t p = -1;
  return h.tell(p) ? p : -1;
}

}  // namespace zen::avi
