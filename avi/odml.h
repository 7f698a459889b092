// The OpenDML two-level index: the super index in a stream's indx chunk,
// and the standard indexes (ix## chunks) it points to.
#pragma once

#include <cstdint>
#include <vector>

#include "avi/model.h"

namespace zen::avi {

inline constexpr uint32_t kMaxSuperEntries = 0x7FFFFFE;

struct StdEntry {
  uint32_t offset;  // from the base to the chunk's payload
  uint32_t size;    // bit 31 set: not a key frame
};

struct StdIndex {
  uint64_t base = 0;
  std::vector<StdEntry> entries;
};

// Parses the indx payload into s.super; false when it is not a usable
// super index (header values, entries that the payload does not hold).
bool read_super_index(Bytes payload, Stream& s, int64_t file_size);
// Whether a standard index chunk (ix##) stands at offset; the position is kept.
bool odml_present(HostFile& h, uint64_t offset);
// Reads the standard index chunk at offset: 0, -9 when it is malformed,
// -4 when it cannot be read.
int32_t read_std_index(HostFile& h, uint64_t offset, int64_t file_size, StdIndex& out);
// The sum of the super entries' durations.
uint64_t odml_duration_sum(const std::vector<SuperEntry>& super);

}  // namespace zen::avi
