#!/usr/bin/env bash
# Builds zendra-probe and runs it: on the given files with the given options,
# or on the bundled sample files when no file is given.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$root/build/release" zendra-probe >/dev/null
exec "$root/build/release/tools/probe/zendra-probe" "$@"
