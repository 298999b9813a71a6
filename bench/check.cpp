// Speed of checking a stream: 60 minutes of 44.1 kHz stereo Layer II at 192
// kbit/s with CRC words (60 s of program material from subenc.so, its frames
// repeated 60 times), read through subdec.so's exports as plain decoding,
// the same with PlatformDecoderStats taken after every request (what
// `mpegfilter check -v` does), `mpegfilter check` as a program, mpg123 -t
// (its decode-only test mode) as the peer, and the tests' strict syntax
// checker on the bytes in memory. Figures are multiples of real time, the
// best of several runs (wall clock).
//
// Usage: bench_check [repeats]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "bench/timing.h"
#include "interop/interop_support.h"
#include "support/frame_syntax.h"
#include "tools/signals/test_signals.h"
#include "velm_filter.h"

namespace {

constexpr int32_t kRate = 44100;
constexpr int kMinutes = 60;
constexpr double kAudioSeconds = kMinutes * 60.0;

void Row(const char* what, double seconds) {
  if (seconds < 0.0)
    std::printf("  %-52s failed\n", what);
  else
    std::printf("  %-52s %8.3f s  %7.1fx real time\n", what, seconds, kAudioSeconds / seconds);
}

struct Decoder {
  decltype(&OPENFILTERINPUT) open_input = nullptr;
  decltype(&READFILTERINPUT) read_input = nullptr;
  decltype(&CLOSEFILTERINPUT) close_input = nullptr;
  decltype(&PlatformDecoderStats) stats = nullptr;
};

// Reads the stream to its end in requests of the reported size; with
// poll_stats the statistics are taken after every request. Returns the
// PCM bytes, or -1.
int64_t ReadThrough(const Decoder& d, const std::string& path, bool poll_stats,
                    DecoderStats* last) {
  int32_t rate = 0, size = 0;
  int16_t bits = 0, channels = 0;
  const uint16_t h = d.open_input(path.c_str(), &rate, &bits, &channels, 0, &size);
  if (h == 0 || size <= 0) return -1;
  std::vector<unsigned char> buffer(static_cast<size_t>(size));
  int64_t total = 0;
  for (int32_t got; (got = d.read_input(h, buffer.data(), size)) > 0;) {
    total += got;
    if (poll_stats) d.stats(h, last);
  }
  d.stats(h, last);
  d.close_input(h);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string dir_name = test_support::PluginDir();
  void* lib = dlopen((dir_name + "/subdec.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "cannot load subdec.so from %s: %s\n", dir_name.c_str(), dlerror());
    return 1;
  }
  Decoder d;
  d.open_input = reinterpret_cast<decltype(d.open_input)>(dlsym(lib, "OPENFILTERINPUT"));
  d.read_input = reinterpret_cast<decltype(d.read_input)>(dlsym(lib, "READFILTERINPUT"));
  d.close_input = reinterpret_cast<decltype(d.close_input)>(dlsym(lib, "CLOSEFILTERINPUT"));
  d.stats = reinterpret_cast<decltype(d.stats)>(dlsym(lib, "PlatformDecoderStats"));
  if (!d.open_input || !d.read_input || !d.close_input || !d.stats) return 1;

  // One minute encoded, its whole frames repeated: a stream of an hour.
  test_support::TempDir dir;
  interop::EncodeRequest request;
  request.output_path = dir.file("minute.mp2");
  request.rate_hz = kRate;
  request.channels = 2;
  request.option_word = VELM_OPT_LAYER2 | VELM_OPT_MODEL2 | VELM_OPT_NO_EMPHASIS |
                        VELM_OPT_ORIGINAL | VELM_OPT_CRC | (10u << VELM_OPT_BITRATE_SHIFT);
  request.host_bytes = test_signals::ToHostBytes(
      test_signals::Generate(test_signals::Kind::kVaried, kRate, 2, 60 * kRate), 16);
  const interop::EncodeResult minute = interop::EncodeWithPlugin(request);
  const interop::StreamWalk walk = interop::WalkFrames(minute.stream);
  if (minute.handle == 0 || walk.frames.empty()) {
    std::fprintf(stderr, "the encoder did not make the minute of Layer II\n");
    return 1;
  }
  std::vector<unsigned char> hour;
  for (int i = 0; i < kMinutes; ++i)
    hour.insert(hour.end(), minute.stream.begin(), minute.stream.begin() + walk.end_offset);
  const std::string stream = dir.file("hour.mp2");
  test_support::WriteFileBytes(stream, hour);
  const int64_t frames = static_cast<int64_t>(walk.frames.size()) * kMinutes;
  std::printf("%d minutes of 44.1 kHz stereo Layer II, 192 kbit/s with CRC: %lld frames, %zu "
              "bytes; best of %d runs\n\n",
              kMinutes, static_cast<long long>(frames), hour.size(), repeats);

  DecoderStats stats{};
  int64_t pcm = 0;
  const std::string host = std::string(MPEG_BINARY_DIR) + "/mpegfilter";
  frame_syntax::Report syntax;
  // The variants take turns, round after round, so that a busy machine
  // slows them alike; each keeps its best round.
  const std::vector<std::function<bool()>> variants = {
      [&] {
        pcm = ReadThrough(d, stream, false, &stats);
        return pcm > 0;
      },
      [&] { return ReadThrough(d, stream, true, &stats) > 0; },
      [&] {
        const test_support::ProcessResult r = test_support::RunProcess({host, "check", stream}, "", "");
        return r.started && r.exit_code == 0;
      },
      [&] {
        const test_support::ProcessResult r = test_support::RunProcess({host, "check", "-v", stream}, "", "");
        return r.started && r.exit_code == 0;
      },
      [&] {
        const test_support::ProcessResult r = test_support::RunProcess({"mpg123", "-q", "-t", stream}, "", "");
        return r.started && r.exit_code == 0;
      },
      [&] {
        syntax = frame_syntax::CheckStream(hour);
        return syntax.frames == frames;
      },
  };
  std::vector<double> best(variants.size(), 1e30);
  for (int round = 0; round < repeats; ++round)
    for (size_t v = 0; v < variants.size(); ++v)
      if (best[v] >= 0.0) best[v] = std::min(best[v], BestSeconds(1, variants[v]));
  const double decode = best[0], polled = best[1], check = best[2], check_v = best[3],
               mpg123 = best[4], strict = best[5];
  const bool counted = stats.frames_parsed == frames && stats.crc_frames == frames;

  Row("decoding (subdec.so exports, reported request size)", decode);
  Row("the same, statistics taken after every request", polled);
  Row("mpegfilter check (a process)", check);
  Row("mpegfilter check -v (a process)", check_v);
  Row("mpg123 -t (decoding without output)", mpg123);
  Row("strict syntax checker of the tests (in memory)", strict);
  std::printf("\n  the decoder counted %lld frames, %lld with CRC (%s); the checker: %s\n",
              static_cast<long long>(stats.frames_parsed), static_cast<long long>(stats.crc_frames),
              counted ? "all" : "NOT all", syntax.Clean() ? "clean" : "faults");
  if (decode > 0.0 && check > 0.0)
    std::printf("  mpegfilter check / decoding: %.2f of the decoding speed (goal: 1.0 or more "
                "within the run's noise)\n",
                decode / check);
  return counted && pcm == frames * 1152 * 4 ? 0 : 1;
}
