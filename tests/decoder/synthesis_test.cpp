// Synthesis filter bank against the standard's direct procedure, its PCM
// limiting, the window reader and the 3200-byte staging.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "common/named_buffer.h"
#include "common/table_file.h"
#include "decoder/synthesis.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace {

using test_support::DebugCapture;
using test_support::TempDir;

// A bank prepared from the repository's data file, released at the end.
class BankTest : public ::testing::Test {
 protected:
  // A failed ASSERT leaves SetUp at once and gtest then skips the test body, but TearDown still
  // runs on whatever bank_ holds by then.
  void SetUp() override {
    ASSERT_EQ(LoadTableIndex(test_support::SourceDataFile().c_str()), 0);
    ASSERT_TRUE(PrepareSynthesis(bank_));
    ResetSynthesisHistory(bank_);
  }
  void TearDown() override {
    FreeBuffer(bank_.nn);
    FreeBuffer(bank_.win);
    FreeBuffer(bank_.bb);
  }
  SynthesisBank bank_{};
};

// The standard's procedure with a shifting V of 1024 values per channel,
// U built from V, the window applied and the 16 products summed per sample.
class DirectSynthesis {
 public:
  // The 512 window values are copied, so a later change to the bank's window does not reach this
  // reference.
  explicit DirectSynthesis(const double* window) : d_(window, window + 512) {
    for (int i = 0; i < 64; ++i)
      for (int k = 0; k < 32; ++k) {
        // Rounds each cosine to nine decimals, halves away from zero. For i = 0, k = 0 the cosine
        // 0.70710678118 becomes 707106781.18, is cut to 707106781 after adding 0.5, and ends as
        // 0.707106781.
        double x = std::cos((16 + i) * (2 * k + 1) * (3.14159265358979 / 64)) * 1e9;
        n_[i][k] = 1e-9 * std::trunc(x >= 0 ? x + 0.5 : x - 0.5);
      }
  }
  void Filter(const double s[32], int c, int16_t out[32]) {
    double y[32];
    Sums(s, c, y);
    for (int j = 0; j < 32; ++j) {
      // The fraction is dropped towards zero and the limits are applied before the cast, because
      // converting a double outside the int16_t range is undefined.
      const double t = std::trunc(y[j]);
      out[j] = static_cast<int16_t>(t > 32767 ? 32767 : (t < -32768 ? -32768 : t));
    }
  }
  // The window sums times 32768, before any limiting.
  void Sums(const double s[32], int c, double y[32]) {
    std::vector<double>& v = v_[c];
    // Moves the history up by one block of 64, from the top down so that each value is read before
    // it is overwritten. Going upwards would copy the newest block over all the older ones. The
    // oldest of the 16 blocks drops out.
    for (int i = 1023; i >= 64; --i) v[i] = v[i - 64];
    for (int i = 0; i < 64; ++i) {
      double sum = 0.0;
      for (int k = 0; k < 32; ++k) sum = sum + n_[i][k] * s[k];
      v[i] = sum;
    }
    double u[512];
    // Each pass takes the first half of an even block and the second half of the odd block after
    // it. For i = 0 these are V[0..31] and V[96..127], for i = 7 V[896..927] and V[992..1023],
    // which fills all 512 values of U.
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 32; ++j) {
        u[i * 64 + j] = v[i * 128 + j];
        u[i * 64 + 32 + j] = v[i * 128 + 96 + j];
      }
    for (int j = 0; j < 32; ++j) {
      double sum = 0.0;
      for (int i = 0; i < 16; ++i) sum = sum + u[j + 32 * i] * d_[j + 32 * i];
      y[j] = sum * 32768.0;
    }
  }

 private:
  std::vector<double> d_;
  double n_[64][32];
  // Each channel has its own history, which starts at zero and moves on with every call of Sums or
  // Filter. A granule must therefore be passed exactly once per channel, and in order.
  std::vector<double> v_[2] = {std::vector<double>(1024, 0.0), std::vector<double>(1024, 0.0)};
};

TEST_F(BankTest, MatrixIsTheCosineToNineDecimals) {
  EXPECT_EQ(SynthesisMatrixEntry(bank_, 0, 0), 0.707106781);
  // The cosines' symmetries hold exactly after the rounding.
  EXPECT_TRUE(bank_.matrix_symmetric);
  for (int i = 0; i < 64; ++i)
    for (int k = 0; k < 32; ++k) {
      const double exact = std::cos((16 + i) * (2 * k + 1) * M_PI / 64);
      // Rounding to nine decimals can be off by half a unit of the last place, 0.5e-9; the extra
      // 1e-15 leaves room for floating-point error in the cosine itself.
      EXPECT_NEAR(SynthesisMatrixEntry(bank_, i, k), exact, 0.5e-9 + 1e-15) << i << " " << k;
    }
}

TEST_F(BankTest, ZeroInputGivesZeroOutput) {
  const double zero[32] = {};
  int16_t out[32];
  // Forty granules are more than the 16 that the filter's history spans, so silence is also
  // checked after the history has been fully replaced.
  for (int g = 0; g < 40; ++g) {
    EXPECT_EQ(PolyphaseSynthesis(bank_, zero, 0, out), 0);
    for (int16_t v : out) ASSERT_EQ(v, 0);
  }
}

enum class Signal { kImpulse, kDc, kNyquist, kNoise, kLoudNoise };

// Both the two-wide and (where the processor has it) the four-wide sums.
class BankAgainstDirect : public BankTest,
                          public ::testing::WithParamInterface<std::tuple<Signal, bool>> {};

TEST_P(BankAgainstDirect, SameSamplesForBothChannels) {
  bank_.wide_path = std::get<1>(GetParam());
  const Signal signal = std::get<0>(GetParam());
  DirectSynthesis direct(bank_.win);
  // The fixed seed repeats the same noise on each run, so a reported granule and sample can be
  // reproduced.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  int32_t clipped = 0;
  // Sixty-four granules are four times the 16-granule history, so an impulse at granule 0 has
  // passed right through and the later output has to return to zero.
  for (int granule = 0; granule < 64; ++granule) {
    for (int c = 0; c < 2; ++c) {
      double s[32] = {};
      switch (signal) {
        case Signal::kImpulse:
          // The impulse sits in subband 0 for channel 0 and subband 1 for channel 1, so mixing up
          // the two histories would change the samples.
          if (granule == 0) s[c] = 1.0;
          break;
        case Signal::kDc:
          s[0] = c == 0 ? 0.5 : -0.25;
          break;
        case Signal::kNyquist:
          s[31] = (granule % 2 == 0 ? 0.7 : -0.7);
          break;
        case Signal::kNoise:
          for (double& v : s) v = 0.05 * noise(random);
          break;
        case Signal::kLoudNoise:
          for (double& v : s) v = 1.5 * noise(random);
          break;
      }
      int16_t ours[32], theirs[32];
      clipped += PolyphaseSynthesis(bank_, s, c, ours);
      direct.Filter(s, c, theirs);
      // Both sides carry history forward, so one wrong value could spoil many later samples.
      // ASSERT stops at the first, which is the one worth looking at.
      for (int j = 0; j < 32; ++j) ASSERT_EQ(ours[j], theirs[j]) << granule << " " << c << " " << j;
    }
  }
  // The loud signal must reach the limiter, or the comparison would say nothing about limited
  // samples. The quiet one must not, which shows that ordinary samples are not counted.
  if (signal == Signal::kLoudNoise) {
    EXPECT_GT(clipped, 0);
  }
  if (signal == Signal::kNoise) {
    EXPECT_EQ(clipped, 0);
  }
  bank_.wide_path = true;
}

// Both channels of a slot in one call: the samples of the direct procedure.
TEST_P(BankAgainstDirect, StereoCallGivesTheSameSamples) {
  bank_.wide_path = std::get<1>(GetParam());
  const Signal signal = std::get<0>(GetParam());
  DirectSynthesis direct(bank_.win);
  std::mt19937 random(11);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  int32_t clipped = 0;
  for (int granule = 0; granule < 64; ++granule) {
    double s[2][32] = {};
    for (int c = 0; c < 2; ++c) {
      switch (signal) {
        case Signal::kImpulse:
          if (granule == 0) s[c][c + 3] = 1.0;
          break;
        case Signal::kDc:
          s[c][0] = c == 0 ? 0.5 : -0.25;
          break;
        case Signal::kNyquist:
          // Channel 1 gets -0.5 times channel 0, for example -0.35 beside 0.7, so swapped or
          // shared outputs cannot pass unnoticed.
          s[c][31] = (granule % 2 == 0 ? 0.7 : -0.7) * (c == 0 ? 1.0 : -0.5);
          break;
        case Signal::kNoise:
          for (double& v : s[c]) v = 0.05 * noise(random);
          break;
        case Signal::kLoudNoise:
          // Only one channel loud, so that one is limited and the other not.
          for (double& v : s[c]) v = (c == 0 ? 1.5 : 0.05) * noise(random);
          break;
      }
    }
    int16_t ours[2][32], theirs[2][32];
    // The stereo call returns one count for both channels together, while the reference has to be
    // run once for each channel.
    clipped += PolyphaseSynthesisStereo(bank_, s[0], s[1], ours[0], ours[1]);
    direct.Filter(s[0], 0, theirs[0]);
    direct.Filter(s[1], 1, theirs[1]);
    for (int c = 0; c < 2; ++c)
      for (int j = 0; j < 32; ++j)
        ASSERT_EQ(ours[c][j], theirs[c][j]) << granule << " " << c << " " << j;
  }
  if (signal == Signal::kLoudNoise) {
    EXPECT_GT(clipped, 0);
  }
  if (signal == Signal::kNoise) {
    EXPECT_EQ(clipped, 0);
  }
  bank_.wide_path = true;
}

// An infinite and a NaN subband value, in one channel or in both: every
// row is then a sum of its own, and the samples (limited, NaN as 0) and
// the count of limited ones are the direct procedure's, in the single and
// the stereo call.
class NonFiniteAgainstDirect : public BankTest,
                               public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(NonFiniteAgainstDirect, SameSamplesAndCounts) {
  bank_.wide_path = std::get<0>(GetParam());
  const bool stereo_call = std::get<1>(GetParam());
  DirectSynthesis direct(bank_.win);
  std::mt19937 random(5);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  for (int granule = 0; granule < 24; ++granule) {
    double s[2][32];
    for (int c = 0; c < 2; ++c)
      for (double& v : s[c]) v = 0.05 * noise(random);
    // A value stays in the history for 16 granules. The infinity of granule 3 affects channel 1 up
    // to granule 18, so granule 19 checks that the channel recovers before granule 20 brings in
    // the next one. The NaN of granule 9 stays in channel 0 until the loop ends.
    if (granule == 3) s[1][5] = std::numeric_limits<double>::infinity();
    if (granule == 9) s[0][2] = std::numeric_limits<double>::quiet_NaN();
    if (granule == 20) s[0][30] = s[1][0] = -std::numeric_limits<double>::infinity();
    int16_t ours[2][32];
    int32_t clipped = 0;
    if (stereo_call) {
      clipped = PolyphaseSynthesisStereo(bank_, s[0], s[1], ours[0], ours[1]);
    } else {
      clipped = PolyphaseSynthesis(bank_, s[0], 0, ours[0]);
      clipped += PolyphaseSynthesis(bank_, s[1], 1, ours[1]);
    }
    int32_t expected_clipped = 0;
    for (int c = 0; c < 2; ++c) {
      double y[32];
      // Sums is used instead of Filter because the unlimited values are needed: LimitPcmSample
      // both limits them and adds to expected_clipped, which runs on over the two channels.
      direct.Sums(s[c], c, y);
      for (int j = 0; j < 32; ++j)
        ASSERT_EQ(ours[c][j], LimitPcmSample(y[j], expected_clipped))
            << granule << " " << c << " " << j;
    }
    EXPECT_EQ(clipped, expected_clipped) << granule;
    if (granule == 3) {
      EXPECT_GT(clipped, 0);
    }
  }
  bank_.wide_path = true;
}

INSTANTIATE_TEST_SUITE_P(Paths, NonFiniteAgainstDirect,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()));

// Five signals times two path settings give ten runs of each BankAgainstDirect test.
INSTANTIATE_TEST_SUITE_P(Signals, BankAgainstDirect,
                         ::testing::Combine(::testing::Values(Signal::kImpulse, Signal::kDc,
                                                              Signal::kNyquist, Signal::kNoise,
                                                              Signal::kLoudNoise),
                                            ::testing::Bool()));

// The sum is in units of full scale, so 1.0 stands for 32768. The count covers all 32 samples of
// the call, so the 31 others must stay within the limits too.
struct LimitCase {
  double sum;
  int16_t expected;
  int counted;
};
class PcmLimit : public BankTest, public ::testing::WithParamInterface<LimitCase> {};

// A window with D[0] = 1 / NN[0][0] passes s[0] straight to sample 0.
TEST_P(PcmLimit, TruncatesTowardsZeroAndCountsOnlyValuesOutside) {
  const LimitCase c = GetParam();
  for (int i = 0; i < 512; ++i) bank_.win[i] = 0.0;
  bank_.win[0] = 1.0;
  double s[32] = {};
  // Only window entry 0 is set, so sample 0 becomes V[0] * 32768 and the others are 0. V[0] is
  // s[0] times the matrix entry, and dividing by that entry first leaves the wanted sum: 1.5 gives
  // 49152, which is limited to 32767 and counted once.
  s[0] = c.sum / SynthesisMatrixEntry(bank_, 0, 0);
  int16_t out[32];
  const int32_t clip = PolyphaseSynthesis(bank_, s, 0, out);
  // The division and product may miss the exact sum by an ulp; the cases
  // keep clear of a boundary except where the sum is exact.
  EXPECT_EQ(out[0], c.expected);
  EXPECT_EQ(clip, c.counted);
}

INSTANTIATE_TEST_SUITE_P(
    Sums, PcmLimit,
    ::testing::Values(LimitCase{0.0, 0, 0}, LimitCase{1.5, 32767, 1},
                      LimitCase{32767.4 / 32768, 32767, 0}, LimitCase{-1.5, -32768, 1},
                      LimitCase{-32768.4 / 32768, -32768, 0}, LimitCase{0.9 / 32768, 0, 0},
                      LimitCase{-1.5 / 32768, -1, 0}, LimitCase{1e300, 32767, 1},
                      LimitCase{-1e300, -32768, 1}));

struct SampleCase {
  double y;  // sum x 32768
  int16_t expected;
  int counted;
};
class SampleLimit : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SampleLimit, ExactBoundaries) {
  int32_t clip = 0;
  EXPECT_EQ(LimitPcmSample(GetParam().y, clip), GetParam().expected);
  EXPECT_EQ(clip, GetParam().counted);
}

// A value counts as limited only if it is still out of range once its fraction is dropped. So
// 32767.5 and -32768.5 are not counted, while 32768.0 and -32769.0 are. NaN gives 0 and is
// counted.
INSTANTIATE_TEST_SUITE_P(
    Values, SampleLimit,
    ::testing::Values(SampleCase{32768.0, 32767, 1}, SampleCase{32767.5, 32767, 0},
                      SampleCase{32767.0, 32767, 0}, SampleCase{-32768.0, -32768, 0},
                      SampleCase{-32768.5, -32768, 0}, SampleCase{-32769.0, -32768, 1},
                      SampleCase{0.99999, 0, 0}, SampleCase{-1.5, -1, 0},
                      SampleCase{std::numeric_limits<double>::infinity(), 32767, 1},
                      SampleCase{std::numeric_limits<double>::quiet_NaN(), 0, 1}));

TEST_F(BankTest, NotANumberGivesZeroAndIsCounted) {
  // Zero times NaN is NaN as well, so this window spoils all 32 sums even where the history is
  // still zero.
  for (int i = 0; i < 512; ++i) bank_.win[i] = std::numeric_limits<double>::quiet_NaN();
  double s[32] = {};
  s[3] = 0.25;
  int16_t out[32];
  EXPECT_EQ(PolyphaseSynthesis(bank_, s, 0, out), 32);
  for (int16_t v : out) EXPECT_EQ(v, 0);
}

TEST_F(BankTest, FirstGranuleWritesAtTheStartOfTheRing) {
  double s[32] = {};
  s[0] = 0.5;
  int16_t out[32];
  PolyphaseSynthesis(bank_, s, 0, out);
  EXPECT_EQ(bank_.synthesis_offset, 0);
  EXPECT_NE(bank_.bb[0], 0.0);
  PolyphaseSynthesis(bank_, s, 1, out);
  EXPECT_EQ(bank_.synthesis_offset, 0);
  EXPECT_NE(bank_.bb[1024], 0.0);
  // Channel 1 used the offset set by channel 0, and only the next call for channel 0 moves it. It
  // goes back by one block of 64 and wraps within the 1024 values of a channel: 0 - 64 + 1024 =
  // 960.
  PolyphaseSynthesis(bank_, s, 0, out);
  EXPECT_EQ(bank_.synthesis_offset, 960);
}

// ---- Window reader ------------------------------------------------------------------

std::string WindowSection(int groups, int bad_group) {
  std::string text = "[dewindow]\n";
  for (int g = 0; g < groups; ++g) {
    // A bad group starts with an index one too high, 161 instead of 160 for group 40. With
    // bad_group -1 no group matches and all the indices are right. The blank before the 2 and the
    // extra text line check that the reader copes with both.
    const int first = g == bad_group ? 4 * g + 1 : 4 * g;
    text += "d[" + std::to_string(first) + "]=" + std::to_string(g + 0.25) + " d[" +
            std::to_string(4 * g + 1) + "]=-0.5 d[" + std::to_string(4 * g + 2) + "]=1e-3 d[" +
            std::to_string(4 * g + 3) + "]= 2\n  second line\n";
  }
  return text + "[end]\n";
}

struct WindowCase {
  int groups;
  int bad_group;
  int expected_groups;
  const char* message;
};
class WindowReader : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowReader, ReadsGroupsUntilTheFirstFault) {
  const WindowCase c = GetParam();
  TempDir dir;
  const std::string path = dir.file("MPEG.DAT");
  // A negative group count writes a file without the dewindow section, so that the reader's lookup
  // fails.
  test_support::WriteFileText(path, c.groups < 0 ? "[other]\n1\n[end]\n" : WindowSection(c.groups, c.bad_group));
  ASSERT_EQ(LoadTableIndex(path.c_str()), 0);
  DebugCapture capture;
  // The filler 9.0 shows that the reader itself must set the unread entries to zero; entries it
  // left alone would fail the checks below.
  std::vector<double> window(512, 9.0);
  EXPECT_EQ(ReadSynthesisWindow(window.data()), c.expected_groups);
  EXPECT_EQ(capture.text(), c.message);
  for (int g = 0; g < 128; ++g) {
    const bool read = g < c.expected_groups;
    EXPECT_EQ(window[4 * g], read ? g + 0.25 : 0.0) << g;
    EXPECT_EQ(window[4 * g + 1], read ? -0.5 : 0.0);
    EXPECT_EQ(window[4 * g + 2], read ? 1e-3 : 0.0);
    EXPECT_EQ(window[4 * g + 3], read ? 2.0 : 0.0);
  }
}

// A section that ends after 100 groups gives the same message as a wrong index, and in both cases
// the groups read before the fault are kept.
INSTANTIATE_TEST_SUITE_P(
    Sections, WindowReader,
    ::testing::Values(WindowCase{128, -1, 128, ""},
                      WindowCase{128, 40, 40, "Check index in synthesis window table\n"},
                      WindowCase{100, -1, 100, "Check index in synthesis window table\n"},
                      WindowCase{-1, -1, 0, "Please check synthesis window table 'dewindow'\n"}));

// ---- Staging -------------------------------------------------------------------------

class Staging : public ::testing::Test {
 protected:
  PcmSampleBlock pcm_{};
  PcmStage stage_{};
  // The 0xEE filler makes a write past the expected end visible.
  std::vector<uint8_t> queue_ = std::vector<uint8_t>(16384, 0xEE);
  FrameHeader header_{};
  FrameInfo info_{};
  void SetUp() override { info_.header = &header_; }
  // One frame of twelve granules; returns the bytes it moved.
  int32_t Frame(int slots, int channels, int16_t base) {
    info_.channels = static_cast<int16_t>(channels);
    int32_t frame_bytes = 0;
    // Each sample's value encodes its channel, granule, slot and position. With base 0 channel 0
    // stays below 1152 and channel 1 starts at 10000, so one value tells where it came from.
    for (int g = 0; g < 12; ++g) {
      for (int c = 0; c < 2; ++c)
        for (int p = 0; p < 3; ++p)
          for (int j = 0; j < 32; ++j)
            pcm_.sample[c][p][j] = static_cast<int16_t>(base + c * 10000 + g * 96 + p * 32 + j);
      StageSamples(pcm_, static_cast<int16_t>(slots), info_, false, queue_.data(), frame_bytes, stage_);
    }
    return frame_bytes;
  }
};

TEST_F(Staging, StereoLayerIIAfterAFullBufferMovesTwoBlocks) {
  // A frame adds 12 * 3 * 32 * 2 = 2304 samples to the 1600 already staged. Of these 3904, two
  // blocks of 1600 samples, 3200 bytes each, are moved and 704 stay.
  stage_.staged_count = 1600;
  EXPECT_EQ(Frame(3, 2, 0), 6400);
  EXPECT_EQ(stage_.staged_count, 704);
}

TEST_F(Staging, MonoLayerIMovesItsFirstBlockInTheFifthFrame) {
  // A mono frame with one slot stages 12 * 32 = 384 samples. Four make 1536, still short of 1600;
  // the fifth makes 1920, so one block goes and 320 stay.
  for (int f = 0; f < 4; ++f) EXPECT_EQ(Frame(1, 1, 0), 0) << f;
  EXPECT_EQ(stage_.staged_count, 1536);
  EXPECT_EQ(Frame(1, 1, 0), 3200);
  EXPECT_EQ(stage_.staged_count, 320);
}

TEST_F(Staging, InterleavesByChannelAndFlushesTheRest) {
  stage_.staged_count = 0;
  int32_t bytes = Frame(3, 2, 0);
  EXPECT_EQ(bytes, 3200);
  const int16_t* q = reinterpret_cast<const int16_t*>(queue_.data());
  // Slot 0 position 0 of channels 0 and 1, then position 1 ...
  EXPECT_EQ(q[0], 0);
  EXPECT_EQ(q[1], 10000);
  EXPECT_EQ(q[2], 1);
  EXPECT_EQ(q[64], 32);  // slot 1 follows the 32 positions of slot 0
  EXPECT_EQ(stage_.staged_count, 2304 - 1600);
  // With no slots and the flag set, only the staged rest is moved. The byte count goes on from
  // 3200, so the 704 samples land directly behind the first block.
  StageSamples(pcm_, 0, info_, true, queue_.data(), bytes, stage_);
  EXPECT_EQ(bytes, 3200 + 2 * 704);
  EXPECT_EQ(stage_.staged_count, 0);
  EXPECT_EQ(q[2303], static_cast<int16_t>(10000 + 11 * 96 + 2 * 32 + 31));
  // The 2304 samples take 4608 bytes, and this is the first byte after them, which must be
  // untouched.
  EXPECT_EQ(queue_[2 * 2304], 0xEE);
}

}  // namespace
