/*
 * Runs the host reading layer against an in-memory host and checks both the bytes delivered and
 * the host calls spent on them. The tests go from the plain read loop through the positioned
 * reader and the handle wrappers up to payloads read into a cursor. MemHost is the state they
 * share with the code under test: its settings (max_read, read_error_at, get_size_fails) are made
 * before the reads, and its records (reads, seeks, open_handles) are looked at afterwards.
 */
#include "common/host_reader.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "common/host_handle.h"
#include "common/host_io.h"
#include "tests/support/mem_host.h"

namespace {

using zen::HostReader;
using zen::Payload;
using zen::WalkResult;
using zen::test::MemHost;

// The values wrap at 256, so byte i holds i % 256 and a checked value tells which offset it came
// from: offset 9000 holds 40.
std::vector<uint8_t> counting(size_t n) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), uint8_t{0});
  return v;
}

// The host must be complete before the body opens a handle through it. The destructor body runs
// before the members go, so the handle is closed while its host still exists.
struct Opened {
  MemHost host;
  void* h;
  explicit Opened(std::vector<uint8_t> data) : host(std::move(data)) { h = host.io()->open(host.io(), 0); }
  ~Opened() { host.io()->close(h); }
};

TEST(HostIo, ReadFullGoesOnAfterShortReadsAndStopsAtTheEnd) {
  Opened f(counting(100));
  // At 7 bytes a call, 60 bytes take at least nine host reads; a loop that gave up after the first
  // would return 7.
  f.host.max_read = 7;
  uint8_t buf[150] = {};
  EXPECT_EQ(zen::read_full(*f.host.io(), f.h, buf, 60), 60u);
  EXPECT_EQ(buf[59], 59);
  EXPECT_EQ(zen::read_full(*f.host.io(), f.h, buf, 150), 40u);  // the host's end
  EXPECT_EQ(buf[0], 60);
  EXPECT_EQ(zen::read_full(*f.host.io(), f.h, buf, 10), 0u);
}

TEST(HostIo, ReadFullStopsAtAReadError) {
  Opened f(counting(100));
  f.host.read_error_at = 30;
  // The first read can give 16 bytes and the next only 14 before the error at 30. What arrived
  // before the failure still counts.
  f.host.max_read = 16;
  uint8_t buf[100];
  EXPECT_EQ(zen::read_full(*f.host.io(), f.h, buf, 100), 30u);
}

TEST(HostReader, SeeksLazilyAndReadsExactly) {
  for (const bool buffered : {false, true}) {
    SCOPED_TRACE(buffered);
    Opened f(counting(10000));
    HostReader r(f.host.io(), f.h, buffered);
    EXPECT_EQ(r.file_size(), 10000u);
    r.seek(5000);
    r.seek(9000);
    EXPECT_TRUE(f.host.seeks.empty());  // nothing read yet, nothing moved
    uint8_t b[4];
    ASSERT_TRUE(r.read(b, 4));
    EXPECT_EQ(b[0], uint8_t(9000 % 256));
    EXPECT_EQ(r.pos(), 9004u);
    // Two seek() calls cost one host seek, because only the last target matters once a read needs
    // it.
    EXPECT_EQ(f.host.seeks.size(), 1u);
    ASSERT_TRUE(r.read(b, 4));  // the next bytes: no seek
    EXPECT_EQ(f.host.seeks.size(), 1u);
    r.seek(9998);
    // A failed read does not go back to 9998: the position ends at the end of the file.
    EXPECT_FALSE(r.read(b, 4));  // only 2 bytes are left
    EXPECT_EQ(r.left_in_file(), 0u);
  }
}

TEST(HostReader, BufferedReaderServesSmallReadsFromOneHostRead) {
  Opened f(counting(10000));
  HostReader r(f.host.io(), f.h, true);
  uint8_t b[8];
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(r.read(b, 8));
  EXPECT_EQ(b[7], uint8_t(799 % 256));
  // The 100 reads cover offsets 0 to 799, so a buffer filled with fewer than 800 bytes would need
  // a second host read.
  EXPECT_EQ(f.host.reads, 1);
}

TEST(HostReader, FileSizeIsUnknownWhenTheHostCannotTell) {
  Opened f(counting(10));
  f.host.get_size_fails = true;
  HostReader r(f.host.io(), f.h);
  // Unknown is the largest value, not 0, so a caller must not take it for a real length.
  EXPECT_EQ(r.file_size(), UINT64_MAX);
}

// Owned handles are closed with their object (also after a move); views of a
// caller's handle never are.
TEST(HostHandle, ClosesWhatItOpenedAndNeverAView) {
  MemHost host(counting(100));
  {
    zen::HostHandle a;
    ASSERT_TRUE(a.open(host.io(), ZEN_OPEN_MAIN));
    // The handle must leave a with the move, or both objects would close it.
    zen::HostHandle b = std::move(a);
    EXPECT_FALSE(a.valid());
    uint32_t v = 0;
    ASSERT_TRUE(b.be32(v));
    EXPECT_EQ(v, 0x00010203u);
    // be32() puts the first byte on top, fcc() puts it lowest: bytes 04 05 06 07 give 0x07060504.
    ASSERT_TRUE(b.fcc(v));
    EXPECT_EQ(v, 0x07060504u);
    int64_t pos = 0;
    ASSERT_TRUE(b.tell(pos));
    EXPECT_EQ(pos, 8);
    uint8_t rest[200];
    EXPECT_FALSE(b.read(rest, sizeof rest));  // more than the file holds
  }
  EXPECT_EQ(host.open_handles(), 0);
  void* caller = host.io()->open(host.io(), ZEN_OPEN_MAIN);
  {
    zen::HostHandle view(host.io(), caller);
    zen::HostFile file_view(host.io(), caller);
  }
  EXPECT_EQ(host.open_handles(), 1);
  host.io()->close(caller);
  zen::HostHandle never;
  int64_t pos = 0;
  uint8_t b = 0;
  // Each call must fail by itself on a handle that was never opened; one success makes the whole
  // expression true.
  EXPECT_FALSE(never.tell(pos) || never.seek(0) || never.read(&b, 1));
}

// A file of its own reads ahead; a view starts where the caller's handle
// stands and settle() leaves that handle right after the bytes delivered.
TEST(HostFile, ReadsAheadWhenOwnedAndSettlesAView) {
  MemHost host(counting(10000));
  {
    zen::HostFile f;
    ASSERT_TRUE(f.open(host.io(), ZEN_OPEN_MAIN));
    uint32_t v = 0;
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(f.fcc(v));
    EXPECT_EQ(host.reads, 1);
    // The position counts the 100 x 4 bytes delivered, not what was read ahead.
    EXPECT_EQ(f.position(), 400);
    ASSERT_TRUE(f.seek(9998));
    EXPECT_FALSE(f.be32(v));
    int64_t size = 0;
    ASSERT_TRUE(f.size(size));
    EXPECT_EQ(size, 10000);
  }
  EXPECT_EQ(host.open_handles(), 0);
  void* caller = host.io()->open(host.io(), ZEN_OPEN_MAIN);
  const int64_t start = 300;
  ASSERT_EQ(host.io()->seek(caller, &start), 0);
  {
    zen::HostFile view(host.io(), caller);
    uint32_t v = 0;
    ASSERT_TRUE(view.be32(v));
    EXPECT_EQ(v >> 24, uint32_t(300 % 256));
    ASSERT_TRUE(view.seek(1000));
    // The seek to 1000 has no read after it, yet settle() must carry it to the caller's handle.
    // The position is asked for once the view is gone, so its destruction must not move the handle
    // either.
    ASSERT_TRUE(view.settle());
  }
  int64_t pos = 0;
  ASSERT_EQ(host.io()->tell(caller, &pos), 0);
  EXPECT_EQ(pos, 1000);
  host.io()->close(caller);
}

TEST(Payload, ReadsExactlyThePayloadIntoACursor) {
  for (const size_t n : {size_t{0}, size_t{10}, size_t{256}, size_t{257}, size_t{5000}}) {
    SCOPED_TRACE(n);
    Opened f(counting(6000));
    HostReader r(f.host.io(), f.h);
    r.seek(100);
    Payload p;
    // The parent ends exactly at the payload's last byte, the tightest bound that must still pass.
    ASSERT_EQ(read_payload(r, n, {.end = 100 + n}, p), WalkResult::kOk);
    zen::ByteCursor c = p.cursor();
    EXPECT_EQ(c.size(), n);
    if (n) {
      EXPECT_EQ(c.u8(), 100);
    }
    EXPECT_EQ(r.pos(), 100 + n);
  }
}

// Sizes from a file are refused before anything is allocated or read.
TEST(Payload, RefusesWhatTheParentTheFileOrTheLimitCannotHold) {
  struct Case {
    uint64_t n, end, max;
    WalkResult rc;
  };
  // The reader stands at 100 in a file of 1000 bytes. 101 bytes would end at 201, inside parent
  // and file, so only the maximum refuses them; 150 bytes would end at 250, past the parent's 200.
  // 100 + UINT64_MAX wraps to 99, which a plain comparison of the sum would accept.
  const Case cases[] = {
      {50, 200, 100, WalkResult::kOk},
      {101, 500, 100, WalkResult::kTooLarge},             // above the named maximum
      {150, 200, UINT64_MAX, WalkResult::kTruncated},     // past the parent
      {0xFFFFFFF0, UINT64_MAX, UINT64_MAX, WalkResult::kTruncated},  // past the file: no 4 GiB allocation
      {UINT64_MAX, UINT64_MAX, UINT64_MAX, WalkResult::kTruncated},  // wraps around
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.n);
    Opened f(counting(1000));
    HostReader r(f.host.io(), f.h);
    r.seek(100);
    Payload p;
    EXPECT_EQ(read_payload(r, k.n, {.end = k.end, .max = k.max}, p), k.rc);
    if (k.rc != WalkResult::kOk) {
      EXPECT_EQ(p.size(), 0u);
      EXPECT_EQ(f.host.reads, 0);
    }
  }
}

TEST(Payload, AShortHostReadIsAnIoError) {
  Opened f(counting(1000));
  f.host.read_error_at = 500;
  HostReader r(f.host.io(), f.h);
  r.seek(400);
  Payload p;
  // Bytes 400 to 599 lie inside the file, so the size checks pass and the failure at 500 is kIo,
  // not kTruncated. The 100 bytes that did arrive must not show in the payload.
  EXPECT_EQ(read_payload(r, 200, {}, p), WalkResult::kIo);
  EXPECT_EQ(p.size(), 0u);
  EXPECT_FALSE(p.cursor().has(1));
}

}  // namespace
