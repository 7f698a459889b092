#!/usr/bin/env bash
# The library as an integrator gets it, and on the target architecture:
#  1. cmake --install of the release build; the exported-symbol and platform
#     checks on the installed object; a plain C consumer built against the
#     installed package with find_package and with pkg-config, run on samples;
#  2. the library built with clang against LLVM's libc++ (the C++ library the
#     Android NDK ships), checked for imports Android's C library lacks;
#  3. the library, its unit tests and the probe checks cross-built for arm64
#     Linux and run under qemu-aarch64.
# Expects build/release from scripts/test.sh. Usage: test_target.sh [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${1:-$(nproc)}

echo "== install and package"
prefix=$root/build/install
rm -rf "$prefix"
cmake --install build/release --prefix "$prefix" >/dev/null
so=$(ls "$prefix"/lib/libzendra.so)
readelf -d "$so" | grep -q 'SONAME.*libzendra\.so\.0' || { echo "no SONAME libzendra.so.0 on $so"; exit 1; }
bash tests/check_exports.sh "$so" "$root"
bash scripts/check_platform.sh "$so"
[ -x "$prefix/bin/zendra-probe" ] && "$prefix/bin/zendra-probe" --json tests/data/amr/nb.amr >/dev/null

consumer_src=tests/install/consumer
rm -rf build/consumer
cmake -S "$consumer_src" -B build/consumer/cmake -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_RPATH="$prefix/lib" >/dev/null
ninja -C build/consumer/cmake >/dev/null
mkdir -p build/consumer/pc
PKG_CONFIG_PATH="$prefix/lib/pkgconfig" sh -c 'cc -std=c11 -Wall -Wextra -Werror "$1" $(pkg-config --cflags zendra) \
  $(pkg-config --libs zendra) -Wl,-rpath,$(pkg-config --variable=libdir zendra) -o "$2"' _ \
  "$consumer_src/consumer.c" build/consumer/pc/consumer
for sample in amr/nb.amr mp3/cbr.mp3; do
  want=$(grep -vc '^#' "tests/data/$sample.ref")
  for bin in build/consumer/cmake/consumer build/consumer/pc/consumer; do
    got=$("$bin" "tests/data/$sample")
    fam=${sample%%/*}
    [ "$got" = "family=$fam frames=$want" ] || { echo "$bin $sample: '$got', expected 'family=$fam frames=$want'"; exit 1; }
  done
done
echo "installed package: find_package and pkg-config consumers read the samples"

echo "== libc++ build"
CC=clang CXX=clang++ cmake -S . -B build/libcxx -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEN_TESTS=OFF -DZEN_TOOLS=OFF \
  -DCMAKE_CXX_FLAGS="-stdlib=libc++" -DCMAKE_SHARED_LINKER_FLAGS="-stdlib=libc++" >/dev/null
ninja -C build/libcxx -j "$jobs" zendra >/dev/null
bash scripts/check_platform.sh build/libcxx/libzendra.so

echo "== arm64 under qemu-aarch64"
cmake -S . -B build/arm64 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" >/dev/null
ninja -C build/arm64 -j "$jobs" >/dev/null
ctest --test-dir build/arm64 -j "$jobs" --output-on-failure
