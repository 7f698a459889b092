#!/usr/bin/env bash
# Builds and runs every test: the unit tests, the same tests and the probe
# checks under AddressSanitizer + UndefinedBehaviorSanitizer, a seeded
# mutation run over the samples, and each fuzz target for a short fixed time
# on its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))  # the machine is shared
fuzz_seconds=${ZEN_FUZZ_SECONDS:-20}

bash scripts/deps.sh

echo "== unit tests"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build/release -j "$jobs"
ctest --test-dir build/release -j "$jobs" --output-on-failure

# Installed package, libc++ build, arm64 under emulation.
bash scripts/test_target.sh "$jobs"

echo "== unit tests and probe checks under ASan + UBSan"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEN_SANITIZE=ON -DZEN_TOOLS=ON >/dev/null
ninja -C build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan -j "$jobs" --output-on-failure -E exported_symbols

echo "== mutation run over the samples, through the sanitizer-built probe"
python3 tests/tools/mutate.py --probe build/asan/tools/probe/zendra-probe --jobs 4 --out build/mutation

echo "== fuzz targets, ${fuzz_seconds}s each"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZEN_FUZZ=ON -DZEN_TESTS=OFF -DZEN_TOOLS=OFF >/dev/null
ninja -C build/fuzz -j "$jobs"
pids=()
names=()
mkdir -p build/fuzz/runs
for bin in build/fuzz/fuzz/fuzz_*; do
  name=${bin##*/fuzz_}
  work=build/fuzz/runs/$name
  rm -rf "$work" && mkdir -p "$work/corpus"
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$work/corpus/"
  ( cd "$work" && ASAN_OPTIONS=detect_leaks=1 "$root/$bin" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 \
      -timeout=10 -max_len=65536 -print_final_stats=1 corpus >log.txt 2>&1 ) &
  pids+=($!)
  names+=("$name")
done
failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${names[$i]}: ok ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' build/fuzz/runs/${names[$i]}/log.txt | grep -o '[0-9]*$') runs)"
  else
    echo "fuzz ${names[$i]}: FAILED"; tail -n 60 "build/fuzz/runs/${names[$i]}/log.txt"; failed=1
  fi
done
[ $failed = 0 ] || exit 1
echo "== all tests passed"
