// Speed of the subtitle readers over in-memory files of a feature film's
// length: building the cue tables (create) and reading every cue.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tests/support/mem_host.h"
#include "zendra/subtitle.h"

namespace {

// Formats milliseconds as a SubRip time: 1540 becomes 00:00:01,540.
std::string clock(long ms) {
  char b[32];
  std::snprintf(b, sizeof b, "%02ld:%02ld:%02ld,%03ld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return b;
}

// Cue i starts at i * 1440 + 100 ms and lasts 1100 ms, leaving a gap of 340 ms before the next.
// 5,000 cues therefore span about two hours.
std::string srt(int cues) {
  std::string s;
  for (int i = 0; i < cues; ++i)
    s += std::to_string(i + 1) + "\r\n" + clock(i * 1440L + 100) + " --> " + clock(i * 1440L + 1200) +
         "\r\nA line of subtitle text number " + std::to_string(i) + "\r\nand a second line\r\n\r\n";
  return s;
}

// Uses the same start times as srt(), but writes no end times and puts every text in the one class
// that the style block declares.
std::string sami(int syncs) {
  std::string s = "<SAMI><HEAD><STYLE><!--\n.ENCC { lang: en-US; }\n--></STYLE></HEAD><BODY>\n";
  for (int i = 0; i < syncs; ++i)
    s += "<SYNC Start=" + std::to_string(i * 1440 + 100) + "><P Class=ENCC>Text number " + std::to_string(i) +
         "<br>second line\n";
  return s + "</BODY></SAMI>\n";
}

// Each iteration goes from create to delete, so the timing covers building the cue table as well
// as reading. The host is set up once, outside the loop.
void read_all(benchmark::State& state, const std::string& file) {
  zen::test::MemHost host(file);
  for (auto _ : state) {
    zen_sub_file_info info{};
    void* h = ssub_create(host.io(), nullptr, &info, nullptr);
    zen_sub_stream_info si{};
    ssub_get_info(h, 0, &si);
    // Sized from the stream's largest frame, so one buffer serves every cue without growing.
    std::vector<uint8_t> buf(si.max_frame_size + 1);
    void* s = ssubs_open(h, 0);
    int32_t size = 0;
    uint64_t a = 0, b = 0;
    int cues = 0;
    while (ssubs_get_frm(s, buf.data(), int32_t(buf.size()), &size, &a, &b) == 0) ++cues;
    ssubs_close(s);
    ssub_delete(h);
    benchmark::DoNotOptimize(cues);
  }
  // Counts the whole file once per iteration, which makes the rate comparable between formats of
  // different text size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
}

void BM_SubRipFeatureFilm(benchmark::State& state) { read_all(state, srt(5000)); }
BENCHMARK(BM_SubRipFeatureFilm);

void BM_SamiFeatureFilm(benchmark::State& state) { read_all(state, sami(5000)); }
BENCHMARK(BM_SamiFeatureFilm);

// Runs on the same text as BM_SubRipFeatureFilm but stops after create, so the difference between
// the two is the cost of opening the stream and reading the cues.
void BM_SubRipIndexOnly(benchmark::State& state) {
  zen::test::MemHost host(srt(5000));
  for (auto _ : state) {
    zen_sub_file_info info{};
    ssub_delete(ssub_create(host.io(), nullptr, &info, nullptr));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(host.data().size()));
}
BENCHMARK(BM_SubRipIndexOnly);

}  // namespace

BENCHMARK_MAIN();
