#include "common/chunk_walk.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/mem_host.h"

namespace {

using zen::Chunk;
using zen::ChunkBody;
using zen::ChunkShape;
using zen::Step;
using zen::WalkResult;
using zen::test::MemHost;

// Builds chunks of one shape.
struct Builder {
  explicit Builder(const ChunkShape& s) : shape(s) {}
  const ChunkShape& shape;
  std::vector<uint8_t> out;

  void put(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) {
      const int shift = shape.order == zen::ByteOrder::kBig ? 8 * (n - 1 - i) : 8 * i;
      out.push_back(static_cast<uint8_t>(v >> shift));
    }
  }
  // A chunk with the given id (4 characters, or 16 bytes for GUID shapes)
  // and payload; `size` overrides the size field.
  Builder& chunk(const std::string& id, const std::string& payload, std::optional<uint64_t> size = {},
                 uint16_t version = 0) {
    for (size_t i = 0; i < shape.id_size; ++i) out.push_back(i < id.size() ? uint8_t(id[i]) : uint8_t(i));
    const uint64_t n = size ? *size : payload.size() + (shape.size_counts_header ? shape.header_size() : 0);
    put(n, shape.size_size);
    if (shape.version_size) put(version, 2);
    out.insert(out.end(), payload.begin(), payload.end());
    if (shape.pad == zen::ChunkPad::kEven && payload.size() % 2) out.push_back(0);
    return *this;
  }
};

struct Seen {
  std::string id;
  uint64_t payload;
  std::string bytes;
  uint16_t version;
};

// Walks every chunk of the data and reads each payload through the cursor.
WalkResult walk(const ChunkShape& shape, const std::vector<uint8_t>& data, std::vector<Seen>& seen,
                uint64_t end = UINT64_MAX, zen::ChunkWalkRules rules = {}) {
  MemHost host(data);
  void* h = host.io()->open(host.io(), 0);
  zen::HostReader r(host.io(), h, true);
  const WalkResult rc = walk_chunks(r, 0, std::min<uint64_t>(end, data.size()), shape, rules,
                                    [&](const Chunk& c, ChunkBody& body) {
                                      zen::ByteCursor p = body.cursor();
                                      Seen s;
                                      s.id = shape.id_size == 4 ? std::string(reinterpret_cast<const char*>(&c.fcc), 4)
                                                               : std::string(1, char(c.guid.b[0]));
                                      s.payload = c.payload;
                                      s.bytes.assign(p.rest().begin(), p.rest().end());
                                      s.version = c.version;
                                      seen.push_back(s);
                                      return p.ok() ? Step::kNext : Step::kFail;
                                    });
  host.io()->close(h);
  return rc;
}

// Every shape: two chunks, the first of odd length, each handler sees
// exactly its payload and the walk finds the second after the first.
TEST(ChunkWalk, EveryShapeWalksItsChunks) {
  for (const auto& row : zen::kChunkShapes) {
    SCOPED_TRACE(row.format);
    Builder b{row.shape};
    const std::string id1 = row.shape.id_size == 16 ? std::string("A") : "abcd";
    const std::string id2 = row.shape.id_size == 16 ? std::string("B") : "efgh";
    b.chunk(id1, "xyz", {}, 3).chunk(id2, "0123456789", {}, 4);
    std::vector<Seen> seen;
    ASSERT_EQ(walk(row.shape, b.out, seen), WalkResult::kOk);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].id, id1);
    EXPECT_EQ(seen[0].bytes, "xyz");
    EXPECT_EQ(seen[0].payload, row.shape.header_size());
    EXPECT_EQ(seen[1].id, id2);
    EXPECT_EQ(seen[1].bytes, "0123456789");
    if (row.shape.version_size) {
      EXPECT_EQ(seen[1].version, 4);
    }
  }
}

TEST(ChunkWalk, HeaderSizesOfTheShapes) {
  EXPECT_EQ(zen::kRiffChunk.header_size(), 8u);
  EXPECT_EQ(zen::kDsfChunk.header_size(), 12u);
  EXPECT_EQ(zen::kDsdiffChunk.header_size(), 12u);
  EXPECT_EQ(zen::kAsfObject.header_size(), 24u);
  EXPECT_EQ(zen::kRealMediaChunk.header_size(), 10u);
}

// A size that counts the header but is smaller than it would never move the
// walk on: it ends the walk with an error instead of looping.
TEST(ChunkWalk, SizeBelowTheHeaderEndsTheWalkWithAnError) {
  for (const ChunkShape* shape : {&zen::kDsfChunk, &zen::kAsfObject, &zen::kRealMediaChunk}) {
    for (const uint64_t size : {uint64_t{0}, uint64_t{shape->header_size() - 1}}) {
      SCOPED_TRACE(size);
      Builder b{*shape};
      b.chunk("good", "12").chunk("bad!", "", size).chunk("late", "34");
      std::vector<Seen> seen;
      EXPECT_EQ(walk(*shape, b.out, seen), WalkResult::kBadSize);
      EXPECT_EQ(seen.size(), 1u);
    }
  }
}

// RIFF sizes do not count the header: an empty chunk is a chunk.
TEST(ChunkWalk, EmptyRiffChunkIsPassedOver) {
  Builder b{zen::kRiffChunk};
  b.chunk("JUNK", "").chunk("data", "ab");
  std::vector<Seen> seen;
  EXPECT_EQ(walk(zen::kRiffChunk, b.out, seen), WalkResult::kOk);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].bytes, "ab");
}

// A chunk claiming more than its parent holds is cut at the parent's end
// and ends the walk there; its handler never reads past it.
TEST(ChunkWalk, ChunkPastTheParentIsCutAndEndsTheWalk) {
  for (const uint64_t claimed : {uint64_t{100}, uint64_t{0xFFFFFFFF}}) {
    Builder b{zen::kRiffChunk};
    b.chunk("big ", "abcdef", claimed);
    std::vector<Seen> seen;
    EXPECT_EQ(walk(zen::kRiffChunk, b.out, seen), WalkResult::kOk);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].bytes, "abcdef");
    seen.clear();
    EXPECT_EQ(walk(zen::kRiffChunk, b.out, seen, UINT64_MAX, {.cut_fails = true}), WalkResult::kTruncated);
    EXPECT_TRUE(seen.empty());
  }
  // A 64-bit size near the top does not wrap the end around.
  Builder d{zen::kDsdiffChunk};
  d.chunk("huge", "abc", UINT64_MAX - 2).chunk("next", "x");
  std::vector<Seen> seen;
  EXPECT_EQ(walk(zen::kDsdiffChunk, d.out, seen), WalkResult::kOk);
  EXPECT_EQ(seen.size(), 1u);
}

// The walk resumes where the header said, whatever the handler read.
TEST(ChunkWalk, ResumesAtTheHeadersEndWhateverTheHandlerRead) {
  Builder b{zen::kRiffChunk};
  b.chunk("LIST", "hdrlabcdefgh").chunk("idx1", "0123");
  MemHost host(b.out);
  void* h = host.io()->open(host.io(), 0);
  zen::HostReader r(host.io(), h);
  std::vector<uint32_t> ids;
  const auto rc = walk_chunks(r, 0, b.out.size(), zen::kRiffChunk, {}, [&](const Chunk& c, ChunkBody& body) {
    ids.push_back(c.fcc);
    if (c.fcc == zen::fourcc("LIST")) {
      uint8_t four[4];
      body.reader().seek(c.payload);
      body.reader().read(four, 4);  // a list type, read from the host directly
    }
    return Step::kNext;
  });
  host.io()->close(h);
  EXPECT_EQ(rc, WalkResult::kOk);
  EXPECT_EQ(ids, (std::vector<uint32_t>{zen::fourcc("LIST"), zen::fourcc("idx1")}));
}

TEST(ChunkWalk, PayloadAboveTheLimitIsRefusedAndTheHandlerDecides) {
  Builder b{zen::kRiffChunk};
  b.chunk("strf", std::string(300, 'x')).chunk("strh", "ok");
  std::vector<Seen> seen;
  EXPECT_EQ(walk(zen::kRiffChunk, b.out, seen, UINT64_MAX, {.max_payload = 256}), WalkResult::kHandler);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].bytes, "");
}

TEST(ChunkWalk, TailShorterThanAHeader) {
  Builder b{zen::kRiffChunk};
  b.chunk("fmt ", "abcd");
  b.out.insert(b.out.end(), {1, 2, 3});
  std::vector<Seen> seen;
  EXPECT_EQ(walk(zen::kRiffChunk, b.out, seen), WalkResult::kOk);
  EXPECT_EQ(walk(zen::kRiffChunk, b.out, seen, UINT64_MAX, {.short_tail_ends = false}), WalkResult::kTruncated);
}

TEST(ChunkWalk, StopAndFailFromTheHandler) {
  Builder b{zen::kRiffChunk};
  b.chunk("aaaa", "1").chunk("bbbb", "2");
  MemHost host(b.out);
  void* h = host.io()->open(host.io(), 0);
  zen::HostReader r(host.io(), h);
  int calls = 0;
  EXPECT_EQ(walk_chunks(r, 0, b.out.size(), zen::kRiffChunk, {}, [&](const Chunk&, ChunkBody&) {
              ++calls;
              return Step::kStop;
            }),
            WalkResult::kStopped);
  EXPECT_EQ(walk_chunks(r, 0, b.out.size(), zen::kRiffChunk, {}, [&](const Chunk&, ChunkBody&) { return Step::kFail; }),
            WalkResult::kHandler);
  host.io()->close(h);
  EXPECT_EQ(calls, 1);
}

// QCP writers put a zero byte after some chunks: taken as padding when
// there, never required.
TEST(ChunkWalk, QcpZeroByteAfterAChunkIsPadding) {
  Builder b{zen::kQcpChunk};
  b.chunk("fmt ", "abc");
  b.out.push_back(0);
  b.chunk("vrat", "wxyz").chunk("data", "q");
  std::vector<Seen> seen;
  EXPECT_EQ(walk(zen::kQcpChunk, b.out, seen), WalkResult::kOk);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].id, "vrat");
  EXPECT_EQ(seen[2].bytes, "q");
}

TEST(ChunkWalk, HostFailureIsAnIoError) {
  Builder b{zen::kRiffChunk};
  b.chunk("aaaa", "1234").chunk("bbbb", "5678");
  MemHost host(b.out);
  host.read_error_at = 12;
  void* h = host.io()->open(host.io(), 0);
  zen::HostReader r(host.io(), h);
  EXPECT_EQ(walk_chunks(r, 0, b.out.size(), zen::kRiffChunk, {}, [](const Chunk&, ChunkBody&) { return Step::kNext; }),
            WalkResult::kIo);
  host.io()->close(h);
}

}  // namespace
