#!/usr/bin/env bash
# Installs the build and test tools this project needs when they are missing
# (Debian packages; needs root or sudo). Does nothing when all are present.
set -euo pipefail
need=()
have() { command -v "$1" >/dev/null 2>&1; }
have cmake || need+=(cmake)
have ninja || need+=(ninja-build)
have g++ || need+=(g++)
have clang++ || need+=(clang)
have nm || need+=(binutils)
have python3 || need+=(python3)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/openssl/evp.h ] || need+=(libssl-dev pkg-config)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-aarch64.a >/dev/null 2>&1 || need+=(libclang-rt-dev)
# The target stage: LLVM's libc++ (the NDK's C++ library) and an arm64 cross
# build run under qemu-aarch64, with Debian's arm64 GoogleTest and libcrypto.
[ -f /usr/include/c++/v1/vector ] || need+=(libc++-dev libc++abi-dev)
have aarch64-linux-gnu-g++ || need+=(g++-aarch64-linux-gnu)
have qemu-aarch64-static || need+=(qemu-user-static)
arm64=()
[ -f /usr/lib/aarch64-linux-gnu/libgtest.a ] || arm64+=(libgtest-dev:arm64)
[ -f /usr/include/aarch64-linux-gnu/openssl/opensslconf.h ] || arm64+=(libssl-dev:arm64)
if [ "${ZEN_BENCH:-0}" = 1 ] && [ ! -f /usr/include/benchmark/benchmark.h ]; then need+=(libbenchmark-dev); fi
[ ${#need[@]} -eq 0 ] && [ ${#arm64[@]} -eq 0 ] && exit 0
echo "installing: ${need[*]} ${arm64[*]}"
sudo_cmd=()
[ "$(id -u)" = 0 ] || sudo_cmd=(sudo)
if [ ${#arm64[@]} -gt 0 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  "${sudo_cmd[@]}" dpkg --add-architecture arm64
fi
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${need[@]}" "${arm64[@]}"
