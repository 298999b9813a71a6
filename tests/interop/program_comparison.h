// The 60-second comparison with twolame: the varied program material encoded
// at one bitrate (stereo Layer II, 44.1 kHz) by our encoder with one
// psychoacoustic model and by twolame with the same model (-P 1 / -P 2),
// both decoded by mpg123, with SNR and segmental SNR against the input.
#pragma once

#include <string>

namespace interop {

// How far our SNR may fall below twolame's before it counts as a fault: the
// models differ in their details (model 2's absolute threshold is our own),
// so the figures are sanity checks, not a ranking.
inline constexpr double kProgramSnrMargin = 6.0;
inline constexpr double kProgramSeconds = 60.0;

struct ProgramFigures {
  std::string error;  // empty when both encodes and decodes worked
  int kbps = 0;
  int model = 0;
  int ours_delay = 0, twolame_delay = 0;
  double ours_snr_db = 0.0, ours_segsnr_db = 0.0;
  double twolame_snr_db = 0.0, twolame_segsnr_db = 0.0;
};

// Scratch files go into `dir`.
ProgramFigures CompareProgramMaterial(int kbps, int model, const std::string& dir);

}  // namespace interop
