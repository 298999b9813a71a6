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
// Usage: bench_codec [repeats] [encode | decode]
//        (default 3 runs, both parts; "decode" still encodes the stream
//        once, untimed, and is the part to profile the decoder with)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <dlfcn.h>

#include "bench/timing.h"
#include "interop/interop_support.h"
#include "tools/signals/test_signals.h"
#include "velm_filter.h"

namespace {

constexpr int32_t kRate = 44100;
constexpr double kSeconds = 60.0;

void Row(const char* what, double seconds) {
  if (seconds < 0.0)
    std::printf("  %-44s failed\n", what);
  else
    std::printf("  %-44s %8.3f s  %7.1fx real time\n", what, seconds, kSeconds / seconds);
}

// Speed ratio ours / theirs; `startup` is the peer's time for a tiny input
// (process start, library loading), also shown subtracted.
void Ratio(const char* what, double ours, double theirs, double startup, double goal) {
  if (ours <= 0.0 || theirs <= 0.0) {
    std::printf("  %-44s n/a\n", what);
    return;
  }
  const double r = theirs / ours;
  const double net = (theirs - std::max(0.0, startup)) / ours;
  // The verdict uses the figure without the peer's start-up, the stricter one.
  std::printf("  %-44s %6.2fx  (%.2fx without the peer's start-up; goal %.1fx: %s)\n", what, r, net,
              goal, net >= goal ? "met" : "NOT met");
}

// The exports the benchmark times, resolved once; the timed loops do
// nothing but call them.
struct Plugins {
  decltype(&OPENFILTEROUTPUT) open_output = nullptr;
  decltype(&WRITEFILTEROUTPUT) write_output = nullptr;
  decltype(&CLOSEFILTEROUTPUT) close_output = nullptr;
  decltype(&OPENFILTERINPUT) open_input = nullptr;
  decltype(&READFILTERINPUT) read_input = nullptr;
  decltype(&CLOSEFILTERINPUT) close_input = nullptr;
};

bool LoadPlugins(Plugins* p) {
  const std::string dir = test_support::PluginDir();
  void* enc = dlopen((dir + "/subenc.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  void* dec = dlopen((dir + "/subdec.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!enc || !dec) {
    std::fprintf(stderr, "cannot load the plug-ins from %s: %s\n", dir.c_str(), dlerror());
    return false;
  }
  p->open_output = reinterpret_cast<decltype(p->open_output)>(dlsym(enc, "OPENFILTEROUTPUT"));
  p->write_output = reinterpret_cast<decltype(p->write_output)>(dlsym(enc, "WRITEFILTEROUTPUT"));
  p->close_output = reinterpret_cast<decltype(p->close_output)>(dlsym(enc, "CLOSEFILTEROUTPUT"));
  p->open_input = reinterpret_cast<decltype(p->open_input)>(dlsym(dec, "OPENFILTERINPUT"));
  p->read_input = reinterpret_cast<decltype(p->read_input)>(dlsym(dec, "READFILTERINPUT"));
  p->close_input = reinterpret_cast<decltype(p->close_input)>(dlsym(dec, "CLOSEFILTERINPUT"));
  return p->open_output && p->write_output && p->close_output && p->open_input && p->read_input &&
         p->close_input;
}

// One output: open, blocks of the reported size, close.
bool Encode(const Plugins& p, const std::vector<unsigned char>& bytes, uint32_t word,
            const std::string& out) {
  int32_t block = 0;
  const uint16_t h =
      p.open_output(out.c_str(), kRate, 16, 2, static_cast<int32_t>(bytes.size()), &block, word);
  if (h == 0 || block <= 0) return false;
  for (size_t at = 0; at < bytes.size(); at += static_cast<size_t>(block)) {
    const size_t n = std::min(bytes.size() - at, static_cast<size_t>(block));
    p.write_output(h, bytes.data() + at, static_cast<int32_t>(n));
  }
  p.close_output(h);
  return true;
}

// One input read to its end in requests of the reported size; returns the
// bytes delivered, or -1 when the open failed.
int64_t Decode(const Plugins& p, const std::string& path, std::vector<unsigned char>& buffer) {
  int32_t rate = 0, size = 0;
  int16_t bits = 0, channels = 0;
  const uint16_t h = p.open_input(path.c_str(), &rate, &bits, &channels, 0, &size);
  if (h == 0 || size <= 0) return -1;
  buffer.resize(static_cast<size_t>(size));
  int64_t total = 0;
  for (int32_t got; (got = p.read_input(h, buffer.data(), size)) > 0;) total += got;
  p.close_input(h);
  return total;
}

uint32_t Layer2Word(int model) {
  return VELM_OPT_LAYER2 | (model == 1 ? VELM_OPT_MODEL1 : VELM_OPT_MODEL2) | VELM_OPT_NO_EMPHASIS |
         VELM_OPT_ORIGINAL | (10u << VELM_OPT_BITRATE_SHIFT);  // 192 kbit/s
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string part = argc > 2 ? argv[2] : "";
  const bool encoding = part != "decode", decoding = part != "encode";
  Plugins plugins;
  if (!LoadPlugins(&plugins)) return 1;
  test_support::TempDir dir;
  const std::vector<int16_t> pcm = test_signals::Generate(test_signals::Kind::kVaried, kRate, 2,
                                                          static_cast<int32_t>(kSeconds * kRate));
  const std::vector<unsigned char> bytes = test_signals::ToHostBytes(pcm, 16);
  const std::string raw = dir.file("input.raw");
  test_support::WriteFileBytes(raw, bytes);

  std::printf("60 s of 44.1 kHz stereo, best of %d runs; plug-ins from %s\n\n", repeats,
              test_support::PluginDir().c_str());
  auto ours = [&](uint32_t word, const std::string& out) {
    return [&plugins, &bytes, word, out] { return Encode(plugins, bytes, word, out); };
  };
  const std::string stream = dir.file("ours_m2.mp2");
  // Start-up: twolame on four frames of input (ffmpeg needs more than one).
  const std::string tiny_raw = dir.file("tiny.raw");
  test_support::WriteFileBytes(tiny_raw,
                      std::vector<unsigned char>(bytes.begin(), bytes.begin() + 4 * 4608));
  if (!encoding) {
    // The stream to decode and the tiny one of the peers' start-up, untimed.
    const test_support::ProcessResult r =
        test_support::RunProcess({"twolame", "--quiet", "-r", "-s", "44100", "-N", "2", "-b", "192",
                             "-m", "s", "-P", "2", tiny_raw, dir.file("tiny.mp2")},
                            "", "");
    if (!ours(Layer2Word(2), stream)() || !r.started || r.exit_code != 0) return 1;
  } else {
    std::printf("Encoding\n");
    const std::string m1 = dir.file("ours_m1.mp2"), l1 = dir.file("ours_l1.mp1");
    const double enc_m1 = BestSeconds(repeats, ours(Layer2Word(1), m1));
    const double enc_m2 = BestSeconds(repeats, ours(Layer2Word(2), stream));
    const double enc_l1 =
        BestSeconds(repeats, ours(VELM_OPT_LAYER1 | VELM_OPT_MODEL2 | VELM_OPT_NO_EMPHASIS |
                                      VELM_OPT_ORIGINAL | (12u << VELM_OPT_BITRATE_SHIFT),
                                  l1));
    const std::string h1 = interop::Sha256Hex(test_support::ReadFileBytes(m1));
    const std::string h2 = interop::Sha256Hex(test_support::ReadFileBytes(stream));
    const std::string hl1 = interop::Sha256Hex(test_support::ReadFileBytes(l1));
    auto twolame = [&](int model) {
      return [&, model] {
        const test_support::ProcessResult r = test_support::RunProcess(
            {"twolame", "--quiet", "-r", "-s", "44100", "-N", "2", "-b", "192", "-m", "s", "-P",
             std::to_string(model), raw, dir.file("twolame.mp2")},
            "", "");
        return r.started && r.exit_code == 0;
      };
    };
    const double tl1 = BestSeconds(repeats, twolame(1));
    const double tl2 = BestSeconds(repeats, twolame(2));
    const double tl_start = BestSeconds(repeats, [&] {
      const test_support::ProcessResult r =
          test_support::RunProcess({"twolame", "--quiet", "-r", "-s", "44100", "-N", "2", "-b", "192",
                               "-m", "s", "-P", "2", tiny_raw, dir.file("tiny.mp2")},
                              "", "");
      return r.started && r.exit_code == 0;
    });
    Row("ours Layer II 192 kbit/s, model 1", enc_m1);
    Row("ours Layer II 192 kbit/s, model 2", enc_m2);
    Row("ours Layer I 384 kbit/s, model 2", enc_l1);
    Row("twolame -P 1, 192 kbit/s", tl1);
    Row("twolame -P 2, 192 kbit/s", tl2);
    std::printf("  %-44s %8.3f s\n", "twolame start-up (four frames)", tl_start);
    std::printf("\n");
    Ratio("model 1 speed / twolame -P 1", enc_m1, tl1, tl_start, 1.0);
    Ratio("model 2 speed / twolame -P 2", enc_m2, tl2, tl_start, 1.0);
    std::printf("\n  output SHA-256 (must not change with speed work):\n");
    std::printf("    L2 192 model 1  %s\n    L2 192 model 2  %s\n    L1 384 model 2  %s\n\n",
                h1.c_str(), h2.c_str(), hl1.c_str());
  }
  if (!decoding) return 0;

  std::printf("Decoding the Layer II 192 kbit/s model-2 stream\n");
  std::vector<unsigned char> buffer;
  const double dec_ours = BestSeconds(repeats, [&] { return Decode(plugins, stream, buffer) > 0; });
  const double dec_mpg123 = BestSeconds(repeats, [&] {
    const test_support::ProcessResult r = test_support::RunProcess({"mpg123", "-q", "-s", stream}, "", "");
    return r.started && r.exit_code == 0;
  });
  const double dec_ffmpeg = BestSeconds(repeats, [&] {
    const test_support::ProcessResult r =
        test_support::RunProcess({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-i", stream,
                             "-f", "s16le", "-y", "/dev/null"},
                            "", "");
    return r.started && r.exit_code == 0;
  });
  const std::string tiny = dir.file("tiny.mp2");
  auto startup = [&](const std::vector<std::string>& command) {
    return BestSeconds(repeats, [&] {
      const test_support::ProcessResult r = test_support::RunProcess(command, "", "");
      return r.started && r.exit_code == 0;
    });
  };
  const double mpg123_start = startup({"mpg123", "-q", "-s", tiny});
  const double ffmpeg_start = startup({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-i",
                                       tiny, "-f", "s16le", "-y", "/dev/null"});
  Row("ours (subdec.so exports)", dec_ours);
  Row("mpg123 -s (16-bit to /dev/null)", dec_mpg123);
  Row("ffmpeg (default mp2 decoder, s16le)", dec_ffmpeg);
  std::printf("  %-44s %8.3f s\n", "mpg123 start-up (four frames)", mpg123_start);
  std::printf("  %-44s %8.3f s\n", "ffmpeg start-up (four frames)", ffmpeg_start);
  std::printf("\n");
  Ratio("our speed / ffmpeg", dec_ours, dec_ffmpeg, ffmpeg_start, 1.0);
  Ratio("our speed / mpg123", dec_ours, dec_mpg123, mpg123_start, 1.0);
  return 0;
}
