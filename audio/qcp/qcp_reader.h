// QCP reader: the object behind a sqcpfd_ handle and its steps.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/host_reader.h"
#include "common/host_handle.h"
#include "zendra/qcp.h"

namespace zen::qcp {

inline constexpr uint64_t kRiffHeader = 12;
inline constexpr uint32_t kBuiltStep = 10;          // offsets built every 10 x 100 ms
inline constexpr uint32_t kPacketsPerStepUnit = 5;  // packets per 100 ms
inline constexpr uint32_t kPacketsPerEntry = kBuiltStep * kPacketsPerStepUnit;

// Packet data sizes (after the rate byte) by rate byte, per codec.
using RateSizes = std::array<uint8_t, 8>;
inline constexpr RateSizes kQcelpSizes{0, 3, 7, 16, 34, 0, 0, 0};
inline constexpr RateSizes kEvrcSizes{0, 2, 0, 10, 22, 0, 0, 0};

struct Codec {
  uint8_t guid[16];  // as stored (the little-endian GUID layout)
  uint32_t fourcc;
  const RateSizes* sizes;
};
// The codecs a "fmt " chunk may name, or nullptr.
const Codec* find_codec(std::span<const uint8_t> guid);

// Bytes of a packet whose rate byte is `rate`, rate byte included.
inline uint32_t packet_bytes(const zen_qcp_info& info, uint8_t rate) {
  return 1u + (rate < 8 ? info.packet_data_size[rate] : 0u);
}

struct Reader {
  uint32_t tag;
  zen_host_io io;
  HostHandle file;
  HostReader in;  // over the file's handle: every read goes through it
  zen_qcp_info info;
  uint64_t data_start;
  uint64_t data_size;
  bool have_data;
  uint32_t step;  // of the offsets table, in 100 ms
  std::vector<uint32_t> offsets;  // byte offsets from the data start
  uint32_t next_packet;
  uint64_t pos;   // of the next packet
};

int32_t open(Reader& r, const zen_host_io* io, int64_t duration_hint);
void close(Reader& r);

int32_t check_header(Reader& r, uint64_t pos);
// Walks the chunks from pos to the end of the file.
int32_t parse_chunks(Reader& r, uint64_t pos);
// One chunk at pos, which must carry the id (lower case).
int32_t parse_one(Reader& r, uint64_t pos, uint32_t want_id);
int32_t build_offsets(Reader& r);

int32_t next_packets(Reader& r, uint8_t* buf, int32_t buf_size, int32_t* size, int64_t* pts, int64_t* end);
int32_t seek(Reader& r, int64_t time, int64_t* actual);

}  // namespace zen::qcp
