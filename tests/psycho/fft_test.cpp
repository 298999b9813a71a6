// The radix-4 mixed-radix FFT against a direct O(N^2) DFT.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "platform/platform.h"
#include "psycho/fft.h"
#include "psycho/psycho.h"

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
// the precomputed plan; stride 2 runs the step-by-step procedure with the
// same angles and operations. The bits must agree.
TEST(MixedRadixFft, PlannedTransformGivesTheBitsOfTheProcedure) {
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

// Lengths with factors other than 4 have no butterfly here: refused, the
// data untouched.
TEST(MixedRadixFft, RefusesLengthsThatAreNotPowersOfFour) {
  for (int n : {2, 8, 12, 512, 1000, 2048}) {
    std::vector<double> re(n, 1.0), im(n, 2.0);
    EXPECT_FALSE(MixedRadixFft(re.data(), im.data(), n, n, n, 1)) << n;
    for (int j = 0; j < n; ++j) {
      ASSERT_EQ(re[j], 1.0);
      ASSERT_EQ(im[j], 2.0);
    }
  }
  std::vector<double> re(1024, 1.0), im(1024, 0.0);
  EXPECT_FALSE(MixedRadixFft(re.data(), im.data(), 2048, 1024, 1024, 1));  // several dimensions
  EXPECT_FALSE(MixedRadixFft(re.data(), im.data(), 1024, 1024, 1024, 0));  // no stride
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
