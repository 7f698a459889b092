// One walker for the chunked containers whose headers differ only in shape:
// RIFF (AVI, QCP), DSF, DSDIFF, ASF objects and RealMedia chunks. The shape
// is data (a row of kChunkShapes); the walk is written once.
//
//   HostReader r(&io, handle, true);
//   const WalkResult rc = walk_chunks(r, 12, riff_end, kRiffChunk, {.max_payload = 1 << 20},
//       [&](const Chunk& c, ChunkBody& body) {
//         if (c.fcc != fourcc("strh")) return Step::kNext;  // the payload is never read
//         ByteCursor p = body.cursor();                       // exactly the payload, in memory
//         ...
//         return p.ok() ? Step::kNext : Step::kFail;
//       });
//
// Whatever a handler reads, the walk goes on at the end its header gave
// (after the pad byte where the shape has one), clamped to the parent's end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "common/checked.h"
#include "common/cursor.h"
#include "common/host_reader.h"

namespace zen {

enum class ChunkPad : uint8_t {
  kNone,
  kEven,         // a chunk of odd payload size is followed by one pad byte
  kOptionalZero, // after each chunk, one zero byte is padding when present (QCP)
};

struct ChunkShape {
  uint8_t id_size;          // 4 (a fourcc) or 16 (a GUID)
  uint8_t size_size;        // 4 or 8
  ByteOrder order;          // of the size (and version) fields
  bool size_counts_header;  // the size covers the header as well as the payload
  ChunkPad pad;
  uint8_t version_size;     // 0, or 2 for the u16 object version that ends a RealMedia header

  constexpr uint32_t header_size() const { return uint32_t{id_size} + size_size + version_size; }
};

// RIFF: fourcc, u32 LE payload size, padded to even (AVI).
inline constexpr ChunkShape kRiffChunk{4, 4, ByteOrder::kLittle, false, ChunkPad::kEven, 0};
// RIFF as QCP files write it: a zero byte after a chunk is padding when present.
inline constexpr ChunkShape kQcpChunk{4, 4, ByteOrder::kLittle, false, ChunkPad::kOptionalZero, 0};
// DSF: fourcc, u64 LE size of the whole chunk.
inline constexpr ChunkShape kDsfChunk{4, 8, ByteOrder::kLittle, true, ChunkPad::kNone, 0};
// DSDIFF: fourcc, u64 BE payload size, padded to even.
inline constexpr ChunkShape kDsdiffChunk{4, 8, ByteOrder::kBig, false, ChunkPad::kEven, 0};
// ASF: GUID, u64 LE size of the whole object.
inline constexpr ChunkShape kAsfObject{16, 8, ByteOrder::kLittle, true, ChunkPad::kNone, 0};
// RealMedia: fourcc, u32 BE size of the whole chunk, u16 BE object version.
inline constexpr ChunkShape kRealMediaChunk{4, 4, ByteOrder::kBig, true, ChunkPad::kNone, 2};

struct ChunkShapeRow {
  const char* format;
  ChunkShape shape;
};
inline constexpr ChunkShapeRow kChunkShapes[] = {
    {"RIFF", kRiffChunk},   {"QCP", kQcpChunk},         {"DSF", kDsfChunk},
    {"DSDIFF", kDsdiffChunk}, {"ASF", kAsfObject}, {"RealMedia", kRealMediaChunk},
};

// A chunk header as read.
struct Chunk {
  uint32_t fcc = 0;        // 4-byte ids, as a fourcc ("LIST" = fourcc("LIST"))
  Guid guid;               // 16-byte ids
  uint64_t size = 0;       // the size field as stored
  uint16_t version = 0;    // shapes with a version field
  uint64_t start = 0;      // first header byte
  uint64_t payload = 0;    // first payload byte
  uint64_t payload_size = 0;  // as the header gives it, cut at the parent's end
  uint64_t end = 0;        // where the next chunk starts (pad byte included), at most the parent's end
  bool cut = false;        // the header's size ran past the parent's end
};

enum class Step { kNext, kStop, kFail };

struct ChunkWalkRules {
  uint64_t max_payload = UINT64_MAX;  // ChunkBody::cursor refuses a larger payload
  bool short_tail_ends = true;        // fewer bytes than a header before the parent's end: end (else kTruncated)
  bool cut_fails = false;             // a chunk running past the parent fails the walk (else it is cut)
};

// Reads the header at r.pos(), which must leave a whole header before
// `parent_end`. kTruncated when it does not fit, kIo when the host fails,
// kBadSize for a size that cannot be. On success r stands at the payload.
WalkResult read_chunk_header(HostReader& r, uint64_t parent_end, const ChunkShape& shape, Chunk& c);

// A handler's view of a chunk's payload: read into memory on the first call
// of cursor(), bounded by the payload, the walk's max_payload and the file.
class ChunkBody {
 public:
  ChunkBody(HostReader& r, const Chunk& c, uint64_t max) : r_(r), c_(c), max_(max) {}
  // A cursor over exactly the payload; an empty, failed cursor when it was
  // refused or could not be read (result() says why).
  ByteCursor cursor() {
    if (!loaded_) {
      loaded_ = true;
      r_.seek(c_.payload);
      rc_ = read_payload(r_, c_.payload_size, {.end = c_.payload + c_.payload_size, .max = max_}, p_);
    }
    if (failed(rc_)) {
      ByteCursor bad;
      bad.skip(1);
      return bad;
    }
    return p_.cursor();
  }
  WalkResult result() const { return rc_; }
  HostReader& reader() { return r_; }

 private:
  HostReader& r_;
  const Chunk& c_;
  uint64_t max_;
  Payload p_;
  bool loaded_ = false;
  WalkResult rc_ = WalkResult::kOk;
};

// The position after a chunk: for kOptionalZero, one byte is looked at.
uint64_t chunk_next(HostReader& r, const ChunkShape& shape, const Chunk& c, uint64_t parent_end);

// Walks the chunks in [begin, end) and calls fn(const Chunk&, ChunkBody&)
// for each; fn returns a Step. Returns kOk at the parent's end, kStopped when
// fn stopped it, kHandler when fn failed, or the header's error.
template <class F>
WalkResult walk_chunks(HostReader& r, uint64_t begin, uint64_t end, const ChunkShape& shape,
                       const ChunkWalkRules& rules, F&& fn) {
  uint64_t pos = begin;
  while (pos < end) {
    r.seek(pos);
    Chunk c;
    const WalkResult rc = read_chunk_header(r, end, shape, c);
    if (rc == WalkResult::kTruncated && rules.short_tail_ends && end - pos < shape.header_size())
      return WalkResult::kOk;
    if (failed(rc)) return rc;
    if (c.cut && rules.cut_fails) return WalkResult::kTruncated;
    ChunkBody body(r, c, rules.max_payload);
    const Step s = fn(static_cast<const Chunk&>(c), body);
    if (s == Step::kFail) return WalkResult::kHandler;
    if (s == Step::kStop) return WalkResult::kStopped;
    const uint64_t next = chunk_next(r, shape, c, end);
    if (next <= pos) return WalkResult::kBadSize;  // cannot happen with a checked header; never loop
    pos = next;
  }
  return WalkResult::kOk;
}

}  // namespace zen
