// Analysis filter bank: the rounded cosine matrix, the windowing and
// matrixing against the direct formula, the window table reader and the
// fetching of frames from the staging buffer.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/named_buffer.h"
#include "common/table_file.h"
#include "encoder/analysis.h"
#include "support/test_support.h"

namespace {

using test_support::DebugCapture;
using test_support::TempDir;

// Returns the three named buffers of a prepared bank. The fetch tests below start a bank without
// PrepareAnalysis and so have no call to this.
void ReleaseBank(AnalysisBank& bank) {
  FreeBuffer(bank.window);
  FreeBuffer(bank.history);
  FreeBuffer(bank.matrix);
}

// Gives each test a prepared bank with silent rings. The table index has to be loaded before
// PrepareAnalysis, because the window is read through it. gtest runs TearDown even after a fatal
// failure in SetUp, so the bank starts as bank{} and ReleaseBank then meets zeroed fields, not
// indeterminate ones.
class AnalysisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LoadTableIndex(test_support::SourceDataFile().c_str()), 0);
    ASSERT_TRUE(PrepareAnalysis(bank));
    AnalysisStartOutput(bank);
  }
  void TearDown() override { ReleaseBank(bank); }

  // Runs whole blocks of one channel through the bank, by WindowBlock and
  // MatrixBlock or by AnalyseBlock (fused; with keep_odd false it keeps no
  // windowed values of the odd blocks); subband samples of every block in
  // order, the windowed values of every block in windowed_blocks.
  std::vector<std::array<double, 32>> Filter(const std::vector<int16_t>& samples,
                                             bool fused = false, int16_t channel = 0,
                                             bool keep_odd = true) {
    std::vector<std::array<double, 32>> out;
    // Filter may run several times in one test, and callers index this vector from block 0, so the
    // blocks of an earlier run have to go.
    windowed_blocks.clear();
    // Declared outside the loop on purpose: when a block is not kept, the array still holds the
    // block before it, and that stale copy is what gets stored.
    std::array<double, 512> windowed{};
    // The block calls move this pointer on by 32 samples themselves, so the loop does not touch
    // it.
    const int16_t* position = samples.data();
    // b counts samples, not blocks. An incomplete block at the end is dropped: 1280 samples give
    // 40 blocks, and so would 1300.
    for (size_t b = 0; b + 32 <= samples.size(); b += 32) {
      std::array<double, 32> sub{};
      if (fused) {
        // b / 32 is the block number, so with keep_odd false the blocks 0, 2, 4 and so on keep
        // their windowed values and the rest pass a null pointer.
        const bool keep = keep_odd || (b / 32) % 2 == 0;
        AnalyseBlock(bank, &position, keep ? windowed.data() : nullptr, channel, sub.data());
      } else {
        WindowBlock(bank, &position, windowed.data(), channel);
        MatrixBlock(bank, windowed.data(), sub.data());
      }
      out.push_back(sub);
      windowed_blocks.push_back(windowed);
    }
    return out;
  }

  // Has one entry per block even when odd blocks are not kept, so that indices match the subband
  // output. Those odd entries repeat the even block before them and must not be compared.
  std::vector<std::array<double, 512>> windowed_blocks;

  AnalysisBank bank{};
};

TEST(AnalysisMatrix, RoundedCosinesWithTheirSymmetry) {
  std::vector<double> m(32 * 64);
  BuildAnalysisMatrix(m.data());
  // Entry (i, k) is cos((2i + 1)(16 - k) pi / 64), stored at 64 * i + k. At k = 16 the angle is 0,
  // which gives exactly 1.
  EXPECT_EQ(m[16], 1.0);
  // Row 1, column 0 has the angle 3 * 16 * pi / 64 = 3 pi / 4, whose cosine -0.70710678118...
  // rounds to this value.
  EXPECT_EQ(m[64 * 1 + 0], -0.707106781);
  for (int i = 0; i < 32; ++i)
    for (int k = 0; k < 64; ++k) {
      // Columns k and 32 - k have opposite angles and so the same cosine. Past k = 32 the mirrored
      // index would fall into the row before.
      if (k <= 32) {
        EXPECT_EQ(m[64 * i + k], m[64 * i + 32 - k]) << i << " " << k;
      }
      const long double exact = std::cos((2 * i + 1) * (16 - k) * 3.14159265358979323846L / 64);
      // Half a unit of the ninth decimal is the most that correct rounding can move an entry.
      EXPECT_NEAR(static_cast<double>(exact), m[64 * i + k], 5.0e-10) << i << " " << k;
      // Nine decimals exactly: the entry times 1e9 is an integer.
      const double scaled = m[64 * i + k] * 1e9;
      // The margin absorbs the binary representation of the decimals but not a missing rounding
      // step: an unrounded -0.70710678118... would scale to about -707106781.19 and miss an
      // integer by 0.19.
      EXPECT_NEAR(scaled, std::round(scaled), 1e-3);
    }
}

enum class Signal { kDc, kImpulse, kRandom, kNyquist };

// Adds the signal kind as a parameter to the prepared bank, so every TEST_P of this class runs
// once per signal in the Signals suite.
class AnalysisDirect : public AnalysisTest, public ::testing::WithParamInterface<Signal> {};

// Every subband sample against the textbook definition: windowed history,
// eight-term partial sums and exact cosines, in long double.
TEST_P(AnalysisDirect, MatchesDirectFormula) {
  // Forty blocks are well over the 512-sample window. Up to block 14 the window still reaches back
  // before the start of the input; from block 15 on it is filled with real samples.
  std::vector<int16_t> input(32 * 40);
  std::mt19937 random(7);
  for (size_t n = 0; n < input.size(); ++n) {
    switch (GetParam()) {
      case Signal::kDc:
        input[n] = 20000;
        break;
      case Signal::kImpulse:
        // Sample 100 lies in block 3 at window position 127 - 100 = 27 and moves up by 32 per
        // block. It leaves after block 18 (position 507), so the later blocks also show that
        // nothing lingers in the ring.
        input[n] = n == 100 ? 32767 : 0;
        break;
      case Signal::kRandom:
        // The subtraction wraps in unsigned arithmetic and the cast to 16 bits brings back the
        // signed value: 0 becomes -32768 and 40000 becomes 7232.
        input[n] = static_cast<int16_t>(random() % 65536 - 32768);
        break;
      case Signal::kNyquist:
        input[n] = (n % 2) ? -32768 : 32767;
        break;
    }
  }
  const auto out = Filter(input);
  ASSERT_EQ(out.size(), 40u);
  const double* c = bank.window;
  for (size_t b = 0; b < out.size(); ++b) {
    long double y[64] = {};
    for (int t = 0; t < 512; ++t) {
      // Position 0 of the window meets the newest sample of the block. The arithmetic is signed
      // because n goes negative near the start: block 0 at t = 40 gives -9, which counts as
      // silence.
      const long n = static_cast<long>(32 * b + 31) - t;
      const long double x = n >= 0 ? input[n] / 32768.0L : 0.0L;
      // Folding by t % 64 adds up the eight window positions that lie 64 apart.
      y[t % 64] += x * c[t];
    }
    for (int i = 0; i < 32; ++i) {
      long double s = 0.0L;
      for (int k = 0; k < 64; ++k)
        s += std::cos((2 * i + 1) * (16 - k) * 3.14159265358979323846L / 64) * y[k];
      // The bank multiplies by cosines rounded to nine decimals, each off by up to 5e-10, and sums
      // 64 products, whereas s uses unrounded ones. The margin allows for that difference, so this
      // test cannot demand equal bits.
      EXPECT_NEAR(static_cast<double>(s), out[b][i], 2e-8) << "block " << b << " subband " << i;
    }
  }
}

// The seed shifts each kind of signal: the constant level, the place of the impulse, the random
// sequence or the phase of the alternation. For one seed a longer input begins with the same
// samples as a shorter one.
std::vector<int16_t> TestInput(Signal signal, unsigned seed, size_t length) {
  std::vector<int16_t> input(length);
  std::mt19937 random(seed);
  for (size_t n = 0; n < input.size(); ++n) {
    switch (signal) {
      case Signal::kDc:
        input[n] = static_cast<int16_t>(-12345 + static_cast<int>(seed));
        break;
      case Signal::kImpulse:
        input[n] = n == 77 + seed ? -32768 : 0;
        break;
      case Signal::kRandom:
        input[n] = static_cast<int16_t>(random() % 65536 - 32768);
        break;
      case Signal::kNyquist:
        input[n] = ((n + seed) % 2) ? 32767 : -32768;
        break;
    }
  }
  return input;
}

// Comparing bit patterns tells 0.0 from -0.0, which compare equal as doubles. The copy through
// memcpy avoids reading a double through an integer pointer.
uint64_t Bits(double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// The plain double loops in the standard's order for block b of input
// (one channel from its first block): the windowed values and y[j] = 0.0 +
// w[j] + w[j + 64] + ..., out[i] = 0.0 + M[i][0] y[0] + M[i][1] y[1] + ...
void PlainBlock(const AnalysisBank& bank, const std::vector<int16_t>& input, size_t b,
                double w[512], double out[32]) {
  for (int t = 0; t < 512; ++t) {
    const long n = static_cast<long>(32 * b + 31) - t;
    // The factor is exactly 1 / 32768, a power of two, so scaling adds no rounding error. Silence
    // times a negative window value gives -0.0, which is why the sign of zero matters in the sums
    // below.
    w[t] = (n >= 0 ? input[n] * 3.0517578125e-05 : 0.0) * bank.window[t];
  }
  double y[64];
  for (int j = 0; j < 64; ++j) {
    // Starting from 0.0 is part of the expected result: 0.0 + -0.0 is 0.0, while a sum begun with
    // the first term could stay -0.0.
    double sum = 0.0;
    // Floating-point addition depends on the order, so the terms have to be added with t rising,
    // one at a time.
    for (int t = 0; t < 8; ++t) sum = sum + w[j + 64 * t];
    y[j] = sum;
  }
  for (int i = 0; i < 32; ++i) {
    double sum = 0.0;
    for (int k = 0; k < 64; ++k) sum = sum + bank.matrix[64 * i + k] * y[k];
    out[i] = sum;
  }
}

// The bits of the plain loops, the sign of a zero included.
TEST_P(AnalysisDirect, GivesTheBitsOfThePlainSums) {
  const std::vector<int16_t> input = TestInput(GetParam(), 0, 32 * 40);
  // Both the two-wide and (where the processor has it) the four-wide sums,
  // each by the separate steps, fused, and fused without keeping the odd
  // blocks' windowed values, on either channel's ring.
  for (bool wide : {false, true})
    for (int way = 0; way < 3; ++way) {
      const bool fused = way > 0;
      SCOPED_TRACE(std::string(wide ? "four-wide" : "two-wide") + (fused ? ", fused" : "") +
                   (way == 2 ? ", odd blocks not kept" : ""));
      bank.wide_path = wide;
      // Without this restart the rings would still hold the end of the previous pass, and the
      // first 15 blocks would differ from PlainBlock, which assumes silence before the input.
      AnalysisStartOutput(bank);
      const int16_t channel = fused ? 1 : 0;
      const auto out = Filter(input, fused, channel, way != 2);
      ASSERT_EQ(out.size(), 40u);
      // Each block moves the offset by 480 modulo 512, which is 32 backwards. After 40 blocks that
      // is 19200 % 512 = 256.
      EXPECT_EQ(bank.history_offset[channel], (40 * 480) % 512);
      for (size_t b = 0; b < out.size(); ++b) {
        double w[512];
        double sum[32];
        PlainBlock(bank, input, b, w, sum);
        // On the third way Filter stores stale copies for odd blocks, so only the even ones can be
        // compared.
        if (way != 2 || b % 2 == 0) {
          for (int t = 0; t < 512; ++t)
            ASSERT_EQ(Bits(windowed_blocks[b][t]), Bits(w[t])) << "block " << b << " value " << t;
        }
        for (int i = 0; i < 32; ++i)
          ASSERT_EQ(Bits(out[b][i]), Bits(sum[i])) << "block " << b << " subband " << i;
      }
    }
}

// Both channels of each block at once: the bits of each channel alone,
// with the windowed values kept in some blocks and not in others, on rings
// at the same offset and (after a block of channel 0 alone) at different
// ones.
TEST_P(AnalysisDirect, PairGivesTheBitsOfEachChannel) {
  // Channel 0 has one block more than channel 1, because the staggered run consumes one before the
  // 40 pairs begin.
  const std::vector<int16_t> input[2] = {TestInput(GetParam(), 0, 32 * 41),
                                         TestInput(Signal::kRandom, 5, 32 * 40)};
  for (bool wide : {false, true})
    for (bool staggered : {false, true}) {
      SCOPED_TRACE(std::string(wide ? "four-wide" : "two-wide") +
                   (staggered ? ", channel 0 a block ahead" : ""));
      bank.wide_path = wide;
      AnalysisStartOutput(bank);
      const int16_t* position[2] = {input[0].data(), input[1].data()};
      double w[2][512];
      double sum[2][32];
      if (staggered) {
        double out[32];
        // Moves the ring of channel 0 alone, so the pair call then has to work with two offsets
        // that lie one block apart.
        AnalyseBlock(bank, &position[0], nullptr, 0, out);
        PlainBlock(bank, input[0], 0, w[0], sum[0]);
        for (int i = 0; i < 32; ++i) ASSERT_EQ(Bits(out[i]), Bits(sum[0][i])) << i;
      }
      const size_t first = staggered ? 1 : 0;
      for (size_t b = 0; b < 40; ++b) {
        alignas(32) WindowedBlock windowed;
        // The fill pattern makes any value that the call fails to write show up as a mismatch.
        std::memset(windowed, 0x55, sizeof windowed);
        double out[2][32];
        // Keeping every third block makes kept blocks fall on even and odd numbers alike, and lets
        // both kinds follow each other on the same rings.
        const bool keep = b % 3 == 0;
        AnalyseBlockPair(bank, position, keep ? &windowed : nullptr, out[0], out[1]);
        PlainBlock(bank, input[0], b + first, w[0], sum[0]);
        PlainBlock(bank, input[1], b, w[1], sum[1]);
        for (int ch = 0; ch < 2; ++ch) {
          // Both pointers advance by one block per call. In the staggered run after b = 0, channel
          // 0 stands at sample 64 and channel 1 at 32.
          ASSERT_EQ(position[ch], input[ch].data() + 32 * (b + 1 + (ch == 0 ? first : 0)));
          for (int i = 0; i < 32; ++i)
            ASSERT_EQ(Bits(out[ch][i]), Bits(sum[ch][i]))
                << "block " << b << " channel " << ch << " subband " << i;
          if (keep) {
            for (int t = 0; t < 512; ++t)
              ASSERT_EQ(Bits(windowed[ch][t]), Bits(w[ch][t]))
                  << "block " << b << " channel " << ch << " value " << t;
          }
        }
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, AnalysisDirect,
                         ::testing::Values(Signal::kDc, Signal::kImpulse, Signal::kRandom,
                                           Signal::kNyquist));

TEST_F(AnalysisTest, SilenceGivesExactZeros) {
  // Comparing as doubles accepts a zero of either sign here; the sign is checked by the tests that
  // compare bits. Twenty blocks are enough for the ring to wrap.
  for (const auto& block : Filter(std::vector<int16_t>(32 * 20, 0)))
    for (double v : block) EXPECT_EQ(v, 0.0);
}

TEST_F(AnalysisTest, HistoryOffsetReturnsAfterSixteenBlocks) {
  std::vector<int16_t> input(32 * 16, 1);
  double windowed[512];
  const int16_t* position = input.data();
  for (int b = 0; b < 16; ++b) {
    WindowBlock(bank, &position, windowed, 1);
    // The offset stays a multiple of 32, so a block of new samples fits in the 512-sample ring
    // without wrapping in the middle.
    EXPECT_EQ(bank.history_offset[1] % 32, 0);
  }
  // 16 * 480 = 7680 is 15 whole turns of 512.
  EXPECT_EQ(bank.history_offset[1], 0);
  EXPECT_EQ(position, input.data() + 512);
}

TEST_F(AnalysisTest, WindowMatchesTheStandardsTable) {
  EXPECT_EQ(bank.window[0], 0.0);
  EXPECT_EQ(bank.window[1], -0.000000477);
  EXPECT_EQ(bank.window[256], 0.035780907);
  EXPECT_EQ(bank.window[511], 0.000000477);
}

TEST(AnalysisWindowReader, MissingTableIsReported) {
  TempDir dir;
  const std::string path = dir.file("MPEG.DAT");
  test_support::WriteFileText(path, "[alloc_0]\n27\n[end]\n");
  // The index is shared state that ReadAnalysisWindow consults without being passed it. Tests that
  // need the real tables therefore load them again, as AnalysisTest does in SetUp.
  ASSERT_EQ(LoadTableIndex(path.c_str()), 0);
  DebugCapture capture;
  double window[512] = {};
  EXPECT_FALSE(ReadAnalysisWindow(window));
  EXPECT_EQ(capture.text(), "Please check analysis window table 'enwindow'\n");
}

TEST(AnalysisWindowReader, WrongFirstIndexLeavesWindowZero) {
  TempDir dir;
  const std::string path = dir.file("MPEG.DAT");
  std::string text = "[enwindow]\n";
  // The group should begin with index 0 but begins with 1, so it is refused before any of its four
  // values is stored.
  text += "c[1]=0.5 c[1]=0.5 c[2]=0.5 c[3]=0.5\nignored\n";
  test_support::WriteFileText(path, text + "[end]\n");
  ASSERT_EQ(LoadTableIndex(path.c_str()), 0);
  DebugCapture capture;
  double window[512] = {};
  EXPECT_FALSE(ReadAnalysisWindow(window));
  EXPECT_EQ(capture.text(), "Check index in analysis window table\n");
  for (double v : window) EXPECT_EQ(v, 0.0);
}

TEST(AnalysisWindowReader, TableEndingEarlyKeepsReadGroups) {
  TempDir dir;
  const std::string path = dir.file("MPEG.DAT");
  std::string text = "[enwindow]\n";
  for (int g = 0; g < 3; ++g) {
    // The layout varies on purpose: spaces around the sign and inside the brackets, an exponent,
    // and 9 as the third index. That index is not checked, as the value is stored by its place in
    // the group: in group 1 the 2 lands at window[6].
    text += "x[" + std::to_string(4 * g) + "] = 0.25 [" + std::to_string(4 * g + 1) +
            "]= -1.5e-1 [ 9]=2 [" + std::to_string(4 * g + 3) + "]=0.125\n  second line\n";
  }
  // There is no [end] line, so the table stops with the file after 12 of the 512 values.
  test_support::WriteFileText(path, text);
  ASSERT_EQ(LoadTableIndex(path.c_str()), 0);
  DebugCapture capture;
  double window[512] = {};
  EXPECT_FALSE(ReadAnalysisWindow(window));
  EXPECT_EQ(capture.text(), "Check index in analysis window table\n");
  for (int g = 0; g < 3; ++g) {
    EXPECT_EQ(window[4 * g], 0.25);
    EXPECT_EQ(window[4 * g + 1], -0.15);
    EXPECT_EQ(window[4 * g + 2], 2.0);
    EXPECT_EQ(window[4 * g + 3], 0.125);
  }
  for (int i = 12; i < 512; ++i) EXPECT_EQ(window[i], 0.0) << i;
}

TEST(FetchSamples, ShortLastFrameIsPaddedAndEndsTheOutput) {
  AnalysisBank bank{};
  AnalysisStartOutput(bank);
  std::vector<int16_t> staged(100);
  for (int i = 0; i < 100; ++i) staged[i] = static_cast<int16_t>(i + 1);
  // The -1 fill distinguishes zeros written as padding from elements left untouched.
  std::vector<int16_t> out(384, -1);
  const auto* source = reinterpret_cast<const uint8_t*>(staged.data());
  // Total 1000 words, but only 100 staged: the frame is completed with zeros.
  EXPECT_EQ(FetchSamples(bank, source, out.data(), 1000, 384, 100), 384);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(out[i], i + 1);
  for (int i = 100; i < 384; ++i) EXPECT_EQ(out[i], 0);
  // Running out of staged words ends the output even though 900 of the announced 1000 were not
  // delivered, so the next call returns 0.
  EXPECT_EQ(bank.samples_left, 0);
  EXPECT_EQ(FetchSamples(bank, source, out.data(), 1000, 384, 100), 0);
}

TEST(FetchSamples, CutsAtTheOutputsTotal) {
  AnalysisBank bank{};
  AnalysisStartOutput(bank);
  std::vector<int16_t> staged(800, 7);
  std::vector<int16_t> out(384, -1);
  const auto* source = reinterpret_cast<const uint8_t*>(staged.data());
  EXPECT_EQ(FetchSamples(bank, source, out.data(), 500, 384, 800), 384);
  // 500 - 384 = 116. The total is passed again in each call, but the count left in the bank
  // decides when the output ends.
  EXPECT_EQ(bank.samples_left, 116);
  // The return value is the full frame size although only 116 samples are real; the other 268 are
  // padding.
  EXPECT_EQ(FetchSamples(bank, source, out.data(), 500, 384, 800), 384);
  for (int i = 0; i < 116; ++i) EXPECT_EQ(out[i], 7);
  for (int i = 116; i < 384; ++i) EXPECT_EQ(out[i], 0);
  EXPECT_EQ(FetchSamples(bank, source, out.data(), 500, 384, 800), 0);
}

TEST(FetchFrame, LayerOneCarriesSixtyFourSamples) {
  AnalysisBank bank{};
  AnalysisStartOutput(bank);
  static PcmFrame frame{};
  std::memset(frame, 0, sizeof frame);
  std::vector<int16_t> staged(2 * 768);
  for (size_t i = 0; i < staged.size(); ++i) staged[i] = static_cast<int16_t>(i);
  const auto* source = reinterpret_cast<const uint8_t*>(staged.data());
  ASSERT_EQ(FetchFrame(bank, source, frame, 100000, 1536, 2, 1), 768);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(frame[0][i], 0);
    EXPECT_EQ(frame[1][i], 0);
  }
  // Input sample n of a channel sits at position n + 64.
  for (int n = 0; n < 384; ++n) {
    EXPECT_EQ(frame[0][n + 64], 2 * n);
    EXPECT_EQ(frame[1][n + 64], 2 * n + 1);
  }
  // The source is a byte pointer, so 2 * 768 bytes skip the 768 words of the first frame.
  ASSERT_EQ(FetchFrame(bank, source + 2 * 768, frame, 100000, 768, 2, 1), 768);
  for (int i = 0; i < 64; ++i) {
    // The last 64 samples of the first frame, 320 to 383, move to the front of the row. Sample 320
    // of channel 0 was word 640, so that is the value at position 0.
    EXPECT_EQ(frame[0][i], 2 * (320 + i));
    EXPECT_EQ(frame[1][i], 2 * (320 + i) + 1);
  }
  EXPECT_EQ(frame[0][64], 768);
}

struct SpreadCase {
  int16_t layer;
  int16_t channels;
};

class FetchFrameSpread : public ::testing::TestWithParam<SpreadCase> {};

// Words over the whole 16-bit range (both extremes, -1, 0) reach their rows
// unchanged, two frames running so that Layer I's carry is seen too.
TEST_P(FetchFrameSpread, KeepsEverySignedWord) {
  const SpreadCase c = GetParam();
  const int per_row = c.layer == 1 ? 384 : 1152;
  const int words = per_row * c.channels;
  std::vector<int16_t> staged(2 * static_cast<size_t>(words));
  // Multiples of 8 hold -32768 and the other multiples of 4 hold 32767; the rest are scattered
  // over the range, for example 7919 - 32768 = -24849 at i = 1.
  for (size_t i = 0; i < staged.size(); ++i)
    staged[i] = static_cast<int16_t>(i % 4 == 0 ? (i % 8 == 0 ? -32768 : 32767)
                                                : static_cast<int>((i * 7919) % 65536) - 32768);
  staged[5] = -1;
  staged[6] = 0;
  AnalysisBank bank{};
  AnalysisStartOutput(bank);
  static PcmFrame frame{};
  // Stale words everywhere but the first carry, which is silence at the
  // start of an output.
  std::memset(frame, 0x55, sizeof frame);
  if (c.layer == 1)
    for (int ch = 0; ch < c.channels; ++ch) std::memset(frame[ch] + 384, 0, 64 * sizeof(int16_t));
  const auto* source = reinterpret_cast<const uint8_t*>(staged.data());
  const int offset = c.layer == 1 ? 64 : 0;
  for (int f = 0; f < 2; ++f) {
    ASSERT_EQ(FetchFrame(bank, source + 2 * words * f, frame, 100000, words, c.channels, c.layer),
              words);
    for (int ch = 0; ch < 2; ++ch)
      for (int i = 0; i < per_row + offset; ++i) {
        // Sample i of the row: new word i - offset of this frame, or the
        // carry of the previous frame's last 64 (silence before the first).
        const int n = i - offset + f * per_row;
        const int16_t expected =
            ch >= c.channels
                ? int16_t{0}
                : (n < 0 ? int16_t{0} : staged[static_cast<size_t>(n * c.channels + ch)]);
        ASSERT_EQ(frame[ch][i], expected) << "frame " << f << " row " << ch << " sample " << i;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, FetchFrameSpread,
                         ::testing::Values(SpreadCase{1, 1}, SpreadCase{1, 2}, SpreadCase{2, 1},
                                           SpreadCase{2, 2}));

TEST(FetchFrame, LayerTwoMonoLeavesRowOneSilent) {
  AnalysisBank bank{};
  AnalysisStartOutput(bank);
  static PcmFrame frame{};
  std::vector<int16_t> staged(1152);
  for (size_t i = 0; i < staged.size(); ++i) staged[i] = static_cast<int16_t>(i - 500);
  // A stale sample planted in the unused row, to show that a mono fetch clears the row and does
  // not just skip it.
  frame[1][3] = 99;
  ASSERT_EQ(
      FetchFrame(bank, reinterpret_cast<const uint8_t*>(staged.data()), frame, 5000, 1152, 1, 2),
      1152);
  for (int i = 0; i < 1152; ++i) {
    EXPECT_EQ(frame[0][i], i - 500);
    EXPECT_EQ(frame[1][i], 0);
  }
}

}  // namespace
