// Reading speed of the Matroska reader: opening a sample file, reading
// every frame of every track (AVC start-code rewriting and laced AAC), and
// seeking by cues and by crawling the Clusters of a file without them.
#include <benchmark/benchmark.h>

#include <vector>

#include "tests/support/mem_host.h"
#include "zendra/mkv.h"

namespace {

const std::vector<uint8_t>& sample() {
  static const std::vector<uint8_t> data = zen::test::read_file(zen::test::data_path("mkv/h264_aac_mkvmerge.mkv"));
  return data;
}

void BM_MkvCreate(benchmark::State& state) {
  zen::test::MemHost host(sample());
  for (auto _ : state) {
    zen_mkv_info info{};
    void* f = smkvd_create(host.io(), nullptr, &info, nullptr);
    benchmark::DoNotOptimize(info.track_count);
    smkvd_delete(f);
  }
}
BENCHMARK(BM_MkvCreate);

void BM_MkvReadAll(benchmark::State& state) {
  zen::test::MemHost host(sample());
  std::vector<uint8_t> buf(1 << 20);
  for (auto _ : state) {
    zen_mkv_info info{};
    void* f = smkvd_create(host.io(), nullptr, &info, nullptr);
    int frames = 0;
    for (uint32_t t = 0; t < info.track_count; ++t) {
      void* s = smkvds_open(f, static_cast<int32_t>(t), nullptr);
      int32_t size = 0;
      int64_t start = 0, end = 0;
      while (smkvds_get_frm(s, buf.data(), static_cast<int32_t>(buf.size()), &size, &start, &end) == 0) ++frames;
      smkvds_close(s);
    }
    smkvd_delete(f);
    benchmark::DoNotOptimize(frames);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(sample().size()));
}
BENCHMARK(BM_MkvReadAll);

// One seek to each of ten targets over the file, on a fresh stream each
// time (so the crawl lists its Clusters anew), then one frame.
void seek_all(benchmark::State& state, const char* name) {
  zen::test::MemHost host(zen::test::read_file(zen::test::data_path(name)));
  const uint8_t opt = SMKVD_OPT_BLOCK_TIMES;
  zen_mkv_info info{};
  void* f = smkvd_create(host.io(), &opt, &info, nullptr);
  if (!f) {
    state.SkipWithError("sample missing");
    return;
  }
  std::vector<uint8_t> buf(1 << 20);
  for (auto _ : state) {
    for (int k = 1; k <= 10; ++k) {
      void* s = smkvds_open(f, 0, nullptr);
      int64_t t = 4'000'000 * k, actual = 0;
      smkvds_seek(s, &t, &actual, SMKVDS_SEEK_AT_OR_BEFORE);
      int32_t size = 0;
      int64_t start = 0, end = 0;
      smkvds_get_frm(s, buf.data(), static_cast<int32_t>(buf.size()), &size, &start, &end);
      benchmark::DoNotOptimize(start);
      smkvds_close(s);
    }
  }
  smkvd_delete(f);
}
void BM_MkvSeekByCues(benchmark::State& state) { seek_all(state, "mkv/seek_mkvmerge.mkv"); }
void BM_MkvSeekByCrawl(benchmark::State& state) { seek_all(state, "mkv/seek_nocues.mkv"); }
void BM_MkvSeekLive(benchmark::State& state) { seek_all(state, "mkv/seek_live.webm"); }
BENCHMARK(BM_MkvSeekByCues);
BENCHMARK(BM_MkvSeekByCrawl);
BENCHMARK(BM_MkvSeekLive);

}  // namespace

BENCHMARK_MAIN();
