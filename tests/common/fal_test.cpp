// The four copies of the file access layer, driven through their exported
// names: one table of copies, the same scenarios on each, and the points
// where the copies differ as columns of the table.
#include "zendra/fal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/fal_copies.h"
#include "tests/support/mem_host.h"

namespace zen {
namespace {

using test::MemHost;

// A copy's operations and the points where the copies differ.
struct Copy : test::FalOps {
  // Ring size hint for create; the ring itself may be larger, as 4096 yields 8192 in the FLAC
  // tests.
  uint32_t hint;
  // Mode the host must see in its open call.
  uint32_t open_mode;
  // When true, setpos to the file size re-reads the block holding that position, so the result
  // depends on whether the size is a multiple of 4096.
  bool setpos_at_size_rereads;  // else a fixed result below
  int32_t setpos_at_size_result;
  int32_t setpos_past_size_result;
  // With fewer than four bytes left read4 returns 0 in each copy; true means those bytes are lost,
  // false that read1 can still fetch them.
  bool read4_discards_short;
  // Refers to the return code: getsize reports 0 even when the host cannot tell the size.
  bool getsize_always_zero;
  // True if a failed host seek comes back from setpos as -4. For the other copies the result is
  // left unasserted.
  bool checks_seek;
  int32_t oom_code;
  // True if a first block that comes back short already marks the end of the file.
  bool short_first_read_sets_eof;
  // True if a skip within the buffered bytes also tops up the ring with another host read.
  bool refill_after_skip;
  int32_t skip_result_on_empty_reread;
  // True if the copy reads from the host only when the buffer runs short, rather than whenever a
  // block fits.
  bool lazy_refill;
};

// Values follow the field order of Copy. Entries are also picked by index, 0 and 2, in the
// wrapped-bytes test at the end, so reordering them breaks that test.
const Copy kCopies[] = {
    {test::kFalOps[0], 4096, 0, true, 0, 1, true, false, false, -2, true, true, 0, false},
    {test::kFalOps[1], 4096, 0, false, 1, 1, true, false, false, -1, true, false, 0, false},
    {test::kFalOps[2], 4612, 0, true, 0, 1, true, true, false, -1, false, true, 1, false},
    {test::kFalOps[3], 4096, 18, false, 0, 0, false, false, true, -2, true, false, 0, true},
};

// The same seed gives the same bytes on each run, so a failure can be repeated.
std::vector<uint8_t> pattern(size_t n, uint32_t seed = 1) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(seed);
  for (auto& b : v) b = static_cast<uint8_t>(rng() | 1);  // never 0: a 0 from read1 means "no byte"
  return v;
}

// Big-endian model of read4 and peek4. The caller must make sure that at + 3 is inside the vector.
uint32_t be32(const std::vector<uint8_t>& d, size_t at) {
  return uint32_t{d[at]} << 24 | uint32_t{d[at + 1]} << 16 | uint32_t{d[at + 2]} << 8 | d[at + 3];
}

// One layer over a MemHost, deleted at scope end.
struct Layer {
  // Not owned: the copy's table entry must outlive the layer.
  const Copy& c;
  MemHost host;
  zen_fal fal{};
  int32_t created;
  // open_fail_after = 0 makes the very first open fail, and the default of -1 lets opens succeed.
  // max_read caps what one host read returns.
  Layer(const Copy& copy, std::vector<uint8_t> data, int open_fail_after = -1, uint32_t max_read = UINT32_MAX)
      : c(copy), host(std::move(data)) {
    // The limits go in before create, because create already opens the file and reads the first
    // block.
    host.open_fail_after = open_fail_after;
    host.max_read = max_read;
    created = c.create(&fal, host.io(), c.hint);
  }
  // Runs after a failed create and after a test's own delete as well, so it relies on delete being
  // repeatable. The host member is still alive here, since members are destroyed after this body.
  ~Layer() { c.del(&fal); }
  int64_t pos() {
    // Starts at -1 so that a getpos that stores nothing is noticed.
    int64_t p = -1;
    c.getpos(&fal, &p);
    return p;
  }
  int32_t setpos(int64_t p) { return c.setpos(&fal, &p); }
  std::vector<uint8_t> read(int32_t n) {
    std::vector<uint8_t> out(static_cast<size_t>(std::max(n, 0)));
    // Shrinks to the count actually delivered, so tests compare sizes to detect short reads.
    out.resize(c.read(&fal, out.data(), n));
    return out;
  }
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Copy's namespace;
// failures then show a name instead of raw bytes.
void PrintTo(const Copy& c, std::ostream* os) { *os << c.name; }

class FalCopies : public ::testing::TestWithParam<Copy> {};

TEST_P(FalCopies, EmptyFileIsUsableAndEmpty) {
  const Copy& c = GetParam();
  Layer l(c, {});
  // 1 means created but empty. It is not a failure, and the calls below must work on such a layer.
  EXPECT_EQ(l.created, 1);
  EXPECT_EQ(c.read1(&l.fal), 0u);
  EXPECT_EQ(c.peek4(&l.fal, 0), 0u);
  EXPECT_TRUE(l.read(10).empty());
  EXPECT_EQ(c.skip(&l.fal, 1), 1);
}

TEST_P(FalCopies, OpenModeAndOpenFailure) {
  const Copy& c = GetParam();
  {
    Layer l(c, pattern(100));
    EXPECT_EQ(l.created, 0);
    ASSERT_EQ(l.host.open_modes.size(), 1u);
    EXPECT_EQ(l.host.open_modes[0], c.open_mode);
  }
  Layer failed(c, pattern(100), 0);
  EXPECT_EQ(failed.created, -4);
  EXPECT_EQ(failed.host.open_handles(), 0);
  c.del(&failed.fal);  // a second delete stays safe
}

TEST_P(FalCopies, RingAllocationFailureClosesTheHandle) {
  const Copy& c = GetParam();
  MemHost host(pattern(100));
  zen_fal fal{};
  EXPECT_EQ(c.create(&fal, host.io(), UINT32_MAX), c.oom_code);  // a ring beyond the 1 GiB cap
  // The file is opened before the ring is allocated, so a failed allocation has a handle to give
  // back.
  EXPECT_EQ(host.opens, 1);
  EXPECT_EQ(host.open_handles(), 0);
  // A layer whose create failed must still answer reads with "no byte".
  EXPECT_EQ(c.read1(&fal), 0u);
  c.del(&fal);
}

TEST_P(FalCopies, ShortFirstReadAndRefillAfterSkip) {
  const Copy& c = GetParam();
  {
    // 100 bytes cannot fill the first 4096-byte block, which makes the first read short.
    Layer l(c, pattern(100));
    EXPECT_EQ(l.fal.eof != 0, c.short_first_read_sets_eof);
  }
  Layer l(c, pattern(40000));
  // One block is buffered at this point, so a second read can only come from the skip below.
  ASSERT_EQ(l.host.reads, 1);
  EXPECT_EQ(c.skip(&l.fal, 10), 0);  // within the buffered bytes
  EXPECT_EQ(l.host.reads, c.refill_after_skip ? 2 : 1);
  EXPECT_EQ(c.read1(&l.fal), l.host.data()[10]);
}

TEST_P(FalCopies, SmallReadsCallTheHostOncePerBlock) {
  const Copy& c = GetParam();
  const auto data = pattern(40000);
  Layer l(c, data);
  // 4000 bytes stay inside the first block, so the lazy copy needs no second read. In an 8192-byte
  // ring an eager copy reads again once 4097 bytes are free, then stops, as 4000 consumed bytes
  // leave less than a block free: two reads.
  for (int i = 0; i < 4000; ++i) {
    ASSERT_EQ(c.peek1(&l.fal, 0), data[i]);
    ASSERT_EQ(c.read1(&l.fal), data[i]);
  }
  // The eager copies top up a block whenever more than one block is free, so
  // the ring fills up to one block free; the lazy copy reads only when short.
  EXPECT_EQ(l.host.reads, c.lazy_refill ? 1 : static_cast<int>(l.fal.size / 4096));
}

TEST_P(FalCopies, SkipThatRereadsNothing) {
  const Copy& c = GetParam();
  // Exactly two blocks: 9000 rounds down to 8192, which is already the end of the file. The full
  // first block leaves eof clear.
  Layer l(c, pattern(8192));
  ASSERT_EQ(l.fal.eof, 0u);
  // The target lies in the block after the last one: the re-read gets no bytes.
  EXPECT_EQ(c.skip(&l.fal, 9000), c.skip_result_on_empty_reread);
  EXPECT_EQ(c.read1(&l.fal), 0u);
  // Equal indexes mean an empty ring; no stale bytes may remain readable.
  EXPECT_EQ(l.fal.rd, l.fal.wr);
  // A re-read inside the file succeeds in every copy.
  Layer m(c, pattern(20000));
  EXPECT_EQ(c.skip(&m.fal, 15000), 0);
  EXPECT_EQ(m.pos(), 15000);
  EXPECT_EQ(c.read1(&m.fal), m.host.data()[15000]);
}

TEST_P(FalCopies, DeleteClosesTheHandle) {
  const Copy& c = GetParam();
  MemHost host(pattern(5000));
  zen_fal fal{};
  ASSERT_EQ(c.create(&fal, host.io(), c.hint), 0);
  EXPECT_EQ(host.open_handles(), 1);
  c.del(&fal);
  EXPECT_EQ(host.open_handles(), 0);
  c.del(&fal);
  // The second delete must not close the handle again.
  EXPECT_EQ(host.closes, 1);
}

// Random operations against a model of the file: every byte handed out is
// the file's byte at the reported position, and positions and counts are
// exact whatever the size of the host's reads.
void run_model(const Copy& c, uint32_t max_read, uint32_t seed) {
  const auto data = pattern(70000, seed);
  const int64_t size = static_cast<int64_t>(data.size());
  Layer l(c, data, -1, max_read);
  ASSERT_EQ(l.created, 0);
  // Data and operations share the seed, so the seed and the traced step reproduce a failure.
  std::mt19937 rng(seed);
  int64_t p = 0;
  bool known = true;  // false after running off the end
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(step) + " pos " + std::to_string(p));
    // Once a run has left the file the model has no position to compare, until a setpos inside the
    // file restores it.
    if (known) {
      ASSERT_EQ(l.pos(), p);
    }
    // Seven outcomes: reads, peeks and read4 get one each, skip two, and setpos takes 5 and 6.
    // Setpos is the way back after running off the end.
    switch (rng() % 7) {
      case 0: {  // read
        const int32_t n = static_cast<int32_t>(rng() % 9000);
        // With an unknown position the model assumes the end, so a single byte returned fails the
        // bound check below.
        const int64_t before = known ? l.pos() : size;
        const auto got = l.read(n);
        if (known) {
          ASSERT_EQ(static_cast<int64_t>(got.size()), std::min<int64_t>(n, size - p));
        }
        if (!got.empty()) {
          ASSERT_LE(before + static_cast<int64_t>(got.size()), size);
          ASSERT_TRUE(std::equal(got.begin(), got.end(), data.begin() + before));
        }
        if (known) p = before + static_cast<int64_t>(got.size());
        break;
      }
      case 1: {  // read1 and peeks
        if (!known) break;
        // At the end read1 and peek1 give 0, and peek4 gives 0 unless all four bytes exist, even
        // if some remain.
        const uint32_t want1 = p < size ? data[p] : 0;
        const uint32_t want4 = p + 4 <= size ? be32(data, p) : 0;
        ASSERT_EQ(c.peek1(&l.fal, 0), want1);
        ASSERT_EQ(c.peek4(&l.fal, 0), want4);
        // Comes after the peeks because it consumes the byte; both peeks must have left the
        // position alone.
        ASSERT_EQ(c.read1(&l.fal), want1);
        if (p < size) ++p;
        break;
      }
      case 2: {  // read4 away from the end
        // Near the end the copies differ in what read4 does with leftover bytes, so that case has
        // its own test.
        if (!known || p + 4 > size) break;
        ASSERT_EQ(c.read4(&l.fal), be32(data, p));
        p += 4;
        break;
      }
      case 3:
      case 4: {  // skip
        const int32_t n = static_cast<int32_t>(rng() % 20000);
        c.skip(&l.fal, n);
        // Strictly less: landing exactly on the size counts as running off the end, where only "no
        // byte" is promised.
        if (known && p + n < size) {
          p += n;
        } else {
          known = false;
          ASSERT_EQ(c.read1(&l.fal), 0u);
        }
        break;
      }
      default: {  // setpos anywhere, sometimes past the end
        // Targets run up to 71999 in a 70000-byte file, so about 1 in 36 lies at or past the end.
        // The return code is ignored because the copies differ there.
        const int64_t target = static_cast<int64_t>(rng() % (data.size() + 2000));
        l.setpos(target);
        if (target < size) {
          p = target;
          known = true;
        } else {
          known = false;
          ASSERT_EQ(c.read1(&l.fal), 0u);
        }
        break;
      }
    }
  }
}

TEST_P(FalCopies, RandomOperationsMatchTheFile) {
  // A failed ASSERT leaves only run_model, so the remaining seeds still run.
  for (uint32_t seed = 1; seed <= 3; ++seed) run_model(GetParam(), UINT32_MAX, seed);
}

TEST_P(FalCopies, ShortHostReadsAreCompletedIntoWholeBlocks) {
  // 1 delivers single bytes, 700 does not divide 4096, and 4095 leaves one byte for a second read.
  for (uint32_t max_read : {1u, 700u, 4095u}) run_model(GetParam(), max_read, max_read);
}

TEST_P(FalCopies, SetposSeeksOnlyOutsideTheBufferAndAligned) {
  const Copy& c = GetParam();
  const auto data = pattern(40000);
  Layer l(c, data);
  l.read(100);
  // Forgets earlier seeks so that the checks count only those made by setpos.
  l.host.seeks.clear();
  EXPECT_EQ(l.setpos(150), 0);
  EXPECT_TRUE(l.host.seeks.empty());
  EXPECT_EQ(c.read1(&l.fal), data[150]);
  // Although byte 50 may still lie in the ring, the layer does not step back.
  EXPECT_EQ(l.setpos(50), 0);  // already consumed: re-read from the block start
  ASSERT_EQ(l.host.seeks.size(), 1u);
  EXPECT_EQ(l.host.seeks[0], 0);
  EXPECT_EQ(c.read1(&l.fal), data[50]);
  l.host.seeks.clear();
  EXPECT_EQ(l.setpos(30001), 0);
  ASSERT_EQ(l.host.seeks.size(), 1u);
  // 30001 rounds down to 7 * 4096 = 28672; the 1329 bytes before the target are dropped, not
  // handed out.
  EXPECT_EQ(l.host.seeks[0], 28672);
  EXPECT_EQ(c.read1(&l.fal), data[30001]);
  EXPECT_EQ(l.pos(), 30002);
}

TEST_P(FalCopies, SetposAtAndPastTheEnd) {
  const Copy& c = GetParam();
  for (size_t size : {10000u, 8192u}) {
    SCOPED_TRACE(size);
    Layer l(c, pattern(size));
    // For 10000 the re-read starts at 8192 and gets 1808 bytes, result 0; for 8192 it starts at
    // the end and gets nothing, result 1.
    const int32_t want = c.setpos_at_size_rereads ? (size % 4096 == 0 ? 1 : 0) : c.setpos_at_size_result;
    EXPECT_EQ(l.setpos(static_cast<int64_t>(size)), want);
    EXPECT_EQ(c.read1(&l.fal), 0u);
    EXPECT_TRUE(l.read(5).empty());
    EXPECT_EQ(l.setpos(static_cast<int64_t>(size) + 10), c.setpos_past_size_result);
    EXPECT_EQ(c.read1(&l.fal), 0u);
    // Coming back must also undo the end-of-file state left by the two calls above.
    EXPECT_EQ(l.setpos(3), 0);  // back inside the file
    EXPECT_EQ(c.read1(&l.fal), l.host.data()[3]);
  }
}

TEST_P(FalCopies, Peek4AcrossTheEndOfTheRing) {
  const Copy& c = GetParam();
  const auto data = pattern(60000);
  Layer l(c, data);
  const uint32_t ring = l.fal.size;
  // Leaves two bytes before the ring's end, so the next four are split, two on each side of the
  // wrap.
  ASSERT_EQ(l.read(static_cast<int32_t>(ring) - 2).size(), ring - 2);
  EXPECT_EQ(c.peek4(&l.fal, 0), be32(data, ring - 2));
  EXPECT_EQ(c.peek1(&l.fal, 3), data[ring + 1]);
  EXPECT_EQ(c.read4(&l.fal), be32(data, ring - 2));
}

TEST_P(FalCopies, Read4WithFewerThanFourBytes) {
  const Copy& c = GetParam();
  const std::vector<uint8_t> data{1, 2, 3, 4, 5, 6};
  Layer l(c, data);
  EXPECT_EQ(c.read4(&l.fal), 0x01020304u);
  // Only 5 and 6 are left. One group of copies drops them, the other keeps them for the next
  // read1.
  EXPECT_EQ(c.read4(&l.fal), 0u);
  EXPECT_EQ(c.read1(&l.fal), c.read4_discards_short ? 0u : 5u);
}

TEST_P(FalCopies, SkipPastTheEndLeavesTheLayerEmpty) {
  const Copy& c = GetParam();
  // After the 10 bytes read, these land exactly on the end, 11 bytes past it, and far beyond it.
  for (int32_t n : {9990, 10001, 50000}) {
    Layer l(c, pattern(10000));
    l.read(10);
    c.skip(&l.fal, n);
    EXPECT_EQ(c.read1(&l.fal), 0u) << n;
    EXPECT_TRUE(l.read(100).empty()) << n;
  }
}

TEST_P(FalCopies, BackwardSkipAndUnknownSize) {
  const Copy& c = GetParam();
  const auto data = pattern(30000);
  Layer l(c, data);
  l.read(5000);
  EXPECT_EQ(c.skip(&l.fal, -3000), 0);  // repositions instead of stepping into stale ring bytes
  EXPECT_EQ(l.pos(), 2000);
  EXPECT_EQ(c.read1(&l.fal), data[2000]);
  // 2001 - 1000000 is negative, and a negative position must not reach the host.
  c.skip(&l.fal, -1000000);  // clamped to the start of the file
  EXPECT_EQ(l.pos(), 0);
  EXPECT_EQ(c.read1(&l.fal), data[0]);
  // A host that cannot tell the size: positions inside the file still work.
  l.host.get_size_fails = true;
  EXPECT_EQ(l.setpos(25000), 0);
  EXPECT_EQ(c.read1(&l.fal), data[25000]);
  EXPECT_EQ(l.setpos(3), 0);
  EXPECT_EQ(c.read1(&l.fal), data[3]);
  l.setpos(40000);  // beyond the end: nothing to read
  EXPECT_EQ(c.read1(&l.fal), 0u);
}

TEST_P(FalCopies, GetsizeAndHostSeekFailures) {
  const Copy& c = GetParam();
  Layer l(c, pattern(30000));
  int64_t size = 0;
  EXPECT_EQ(c.getsize(&l.fal, &size), 0);
  if (!c.getsize_always_zero) {
    EXPECT_EQ(size, 30000);
  }
  l.host.get_size_fails = true;
  EXPECT_EQ(c.getsize(&l.fal, &size), c.getsize_always_zero ? 0 : -1);
  l.host.get_size_fails = false;
  l.host.seek_fails = true;
  // 20000 is outside the first buffered block, so setpos has to seek.
  const int32_t r = l.setpos(20000);
  if (c.checks_seek) {
    EXPECT_EQ(r, -4);
  }
}

// Runs each test above once per copy and uses the copy's name in the test name, so names must be
// unique and valid there.
INSTANTIATE_TEST_SUITE_P(All, FalCopies, ::testing::ValuesIn(kCopies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FalAmr, CheckStr) {
  MemHost host(std::string("#!AMR\nrest"));
  zen_fal fal{};
  ASSERT_EQ(samrf_fal_create(&fal, host.io(), 4096), 0);
  EXPECT_EQ(samrf_fal_check_str(&fal, reinterpret_cast<const uint8_t*>("#!AMR\n"), 6), 0);
  // Differs at index 5, where the file has a newline and the text a hyphen.
  EXPECT_EQ(samrf_fal_check_str(&fal, reinterpret_cast<const uint8_t*>("#!AMR-WB\n"), 9), -1);
  EXPECT_EQ(samrf_fal_check_str(&fal, nullptr, 0), 0);
  // The ten bytes of the file all match, but a text longer than the file is still a mismatch.
  EXPECT_EQ(samrf_fal_check_str(&fal, reinterpret_cast<const uint8_t*>("#!AMR\nrest and more"), 19), -1);
  EXPECT_EQ(samrf_fal_read1(&fal), uint32_t{'#'});  // nothing consumed
  samrf_fal_delete(&fal);
}

TEST(FalAac, PeekCopiesOnlyBufferedBytes) {
  MemHost empty;
  zen_fal fal{};
  uint8_t buf[16] = {};
  ASSERT_EQ(saacf_fal_create(&fal, empty.io(), 4612), 1);
  EXPECT_EQ(saacf_fal_peek(&fal, buf, sizeof buf), 0u);
  saacf_fal_delete(&fal);

  const auto data = pattern(5000);
  MemHost host(data);
  ASSERT_EQ(saacf_fal_create(&fal, host.io(), 4612), 0);
  EXPECT_EQ(saacf_fal_peek(&fal, buf, sizeof buf), sizeof buf);
  EXPECT_TRUE(std::equal(buf, buf + sizeof buf, data.begin()));
  EXPECT_EQ(saacf_fal_read1(&fal), data[0]);  // peek did not consume
  saacf_fal_delete(&fal);
}

TEST(FalAac, SetposWithoutAlignmentReadsFromThePosition) {
  const auto data = pattern(30000);
  MemHost host(data);
  zen_fal fal{};
  ASSERT_EQ(saacf_fal_create(&fal, host.io(), 4612), 0);
  const int64_t target = 13000;
  host.seeks.clear();
  EXPECT_EQ(saacf_fal_setpos_wo_align(&fal, &target), 0);
  ASSERT_EQ(host.seeks.size(), 1u);
  // An aligned setpos would have sought to 12288.
  EXPECT_EQ(host.seeks[0], 13000);
  std::vector<uint8_t> got(10000);
  // Longer than two blocks, so refills from the unaligned start must also join up without gaps.
  ASSERT_EQ(saacf_fal_read(&fal, got.data(), 10000), 10000u);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + 13000));
  saacf_fal_delete(&fal);
}

TEST(FalFlac, ResizeKeepsWrappedBytesInOrder) {
  const auto data = pattern(100000);
  MemHost host(data);
  zen_fal fal{};
  ASSERT_EQ(sflacf_fal_create(&fal, host.io(), 4096), 0);
  std::vector<uint8_t> got(6000);
  ASSERT_EQ(sflacf_fal_read(&fal, got.data(), 6000), 6000u);
  EXPECT_GT(sflacf_fal_bytes_peek(&fal), 2000u);
  // The unread bytes run from rd to the ring's end and go on from index 0 to wr. A resize that
  // copied the storage as it lies would leave a gap between the two parts.
  ASSERT_LT(fal.wr, fal.rd);  // the buffered bytes wrap
  ASSERT_EQ(sflacf_fal_resize_buf(&fal, 20000), 0);
  EXPECT_EQ(fal.size, 32768u);
  EXPECT_EQ(sflacf_fal_resize_buf(&fal, 100), 0);  // never shrinks
  EXPECT_EQ(fal.size, 32768u);
  int64_t pos = 0;
  sflacf_fal_getpos(&fal, &pos);
  EXPECT_EQ(pos, 6000);
  got.resize(data.size());
  // 6000 + 94000 is the whole file, so both the moved bytes and later refills are compared.
  ASSERT_EQ(sflacf_fal_read(&fal, got.data(), 94000), 94000u);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 94000, data.begin() + 6000));
  sflacf_fal_delete(&fal);

  // Out of memory keeps the old ring, its contents and its size.
  MemHost more(data);
  ASSERT_EQ(sflacf_fal_create(&fal, more.io(), 4096), 0);
  ASSERT_EQ(sflacf_fal_read(&fal, got.data(), 100), 100u);
  // The new ring must be obtained before the old one is given up, or the read below would have
  // nothing to return.
  EXPECT_EQ(sflacf_fal_resize_buf(&fal, UINT32_MAX), -2);
  EXPECT_EQ(fal.size, 8192u);
  ASSERT_EQ(sflacf_fal_read(&fal, got.data(), 5000), 5000u);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 5000, data.begin() + 100));
  sflacf_fal_delete(&fal);

  MemHost empty;
  ASSERT_EQ(sflacf_fal_create(&fal, empty.io(), 4096), 1);
  // Growing an empty layer succeeds and must not make bytes appear.
  EXPECT_EQ(sflacf_fal_resize_buf(&fal, 50000), 0);
  EXPECT_EQ(sflacf_fal_bytes_peek(&fal), 0u);
  EXPECT_EQ(sflacf_fal_read1(&fal), 0u);
  sflacf_fal_delete(&fal);
}

TEST(FalFlac, BytesPeekAfterShortReadsNeverOverwritesUnreadBytes) {
  const auto data = pattern(50000);
  MemHost host(data);
  // Short host reads leave the fill index off block boundaries, where a whole-block refill could
  // run over unread bytes.
  host.max_read = 1000;
  zen_fal fal{};
  sflacf_fal_create(&fal, host.io(), 4096);
  std::vector<uint8_t> got;
  // 60 * 700 = 42000 bytes at most, so the loop stays inside the 50000-byte file while going round
  // the ring several times.
  for (int i = 0; i < 60; ++i) {
    sflacf_fal_bytes_peek(&fal);
    std::vector<uint8_t> part(700);
    part.resize(sflacf_fal_read(&fal, part.data(), 700));
    got.insert(got.end(), part.begin(), part.end());
  }
  ASSERT_FALSE(got.empty());
  ASSERT_LE(got.size(), data.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
  sflacf_fal_delete(&fal);
}

// Buffered bytes that wrap at the end of the ring come out in file order.
TEST(FalCopiesWithExtras, WrappedBytesArePeekedAndComparedInOrder) {
  const auto data = pattern(60000);
  for (const Copy* c : {&kCopies[0], &kCopies[2]}) {  // AMR (check_str), AAC (peek)
    SCOPED_TRACE(c->name);
    Layer l(*c, data);
    const uint32_t ring = l.fal.size;
    ASSERT_EQ(l.read(static_cast<int32_t>(ring) - 3).size(), ring - 3);
    c->peek1(&l.fal, 0);  // the eager refill wraps the fill index
    ASSERT_LT(l.fal.wr, l.fal.rd);
    // Sixteen bytes across the wrap: 3 before the ring's end and 13 after it. Index 10, changed
    // below, is therefore in the second part.
    const std::vector<uint8_t> want(data.begin() + ring - 3, data.begin() + ring + 13);
    if (c == &kCopies[2]) {
      uint8_t buf[16] = {};
      EXPECT_EQ(saacf_fal_peek(&l.fal, buf, sizeof buf), sizeof buf);
      EXPECT_TRUE(std::equal(want.begin(), want.end(), buf));
    } else {
      EXPECT_EQ(samrf_fal_check_str(&l.fal, want.data(), 16), 0);
      auto other = want;
      other[10] ^= 0xFF;  // a difference after the wrap
      EXPECT_EQ(samrf_fal_check_str(&l.fal, other.data(), 16), -1);
    }
  }
}

}  // namespace
}  // namespace zen

