#!/usr/bin/env bash
# Installs the dependencies, builds and runs every test: first the plain
# build in build/ (RelWithDebInfo, g++), then the AddressSanitizer and
# UndefinedBehaviorSanitizer build in build-asan/, then the plain C++ twins
# of the vector paths alone (MPEG_SIMD=OFF, build-nosimd/); last it checks
# that the tree builds with clang (build-clang/). Exits nonzero when any step or test
# fails. Then the encoder's output bytes are compared across g++ -O0, g++ -O2
# and clang -O2 builds, and the decoder and the encoder are each fuzzed
# through their exports for a minute.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="${MPEG_JOBS:-4}"

"$root/scripts/install-deps.sh"

status=0
started=$(date +%s)
# Each step is announced with the minutes since the start, so a slow one shows.
phase() { echo "== $* [$(( ($(date +%s) - started) / 60 )) min]"; }

phase "plain build (build/)"
CXX="${CXX:-g++}" CC="${CC:-gcc}" cmake -S "$root" -B "$root/build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMPEG_WERROR=ON
cmake --build "$root/build" -j "$jobs"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs" || status=1

phase "sanitizer build (build-asan/)"
# -O1 with line tables: the sanitizers' usual level, and it compiles in
# about half the time of -O2 -g. The interoperability tests run the peer
# programs at length and the benchmarks are not tests; the plain build
# covers both, so this tree builds neither.
CXX="${CXX:-g++}" CC="${CC:-gcc}" cmake -S "$root" -B "$root/build-asan" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" \
  -DMPEG_SANITIZE=ON -DMPEG_BUILD_INTEROP=OFF -DMPEG_BUILD_BENCH=OFF
cmake --build "$root/build-asan" -j "$jobs"
ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" || status=1

# The vector paths off: only their plain twins are compiled. Unit tests,
# the stored stream hashes and the stored digests of decoded PCM, which the
# twins must give as they stand (the long interoperability runs are left to
# the plain build).
phase "plain twins of the vector paths (build-nosimd/)"
CXX="${CXX:-g++}" CC="${CC:-gcc}" cmake -S "$root" -B "$root/build-nosimd" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMPEG_WERROR=ON -DMPEG_SIMD=OFF -DMPEG_BUILD_HOST=OFF -DMPEG_BUILD_BENCH=OFF
cmake --build "$root/build-nosimd" -j "$jobs"
ctest --test-dir "$root/build-nosimd" --output-on-failure -j "$jobs" -LE interop || status=1
ctest --test-dir "$root/build-nosimd" --output-on-failure -j "$jobs" \
  -R 'StreamMatchesStoredHash|DecodedPcmHash' || status=1

# The tree must build with clang as well; a build there catches what g++
# lets pass (narrowing in initialisers, for one). Its tests are not run
# again, so it is built unoptimised and without debug information: clang's
# warnings come from its front end and do not depend on either.
phase "clang build (build-clang/)"
if CXX=clang++ CC=clang cmake -S "$root" -B "$root/build-clang" -G Ninja \
     -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DCMAKE_C_FLAGS_DEBUG=-O0 \
     -DMPEG_WERROR=ON >/dev/null &&
   cmake --build "$root/build-clang" -j "$jobs"; then
  echo "clang build: ok"
else
  echo "clang build: FAILED" >&2
  status=1
fi

phase "determinism across compilers (build-determinism/)"
DETERMINISM_JOBS="$jobs" "$root/scripts/determinism.sh" "$root/build-determinism" || status=1

phase "decoder fuzzing (build-fuzz/)"
# The fuzz targets are built by CMake with clang (MPEG_FUZZ); the script
# beside each target only runs it.
mkdir -p "$root/build-fuzz"
if CXX=clang++ CC=clang cmake -S "$root" -B "$root/build-fuzz" -G Ninja \
     -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMPEG_FUZZ=ON -DMPEG_BUILD_TESTS=OFF -DMPEG_BUILD_HOST=OFF \
     >"$root/build-fuzz/configure.log" 2>&1 &&
   cmake --build "$root/build-fuzz" -j "$jobs" --target mpeg_fuzz_targets >"$root/build-fuzz/build.log" 2>&1; then
  "$root/tests/plugin_decoder/fuzz/run_fuzz.sh" "$root/build-fuzz" "${MPEG_FUZZ_SECONDS:-60}" \
    >"$root/build-fuzz/fuzz.log" 2>&1 || { tail -n 40 "$root/build-fuzz/fuzz.log" >&2; status=1; }
  phase "encoder fuzzing (build-fuzz/)"
  "$root/tests/plugin_encoder/fuzz/run_fuzz.sh" "$root/build-fuzz" "${MPEG_FUZZ_SECONDS:-60}" \
    >"$root/build-fuzz/fuzz_encoder.log" 2>&1 || { tail -n 40 "$root/build-fuzz/fuzz_encoder.log" >&2; status=1; }
else
  tail -n 40 "$root/build-fuzz/configure.log" "$root/build-fuzz/build.log" 2>/dev/null >&2
  echo "fuzz build: FAILED" >&2
  status=1
fi

phase "done"
if [ "$status" -ne 0 ]; then
  echo "run-tests: FAILED" >&2
else
  echo "run-tests: all tests passed"
fi
exit "$status"
