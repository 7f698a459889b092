// Reading speed of the MPEG audio reader: a 10-minute in-memory file read
// from end to end, and the frame search through junk.
#include <benchmark/benchmark.h>

#include <vector>

#include "tests/support/mem_host.h"
#include "zendra/mp3.h"

namespace {

// MPEG-1 layer III, 128 kbit/s, 44100 Hz: 417-byte frames, 26 ms each.
std::vector<uint8_t> make_file(int frames, size_t junk = 0) {
  std::vector<uint8_t> f(junk, 0x00);
  for (int i = 0; i < frames; ++i) {
    const uint8_t header[4] = {0xFF, 0xFB, 0x90, 0x00};
    f.insert(f.end(), header, header + 4);
    f.insert(f.end(), 417 - 4, static_cast<uint8_t>(i | 1));
  }
  return f;
}

void read_all(benchmark::State& state, const std::vector<uint8_t>& data) {
  zen::test::MemHost host(data);
  std::vector<uint8_t> buf(SMP123FD_MAX_FRAME_SIZE);
  for (auto _ : state) {
    zen_mp3_info info{};
    void* h = smp123fd_create(host.io(), nullptr, &info, nullptr);
    uint32_t size = 0;
    int64_t pts = 0, next = 0;
    int frames = 0;
    while (smp123fd_get_frm(h, buf.data(), SMP123FD_MAX_FRAME_SIZE, &size, &pts, &next) == 0) ++frames;
    smp123fd_delete(h);
    benchmark::DoNotOptimize(frames);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

void BM_Mp3ReadAll(benchmark::State& state) { read_all(state, make_file(23000)); }
BENCHMARK(BM_Mp3ReadAll);

void BM_Mp3SearchThroughJunk(benchmark::State& state) { read_all(state, make_file(10, 120000)); }
BENCHMARK(BM_Mp3SearchThroughJunk);

}  // namespace

BENCHMARK_MAIN();
