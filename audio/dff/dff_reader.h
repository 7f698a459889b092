// DFF (DSDIFF) reader: the object behind a sdfffd_ handle and its steps.
#pragma once

#include <cstdint>
#include <vector>

#include "common/chunk_walk.h"
#include "common/tags.h"
#include "common/host_handle.h"
#include "zendra/dff.h"

namespace zen::dff {

inline constexpr uint32_t kCodecDsd = 0x20445344;  // "DSD "
inline constexpr uint64_t kFrm8Header = 16;        // id, size, form type
inline constexpr uint64_t kMaxChunkInMemory = uint64_t{1} << 20;

struct Reader {
  uint32_t tag;
  zen_host_io io;
  HostHandle file;
  zen_dff_info info;
  uint64_t data_start;
  uint64_t data_end;
  uint64_t frm8_end;       // end of the FRM8 payload, cut at the file's end
  bool have_rate, have_channels, have_data;
  std::vector<uint8_t> work;  // one block as read
  TagRecord tags;
};

// A fourcc with its ASCII letters in upper case: ids compare without regard to case.
uint32_t fold_id(uint32_t fcc);

int32_t open(Reader& r, const zen_host_io* io, int64_t* duration_hint);
void close(Reader& r);

int32_t check_header(Reader& r, uint64_t pos);
// Walks the chunks in [begin, r.frm8_end).
int32_t walk(Reader& r, uint64_t begin);
// One chunk at pos through its handler (0 for a chunk nobody reads).
int32_t parse_one(Reader& r, uint64_t pos, uint32_t want_id);

int32_t next_block(Reader& r, uint8_t* buf, uint32_t buf_size, int32_t* size, int64_t* pts, int64_t* next_pts);
int32_t seek(Reader& r, int64_t target, int64_t* actual);
int64_t time_of(const Reader& r, uint64_t pos);

// Rearranges one block as read (byte-interleaved, most significant bit first)
// into the delivered layout: `per_channel` bytes of each channel together,
// bits reversed. `in` holds channels x per_channel bytes; so does `out`.
void deinterleave(const uint8_t* in, uint8_t* out, uint32_t channels, uint32_t per_channel);

}  // namespace zen::dff
