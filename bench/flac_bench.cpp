// Speed of the FLAC reader on the sample files: create and read every frame
// (the first hundred found by header search), and seeks by interpolation.
#include <benchmark/benchmark.h>

#include <vector>

#include "tests/support/mem_host.h"
#include "zendra/flac.h"

namespace {

// The static local is read from disk on the first call; later calls return the same bytes, so both
// benchmarks share one copy.
const std::vector<uint8_t>& sample() {
  static const auto bytes = zen::test::read_file(zen::test::data_path("flac/s16_44k.flac"));
  return bytes;
}

void BM_FlacCreateAndReadAll(benchmark::State& state) {
  zen::test::MemHost host(sample());
  std::vector<uint8_t> buf;
  for (auto _ : state) {
    zen_flac_info info{};
    void* h = sflacfd_create(host.io(), nullptr, &info, nullptr);
    // The size is known only after create; from the second pass on it is unchanged, so nothing is
    // allocated again.
    buf.resize(info.max_frame_size);
    uint32_t size = 0;
    int64_t pts = 0, next = 0;
    int frames = 0;
    while (sflacfd_get_frm(h, buf.data(), info.max_frame_size, &size, &pts, &next) == 0) ++frames;
    sflacfd_delete(h);
    benchmark::DoNotOptimize(frames);
  }
  // The rate is based on the file's size, not on the sum of the frame sizes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(host.data().size()));
}
BENCHMARK(BM_FlacCreateAndReadAll);

void BM_FlacSeek(benchmark::State& state) {
  zen::test::MemHost host(sample());
  zen_flac_info info{};
  // Created outside the timed loop, so the seeks alone are measured, all on one handle.
  void* h = sflacfd_create(host.io(), nullptr, &info, nullptr);
  int64_t step = 0;
  for (auto _ : state) {
    // Targets stride through the file and wrap: with a duration of 10'000'000, steps 1, 8 and 9
    // give 1'234'567, 9'876'536 and 1'111'103.
    const int64_t target = (step++ * 1'234'567) % info.duration;
    int64_t actual = 0;
    benchmark::DoNotOptimize(sflacfd_seek(h, &target, &actual));
  }
  sflacfd_delete(h);
}
BENCHMARK(BM_FlacSeek);

}  // namespace

BENCHMARK_MAIN();
