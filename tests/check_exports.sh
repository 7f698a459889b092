#!/usr/bin/env bash
# Fails when the shared object exports a name that no family declares in its
# exports.txt (one shell glob per line), or exports nothing at all.
set -euo pipefail
lib=$1
src=$2
mapfile -t patterns < <(find "$src" -name exports.txt -not -path '*/build*' -exec grep -hv '^\s*\(#\|$\)' {} +)
mapfile -t symbols < <(nm -D --defined-only "$lib" | awk '{print $3}' | sort -u)
[ "${#symbols[@]}" -gt 0 ] || { echo "no exported symbols in $lib"; exit 1; }
bad=0
for s in "${symbols[@]}"; do
  ok=0
  for p in "${patterns[@]}"; do
    # shellcheck disable=SC2053
    if [[ $s == $p ]]; then ok=1; break; fi
  done
  if [ $ok = 0 ]; then echo "unexpected export: $s"; bad=1; fi
done
echo "${#symbols[@]} exported symbols checked against ${#patterns[@]} patterns"
exit $bad
