#!/usr/bin/env bash
# The benchmark in one command:
#
#   bash bench/run.sh    (ZEN_BENCH_RUNS=5 runs per measure in each program,
#                         ZEN_BENCH_PASSES=3 passes over the files; medians)
#
# builds this library and the benchmark programs (Release, build/bench),
# makes the large files with ffmpeg into build/bench-data (bench/make_files.sh;
# kept between runs), then runs, one process per file and program, this
# library's reader (zen_bench, which times a raw read of the file in 1 MiB
# blocks beside each of its reads) and libavformat (av_bench, when its
# development package was found), and prints the table with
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
passes=${ZEN_BENCH_PASSES:-3}
: >"$results"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# Several passes over all files, this library and libavformat one after the
# other, so that a burst of load on the shared machine touches both sides.
for pass in $(seq "$passes"); do
  for f in "$data"/*.*; do
    case $f in *.txt) continue ;; esac
    cat "$f" >/dev/null  # warm the page cache
    "$bin/zen_bench" "$f" >>"$results" || true
    [ -x "$bin/av_bench" ] && { "$bin/av_bench" "$f" >>"$results" || true; }
  done
done
echo "load average before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores;" \
  "$passes passes of $ZEN_BENCH_RUNS runs per measure (medians); single-threaded programs"
python3 "$here/bench/table.py" "$results"
