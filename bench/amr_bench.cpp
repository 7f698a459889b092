// Reading speed of the AMR reader over an in-memory file of 10 minutes.
#include <benchmark/benchmark.h>

#include <vector>

#include "tests/support/mem_host.h"
#include "zendra/amr.h"

namespace {

// 30000 frames of 32 bytes after the 6-byte magic make 960,006 bytes. At 20 ms a frame that is the
// 10 minutes.
std::vector<uint8_t> make_file(int frames) {
  std::vector<uint8_t> f = {'#', '!', 'A', 'M', 'R', '\n'};
  for (int i = 0; i < frames; ++i) {
    // The frame type sits in bits 3 to 6: 0x3C >> 3 is 7. One header byte and the 31 filler bytes
    // below make up the frame.
    f.push_back(0x3C);  // type 7, 32 bytes
    f.insert(f.end(), 31, static_cast<uint8_t>(i));
  }
  return f;
}

void BM_AmrReadAll(benchmark::State& state) {
  zen::test::MemHost host(make_file(30000));
  uint8_t buf[SAMRFD_MAX_FRAME_SIZE];
  for (auto _ : state) {
    zen_amr_info info{};
    void* h = samrfd_create(host.io(), nullptr, &info, nullptr);
    uint32_t size = 0;
    int64_t pts = 0, next = 0;
    int frames = 0;
    while (samrfd_get_frm(h, buf, sizeof buf, &size, &pts, &next) == 0) ++frames;
    samrfd_delete(h);
    benchmark::DoNotOptimize(frames);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(host.data().size()));
}
BENCHMARK(BM_AmrReadAll);

}  // namespace

BENCHMARK_MAIN();
