// Reading speed of the AAC reader on the bundled samples: ADTS delivery
// (scan and frames) and ADIF delivery (one raw-syntax parse per block), and
// the raw-syntax parse alone.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tests/support/mem_host.h"
#include "zendra/aac.h"

namespace {

std::vector<uint8_t> sample(const char* name) {
  return zen::test::read_file(std::string(ZEN_SOURCE_DIR) + "/tests/data/aac/" + name);
}

// Each iteration opens the reader, delivers every frame and closes it, so the cost of opening is
// part of the figure. The sample is loaded before the loop and served from memory, which keeps
// disk access out of it.
void read_all(benchmark::State& state, const char* name) {
  zen::test::MemHost host(sample(name));
  std::vector<uint8_t> buf(SAACFD_MAX_FRAME_SIZE);
  for (auto _ : state) {
    zen_aac_info info{};
    void* h = saacfd_create(host.io(), nullptr, &info, nullptr);
    uint32_t size = 0;
    int64_t pts = 0, next = 0;
    int frames = 0;
    while (saacfd_get_frm(h, buf.data(), SAACFD_MAX_FRAME_SIZE, &size, &pts, &next) == 0) ++frames;
    saacfd_delete(h);
    benchmark::DoNotOptimize(frames);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(host.data().size()));
}

void BM_AacAdtsReadAll(benchmark::State& state) { read_all(state, "lc_stereo_44100.aac"); }
void BM_AacAdifReadAll(benchmark::State& state) { read_all(state, "lc_stereo_44100.adif"); }
BENCHMARK(BM_AacAdtsReadAll);
BENCHMARK(BM_AacAdifReadAll);

// The file is cut into raw blocks before the timed loop, so only the parse is measured.
void BM_AacRawBlockParse(benchmark::State& state) {
  const auto file = sample("noise_51_48000.aac");
  std::vector<std::vector<uint8_t>> blocks;
  for (size_t pos = 0; pos + 7 <= file.size();) {
    // The 13-bit ADTS frame length lies across three bytes and includes the 7 header bytes. Bytes
    // 4 and 5 of 0x2E and 0x60, with the low bits of byte 3 clear, give 368 + 3 = 371, hence a
    // block of 364 bytes.
    const size_t fl = ((file[pos + 3] & 3) << 11) | (file[pos + 4] << 3) | (file[pos + 5] >> 5);
    blocks.emplace_back(file.begin() + pos + 7, file.begin() + pos + fl);
    pos += fl;
  }
  int64_t bytes = 0;
  for (auto _ : state) {
    for (const auto& b : blocks) {
      const zen_aac_input in{b.data(), static_cast<uint32_t>(b.size())};
      uint32_t length = 0, channels = 0;
      benchmark::DoNotOptimize(saacfd_saacd_pre(48000, &in, &length, &channels));
      // Counts the length reported by the parse, not the size of the block handed in.
      bytes += length;
    }
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_AacRawBlockParse);

}  // namespace

BENCHMARK_MAIN();
