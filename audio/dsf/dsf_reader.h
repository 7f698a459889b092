// DSF reader: the object behind a sdsffd_ handle and its steps.
#pragma once

#include <cstdint>

#include "common/tags.h"
#include "common/host_handle.h"
#include "zendra/dsf.h"

namespace zen::dsf {

inline constexpr uint32_t kCodecDsd = 0x20445344;  // "DSD "
inline constexpr uint64_t kDsdPayload = 16;        // total file size, metadata offset
inline constexpr uint64_t kFmtPayload = 40;        // the 52-byte chunk without its header

struct Reader {
  uint32_t tag;
  zen_host_io io;
  HostHandle file;
  zen_dsf_info info;
  uint64_t data_start;
  uint64_t data_end;
  uint64_t block;  // bytes of one interleaving block over all channels
  TagRecord tags;
};

int32_t open(Reader& r, const zen_host_io* io);
void close(Reader& r);

// Steps of open, each reading one chunk at the position given.
int32_t read_dsd_chunk(Reader& r, uint64_t pos);
int32_t read_fmt_chunk(Reader& r, uint64_t pos);
int32_t read_data_chunk(Reader& r, uint64_t pos);
int32_t read_id3v2(Reader& r);

int32_t next_piece(Reader& r, uint8_t* buf, int32_t buf_size, int32_t* size, int64_t* pts, int64_t* next_pts);
int32_t seek(Reader& r, int64_t target, int64_t* actual);

// The host file behind a DSF handle, or nullptr (for the shared text helpers).
HostHandle* host_file_of(void* handle);

// The time of a file position.
int64_t time_of(const Reader& r, uint64_t pos);

}  // namespace zen::dsf
