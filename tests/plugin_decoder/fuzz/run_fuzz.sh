#!/usr/bin/env bash
# Builds the SUBDEC fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for a bounded time over a seed
# corpus of small valid streams. Usage: run_fuzz.sh [seconds] [work dir]
set -euo pipefail
seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
work=${2:-$root/build-fuzz}
mkdir -p "$work/corpus"
flags=(-std=c++20 -g -O1 -ffp-contract=off -fsanitize=fuzzer-no-link,address,undefined
       -fno-sanitize-recover=undefined -I"$root" -I"$root/include")
# The plug-in's folders as one archive, so only what the exports reach is linked.
mkdir -p "$work/obj"
rm -f "$work/obj"/*.o "$work/libsubdec_fuzz.a"
for source in "$root"/platform/*.cpp "$root"/common/*.cpp "$root"/decoder/*.cpp "$root"/plugin_decoder/*.cpp; do
  object="$work/obj/$(basename "$(dirname "$source")")_$(basename "$source" .cpp).o"
  clang++ "${flags[@]}" -c "$source" -o "$object"
done
ar rcs "$work/libsubdec_fuzz.a" "$work"/obj/*.o
clang++ "${flags[@]}" -fsanitize=fuzzer "$here/subdec_fuzz.cpp" "$work/libsubdec_fuzz.a" -ldl \
  -o "$work/subdec_fuzz"
# The plug-in reads MPEG.DAT beside its own file: here the fuzzer binary.
cp "$root/data/MPEG.DAT" "$work/MPEG.DAT"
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
./subdec_fuzz -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/" corpus
