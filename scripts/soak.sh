#!/usr/bin/env bash
# A long hostile-input run, niced, on a few cores: the mutation run with one
# seed after another, and every fuzz target in turn, for about MINUTES.
# Expects build/asan (the sanitizer-built probe) and build/fuzz from
# scripts/test.sh. Writes build/soak/summary.txt with the figures.
#
#   bash scripts/soak.sh [MINUTES] [CORES]      (defaults 40 and 4)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
minutes=${1:-40}
cores=${2:-4}
out=$root/build/soak
rm -rf "$out" && mkdir -p "$out"
end=$(( $(date +%s) + minutes * 60 ))
mut_jobs=$(( cores / 2 > 0 ? cores / 2 : 1 ))
fuzz_jobs=$(( cores - mut_jobs > 0 ? cores - mut_jobs : 1 ))

# The mutation run: seed after seed until the time is up.
(
  seed=100
  while [ "$(date +%s)" -lt "$end" ]; do
    nice -n 19 python3 tests/tools/mutate.py --probe build/asan/tools/probe/zendra-probe --jobs "$mut_jobs" \
      --inputs 2000 --seed "$seed" --out "$out/mutation/$seed" >"$out/mutation_$seed.log" 2>&1
    seed=$((seed + 1))
  done
) &
mut_pid=$!

# The fuzz targets, each for an equal share of the time, fuzz_jobs at once.
targets=(build/fuzz/fuzz/fuzz_*)
share=$(( minutes * 60 * fuzz_jobs / ${#targets[@]} ))
run_target() {
  local bin=$1 name=${1##*/fuzz_}
  local work=$out/fuzz/$name
  mkdir -p "$work/corpus"
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$work/corpus/"
  ( cd "$work" && ASAN_OPTIONS=detect_leaks=1 nice -n 19 "$root/$bin" -max_total_time="$share" -rss_limit_mb=2048 \
      -timeout=10 -max_len=65536 -print_final_stats=1 corpus >log.txt 2>&1 )
  echo "$? $name" >>"$out/fuzz_status.txt"
}
for bin in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -gt "$fuzz_jobs" ]; do sleep 5; done
  run_target "$bin" &
done
while [ "$(jobs -rp | wc -l)" -gt 1 ]; do sleep 5; done
wait "$mut_pid"

{
  echo "soak: ${minutes} min on ${cores} cores, finished $(date -u +%H:%M) UTC"
  grep -h '^mutation run' "$out"/mutation_*.log
  for log in "$out"/fuzz/*/log.txt; do
    name=$(basename "$(dirname "$log")")
    runs=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
    crashes=$(ls "$out/fuzz/$name" | grep -c -E '^(crash|leak|timeout|oom)-')
    echo "fuzz $name: ${runs:-?} runs, $crashes crashes/leaks/timeouts/ooms"
  done
} >"$out/summary.txt"
cat "$out/summary.txt"
