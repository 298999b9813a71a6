// Scale factor indices, the mid signal, the largest scale values and the
// Layer II scale factor selection.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/scale_factor_table.h"
#include "encoder/scale_factors.h"

namespace {

FrameInfo MakeInfo(FrameHeader& header, int16_t channels, int16_t sblimit) {
  FrameInfo info{};
  info.header = &header;
  info.channels = channels;
  info.sblimit = sblimit;
  info.js_bound = sblimit;
  info.actual_mode = channels == 2 ? 0 : 3;
  return info;
}

struct IndexCase {
  double magnitude;
  uint16_t index;
};

class ScaleIndexOfPeak : public ::testing::TestWithParam<IndexCase> {};

TEST_P(ScaleIndexOfPeak, PicksSmallestFactorNotBelowThePeak) {
  static double samples[kBlocks][kSubbands];
  std::memset(samples, 0, sizeof samples);
  samples[7][5] = -GetParam().magnitude;  // the sign does not matter
  samples[2][5] = GetParam().magnitude * 0.5;
  EXPECT_EQ(ScaleFactorIndex(samples, 5), GetParam().index);
}

INSTANTIATE_TEST_SUITE_P(Peaks, ScaleIndexOfPeak,
                         ::testing::Values(IndexCase{0.0, 62}, IndexCase{1.0, 3},
                                           IndexCase{std::nextafter(1.0, 2.0), 2},
                                           IndexCase{2.0, 0}, IndexCase{2.5, 0},
                                           IndexCase{0.00000120155435, 62},
                                           IndexCase{0.0000012016, 61}, IndexCase{0.5, 6},
                                           IndexCase{0.4999, 6}, IndexCase{0.50001, 5}));

// The index by its definition: the first entry from 62 down that is not
// below the peak of the subband's magnitudes (v > m keeps the first NaN).
uint16_t ScanIndex(const double (&samples)[kBlocks][kSubbands], int subband) {
  double m = std::fabs(samples[0][subband]);
  for (int s = 1; s < kBlocks; ++s)
    if (std::fabs(samples[s][subband]) > m) m = std::fabs(samples[s][subband]);
  for (int n = 62; n >= 0; --n)
    if (m <= scale_factor_table[n]) return static_cast<uint16_t>(n);
  return 0;
}

// Every table entry, the doubles next to it, and the values outside the
// table, placed in different blocks of different subbands, so that the
// search and the side-by-side maxima meet each tie and edge.
TEST(ScaleFactorIndices, EqualTheDownwardScanAtEveryEdge) {
  std::vector<double> peaks = {
      0.0, -0.0,  1e-20,    1e-300,    2.0,         std::nextafter(2.0, 3.0),
      2.5, 1e300, HUGE_VAL, -HUGE_VAL, std::nan("")};
  for (int n = 0; n < 63; ++n) {
    const double t = scale_factor_table[n];
    peaks.insert(peaks.end(), {t, std::nextafter(t, 0.0), std::nextafter(t, 3.0), -t});
  }
  // Powers of two and the doubles next to them, cube roots of two between
  // them, and every eighth of an octave, over the table's range and past
  // both ends.
  for (int k = -24; k <= 3; ++k) {
    for (double f : {1.0, 1.2599210498948732, 1.5874010519681994}) {
      const double v = std::ldexp(f, k);
      peaks.insert(peaks.end(), {v, std::nextafter(v, 0.0), std::nextafter(v, 4.0)});
    }
    for (int eighth = 1; eighth < 8; ++eighth) {
      const double v = std::ldexp(1.0 + eighth / 8.0, k);
      peaks.insert(peaks.end(), {v, std::nextafter(v, 0.0)});
    }
  }
  static SubbandSamples sb;
  static ScaleIndex index;
  for (size_t first = 0; first < peaks.size(); first += kSubbands) {
    for (int ch = 0; ch < 2; ++ch)
      for (int p = 0; p < kParts; ++p)
        for (int s = 0; s < kBlocks; ++s)
          for (int b = 0; b < kSubbands; ++b) {
            const double peak = peaks[(first + static_cast<size_t>(b)) % peaks.size()];
            // The peak in one block (moving with p and b), smaller values,
            // or the same value, in the others; NaN in block 0 of part 2.
            const int at = (b + 5 * p + ch) % kBlocks;
            sb[ch][p][s][b] =
                s == at ? peak : (s % 3 == 0 ? peak * 0.5 : (s % 3 == 1 ? -peak : 0.0));
            if (p == 2 && s == 0 && b % 7 == 3) sb[ch][p][s][b] = std::nan("");
          }
    for (int b = 0; b < kSubbands; ++b) {
      const double peak = peaks[(first + static_cast<size_t>(b)) % peaks.size()];
      static double alone[kBlocks][kSubbands];
      alone[4][b] = peak;
      EXPECT_EQ(ScaleFactorIndex(alone, b), ScanIndex(alone, b)) << peak;
      alone[4][b] = 0.0;
    }
    ComputeScaleFactorsI(sb, index, 2);
    for (int ch = 0; ch < 2; ++ch)
      for (int b = 0; b < kSubbands; ++b)
        EXPECT_EQ(index[ch][0][b], ScanIndex(sb[ch][0], b)) << ch << " " << b;
    ComputeScaleFactorsII(sb, index, 2, 27);
    for (int ch = 0; ch < 2; ++ch)
      for (int p = 0; p < kParts; ++p)
        for (int b = 0; b < 27; ++b)
          EXPECT_EQ(index[ch][p][b], ScanIndex(sb[ch][p], b)) << ch << " " << p << " " << b;
  }
}

// A fine sweep from above 2.0 to below the last entry.
TEST(ScaleFactorIndices, EqualTheDownwardScanOverTheRange) {
  static double samples[kBlocks][kSubbands];
  for (double v = 2.2; v > 1e-6; v *= 0.9993) {
    samples[9][20] = v;
    ASSERT_EQ(ScaleFactorIndex(samples, 20), ScanIndex(samples, 20)) << v;
  }
}

TEST(ScaleFactorsII, AboveTheLimitIndicesAre63AndMaxScaleTiny) {
  static SubbandSamples sb;
  static ScaleIndex index;
  static ChannelBands max_scale;
  std::memset(sb, 0, sizeof sb);
  for (int p = 0; p < 3; ++p)
    for (int sb_i = 0; sb_i < 32; ++sb_i) sb[0][p][4][sb_i] = 0.25 * (p + 1);
  FrameHeader header{};
  FrameInfo info = MakeInfo(header, 1, 27);
  ComputeScaleFactorsII(sb, index, 1, 27);
  MaxScaleValuesII(index, info, max_scale);
  for (int p = 0; p < 3; ++p) {
    for (int s = 0; s < 27; ++s) EXPECT_EQ(index[0][p][s], ScaleFactorIndex(sb[0][p], s));
    for (int s = 27; s < 32; ++s) EXPECT_EQ(index[0][p][s], 63);
  }
  // Largest value: the smallest index of the three parts (part 2, 0.75).
  EXPECT_EQ(max_scale[0][0], scale_factor_table[ScaleFactorIndex(sb[0][2], 0)]);
  for (int s = 27; s < 32; ++s) {
    EXPECT_EQ(max_scale[0][s], 1e-20);
    EXPECT_EQ(max_scale[1][s], 1e-20);  // set in mono too
  }
}

TEST(ScaleFactorsI, MaxScaleFollowsIndices) {
  static SubbandSamples sb;
  static ScaleIndex index;
  static ChannelBands max_scale;
  std::memset(sb, 0, sizeof sb);
  for (int s = 0; s < 32; ++s) {
    sb[0][0][0][s] = 1.0 / (s + 1);
    sb[1][0][11][s] = -0.9 / (s + 1);
  }
  FrameHeader header{};
  FrameInfo info = MakeInfo(header, 2, 32);
  ComputeScaleFactorsI(sb, index, 2);
  MaxScaleValuesI(index, info, max_scale);
  for (int ch = 0; ch < 2; ++ch)
    for (int s = 0; s < 32; ++s) {
      EXPECT_EQ(index[ch][0][s], ScaleFactorIndex(sb[ch][0], s));
      EXPECT_EQ(max_scale[ch][s], scale_factor_table[index[ch][0][s]]);
      EXPECT_GE(max_scale[ch][s], std::fabs(sb[ch][0][ch == 0 ? 0 : 11][s]));
    }
}

TEST(CombineStereo, MidIsHalfTheSumAndLayerTwoStopsAtTheLimit) {
  static SubbandSamples sb;
  static JointSamples j;
  for (int ch = 0; ch < 2; ++ch)
    for (int p = 0; p < 3; ++p)
      for (int s = 0; s < 12; ++s)
        for (int b = 0; b < 32; ++b) sb[ch][p][s][b] = (ch ? -0.3 : 0.7) * (s + 1) / (b + 3);
  // An even and an odd limit (the last subband taken alone).
  for (int16_t limit : {8, 27}) {
    for (int p = 0; p < 3; ++p)
      for (int s = 0; s < 12; ++s)
        for (int b = 0; b < 32; ++b) j[p][s][b] = 42.0;
    CombineStereoII(sb, j, limit);
    for (int p = 0; p < 3; ++p)
      for (int s = 0; s < 12; ++s)
        for (int b = 0; b < 32; ++b) {
          if (b < limit)
            EXPECT_EQ(j[p][s][b], (sb[0][p][s][b] + sb[1][p][s][b]) * 0.5) << limit;
          else
            EXPECT_EQ(j[p][s][b], 42.0) << limit;
        }
  }
  CombineStereoI(sb, j);
  for (int b = 0; b < 32; ++b) EXPECT_EQ(j[0][3][b], (sb[0][0][3][b] + sb[1][0][3][b]) * 0.5);
}

struct ScfsiCase {
  uint16_t in[3];
  int16_t scfsi;
  uint16_t out[3];
};

class SelectScfsiPattern : public ::testing::TestWithParam<ScfsiCase> {};

TEST_P(SelectScfsiPattern, MergesAsThePatternSays) {
  static ScaleIndex index;
  static ScaleSelect scfsi;
  std::memset(index, 0, sizeof index);
  std::memset(scfsi, 0, sizeof scfsi);
  const ScfsiCase& c = GetParam();
  for (int p = 0; p < 3; ++p) index[1][p][9] = c.in[p];
  FrameHeader header{};
  FrameInfo info = MakeInfo(header, 2, 27);
  SelectScfsi(index, scfsi, info);
  EXPECT_EQ(scfsi[1][9], c.scfsi);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(index[1][p][9], c.out[p]) << "part " << p;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, SelectScfsiPattern,
    ::testing::Values(ScfsiCase{{10, 12, 11}, 2, {10, 10, 10}},  // 0x444
                      ScfsiCase{{20, 20, 20}, 2, {20, 20, 20}},  // 0x111
                      ScfsiCase{{5, 10, 15}, 0, {5, 10, 15}},    // 0x123
                      ScfsiCase{{5, 10, 10}, 3, {5, 10, 10}},    // 0x122, s2 := s1
                      ScfsiCase{{5, 10, 9}, 3, {5, 9, 9}},       // 0x133, s1 := s2
                      ScfsiCase{{9, 10, 20}, 1, {9, 9, 20}},     // 0x113, s1 := s0
                      ScfsiCase{{12, 10, 10}, 2, {10, 10, 10}},  // 0x222
                      ScfsiCase{{12, 11, 10}, 2, {10, 10, 10}},  // 0x333
                      ScfsiCase{{20, 20, 17}, 1, {20, 20, 17}},  // row 2, column 4: 0x113
                      ScfsiCase{{30, 20, 10}, 0, {30, 20, 10}},  // 0x123 from row 4
                      ScfsiCase{{11, 13, 12}, 2, {11, 11, 11}}));

// The selection by its rule, one step at a time: the classes of the two
// differences, the pattern of the table and what the pattern says.
void ScfsiByRule(uint16_t (&s)[3], int16_t& scfsi) {
  static const uint16_t kPattern[5][5] = {{0x123, 0x122, 0x122, 0x133, 0x123},
                                          {0x113, 0x111, 0x111, 0x444, 0x113},
                                          {0x111, 0x111, 0x111, 0x333, 0x113},
                                          {0x222, 0x222, 0x222, 0x333, 0x123},
                                          {0x123, 0x122, 0x122, 0x133, 0x123}};
  auto difference_class = [](int16_t d) {
    if (d <= -3) return 0;
    if (d < 0) return 1;
    if (d == 0) return 2;
    if (d < 3) return 3;
    return 4;
  };
  const int c1 = difference_class(static_cast<int16_t>(s[0] - s[1]));
  const int c2 = difference_class(static_cast<int16_t>(s[1] - s[2]));
  switch (kPattern[c1][c2]) {
    case 0x123:
      scfsi = 0;
      break;
    case 0x122:
      scfsi = 3;
      s[2] = s[1];
      break;
    case 0x133:
      scfsi = 3;
      s[1] = s[2];
      break;
    case 0x113:
      scfsi = 1;
      s[1] = s[0];
      break;
    case 0x111:
      scfsi = 2;
      s[1] = s[2] = s[0];
      break;
    case 0x222:
      scfsi = 2;
      s[0] = s[2] = s[1];
      break;
    case 0x333:
      scfsi = 2;
      s[0] = s[1] = s[2];
      break;
    default:
      scfsi = 2;
      s[0] = s[1] = s[2] = s[0] < s[2] ? s[0] : s[2];
      break;
  }
}

// Every triple of indices 0..63, and triples whose differences wrap around
// as 16-bit values, against the rule: 64 triples per frame, both channels,
// through SelectScfsi (eight subbands at a time where the processor has
// AVX) and through the plain path.
TEST(SelectScfsi, EqualsTheRuleOnEveryTriple) {
  std::vector<std::array<uint16_t, 3>> triples;
  for (uint16_t a = 0; a < 64; ++a)
    for (uint16_t b = 0; b < 64; ++b)
      for (uint16_t c = 0; c < 64; ++c) triples.push_back({a, b, c});
  const uint16_t edges[] = {0, 1, 2, 3, 4, 32765, 32766, 32767, 32768, 32769, 65533, 65534, 65535};
  for (uint16_t a : edges)
    for (uint16_t b : edges)
      for (uint16_t c : edges) triples.push_back({a, b, c});
  static ScaleIndex index, plain_index;
  static ScaleSelect scfsi, plain_scfsi;
  FrameHeader header{};
  const FrameInfo info = MakeInfo(header, 2, 32);
  for (size_t first = 0; first < triples.size(); first += 64) {
    for (int k = 0; k < 64; ++k) {
      const auto& t = triples[(first + k) % triples.size()];
      for (int p = 0; p < 3; ++p) index[k / 32][p][k % 32] = t[p];
      scfsi[k / 32][k % 32] = -1;
    }
    std::memcpy(plain_index, index, sizeof index);
    std::memcpy(plain_scfsi, scfsi, sizeof scfsi);
    SelectScfsi(index, scfsi, info);
    SelectScfsiPlain(plain_index, plain_scfsi, info);
    for (int k = 0; k < 64; ++k) {
      const auto& t = triples[(first + k) % triples.size()];
      uint16_t want[3] = {t[0], t[1], t[2]};
      int16_t want_scfsi = -1;
      ScfsiByRule(want, want_scfsi);
      ASSERT_EQ(scfsi[k / 32][k % 32], want_scfsi) << t[0] << " " << t[1] << " " << t[2];
      ASSERT_EQ(plain_scfsi[k / 32][k % 32], want_scfsi) << t[0] << " " << t[1] << " " << t[2];
      for (int p = 0; p < 3; ++p) {
        ASSERT_EQ(index[k / 32][p][k % 32], want[p]) << t[0] << " " << t[1] << " " << t[2];
        ASSERT_EQ(plain_index[k / 32][p][k % 32], want[p]) << t[0] << " " << t[1] << " " << t[2];
      }
    }
  }
}

TEST(SelectScfsi, JointIndicesAndMonoRowOneStayUntouched) {
  static ScaleIndex index;
  static ScaleSelect scfsi;
  for (int p = 0; p < 3; ++p)
    for (int b = 0; b < 32; ++b) {
      index[0][p][b] = static_cast<uint16_t>(10 + p);
      index[1][p][b] = static_cast<uint16_t>(30 - p);
    }
  std::memset(scfsi, 0, sizeof scfsi);
  FrameHeader header{};
  FrameInfo info = MakeInfo(header, 1, 30);
  SelectScfsi(index, scfsi, info);
  for (int b = 0; b < 30; ++b) {  // (10, 11, 12): 0x111
    EXPECT_EQ(scfsi[0][b], 2);
    EXPECT_EQ(index[0][2][b], 10);
  }
  for (int p = 0; p < 3; ++p) EXPECT_EQ(index[1][p][4], 30 - p);
  for (int b = 30; b < 32; ++b) {  // above sblimit: untouched
    EXPECT_EQ(index[0][2][b], 12);
    EXPECT_EQ(scfsi[0][b], 0);
  }
}

}  // namespace
