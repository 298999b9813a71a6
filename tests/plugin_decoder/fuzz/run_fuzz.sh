#!/usr/bin/env bash
# Runs the SUBDEC fuzz target (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) for a bounded time over a seed corpus of small
# valid streams. The target is built by CMake in a tree configured with
# clang and -DMPEG_FUZZ=ON (target mpeg_fuzz_targets); this script only runs
# it. Usage: run_fuzz.sh <fuzz build dir> [seconds]
set -euo pipefail
build=${1:?usage: run_fuzz.sh <fuzz build dir> [seconds]}
seconds=${2:-60}
build=$(cd "$build" && pwd)
fuzzer="$build/fuzz/subdec_fuzz"
if [ ! -x "$fuzzer" ]; then
  echo "run_fuzz.sh: $fuzzer not built (configure with -DMPEG_FUZZ=ON, build mpeg_fuzz_targets)" >&2
  exit 2
fi
work="$build/fuzz/subdec"
mkdir -p "$work/corpus"
# Seeds: short streams of both layers' peers, made fresh (no audio is kept
# in the repository): Layer II at each rate, mono and joint stereo, CRC, free
# format, and one in hexadecimal text.
if command -v twolame >/dev/null && command -v ffmpeg >/dev/null; then
  for seed in "44100 2 -b192" "48000 1 -b64" "32000 2 -b128 -mj -p" "44100 2 --freeformat -b200" \
              "48000 2 -b384 -p" "32000 1 -b32"; do
    set -- $seed
    name="$work/corpus/seed_$1_$2_${3//[^a-z0-9]/}${4:-}${5:-}"
    name=${name//[^A-Za-z0-9_\/.-]/}
    ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=1000:duration=0.08" -ar "$1" -ac "$2" "$work/seed.wav"
    twolame --quiet "${@:3}" "$work/seed.wav" "$name.MP2" || true
  done
  first=$(ls "$work"/corpus/*.MP2 | head -1)
  od -An -v -tx1 "$first" | tr -d ' ' | tr 'a-f' 'A-F' > "$work/corpus/seed_hex.MP2"
fi
cd "$work"
"$fuzzer" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/" corpus
