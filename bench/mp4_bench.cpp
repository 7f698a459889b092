// MP4 reader over a two-hour in-memory file: opening costs about one read of
// the movie box (the sample tables stay in the file), and playing to the end
// holds no more memory than playing the first seconds (the tables are read
// through small windows).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "tests/support/mem_host.h"
#include "zendra/mp4.h"

// Heap use of the process, to show that playback memory stays flat.
namespace {
// The replaced global operators below keep both up to date: g_live is the sum of the requested
// sizes still allocated, g_peak the highest such sum since it was last set. Memory taken straight
// from malloc is not counted.
std::atomic<int64_t> g_live{0}, g_peak{0};
}
// Puts the requested size in a 16-byte header before the block, so that delete can subtract
// exactly what was added. A header of 16 bytes rather than sizeof(size_t) leaves the returned
// pointer aligned to 16 whenever malloc's is.
void* operator new(size_t n) {
  void* p = std::malloc(n + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<size_t*>(p) = n;
  const int64_t live = g_live += static_cast<int64_t>(n);
  int64_t peak = g_peak.load();
  // A failed exchange reloads peak, so the loop ends once this value is stored or another thread
  // has recorded one at least as high.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  // Steps back to the address malloc returned; a pointer without this header would give a wrong
  // size and a wrong free.
  char* base = static_cast<char*>(p) - 16;
  g_live -= static_cast<int64_t>(*reinterpret_cast<size_t*>(base));
  std::free(base);
}
// The size argument is ignored because the header already holds it.
void operator delete(void* p, size_t) noexcept { operator delete(p); }
// The array forms go through the same pair, so their blocks carry the header too.
void* operator new[](size_t n) { return operator new(n); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace {

void be32(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}
// The size field counts the 8 header bytes and, for a full box, the 4 bytes of version and flags:
// the 12-byte stts payload gives 24.
std::vector<uint8_t> box(const char* type, const std::vector<uint8_t>& payload, bool full = false) {
  std::vector<uint8_t> b;
  be32(b, static_cast<uint32_t>(payload.size() + 8 + (full ? 4 : 0)));
  b.insert(b.end(), type, type + 4);
  if (full) be32(b, 0);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

constexpr uint32_t kSamples = 200'000;  // 2 h 13 min at 25 frames per second
constexpr uint32_t kPerChunk = 10;
constexpr uint32_t kSampleBytes = 24;

struct BigFile {
  std::vector<uint8_t> bytes;
  size_t moov_offset = 0, moov_size = 0;
};

// Lays the file out as ftyp, moov, mdat. The sample data comes last, so the chunk offsets inside
// moov depend on the size of moov itself.
BigFile make_file() {
  std::vector<uint8_t> entry(78, 0);
  entry[25] = 64, entry[27] = 48;
  const std::vector<uint8_t> avcc = {1, 0x42, 0, 0x1E, 0xFF, 0xE1, 0, 2, 0x67, 1, 1, 0, 2, 0x68, 2};
  entry = cat({entry, box("avcC", avcc)});
  const uint32_t chunks = kSamples / kPerChunk;
  auto moov_for = [&](uint32_t data_start) {
    std::vector<uint8_t> stts, stsc, stco, stsz, stss;
    for (uint32_t w : {1u, kSamples, 1u}) be32(stts, w);
    for (uint32_t w : {1u, 1u, kPerChunk, 1u}) be32(stsc, w);
    be32(stco, chunks);
    // Chunks lie back to back, 10 samples of 24 bytes each, so chunk c starts 240 * c bytes into
    // the sample data.
    for (uint32_t c = 0; c < chunks; ++c) be32(stco, data_start + c * kPerChunk * kSampleBytes);
    // A common sample size of 0 means that a size per sample follows. Although all are 24, this
    // gives the reader a full table of 800,000 bytes to deal with.
    be32(stsz, 0);
    be32(stsz, kSamples);
    for (uint32_t s = 0; s < kSamples; ++s) be32(stsz, kSampleBytes);
    be32(stss, kSamples / 50);
    // Sync sample numbers count from 1: 1, 51, 101 and so on, 4,000 in all.
    for (uint32_t s = 0; s < kSamples; s += 50) be32(stss, s + 1);
    std::vector<uint8_t> stsd;
    be32(stsd, 1);
    stsd = cat({stsd, box("avc1", entry)});
    std::vector<uint8_t> tkhd(80, 0), mdhd, hdlr(4, 0), mvhd(96, 0);
    tkhd[11] = 1;
    for (uint32_t w : {0u, 0u, 25u, kSamples}) be32(mdhd, w);
    be32(mdhd, 0x55C40000);
    hdlr.insert(hdlr.end(), {'v', 'i', 'd', 'e'});
    hdlr.resize(21, 0);
    mvhd[11] = 0xE8, mvhd[10] = 3;  // timescale 1000
    auto stbl = box("stbl", cat({box("stsd", stsd, true), box("stts", stts, true), box("stsc", stsc, true),
                                 box("stco", stco, true), box("stsz", stsz, true), box("stss", stss, true)}));
    auto trak = box("trak", cat({box("tkhd", tkhd, true),
                                 box("mdia", cat({box("mdhd", mdhd, true), box("hdlr", hdlr, true),
                                                  box("minf", stbl)}))}));
    return box("moov", cat({box("mvhd", mvhd, true), trak}));
  };
  std::vector<uint8_t> ftyp = box("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0, 'i', 's', 'o', 'm'});
  // Offsets have a fixed width, so a trial build with start 0 has the same size as the final one.
  const size_t moov_size = moov_for(0).size();
  BigFile f;
  f.moov_offset = ftyp.size();
  f.moov_size = moov_size;
  // One length-prefixed unit: the 4-byte length says 20, then 0x65 and 19 filler bytes make up the
  // 24.
  std::vector<uint8_t> sample = {0, 0, 0, kSampleBytes - 4, 0x65};
  sample.resize(kSampleBytes, 0xAB);
  std::vector<uint8_t> data;
  data.reserve(size_t{kSamples} * kSampleBytes);
  for (uint32_t s = 0; s < kSamples; ++s) data.insert(data.end(), sample.begin(), sample.end());
  f.bytes = cat({ftyp, moov_for(static_cast<uint32_t>(ftyp.size() + moov_size + 8)), box("mdat", data)});
  return f;
}

// Built on the first call and shared by all benchmarks here; each calls it before its timed loop,
// so the construction is not measured.
const BigFile& big_file() {
  static const BigFile f = make_file();
  return f;
}

// The yardstick: reading the movie box once through the host, 4 KB at a time.
void BM_ReadMoovOnce(benchmark::State& state) {
  zen::test::MemHost host(big_file().bytes);
  std::vector<uint8_t> buf(4096);
  for (auto _ : state) {
    void* h = host.io()->open(host.io(), 0);
    int64_t pos = static_cast<int64_t>(big_file().moov_offset);
    host.io()->seek(h, &pos);
    size_t left = big_file().moov_size;
    while (left) {
      // The last block is cut to what is left, so the reads end exactly at the end of the box:
      // 896,534 bytes take 218 full blocks and one of 3,606.
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(left, buf.size()));
      host.io()->read(h, buf.data(), n);
      left -= n;
    }
    host.io()->close(h);
    benchmark::DoNotOptimize(buf.data());
  }
}
BENCHMARK(BM_ReadMoovOnce)->Unit(benchmark::kMicrosecond);

void BM_CreateAndOpen(benchmark::State& state) {
  zen::test::MemHost host(big_file().bytes);
  int64_t held = 0;
  for (auto _ : state) {
    const int64_t before = g_live.load();
    smp4_info info{};
    void* f = smp4fd_create(host.io(), nullptr, &info, nullptr);
    void* s = smp4fds_open(f, 0, nullptr);
    // Taken while both objects are still open, so buffers freed during opening do not count.
    held = g_live.load() - before;
    benchmark::DoNotOptimize(s);
    // The stream was opened from the file object, so it is closed first.
    smp4fds_close(s);
    smp4fd_delete(f);
  }
  // What the file and stream objects hold for 200,000 samples (the sync
  // table of 4,000 entries, twice, and the table windows).
  state.counters["object_bytes"] = static_cast<double>(held);
}
BENCHMARK(BM_CreateAndOpen)->Unit(benchmark::kMicrosecond);

// Plays the given share of the track and reports the peak heap during
// playback beyond what the open objects hold.
void BM_Play(benchmark::State& state) {
  zen::test::MemHost host(big_file().bytes);
  // Arg is a percentage: 1 gives 2,000 frames, 100 gives all 200,000.
  const uint32_t frames = static_cast<uint32_t>(uint64_t{kSamples} * state.range(0) / 100);
  int64_t extra_peak = 0;
  for (auto _ : state) {
    smp4_info info{};
    void* f = smp4fd_create(host.io(), nullptr, &info, nullptr);
    void* s = smp4fds_open(f, 0, nullptr);
    uint8_t buf[256];
    const int64_t base = g_live.load();
    // Without this reset the peak would still include building the file and opening it. Starting
    // at base also makes the growth 0 when playback allocates nothing.
    g_peak = base;
    uint32_t size = 0, n = 0;
    int64_t pts = 0, next = 0;
    while (n < frames && smp4fds_get_frm(s, buf, sizeof buf, &size, &pts, &next) == 0) ++n;
    // Read before closing, so only the frame loop contributes.
    extra_peak = g_peak.load() - base;
    benchmark::DoNotOptimize(n);
    smp4fds_close(s);
    smp4fd_delete(f);
  }
  state.counters["frames"] = frames;
  state.counters["heap_growth_bytes"] = static_cast<double>(extra_peak);
}
BENCHMARK(BM_Play)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
