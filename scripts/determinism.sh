#!/bin/sh
# Determinism of the encoder's output across compilers and optimisation
# levels: builds subenc.so and the hash tool with g++ -O0, g++ -O2 and
# clang -O2 in separate trees, prints each tree's manifest (one SHA-256 per
# configuration of the interoperability matrix) and compares it with the
# stored tests/interop/hashes.txt. The g++ -O2 tree runs once more with
# glibc's AVX and FMA variants of the maths functions turned off (its SSE2
# paths, as on an older CPU), since libm picks its variant by CPU.
# Exit status 1 on any difference.
#
# Usage: scripts/determinism.sh [work-dir]   (default: build-determinism)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-"$root/build-determinism"}
stored="$root/tests/interop/hashes.txt"
jobs=${DETERMINISM_JOBS:-4}
mkdir -p "$work"
status=0
for config in "gcc-O0 g++ gcc -O0" "gcc-O2 g++ gcc -O2" "clang-O2 clang++ clang -O2"; do
  set -- $config
  name=$1 cxx=$2 cc=$3 opt=$4
  if ! command -v "$cxx" >/dev/null 2>&1; then
    echo "determinism: $cxx not found" >&2
    status=1
    continue
  fi
  tree="$work/$name"
  cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_CXX_FLAGS_RELEASE="$opt" -DCMAKE_C_FLAGS_RELEASE="$opt" \
    -DMPEG_BUILD_HOST=OFF >"$work/$name.cmake.log" 2>&1 || {
    echo "determinism: configuring $name failed (see $work/$name.cmake.log)" >&2
    status=1
    continue
  }
  cmake --build "$tree" --target interop_hashes -- -j"$jobs" >"$work/$name.build.log" 2>&1 || {
    echo "determinism: building $name failed (see $work/$name.build.log)" >&2
    status=1
    continue
  }
  if ! "$tree/tests/interop/interop_hashes" >"$work/$name.hashes"; then
    echo "determinism: $name could not encode every case" >&2
    status=1
  fi
  if diff -u "$stored" "$work/$name.hashes" >"$work/$name.diff"; then
    echo "determinism: $name matches $stored"
  else
    echo "determinism: $name differs from $stored:" >&2
    grep '^[-+][^-+#]' "$work/$name.diff" | head -20 >&2
    status=1
  fi
  if [ "$name" = gcc-O2 ]; then
    GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX,-AVX2,-FMA,-FMA4 "$tree/tests/interop/interop_hashes" \
      >"$work/$name-sse2-libm.hashes" || status=1
    if diff -u "$stored" "$work/$name-sse2-libm.hashes" >"$work/$name-sse2-libm.diff"; then
      echo "determinism: $name with the SSE2 maths functions matches $stored"
    else
      echo "determinism: $name with the SSE2 maths functions differs from $stored:" >&2
      grep '^[-+][^-+#]' "$work/$name-sse2-libm.diff" | head -20 >&2
      status=1
    fi
  fi
done
exit $status
