/*
 * Runs one shared test signal through two encoders and measures both results with the same decoder
 * and the same yardstick, so the figures differ only by encoder. Each stream is aligned by its own
 * measured delay before its SNR is taken. Failures collect as text in the result's error field,
 * which callers must check before they use the figures.
 */
#include "interop/program_comparison.h"

#include "interop/interop_support.h"
#include "tools/signals/test_signals.h"
#include "velm_filter.h"

namespace interop {
namespace {

constexpr int32_t kRate = 44100;
// Segments of one Layer II frame for the segmental SNR.
constexpr size_t kSegment = 1152;

// Generated on the first call and kept, so every bitrate and model is measured on identical input;
// 60.0 * 44100 gives a length argument of 2646000.
const std::vector<int16_t>& Program() {
  static const std::vector<int16_t> pcm = test_signals::Generate(
      test_signals::Kind::kVaried, kRate, 2, static_cast<int32_t>(kProgramSeconds * kRate));
  return pcm;
}

// Inverts BitrateKbps by search: 192 gives 10, 128 gives 8. A rate not in the table gives 0, which
// in a header means free format.
int Layer2Index(int kbps) {
  for (int i = 1; i <= 14; ++i)
    if (BitrateKbps(2, i) == kbps) return i;
  return 0;
}

// Decodes with mpg123 and measures against the source; false on failure.
bool Measure(const std::string& path, const Pcm& source, int* delay, double* snr, double* segsnr,
             std::string* error) {
  const PeerDecode d = DecodeWithMpg123(path, kRate, 2);
  // Any decoder message counts as failure, even if samples came out; the three outputs then keep
  // their old values.
  if (!d.ran || !d.diagnostics.empty() || d.pcm.samples.empty()) {
    *error += path + ": mpg123: " + d.diagnostics;
    return false;
  }
  // Measured over the castanet section (20 s on), whose broadband bursts
  // give one clear correlation peak; the tonal sections have several.
  *delay = BestDelay(source, d.pcm, 2000, 32768, 20 * kRate);
  *snr = SnrDb(source, d.pcm, *delay, kSegment);
  *segsnr = SegmentalSnrDb(source, d.pcm, *delay, kSegment, kSegment);
  return true;
}

}  // namespace

ProgramFigures CompareProgramMaterial(int kbps, int model, const std::string& dir) {
  ProgramFigures f;
  f.kbps = kbps;
  f.model = model;
  const std::vector<int16_t>& pcm = Program();
  const Pcm source = PcmFromInt16(pcm, kRate, 2);

  EncodeRequest r;
  r.output_path = dir + "/ours.mp2";
  r.rate_hz = kRate;
  r.bits = 16;
  r.channels = 2;
  r.option_word = VELM_OPT_LAYER2 | (model == 1 ? VELM_OPT_MODEL1 : VELM_OPT_MODEL2) |
                  VELM_OPT_NO_EMPHASIS | VELM_OPT_ORIGINAL |
                  (static_cast<uint32_t>(Layer2Index(kbps)) << VELM_OPT_BITRATE_SHIFT);
  r.host_bytes = test_signals::ToHostBytes(pcm, 16);
  const EncodeResult enc = EncodeWithPlugin(r);
  if (!enc.loaded || enc.handle == 0) {
    f.error = "our encoder: " + (enc.loaded ? std::string("open refused") : enc.load_error);
    return f;
  }
  // The result can be ignored because a failure is appended to f.error; twolame is still run and
  // measured.
  Measure(r.output_path, source, &f.ours_delay, &f.ours_snr_db, &f.ours_segsnr_db, &f.error);

  const std::string theirs = dir + "/twolame.mp2";
  const PeerEncode t = EncodeWithTwolame(pcm, kRate, 2, kbps, 's', model, false, theirs);
  if (!t.ok) {
    f.error += "twolame: " + t.diagnostics;
    return f;
  }
  Measure(theirs, source, &f.twolame_delay, &f.twolame_snr_db, &f.twolame_segsnr_db, &f.error);
  return f;
}

}  // namespace interop
