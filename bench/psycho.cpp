// Speed of the psychoacoustic models and the FFT alone, as a multiple of
// real time for 60 s of 44.1 kHz stereo, and the floor the maths-library
// calls set under whole encodes: for each model and layer, subenc.so
// encodes 60 s of program material (timed), then once more while its
// library calls are kept, and the kept calls are replayed alone (the
// floor: each function's calls together, and again all calls in the order
// made). Our own time is the encode time less the floor. Each figure is
// the best of several runs (wall clock).
//
// Usage: bench_psycho [repeats] [path of MPEG.DAT]
//        (default 3, and the data file beside the built plug-ins; the whole
//        encodes load subenc.so from $MPEG_INTEROP_PLUGIN_DIR when it is set)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "bench/library_calls.h"
#include "common/frame_header.h"
#include "common/table_file.h"
#include "psycho/fft.h"
#include "psycho/psycho.h"
#include "interop/interop_support.h"
#include "support/test_support.h"
#include "tools/signals/test_signals.h"
#include "velm_filter.h"

namespace {

constexpr double kRate = 44100.0;
constexpr double kSeconds = 60.0;
constexpr int kFramesII = 2584;  // 60 s in frames of 1152 samples (rounded up)

// Program-like input: two sines and noise per channel, different per channel.
std::vector<int16_t> MakeInput() {
  std::vector<int16_t> pcm(static_cast<size_t>(kFramesII) * 2 * 1152);
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> noise(-1500.0, 1500.0);
  for (int f = 0; f < kFramesII; ++f) {
    for (int ch = 0; ch < 2; ++ch) {
      for (int i = 0; i < 1152; ++i) {
        const double t = (f * 1152.0 + i) / kRate;
        const double v = 7000.0 * std::sin(2.0 * M_PI * (440.0 + 220.0 * ch) * t) +
                         3000.0 * std::sin(2.0 * M_PI * 3150.0 * t) + noise(rng);
        pcm[(static_cast<size_t>(f) * 2 + ch) * 1152 + i] = static_cast<int16_t>(std::lround(v));
      }
    }
  }
  return pcm;
}

const int16_t (*Frame(const std::vector<int16_t>& pcm, int f))[1152] {
  return reinterpret_cast<const int16_t(*)[1152]>(
      &pcm[static_cast<size_t>(f % kFramesII) * 2 * 1152]);
}

double BestSeconds(int repeats, const std::function<void()>& run) {
  double best = 1e30;
  for (int i = 0; i < repeats; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

void Row(const char* what, double seconds) {
  std::printf("  %-50s %8.3f s  %7.1fx real time\n", what, seconds, kSeconds / seconds);
}

// 60 s of stereo through model 1 (layer 1: frames of 384 samples).
void RunModelOne(const std::vector<int16_t>& pcm, int layer) {
  FrameHeader header{};
  header.layer = static_cast<int16_t>(layer);
  header.bitrate_index = static_cast<int16_t>(layer == 1 ? 12 : 10);  // 384 / 192 kbit/s
  header.sampling_frequency = 0;
  FrameInfo info{};
  info.header = &header;
  info.channels = 2;
  info.sblimit = static_cast<int16_t>(layer == 1 ? 32 : 30);
  double max_scale[2][32];
  double smr[2][32];
  for (auto& row : max_scale) {
    for (double& v : row) v = 0.01;
  }
  PsychoStartOutput();
  const int frames = layer == 1 ? kFramesII * 3 : kFramesII;
  for (int f = 0; f < frames; ++f) {
    if (layer == 1) {
      ModelOneLayerI(Frame(pcm, f / 3), max_scale, smr, info);
    } else {
      ModelOneLayerII(Frame(pcm, f), max_scale, smr, info);
    }
  }
  PsychoEndOutput();
}

void RunModelTwo(const std::vector<int16_t>& pcm, int16_t layer) {
  static int16_t delay[2][1056];
  double out[32];
  std::memset(delay, 0, sizeof delay);
  PsychoStartOutput();
  const int frames = layer == 1 ? kFramesII * 3 : kFramesII;
  for (int f = 0; f < frames; ++f) {
    const int16_t(*frame)[1152] = Frame(pcm, layer == 1 ? f / 3 : f);
    for (int16_t ch = 0; ch < 2; ++ch) PsychoModel2(frame[ch], delay[ch], ch, layer, out, kRate);
  }
  PsychoEndOutput();
}

std::string DefaultDataFile() { return std::string(MPEG_PLUGIN_DIR) + "/MPEG.DAT"; }

// subenc.so's output exports, resolved once.
struct Encoder {
  decltype(&OPENFILTEROUTPUT) open = nullptr;
  decltype(&WRITEFILTEROUTPUT) write = nullptr;
  decltype(&CLOSEFILTEROUTPUT) close = nullptr;
};

// caught: the copy whose library calls bind to this program's definitions;
// otherwise a copy in a link namespace of its own, whose calls go straight
// to libm (the timed encodes).
bool LoadEncoder(Encoder* e, bool caught) {
  const std::string path = test_support::PluginDir() + "/subenc.so";
  void* lib = caught ? dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)
                     : dlmopen(LM_ID_NEWLM, path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
    return false;
  }
  e->open = reinterpret_cast<decltype(e->open)>(dlsym(lib, "OPENFILTEROUTPUT"));
  e->write = reinterpret_cast<decltype(e->write)>(dlsym(lib, "WRITEFILTEROUTPUT"));
  e->close = reinterpret_cast<decltype(e->close)>(dlsym(lib, "CLOSEFILTEROUTPUT"));
  return e->open && e->write && e->close;
}

bool Encode(const Encoder& e, const std::vector<unsigned char>& bytes, uint32_t word,
            const std::string& out) {
  int32_t block = 0;
  const uint16_t h =
      e.open(out.c_str(), 44100, 16, 2, static_cast<int32_t>(bytes.size()), &block, word);
  if (h == 0 || block <= 0) return false;
  for (size_t at = 0; at < bytes.size(); at += static_cast<size_t>(block)) {
    const size_t n = std::min(bytes.size() - at, static_cast<size_t>(block));
    e.write(h, bytes.data() + at, static_cast<int32_t>(n));
  }
  e.close(h);
  return true;
}

// Encode time, library-call floor and our own time per model and layer.
void LibraryFloor(int repeats) {
  Encoder encoder, recorded;
  if (!LoadEncoder(&encoder, false) || !LoadEncoder(&recorded, true)) return;
  const std::vector<int16_t> pcm =
      test_signals::Generate(test_signals::Kind::kVaried, 44100, 2, static_cast<int32_t>(kSeconds * kRate));
  const std::vector<unsigned char> bytes = test_signals::ToHostBytes(pcm, 16);
  test_support::TempDir dir;
  struct Case {
    const char* name;
    uint32_t word;
  };
  const uint32_t common = VELM_OPT_NO_EMPHASIS | VELM_OPT_ORIGINAL;
  const Case cases[] = {
      {"Layer II 192 kbit/s, model 1", VELM_OPT_LAYER2 | VELM_OPT_MODEL1 | common | (10u << VELM_OPT_BITRATE_SHIFT)},
      {"Layer II 192 kbit/s, model 2", VELM_OPT_LAYER2 | VELM_OPT_MODEL2 | common | (10u << VELM_OPT_BITRATE_SHIFT)},
      {"Layer I 384 kbit/s, model 1", VELM_OPT_LAYER1 | VELM_OPT_MODEL1 | common | (12u << VELM_OPT_BITRATE_SHIFT)},
      {"Layer I 384 kbit/s, model 2", VELM_OPT_LAYER1 | VELM_OPT_MODEL2 | common | (12u << VELM_OPT_BITRATE_SHIFT)},
  };
  std::printf("\nWhole encodes through subenc.so (60 s of 44.1 kHz stereo program material)\n");
  std::printf("  %-30s %8s %8s %8s %7s %10s\n", "", "encode", "floor", "own", "own %", "own/floor");
  for (const Case& c : cases) {
    const std::string out = dir.file("out.mp2");
    bool ok = true;
    const double encode = BestSeconds(repeats, [&] { ok = ok && Encode(encoder, bytes, c.word, out); });
    const std::vector<unsigned char> timed = test_support::ReadFileBytes(out);
    // The floor: the same encode with its library calls kept, replayed alone,
    // each function's calls together and all of them in call order.
    double floor = 1e30, in_order = 1e30;
    std::vector<library_calls::CallTime> best;
    for (int r = 0; r < repeats; ++r) {
      library_calls::StartRecording();
      ok = ok && Encode(recorded, bytes, c.word, out);
      const library_calls::Recording calls = library_calls::StopRecording();
      double total = 0.0;
      for (const auto& t : calls.functions) total += t.seconds;
      if (total < floor) {
        floor = total;
        best = calls.functions;
      }
      in_order = std::min(in_order, calls.in_order_seconds);
    }
    if (!ok || !library_calls::Caught() || test_support::ReadFileBytes(out) != timed) {
      std::printf("  %-30s failed (no output, calls not caught, or a different stream)\n", c.name);
      continue;
    }
    const double own = encode - floor;
    std::printf("  %-30s %7.3fs %7.3fs %7.3fs %6.1f%% %9.2f   (goal own/floor <= 0.33: %s)\n", c.name,
                encode, floor, own, 100.0 * own / encode, own / floor, own / floor <= 1.0 / 3.0 ? "met" : "NOT met");
    std::printf("  %-30s", "");
    for (const auto& t : best)
      std::printf(" %s %.3fs (%.1fM)", t.name.c_str(), t.seconds, static_cast<double>(t.calls) / 1e6);
    std::printf("\n");
    const double own_in_order = encode - in_order;
    std::printf("  %-30s %8s %7.3fs %7.3fs %6.1f%% %9.2f   (the calls replayed in call order)\n",
                "", "", in_order, own_in_order, 100.0 * own_in_order / encode,
                own_in_order / in_order);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string data = argc > 2 ? argv[2] : DefaultDataFile();
  if (LoadTableIndex(data.c_str()) != 0) {
    std::fprintf(stderr, "cannot open %s\n", data.c_str());
    return 1;
  }
  const std::vector<int16_t> pcm = MakeInput();

  std::printf("Psychoacoustic models, 60 s of 44.1 kHz stereo\n");
  Row("model 1, Layer II (2584 frames)", BestSeconds(repeats, [&] { RunModelOne(pcm, 2); }));
  Row("model 1, Layer I (7752 frames)", BestSeconds(repeats, [&] { RunModelOne(pcm, 1); }));
  Row("model 2, Layer II (2 passes a frame and channel)",
      BestSeconds(repeats, [&] { RunModelTwo(pcm, 2); }));
  Row("model 2, Layer I (1 pass a frame and channel)",
      BestSeconds(repeats, [&] { RunModelTwo(pcm, 1); }));

  std::vector<double> re(1024), im(1024), energy(1024), phi(1024);
  const int transforms = 10336;  // model 2's passes over 60 s of Layer II stereo
  const double fft = BestSeconds(repeats, [&] {
    for (int t = 0; t < transforms; ++t) {
      for (int i = 0; i < 1024; ++i) {
        re[i] = static_cast<double>(pcm[static_cast<size_t>(t % 512) * 1024 + i]);
        im[i] = 0.0;
      }
      FftEnergyPhase(re.data(), im.data(), energy.data(), phi.data(), 1024);
    }
  });
  std::printf("  %-50s %8.3f s  (%.2f us a transform)\n", "FFT + energy/phase, 1024 points x 10336",
              fft, fft / transforms * 1e6);

  // The maths-library calls model 2 cannot do without, alone: per pass and
  // line the phase (atan2) and cos and sin of the phase and of its
  // prediction from the two passes before, as model 2 makes them (none for
  // a zero phase). For Layer II stereo they bound how fast model 2 can be
  // while its bits stay the library's.
  std::vector<double> before_last(513, 0.0), last(513, 0.0);
  double sink = 0.0;
  double library = 1e30;
  for (int r = 0; r < repeats; ++r) {
    double spent = 0.0;
    for (int t = 0; t < transforms; ++t) {
      for (int i = 0; i < 1024; ++i) {
        re[i] = static_cast<double>(pcm[static_cast<size_t>(t % 512) * 1024 + i]);
        im[i] = 0.0;
      }
      MixedRadixFft(re.data(), im.data(), 1024, 1024, 1024, 1);
      const auto t0 = std::chrono::steady_clock::now();
      for (int k = 0; k < 513; ++k) {
        const double e = im[k] * im[k] + re[k] * re[k];
        const double ph = e > 0.0005 ? -std::atan2(im[k], re[k]) : 0.0;
        const double pp = 2.0 * last[k] - before_last[k];
        if (ph != 0.0) sink += std::cos(ph) + std::sin(ph);
        if (pp != 0.0) sink += std::cos(pp) + std::sin(pp);
        before_last[k] = last[k];
        last[k] = ph;
      }
      spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    library = std::min(library, spent);
  }
  PsychoEndOutput();
  std::printf("  %-50s %8.3f s  (%.2f us a pass; checksum %.3g)\n",
              "model 2's atan2, cos, sin alone, 10336 x 513 lines", library,
              library / transforms * 1e6, sink);
  LibraryFloor(repeats);
  return 0;
}
