// The printed constants and the tables derived from them, bit for bit
// against their formulas; and the transform against the reference
// transform for the lengths and directions model 2 does not use.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "common/named_buffer.h"
#include "common/table_file.h"
#include "encoder/analysis.h"
#include "exactness/reference_fft.h"
#include "exactness/reference_filter_bank.h"
#include "exactness/reference_tables.h"
#include "psycho/fft.h"
#include "psycho/model_one.h"
#include "psycho/model_two.h"
#include "psycho/psycho.h"
#include "support/test_support.h"

namespace {

constexpr double kPrintedPi = 3.14159265358979;

bool Same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class ConstantsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LoadTableIndex(test_support::SourceDataFile().c_str()), 0);
    PsychoStartOutput();
  }
  void TearDown() override { PsychoEndOutput(); }
};

TEST_F(ConstantsTest, FilterBankMatrixWindowAndInputScale) {
  // The matrix step is the printed pi over 64; the input scale 2^-15.
  EXPECT_TRUE(Same(kPrintedPi / 64.0, 0.04908738521234047));
  EXPECT_TRUE(Same(std::ldexp(1.0, -15), 3.0517578125e-05));
  std::vector<double> m(32 * 64);
  BuildAnalysisMatrix(m.data());
  const std::vector<double> want = reference::AnalysisMatrix();
  for (int e = 0; e < 32 * 64; ++e) ASSERT_TRUE(Same(m[e], want[e])) << e;
  EXPECT_EQ(m[16], 1.0);
  EXPECT_EQ(m[64], -0.707106781);

  AnalysisBank bank{};
  ASSERT_TRUE(PrepareAnalysis(bank));
  const std::vector<double> window = reference::AnalysisWindow(test_support::SourceDataFile());
  ASSERT_EQ(window.size(), 512u);
  for (int i = 0; i < 512; ++i) ASSERT_TRUE(Same(bank.window[i], window[i])) << i;
  ReleaseAnalysis(bank);
}

// Model 1's window and transform tables, for each layer's length.
class ModelOneTables : public ConstantsTest, public ::testing::WithParamInterface<int> {};

TEST_P(ModelOneTables, WindowStepFactorsAndBitReversal) {
  const ModelOneLayout& layout = ModelOneLayoutFor(GetParam());
  ModelOneLayer& m = ModuleModelOne().layer[GetParam() - 1];
  ASSERT_TRUE(ModelOneLibraryTables(layout, m));
  const int L = layout.fft_length;
  // d = 2 pi / L with the printed pi, f = 0.5 / L; as printed.
  EXPECT_TRUE(Same(layout.window_step, 2.0 * kPrintedPi / L));
  EXPECT_TRUE(Same(layout.window_step, L == 1024 ? 0.006135923151542559 : 0.012271846303085117));
  EXPECT_TRUE(Same(layout.window_scale, 0.5 / L));
  EXPECT_TRUE(Same(layout.window_scale, L == 1024 ? 0.00048828125 : 0.0009765625));
  const double g = std::pow(8.0 / 3.0, 0.5);
  for (int i = 0; i < L; ++i)
    ASSERT_TRUE(Same(m.window[i], (1.0 - std::cos(i * (2.0 * kPrintedPi / L))) * (0.5 / L) * g))
        << i;
  // Stage factor w_s = cos(pi / half) - j sin(pi / half).
  for (int s = 0; s < layout.stages; ++s) {
    const int half = L >> (s + 1);
    ASSERT_TRUE(Same(m.w_r[s], std::cos(kPrintedPi / half))) << s;
    ASSERT_TRUE(Same(m.w_i[s], -std::sin(kPrintedPi / half))) << s;
  }
  // The running factor of every butterfly column, by u = u w_s from 1.
  for (int s = 0; s + 1 < layout.stages; ++s) {
    const int span = L >> s;
    double ur = 1.0, ui = 0.0;
    for (int e = 0; e < span / 2; ++e) {
      ASSERT_TRUE(Same(m.twiddle_r[L - span + e], ur)) << s << " " << e;
      ASSERT_TRUE(Same(m.twiddle_i[L - span + e], ui)) << s << " " << e;
      const double t = ur * m.w_r[s] - ui * m.w_i[s];
      ui = ur * m.w_i[s] + ui * m.w_r[s];
      ur = t;
    }
  }
  for (int k = 0; k < L; ++k) {
    int r = 0;
    for (int b = 0; b < layout.stages; ++b)
      if (k & (1 << b)) r |= 1 << (layout.stages - 1 - b);
    ASSERT_EQ(m.rev[k], r) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Layers, ModelOneTables, ::testing::Values(1, 2));

TEST_F(ConstantsTest, ModelTwoPrintedConstants) {
  // The window's step is 2 x the printed pi / 1024.
  EXPECT_TRUE(Same(2.0 * kPrintedPi / 1024.0, 0.006135923151542559));
  // The decibel factors to the digits printed: ln(10) / 10, 1 / ln(10),
  // 10 / ln(10) and log10(2) (the tonality's offset).
  EXPECT_NEAR(0.2302585093, std::log(10.0) / 10.0, 5e-11);
  EXPECT_NEAR(0.434294482, 1.0 / std::log(10.0), 5e-10);
  EXPECT_NEAR(4.342944819, 10.0 / std::log(10.0), 5e-10);
  EXPECT_NEAR(0.301029996, std::log10(2.0), 5e-10);
  // The spreading function is 0 dB where the masker is: 15.811389 =
  // 17.5 sqrt(1 + 0.474^2) - 7.5 * 0.474 to the digits printed.
  EXPECT_NEAR(15.811389, 17.5 * std::sqrt(1.0 + 0.474 * 0.474) - 7.5 * 0.474, 5e-6);
  // Both tonality ends: ton = 1 at cb = 0.05 and 0 at cb = 0.5 (to 1e-8).
  EXPECT_NEAR(std::log(0.05) * (-0.434294482) - 0.301029996, 1.0, 1e-8);
  EXPECT_NEAR(std::log(0.5) * (-0.434294482) - 0.301029996, 0.0, 1e-8);

  std::vector<double> bark(kModelTwoLines);
  ASSERT_TRUE(ModelTwoBuildTables(48000.0, 2, bark.data()));
  const ModelTwoState& m = ModuleModelTwo();
  for (int i = 0; i < 1024; ++i)
    ASSERT_TRUE(Same(m.window[i], 0.5 * (1.0 - std::cos((i - 0.5) * (2.0 * kPrintedPi / 1024.0)))))
        << i;
}

TEST_F(ConstantsTest, FullTurnIsTheDoubleNearestTwoPi) {
  EXPECT_TRUE(Same(6.283185307179586, 2.0 * 3.141592653589793));
  EXPECT_TRUE(Same(6.283185307179586, 8.0 * std::atan(1.0)));
}

// The transform against the reference, bit for bit, on lengths the model
// does not use (powers of 4, odd factors and their squares, 4 3 4 and
// 4 4 3 4 4, square-free products 77, 105, 3 3 5 7 3 = 945, and 1155 whose
// second reordering stage is left undone), both directions, separate and
// interleaved arrays.
struct TransformCase {
  int length;
  int16_t dir;
};

class TransformBits : public ::testing::TestWithParam<TransformCase> {
 protected:
  void TearDown() override { FftReleaseWork(); }
};

TEST_P(TransformBits, EqualToTheReference) {
  const TransformCase c = GetParam();
  const int n = c.length;
  const int stride = c.dir < 0 ? -c.dir : c.dir;
  std::mt19937 random(static_cast<unsigned>(n) * 3u + static_cast<unsigned>(stride));
  std::uniform_real_distribution<double> u(-30000.0, 30000.0);
  std::vector<double> data(2 * static_cast<size_t>(n) * stride, 0.0);
  for (auto& v : data) v = u(random);
  std::vector<double> ours = data, theirs = data;
  double* re = ours.data();
  double* im = stride == 2 ? ours.data() + 1 : ours.data() + n;
  double* ref_re = theirs.data();
  double* ref_im = stride == 2 ? theirs.data() + 1 : theirs.data() + n;
  ASSERT_TRUE(MixedRadixFft(re, im, n, n, n, c.dir));
  ASSERT_TRUE(reference::Transform(ref_re, ref_im, n, c.dir));
  for (size_t i = 0; i < ours.size(); ++i) ASSERT_TRUE(Same(ours[i], theirs[i])) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, TransformBits,
    ::testing::Values(TransformCase{16, 1}, TransformCase{16, -1}, TransformCase{64, -2},
                      TransformCase{256, 2}, TransformCase{1024, -1}, TransformCase{1024, 2},
                      TransformCase{4096, 1}, TransformCase{4096, -2}, TransformCase{7, 1},
                      TransformCase{9, -1}, TransformCase{11, 2}, TransformCase{13, -2},
                      TransformCase{23, 1}, TransformCase{25, -1}, TransformCase{48, 1},
                      TransformCase{49, -2}, TransformCase{63, 1}, TransformCase{121, -1},
                      TransformCase{3 * 256, 1}, TransformCase{77, 1}, TransformCase{105, -2},
                      TransformCase{945, -1}, TransformCase{1155, 1}));

// Energy and phase of model 2's transform over a few windowed inputs.
TEST(TransformBits, EnergyAndPhaseOfEveryLine) {
  std::mt19937 random(99);
  std::uniform_real_distribution<double> u(-32768.0, 32767.0);
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<double> re(1024), im(1024, 0.0);
    for (int k = 0; k < 1024; ++k)
      re[k] = trial == 0 ? 0.0 : u(random) * (trial % 3 == 0 ? 1e-3 : 1.0);
    std::vector<double> ref_re = re, ref_im = im;
    std::vector<double> energy(1024), phi(1024), ref_energy(1024), ref_phi(1024);
    ASSERT_TRUE(FftEnergyPhase(re.data(), im.data(), energy.data(), phi.data(), 1024));
    ASSERT_TRUE(reference::EnergyPhase(ref_re.data(), ref_im.data(), ref_energy.data(),
                                       ref_phi.data(), 1024));
    for (int k = 0; k < 1024; ++k) {
      ASSERT_TRUE(Same(energy[k], ref_energy[k])) << trial << " " << k;
      ASSERT_TRUE(Same(phi[k], ref_phi[k])) << trial << " " << k;
    }
  }
  FftReleaseWork();
}

// A line of energy exactly 0.0005 takes phase 0.0; the next energy above
// it keeps its phase. An impulse at 0 gives its value at every line, bit
// for bit (every butterfly it passes is the unrotated first one).
TEST(TransformBits, EnergyExactlyAtTheFloorTakesPhaseZero) {
  double a = 0.0, b = 0.0;
  for (int i = 0; i < 100000 && a == 0.0; ++i) {
    const double x = 0.01 + i * 1e-7;
    double y = std::sqrt(0.0005 - x * x);
    for (int step = 0; step < 3; ++step, y = std::nextafter(y, 1.0)) {
      if (y * y + x * x == 0.0005) {
        a = x;
        b = y;
        break;
      }
    }
  }
  ASSERT_NE(a, 0.0) << "no pair with a^2 + b^2 == 0.0005 found";
  for (const double im0 : {b, std::nextafter(b, 1.0)}) {
    std::vector<double> re(1024, 0.0), im(1024, 0.0), energy(1024), phi(1024);
    re[0] = a;
    im[0] = im0;
    ASSERT_TRUE(FftEnergyPhase(re.data(), im.data(), energy.data(), phi.data(), 1024));
    const double e = im0 * im0 + a * a;
    for (int k = 0; k < 1024; ++k) {
      ASSERT_EQ(re[k], a) << k;
      ASSERT_EQ(im[k], im0) << k;
      if (im0 == b) {
        ASSERT_EQ(energy[k], 0.0005) << k;
        ASSERT_EQ(phi[k], 0.0) << k;
      } else {
        ASSERT_GT(e, 0.0005);
        ASSERT_EQ(energy[k], e) << k;
        ASSERT_EQ(phi[k], -std::atan2(im0, a)) << k;
      }
    }
  }
  FftReleaseWork();
}

}  // namespace
