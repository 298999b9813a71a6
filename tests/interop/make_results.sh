#!/bin/sh
# Regenerates tests/interop/RESULTS.md: builds the report tool and the
# plug-ins in the given build tree (default: build) and runs the report,
# which encodes and decodes with the peers (a minute or so).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$root/build"}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja
fi
cmake --build "$build" --target interop_report subenc subdec -- -j4
out="$root/tests/interop/RESULTS.md"
"$build/tests/interop/interop_report" > "$out.tmp"
mv "$out.tmp" "$out"
echo "wrote $out"
