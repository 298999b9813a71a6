#!/usr/bin/env bash
# Runs the SUBENC fuzz target (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) for a bounded time over a seed corpus of a few
# host choices: both layers and models, the three rates, 8- and 16-bit,
# mono, stereo and joint stereo, CRC, silent and noisy PCM. The target is
# built by CMake in a tree configured with clang and -DMPEG_FUZZ=ON (target
# mpeg_fuzz_targets); this script only runs it.
# Usage: run_fuzz.sh <fuzz build dir> [seconds]
set -euo pipefail
build=${1:?usage: run_fuzz.sh <fuzz build dir> [seconds]}
seconds=${2:-60}
build=$(cd "$build" && pwd)
fuzzer="$build/fuzz/subenc_fuzz"
if [ ! -x "$fuzzer" ]; then
  echo "run_fuzz.sh: $fuzzer not built (configure with -DMPEG_FUZZ=ON, build mpeg_fuzz_targets)" >&2
  exit 2
fi
work="$build/fuzz/subenc"
mkdir -p "$work/corpus"
# Seed layout (see subenc_fuzz.cpp): option word, rate, width and channels,
# data size (all little-endian), block pattern, then PCM.
python3 - "$work/corpus" <<'PY'
import random, struct, sys
out = sys.argv[1]
random.seed(9)
def seed(name, word, rate, form, size, pattern, pcm):
    with open(f"{out}/seed_{name}", "wb") as f:
        f.write(struct.pack("<IBBIH", word, rate, form, size, pattern) + pcm)
noise = bytes(random.getrandbits(8) for _ in range(2048))
silence = bytes(1024)
# rate: 0 = 32000, 1 = 44100, 2 = 48000; form: 0x0A = 16-bit stereo,
# 0x06 = 16-bit mono, 0x05 = 8-bit mono, 0x09 = 8-bit stereo.
seed("default", 0x00000, 1, 0x0A, 20000, 0x0000, noise)
seed("l1_joint_crc_32k", 0x50185, 1, 0x0A, 30000, 0x0013, silence)
seed("l1_joint_crc_32k_model2", 0x50189, 1, 0x0A, 30000, 0x0021, silence + noise)
seed("l2_mono_8bit_64k", 0x40406, 2, 0x05, 9000, 0x0105, noise)
seed("l2_joint_crc_384k", 0x50E8A, 0, 0x0A, 50000, 0x0030, noise)
seed("l1_stereo_8bit_448k", 0x40E05, 2, 0x09, 12000, 0x0047, noise[:700])
PY
cd "$work"
"$fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=20 -rss_limit_mb=2048 \
  -artifact_prefix="$work/" corpus
