// Singleton's mixed-radix FFT in place, for any length whose prime factors
// are at most 23 (the encoder transforms 1024 points, through a plan of
// that length).
#pragma once

#include <cstdint>

// Work block of the transform, one movable global block of 1296 bytes.
// Arrays are used from index 1, as in Singleton's procedure.
struct FftWork {
  double tmp_re[23];  // temporaries of the odd-factor and square-free stages
  double tmp_im[23];
  int32_t factors[23];  // factor sequence in [1..m]; [m + 1] may be written
  int32_t perm[209];    // spans of the digit-reversal step
};
static_assert(sizeof(FftWork) == 1296);

// Model 2's transform (1024 points, separate arrays, positive exponent)
// with its constant parts worked out once: the twiddle factors of every
// butterfly of every pass, by the same recurrence as the general
// procedure, and the digit-reversal order. Passes of 256, 64, 16, 4 and 1
// twiddle positions, one after the other in the arrays.
inline constexpr int kPlanLength = 1024;
inline constexpr int kPlanTwiddles = 256 + 64 + 16 + 4 + 1;
struct FftPlan {
  bool built;     // worked out (library lifetime)
  bool usable;    // the recurrence left exactly the first butterfly of each pass unrotated,
                  // and the reordering is the reversal of the five base-4 digits
  bool two_wide;  // two-wide passes even where four-wide ones could run (same bits)
  double cos1[kPlanTwiddles];
  double sin1[kPlanTwiddles];
  double cos2[kPlanTwiddles];
  double sin2[kPlanTwiddles];
  double cos3[kPlanTwiddles];
  double sin3[kPlanTwiddles];
  int16_t order[kPlanLength];  // output position k takes the value at order[k]
  int8_t reversed_group[64];   // the three base-4 digits of g reversed
};

// Module state of the transform: the work block, held locked from the first
// transform until the end of the output, and the plan of model 2's length.
struct FftState {
  uint16_t work_handle;  // global block handle, 0 when none is held
  FftWork* work;         // locked pointer of that block
  FftPlan plan;
  // Odd-factor tables cos(j a), sin(j a), j = 1..k, a = +-2 pi / k, and the
  // factor k they hold (0 at the start of every transform).
  int32_t odd_factor;
  double odd_cos[24];
  double odd_sin[24];
  // Work arrays of the plan's construction (nothing kept between builds).
  double plan_position[kPlanLength];
  double plan_unused[kPlanLength];
};
FftState& ModuleFftState();

// Transforms one dimension in place: X[k] = sum_j x[j] exp(sign(dir) 2 pi i jk / N),
// unscaled, N = length. |dir| is the stride between complex values (1:
// separate arrays, 2: interleaved with im = re + 1). One dimension: count =
// span = length. Several dimensions, the first varying fastest: dimension d
// with count = the number of all values, length = n_d, span = n_1 ... n_d.
// The passes take factors 4, odd factors 3 to 23, and 2: a factor 2 that the
// factorisation leaves (lengths 2, 8, 32, 12, ...) gets a radix-2 butterfly.
// length < 2: true at once, nothing changed, no work block taken. False,
// the data unchanged, when a prime factor of length exceeds 23, dir is 0,
// span is not a multiple of length or count not a multiple of span,
// |dir| * count exceeds INT32_MAX / 4, or the work block cannot be had.
// When the product of the square-free factors exceeds 210 the message
// "permute:: product of square free factors exceeds allowed limit\n" goes
// to the debug output and the call returns true with only the first stage
// of the reordering done.
bool MixedRadixFft(double* re, double* im, int32_t count, int32_t length, int32_t span,
                   int16_t dir);

// Transform with the positive exponent, then energy[k] = im^2 + re^2 and
// phi[k] = -atan2(im, re) for k = 0..n-1; lines of energy <= 0.0005 get
// energy 0.0005 and phase 0.0. Returns false (outputs untouched) when the
// transform did not run.
bool FftEnergyPhase(double* re, double* im, double* energy, double* phi, int16_t n);
// Same, for lines 0..lines-1 only (model 2 uses lines 0..512 of 1024).
bool FftEnergyPhaseLines(double* re, double* im, double* energy, double* phi, int16_t n,
                         int16_t lines);

// Unlocks and frees the work block if one is held (end of every output).
void FftReleaseWork();
