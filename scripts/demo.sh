#!/usr/bin/env bash
# Installs the dependencies, builds, and runs the command-line host on its
# built-in default input.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j "${MPEG_JOBS:-4}"

if [ -x "$root/build/mpegfilter" ]; then
  exec "$root/build/mpegfilter" demo
fi

echo "demo: build/mpegfilter is not built yet; what the build produced:"
ls -l "$root/build/plugins"
