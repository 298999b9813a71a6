#!/bin/sh
# Regenerates tests/interop/RESULTS.md: builds the report tool, the
# benchmark and the plug-ins in the given build tree (default: build), runs
# the report, which encodes and decodes with the peers (a minute or so), and
# appends the benchmark's speed figures for this machine.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$root/build"}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja
fi
cmake --build "$build" --target interop_report bench_codec subenc subdec -- -j4
out="$root/tests/interop/RESULTS.md"
"$build/tests/interop/interop_report" > "$out.tmp"
{
  echo "## Speed (bench_codec, this machine: $(nproc) cores, $(uname -m))"
  echo
  echo '```'
  "$build/bench/bench_codec" 5
  echo '```'
} >> "$out.tmp"
mv "$out.tmp" "$out"
echo "wrote $out"
