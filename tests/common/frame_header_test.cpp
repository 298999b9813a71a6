// Constant tables of the frame header and the joint-stereo bound.
#include <gtest/gtest.h>

#include <cmath>

#include "common/frame_header.h"
#include "common/scale_factor_table.h"
#include "support/test_support.h"

namespace {

struct BoundCase {
  int16_t layer, mode_extension, bound;
};

class JsBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(JsBound, TableEntry) {
  // The capture has to exist before the call to collect its message; an empty text shows that a
  // valid pair reports nothing.
  test_support::DebugCapture capture;
  EXPECT_EQ(js_bound(GetParam().layer, GetParam().mode_extension), GetParam().bound);
  EXPECT_EQ(capture.text(), "");
}

// The Layer 1 and 2 cases follow 4 * (mode_extension + 1), so extension 2 gives 12. Layer 3
// differs: extension 0 gives 0, a valid bound, which is why errors are marked by -1 instead.
INSTANTIATE_TEST_SUITE_P(Layers, JsBound,
                         ::testing::Values(BoundCase{1, 0, 4}, BoundCase{1, 3, 16},
                                           BoundCase{2, 1, 8}, BoundCase{2, 2, 12},
                                           BoundCase{2, 3, 16}, BoundCase{3, 0, 0},
                                           BoundCase{3, 3, 16}));

struct BadBoundCase {
  int16_t layer, mode_extension;
  const char* message;
};

class JsBoundBad : public ::testing::TestWithParam<BadBoundCase> {};

TEST_P(JsBoundBad, MessageAndMinusOne) {
  test_support::DebugCapture capture;
  EXPECT_EQ(js_bound(GetParam().layer, GetParam().mode_extension), -1);
  EXPECT_EQ(capture.text(), GetParam().message);
}

// Each pair breaks one limit by a single step: layer 4 or 0, extension 4 or -1.
INSTANTIATE_TEST_SUITE_P(Impossible, JsBoundBad,
                         ::testing::Values(BadBoundCase{4, 0, "js_bound bad layer/modext (4/0)\n"},
                                           BadBoundCase{0, 1, "js_bound bad layer/modext (0/1)\n"},
                                           BadBoundCase{2, 4, "js_bound bad layer/modext (2/4)\n"},
                                           BadBoundCase{1, -1,
                                                        "js_bound bad layer/modext (1/-1)\n"}));

TEST(Bitrate, TableValues) {
  EXPECT_EQ(bitrate_kbps[2][14], 384);
  EXPECT_EQ(bitrate_kbps[1][14], 448);
  EXPECT_EQ(bitrate_kbps[3][14], 320);
  EXPECT_EQ(bitrate_kbps[2][9], 160);
  for (int layer = 1; layer <= 3; ++layer) EXPECT_EQ(bitrate_kbps[layer][0], 0);
}

// The answer 0 stands for an index or layer outside the table, but it is also the entry at index
// 0, so a caller cannot tell the two apart by the result.
TEST(Bitrate, BoundedLookupNeverLeavesTheTable) {
  EXPECT_EQ(BitrateKbps(2, 14), 384);
  EXPECT_EQ(BitrateKbps(1, 1), 32);
  EXPECT_EQ(BitrateKbps(2, 15), 0);  // the forbidden index
  EXPECT_EQ(BitrateKbps(2, -1), 0);
  EXPECT_EQ(BitrateKbps(4, 5), 0);  // reserved layer code
  EXPECT_EQ(BitrateKbps(0, 5), 0);
}

TEST(SampleRate, TableAndBoundedLookup) {
  EXPECT_EQ(sample_rate_khz[0], 44.1);
  EXPECT_EQ(sample_rate_khz[1], 48.0);
  EXPECT_EQ(sample_rate_khz[2], 32.0);
  EXPECT_EQ(SampleRateKhz(0), 44.1);
  EXPECT_EQ(SampleRateKhz(3), 0.0);  // reserved code
  EXPECT_EQ(SampleRateKhz(-1), 0.0);
  // 44.1 has no exact double, yet the product rounds to exactly 44100, so this conversion to Hz
  // needs no extra rounding.
  EXPECT_EQ(44.1 * 1000.0, 44100.0);
}

TEST(ScaleFactors, PrintedValuesAndAnchors) {
  EXPECT_EQ(scale_factor_table[0], 2.0);
  EXPECT_EQ(scale_factor_table[3], 1.0);
  EXPECT_EQ(scale_factor_table[62], 0.00000120155435);
  EXPECT_EQ(scale_factor_table[63], 1e-20);
  // Printed to 14 decimals: within half a unit of the last digit.
  for (int i = 0; i < 63; ++i) {
    // The values halve every three steps: index 0 gives 2, index 3 gives 1 and index 6 gives 0.5.
    // The loop ends before index 63, whose 1e-20 is far below the 2^-20 of the formula.
    EXPECT_NEAR(scale_factor_table[i], std::pow(2.0, 1.0 - i / 3.0), 5.1e-15) << i;
  }
}

}  // namespace
