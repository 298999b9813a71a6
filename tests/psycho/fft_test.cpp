// The radix-4 mixed-radix FFT against a direct O(N^2) DFT.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "psycho/fft.h"
#include "psycho/psycho.h"
#include "support/test_support.h"

namespace {

using Spectrum = std::vector<std::complex<long double>>;

// X[k] = sum_j x[j] exp(sign 2 pi i jk / N) in long double.
Spectrum DirectDft(const std::vector<double>& re, const std::vector<double>& im, int sign) {
  const size_t n = re.size();
  const long double pi = 3.141592653589793238462643383279502884L;
  std::vector<std::complex<long double>> turn(n);
  for (size_t m = 0; m < n; ++m) {
    const long double angle = sign * 2 * pi * static_cast<long double>(m) / n;
    turn[m] = std::complex<long double>(std::cos(angle), std::sin(angle));
  }
  Spectrum out(n);
  for (size_t k = 0; k < n; ++k) {
    std::complex<long double> sum = 0;
    for (size_t j = 0; j < n; ++j)
      sum += std::complex<long double>(re[j], im[j]) * turn[(j * k) % n];
    out[k] = sum;
  }
  return out;
}

double MaxError(const std::vector<double>& re, const std::vector<double>& im,
                const Spectrum& want) {
  double worst = 0.0;
  for (size_t k = 0; k < re.size(); ++k) {
    const double e =
        static_cast<double>(std::abs(std::complex<long double>(re[k], im[k]) - want[k]));
    if (e > worst) worst = e;
  }
  return worst;
}

enum class Signal { kRandom, kImpulse, kShiftedImpulse, kDc, kNyquist };

struct FftCase {
  const char* name;
  Signal signal;
  int length;
  int16_t dir;
};

void Fill(Signal signal, int n, std::vector<double>& re, std::vector<double>& im) {
  re.assign(n, 0.0);
  im.assign(n, 0.0);
  std::mt19937 rng(1234);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int j = 0; j < n; ++j) {
    switch (signal) {
      case Signal::kRandom:
        re[j] = u(rng);
        im[j] = u(rng);
        break;
      case Signal::kImpulse:
        re[j] = (j == 0) ? 1.0 : 0.0;
        break;
      case Signal::kShiftedImpulse:
        re[j] = (j == 1) ? 1.0 : 0.0;  // X[k] = exp(+-2 pi i k / N): every k distinct
        break;
      case Signal::kDc:
        re[j] = 1.0;
        break;
      case Signal::kNyquist:
        re[j] = (j % 2 == 0) ? 1.0 : -1.0;
        break;
    }
  }
}

class FftAgainstDft : public ::testing::TestWithParam<FftCase> {};

TEST_P(FftAgainstDft, MatchesDirectTransform) {
  const FftCase& c = GetParam();
  std::vector<double> re, im;
  Fill(c.signal, c.length, re, im);
  const Spectrum want = DirectDft(re, im, c.dir < 0 ? -1 : 1);
  ASSERT_TRUE(MixedRadixFft(re.data(), im.data(), c.length, c.length, c.length, c.dir));
  // Rounding of a length-N transform grows like log N; the values reach N.
  EXPECT_LT(MaxError(re, im, want), 1e-12 * c.length);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, FftAgainstDft,
    ::testing::Values(FftCase{"random_plus", Signal::kRandom, 1024, 1},
                      FftCase{"random_minus", Signal::kRandom, 1024, -1},
                      FftCase{"impulse_plus", Signal::kImpulse, 1024, 1},
                      FftCase{"impulse_minus", Signal::kImpulse, 1024, -1},
                      FftCase{"shifted_impulse_plus", Signal::kShiftedImpulse, 1024, 1},
                      FftCase{"shifted_impulse_minus", Signal::kShiftedImpulse, 1024, -1},
                      FftCase{"dc_plus", Signal::kDc, 1024, 1},
                      FftCase{"dc_minus", Signal::kDc, 1024, -1},
                      FftCase{"nyquist_plus", Signal::kNyquist, 1024, 1},
                      FftCase{"nyquist_minus", Signal::kNyquist, 1024, -1},
                      FftCase{"random_4", Signal::kRandom, 4, 1},
                      FftCase{"random_16", Signal::kRandom, 16, -1},
                      FftCase{"random_64", Signal::kRandom, 64, 1},
                      FftCase{"random_256", Signal::kRandom, 256, -1}),
    [](const ::testing::TestParamInfo<FftCase>& param) { return std::string(param.param.name); });

// exp(-+2 pi i j k0 / N) transforms to N at k0 and 0 elsewhere: the digit
// reversal puts every line in its natural place (k0 = 1 sits at 256 before
// the reordering).
TEST(MixedRadixFft, ToneLandsOnItsLineInNaturalOrder) {
  const int n = 1024;
  for (int16_t dir : {int16_t{1}, int16_t{-1}}) {
    for (int k0 : {1, 3, 256, 300, 511, 1023}) {
      std::vector<double> re(n), im(n);
      for (int j = 0; j < n; ++j) {
        const double a =
            -dir * 2.0 * M_PI * static_cast<double>((static_cast<long>(j) * k0) % n) / n;
        re[j] = std::cos(a);
        im[j] = std::sin(a);
      }
      ASSERT_TRUE(MixedRadixFft(re.data(), im.data(), n, n, n, dir));
      for (int k = 0; k < n; ++k) {
        const double magnitude = std::hypot(re[k], im[k]);
        if (k == k0) {
          EXPECT_NEAR(magnitude, n, 1e-9) << "dir " << dir << " k0 " << k0;
        } else {
          ASSERT_LT(magnitude, 1e-9) << "dir " << dir << " k0 " << k0 << " k " << k;
        }
      }
    }
  }
}

TEST(MixedRadixFft, ForwardThenBackwardGivesNTimesInput) {
  const int n = 1024;
  std::vector<double> re, im;
  Fill(Signal::kRandom, n, re, im);
  const std::vector<double> re0 = re, im0 = im;
  ASSERT_TRUE(MixedRadixFft(re.data(), im.data(), n, n, n, -1));
  ASSERT_TRUE(MixedRadixFft(re.data(), im.data(), n, n, n, 1));
  for (int j = 0; j < n; ++j) {
    EXPECT_NEAR(re[j], n * re0[j], 1e-10);
    EXPECT_NEAR(im[j], n * im0[j], 1e-10);
  }
}

// Stride 2: real and imaginary parts interleaved in one array.
TEST(MixedRadixFft, InterleavedStrideTwoMatchesSeparateArrays) {
  const int n = 1024;
  std::vector<double> re, im;
  Fill(Signal::kRandom, n, re, im);
  std::vector<double> mixed(2 * n);
  for (int j = 0; j < n; ++j) {
    mixed[2 * j] = re[j];
    mixed[2 * j + 1] = im[j];
  }
  ASSERT_TRUE(MixedRadixFft(re.data(), im.data(), n, n, n, -1));
  ASSERT_TRUE(MixedRadixFft(mixed.data(), mixed.data() + 1, n, n, n, -2));
  for (int k = 0; k < n; ++k) {
    EXPECT_EQ(mixed[2 * k], re[k]);
    EXPECT_EQ(mixed[2 * k + 1], im[k]);
  }
}

// Model 2's case (1024 points, separate arrays, positive exponent) runs from
// the precomputed plan, four-wide where the processor has it and two-wide
// when told; stride 2 runs the step-by-step procedure with the same angles
// and operations. The bits must agree.
class PlannedTransform : public ::testing::TestWithParam<bool> {
 protected:
  void TearDown() override { ModuleFftState().plan.two_wide = false; }
};

TEST_P(PlannedTransform, GivesTheBitsOfTheProcedure) {
  ModuleFftState().plan.two_wide = GetParam();
  const int n = 1024;
  for (Signal signal :
       {Signal::kRandom, Signal::kImpulse, Signal::kShiftedImpulse, Signal::kNyquist}) {
    std::vector<double> re, im;
    Fill(signal, n, re, im);
    for (int j = 0; j < n; ++j) re[j] *= 32767.0;
    std::vector<double> mixed(2 * n);
    for (int j = 0; j < n; ++j) {
      mixed[2 * j] = re[j];
      mixed[2 * j + 1] = im[j];
    }
    ASSERT_TRUE(MixedRadixFft(re.data(), im.data(), n, n, n, 1));
    ASSERT_TRUE(ModuleFftState().plan.usable);
    ASSERT_TRUE(MixedRadixFft(mixed.data(), mixed.data() + 1, n, n, n, 2));
    for (int k = 0; k < n; ++k) {
      ASSERT_EQ(std::signbit(mixed[2 * k]), std::signbit(re[k])) << k;
      ASSERT_EQ(mixed[2 * k], re[k]) << k;
      ASSERT_EQ(std::signbit(mixed[2 * k + 1]), std::signbit(im[k])) << k;
      ASSERT_EQ(mixed[2 * k + 1], im[k]) << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, PlannedTransform, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& width) {
                           return width.param ? "TwoWide" : "Widest";
                         });

// Several transforms of the planned length in one call (count 2048, span
// 1024) go through the step-by-step procedure: each block gets its own
// transform, the same bits as a call for that block alone.
TEST(MixedRadixFft, SeveralBlocksOfThePlannedLengthEachTransformed) {
  const int n = 1024;
  std::vector<double> re, im;
  Fill(Signal::kRandom, 2 * n, re, im);
  std::vector<double> second_re(re.begin() + n, re.end()), second_im(im.begin() + n, im.end());
  std::vector<double> first_re(re.begin(), re.begin() + n), first_im(im.begin(), im.begin() + n);
  ASSERT_TRUE(MixedRadixFft(re.data(), im.data(), 2 * n, n, n, 1));
  ASSERT_TRUE(MixedRadixFft(first_re.data(), first_im.data(), n, n, n, 1));
  ASSERT_TRUE(MixedRadixFft(second_re.data(), second_im.data(), n, n, n, 1));
  for (int k = 0; k < n; ++k) {
    ASSERT_EQ(re[k], first_re[k]) << k;
    ASSERT_EQ(im[k], first_im[k]) << k;
    ASSERT_EQ(re[n + k], second_re[k]) << k;
    ASSERT_EQ(im[n + k], second_im[k]) << k;
  }
}

TEST(MixedRadixFft, ShortLengthsLeaveDataAndTakeNoBlock) {
  PsychoEndOutput();
  const int32_t before = PlatformBlockCount();
  double re[2] = {3.0, 4.0};
  double im[2] = {5.0, 6.0};
  EXPECT_TRUE(MixedRadixFft(re, im, 1, 1, 1, 1));
  EXPECT_TRUE(MixedRadixFft(re, im, 0, 0, 0, -1));
  EXPECT_EQ(re[0], 3.0);
  EXPECT_EQ(im[0], 5.0);
  EXPECT_EQ(PlatformBlockCount(), before);
  EXPECT_EQ(ModuleFftState().work_handle, 0);
}

// Every length the passes take, against the direct transform: odd factors
// (7 ... 23), their squares (9, 25, 49, 121), square and square-free
// factors together (63, 48), square-free products that the second
// reordering stage puts in order (6, 77, 105, and 210 at the limit; 150
// and 3750 behind square factors 5 and 5 5, the latter in runs of 23 and 2
// values), and a
// factor 2 left by the factorisation (2, 8, 12, 32: radix-2 butterflies);
// both directions, separate and interleaved arrays.
struct LengthCase {
  int length;
  int16_t dir;
};

class FftLengths : public ::testing::TestWithParam<LengthCase> {};

TEST_P(FftLengths, MatchesDirectTransform) {
  const LengthCase c = GetParam();
  const int n = c.length;
  std::vector<double> re, im;
  Fill(Signal::kRandom, n, re, im);
  const Spectrum want = DirectDft(re, im, c.dir < 0 ? -1 : 1);
  test_support::DebugCapture capture;
  if (c.dir == 2 || c.dir == -2) {
    std::vector<double> mixed(2 * n);
    for (int j = 0; j < n; ++j) {
      mixed[2 * j] = re[j];
      mixed[2 * j + 1] = im[j];
    }
    ASSERT_TRUE(MixedRadixFft(mixed.data(), mixed.data() + 1, n, n, n, c.dir));
    for (int j = 0; j < n; ++j) {
      re[j] = mixed[2 * j];
      im[j] = mixed[2 * j + 1];
    }
  } else {
    ASSERT_TRUE(MixedRadixFft(re.data(), im.data(), n, n, n, c.dir));
  }
  EXPECT_LT(MaxError(re, im, want), 1e-12 * n);
  EXPECT_EQ(capture.text(), "");
}

std::vector<LengthCase> LengthCases() {
  std::vector<LengthCase> cases;
  for (int n : {2, 3, 5, 6, 7, 8, 9, 11, 12, 13, 23, 25, 32, 48, 49, 63, 77, 105, 121, 210, 1024})
    for (int16_t dir : {int16_t{1}, int16_t{-1}, int16_t{2}, int16_t{-2}})
      cases.push_back({n, dir});
  cases.push_back({150, 1});
  cases.push_back({150, -2});
  cases.push_back({3750, -1});
  cases.push_back({3750, 2});
  cases.push_back({4096, 1});
  cases.push_back({4096, -2});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(AllFactors, FftLengths, ::testing::ValuesIn(LengthCases()),
                         [](const ::testing::TestParamInfo<LengthCase>& param) {
                           const int16_t d = param.param.dir;
                           return std::to_string(param.param.length) +
                                  (d > 0 ? "_plus" : "_minus") +
                                  (d == 2 || d == -2 ? "_stride2" : "");
                         });

// 1155 = 3 5 7 11: the square-free product exceeds 210. The message, a
// normal return, and the values left in the order of the passes (the
// first reordering stage has nothing to do without square factors): the
// value of line k sits at the position whose digits are those of k
// reversed (radices 3, 5, 7, 11 from the most significant down).
TEST(MixedRadixFft, SquareFreeProductAboveTheLimitReportsAndSkipsTheSecondStage) {
  const int n = 1155;
  std::vector<double> re, im;
  Fill(Signal::kRandom, n, re, im);
  const Spectrum want = DirectDft(re, im, 1);
  test_support::DebugCapture capture;
  ASSERT_TRUE(MixedRadixFft(re.data(), im.data(), n, n, n, 1));
  EXPECT_EQ(capture.text(), "permute:: product of square free factors exceeds allowed limit\n");
  const int radix[4] = {3, 5, 7, 11};
  double worst = 0.0;
  int misplaced = 0;
  for (int j = 0; j < n; ++j) {
    // j = e1 385 + e2 77 + e3 11 + e4; the line is e1 + 3 e2 + 15 e3 + 105 e4.
    int digits[4];
    int rest = j;
    for (int i = 3; i >= 0; --i) {
      digits[i] = rest % radix[i];
      rest /= radix[i];
    }
    const int k = digits[0] + 3 * digits[1] + 15 * digits[2] + 105 * digits[3];
    if (k != j) ++misplaced;
    const double e = static_cast<double>(
        std::abs(std::complex<long double>(re[j], im[j]) - want[static_cast<size_t>(k)]));
    if (e > worst) worst = e;
  }
  EXPECT_LT(worst, 1e-12 * n);
  EXPECT_GT(misplaced, 1000);
}

// Two dimensions, 12 x 35 stored with the first varying fastest: two calls
// (count 420; length 12, span 12; then length 35, span 420) give the
// two-dimensional transform.
TEST(MixedRadixFft, TwoDimensionsOneCallPerDimension) {
  const int n1 = 12, n2 = 35, total = n1 * n2;
  for (int16_t dir : {int16_t{1}, int16_t{-2}}) {
    std::vector<double> re, im;
    Fill(Signal::kRandom, total, re, im);
    const long double pi = 3.141592653589793238462643383279502884L;
    const int sign = dir < 0 ? -1 : 1;
    std::vector<std::complex<long double>> want(total);
    for (int k2 = 0; k2 < n2; ++k2)
      for (int k1 = 0; k1 < n1; ++k1) {
        std::complex<long double> sum = 0;
        for (int j2 = 0; j2 < n2; ++j2)
          for (int j1 = 0; j1 < n1; ++j1) {
            const long double angle = sign * 2 * pi *
                                      (static_cast<long double>((j1 * k1) % n1) / n1 +
                                       static_cast<long double>((j2 * k2) % n2) / n2);
            sum += std::complex<long double>(re[j1 + n1 * j2], im[j1 + n1 * j2]) *
                   std::complex<long double>(std::cos(angle), std::sin(angle));
          }
        want[k1 + n1 * k2] = sum;
      }
    std::vector<double> mixed(2 * total);
    for (int j = 0; j < total; ++j) {
      mixed[2 * j] = re[j];
      mixed[2 * j + 1] = im[j];
    }
    double* r = dir == 1 ? re.data() : mixed.data();
    double* i = dir == 1 ? im.data() : mixed.data() + 1;
    ASSERT_TRUE(MixedRadixFft(r, i, total, n1, n1, dir));
    ASSERT_TRUE(MixedRadixFft(r, i, total, n2, total, dir));
    double worst = 0.0;
    for (int j = 0; j < total; ++j) {
      const std::complex<long double> got =
          dir == 1 ? std::complex<long double>(re[j], im[j])
                   : std::complex<long double>(mixed[2 * j], mixed[2 * j + 1]);
      const double e = static_cast<double>(std::abs(got - want[j]));
      if (e > worst) worst = e;
    }
    EXPECT_LT(worst, 1e-11 * total) << "dir " << dir;
  }
}

// Refused, the data untouched: a prime factor above 23, no stride, and
// shapes where span is not a multiple of length or count not of span.
TEST(MixedRadixFft, RefusesWhatItCannotTransform) {
  struct Shape {
    int count, length, span;
    int16_t dir;
  };
  for (const Shape& c :
       {Shape{29, 29, 29, 1}, Shape{2 * 29, 2 * 29, 2 * 29, -1}, Shape{1024, 1024, 1024, 0},
        Shape{1024, 16, 24, 1}, Shape{1000, 16, 64, 1}, Shape{32, 16, 64, 1}}) {
    std::vector<double> re(c.count, 1.0), im(c.count, 2.0);
    EXPECT_FALSE(MixedRadixFft(re.data(), im.data(), c.count, c.length, c.span, c.dir))
        << c.count << " " << c.length << " " << c.span << " " << c.dir;
    for (int j = 0; j < c.count; ++j) {
      ASSERT_EQ(re[j], 1.0);
      ASSERT_EQ(im[j], 2.0);
    }
  }
}

TEST(FftEnergyPhase, SilenceGivesFloorEnergyAndZeroPhase) {
  const int n = 1024;
  std::vector<double> re(n, 0.0), im(n, 0.0), energy(n, -1.0), phi(n, -1.0);
  ASSERT_TRUE(FftEnergyPhase(re.data(), im.data(), energy.data(), phi.data(), n));
  for (int k = 0; k < n; ++k) {
    ASSERT_EQ(energy[k], 0.0005);
    ASSERT_EQ(phi[k], 0.0);
  }
}

// Positive exponent, phase negated: for real input the phase of the usual
// (negative-exponent) transform.
TEST(FftEnergyPhase, PhaseIsThatOfTheNegativeExponentTransform) {
  const int n = 1024;
  std::vector<double> re(n), im(n, 0.0), energy(n), phi(n);
  const double shift = 0.7;
  for (int j = 0; j < n; ++j) re[j] = std::cos(2.0 * M_PI * 5.0 * j / n + shift);
  ASSERT_TRUE(FftEnergyPhase(re.data(), im.data(), energy.data(), phi.data(), n));
  EXPECT_NEAR(energy[5], (n / 2.0) * (n / 2.0), 1e-6);
  EXPECT_NEAR(phi[5], shift, 1e-12);
  EXPECT_EQ(energy[6], 0.0005);
  EXPECT_EQ(phi[6], 0.0);
}

TEST(FftWorkBlock, HeldUntilEndOfOutputThenTakenAgainWithSameResults) {
  PsychoEndOutput();
  const int32_t before = PlatformBlockCount();
  const int n = 1024;
  std::vector<double> re, im;
  Fill(Signal::kRandom, n, re, im);
  std::vector<double> re2 = re, im2 = im;

  ASSERT_TRUE(MixedRadixFft(re.data(), im.data(), n, n, n, 1));
  EXPECT_NE(ModuleFftState().work_handle, 0);
  EXPECT_EQ(GlobalBlockSize(ModuleFftState().work_handle), 1296u);
  EXPECT_EQ(PlatformBlockCount(), before + 1);

  PsychoEndOutput();
  EXPECT_EQ(ModuleFftState().work_handle, 0);
  EXPECT_EQ(ModuleFftState().work, nullptr);
  EXPECT_EQ(PlatformBlockCount(), before);

  ASSERT_TRUE(MixedRadixFft(re2.data(), im2.data(), n, n, n, 1));
  EXPECT_EQ(re, re2);
  EXPECT_EQ(im, im2);
  PsychoEndOutput();
  EXPECT_EQ(PlatformBlockCount(), before);
}

}  // namespace
