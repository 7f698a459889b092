#!/usr/bin/env bash
# The benchmark in one command:
#
#   bash bench/run.sh            (ZEN_BENCH_RUNS=5 runs per measure, the median)
#
# builds this library and the benchmark programs (Release, build/bench),
# makes the large files with ffmpeg into build/bench-data (bench/make_files.sh;
# kept between runs), then runs, one process per file and program, this
# library's reader (zen_bench), libavformat (av_bench, when its development
# package was found) and a raw read in 1 MiB blocks, and prints the table with
# the ratios (bench/table.py). Every program is single-threaded; the page cache
# is warmed by one raw read of each file first. The machine's load average is
# printed with the table: on a shared machine, compare figures of one run only.
# Raw lines go to build/bench-data/results.txt.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ZEN_BENCH_BUILD:-$here/build/bench}
data=${ZEN_BENCH_DATA:-$here/build/bench-data}
export ZEN_BENCH_RUNS=${ZEN_BENCH_RUNS:-5}

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEN_BENCH=ON -DZEN_TESTS=OFF \
  -DZEN_TOOLS=OFF -DCMAKE_CXX_FLAGS=-g >/dev/null
targets=(zen_bench)
grep -q '^build bench/av_bench:' "$build/build.ninja" && targets+=(av_bench)
ninja -C "$build" -j4 "${targets[@]}" >/dev/null
bash "$here/bench/make_files.sh" "$data" 2>/dev/null

bin=$build/bench
results=$data/results.txt
: >"$results"
for f in "$data"/*.*; do
  case $f in *.txt) continue ;; esac
  cat "$f" >/dev/null  # warm the page cache
  "$bin/zen_bench" --raw "$f" >>"$results"
  "$bin/zen_bench" "$f" >>"$results" || true
  [ -x "$bin/av_bench" ] && { "$bin/av_bench" "$f" >>"$results" || true; }
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; runs per measure: $ZEN_BENCH_RUNS (median)"
python3 "$here/bench/table.py" "$results"
