// Speed of our encoder and decoder as a multiple of real time, next to the
// peers in the same run: 60 s of 44.1 kHz stereo program material encoded
// through subenc.so's exports (Layer II 192 kbit/s with model 1 and model 2,
// Layer I 384 kbit/s) and by twolame -P 1 / -P 2, and the Layer II stream
// decoded through subdec.so's exports and by mpg123 and ffmpeg.
//
// Each measurement is the best of several runs (wall clock). The peers run
// as processes, so their figures include start-up and reading the input
// file (from the page cache); both are small against 60 s of audio.
//
// Usage: bench_codec [repeats]   (default 3)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "interop/interop_support.h"
#include "tools/signals/test_signals.h"
#include "velm_filter.h"

namespace {

constexpr int32_t kRate = 44100;
constexpr double kSeconds = 60.0;

double BestSeconds(int repeats, const std::function<bool()>& run) {
  double best = 1e30;
  for (int i = 0; i < repeats; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!run()) return -1.0;
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

void Row(const char* what, double seconds) {
  if (seconds < 0.0)
    std::printf("  %-44s failed\n", what);
  else
    std::printf("  %-44s %8.3f s  %7.1fx real time\n", what, seconds, kSeconds / seconds);
}

void Ratio(const char* what, double ours, double theirs, double goal) {
  if (ours <= 0.0 || theirs <= 0.0) {
    std::printf("  %-44s n/a\n", what);
    return;
  }
  const double r = theirs / ours;
  std::printf("  %-44s %6.2fx  (goal %.1fx: %s)\n", what, r, goal, r >= goal ? "met" : "NOT met");
}

uint32_t Layer2Word(int model) {
  return VELM_OPT_LAYER2 | (model == 1 ? VELM_OPT_MODEL1 : VELM_OPT_MODEL2) | VELM_OPT_NO_EMPHASIS |
         VELM_OPT_ORIGINAL | (10u << VELM_OPT_BITRATE_SHIFT);  // 192 kbit/s
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  interop::ScratchDir dir;
  const std::vector<int16_t> pcm =
      test_signals::Generate(test_signals::Kind::kVaried, kRate, 2, static_cast<int32_t>(kSeconds * kRate));
  const std::vector<unsigned char> bytes = test_signals::ToHostBytes(pcm, 16);
  const std::string raw = dir.file("input.raw");
  interop::WriteBytes(raw, bytes);

  std::printf("60 s of 44.1 kHz stereo, best of %d runs; plug-ins from %s\n\n", repeats,
              interop::PluginDir().c_str());
  std::printf("Encoding\n");
  auto ours = [&](uint32_t word, const std::string& out, std::string* hash) {
    return [&, word, out, hash] {
      interop::EncodeRequest r;
      r.output_path = out;
      r.rate_hz = kRate;
      r.bits = 16;
      r.channels = 2;
      r.option_word = word;
      r.host_bytes = bytes;
      const interop::EncodeResult e = interop::EncodeWithPlugin(r);
      if (!e.loaded || e.handle == 0) {
        std::fprintf(stderr, "encode failed: %s\n", e.load_error.c_str());
        return false;
      }
      *hash = interop::Sha256Hex(e.stream);
      return true;
    };
  };
  std::string h1, h2, hl1;
  const std::string stream = dir.file("ours_m2.mp2");
  const double enc_m1 = BestSeconds(repeats, ours(Layer2Word(1), dir.file("ours_m1.mp2"), &h1));
  const double enc_m2 = BestSeconds(repeats, ours(Layer2Word(2), stream, &h2));
  const double enc_l1 = BestSeconds(
      repeats, ours(VELM_OPT_LAYER1 | VELM_OPT_MODEL2 | VELM_OPT_NO_EMPHASIS | VELM_OPT_ORIGINAL |
                        (12u << VELM_OPT_BITRATE_SHIFT),
                    dir.file("ours_l1.mp1"), &hl1));
  auto twolame = [&](int model) {
    return [&, model] {
      const interop::ProcessResult r = interop::RunProcess(
          {"twolame", "--quiet", "-r", "-s", "44100", "-N", "2", "-b", "192", "-m", "s", "-P", std::to_string(model),
           raw, dir.file("twolame.mp2")},
          "", "");
      return r.started && r.exit_code == 0;
    };
  };
  const double tl1 = BestSeconds(repeats, twolame(1));
  const double tl2 = BestSeconds(repeats, twolame(2));
  Row("ours Layer II 192 kbit/s, model 1", enc_m1);
  Row("ours Layer II 192 kbit/s, model 2", enc_m2);
  Row("ours Layer I 384 kbit/s, model 2", enc_l1);
  Row("twolame -P 1, 192 kbit/s", tl1);
  Row("twolame -P 2, 192 kbit/s", tl2);
  std::printf("\n");
  Ratio("model 1 speed / twolame -P 1", enc_m1, tl1, 1.0);
  Ratio("model 2 speed / twolame -P 2", enc_m2, tl2, 2.0);
  std::printf("\n  output SHA-256 (must not change with speed work):\n");
  std::printf("    L2 192 model 1  %s\n    L2 192 model 2  %s\n    L1 384 model 2  %s\n\n", h1.c_str(), h2.c_str(),
              hl1.c_str());

  std::printf("Decoding the Layer II 192 kbit/s model-2 stream\n");
  std::string pcm_hash;
  const double dec_ours = BestSeconds(repeats, [&] {
    const interop::PluginDecode d = interop::DecodeWithPlugin(stream);
    if (!d.loaded || d.handle == 0) {
      std::fprintf(stderr, "decode failed: %s\n", d.load_error.c_str());
      return false;
    }
    return !d.pcm.samples.empty();
  });
  const double dec_mpg123 = BestSeconds(repeats, [&] {
    const interop::ProcessResult r = interop::RunProcess({"mpg123", "-q", "-s", stream}, "", "");
    return r.started && r.exit_code == 0;
  });
  const double dec_ffmpeg = BestSeconds(repeats, [&] {
    const interop::ProcessResult r = interop::RunProcess(
        {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-i", stream, "-f", "s16le", "-y", "/dev/null"}, "", "");
    return r.started && r.exit_code == 0;
  });
  Row("ours (subdec.so exports)", dec_ours);
  Row("mpg123 -s (16-bit to /dev/null)", dec_mpg123);
  Row("ffmpeg (default mp2 decoder, s16le)", dec_ffmpeg);
  std::printf("\n");
  Ratio("our speed / ffmpeg", dec_ours, dec_ffmpeg, 1.0);
  Ratio("our speed / mpg123", dec_ours, dec_mpg123, 0.5);
  return 0;
}
