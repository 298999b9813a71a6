// Psychoacoustic model 2: table build, absolute threshold reading, whole
// calls on silence, sines and noise, and the failure paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "psycho/fft.h"
#include "psycho/model_two.h"
#include "psycho/psycho.h"
#include "psycho/psycho_fixture.h"
#include "support/test_support.h"

namespace {

using psycho_test::PsychoTest;

// One output's worth of model-2 input for up to two channels.
struct ModelTwoRun {
  // PsychoModel2 is handed the same delay row at each call for a channel, so a run must keep one
  // object for its whole sequence of frames. Its out row shows the latest call only; tests that
  // need earlier frames copy it inside their loop.
  int16_t layer;
  double rate;
  int16_t delay[2][1056]{};
  int16_t row[2][1152]{};
  double out[2][32]{};

  // The model keeps its state in the module, not in this object, so constructing a run starts a
  // new output for everyone. Finish with one run before creating the next; interleaving two would
  // mix their state.
  ModelTwoRun(int16_t layer_in, double rate_in) : layer(layer_in), rate(rate_in) {
    PsychoStartOutput();
  }
  void Call(int channels) {
    for (int16_t ch = 0; ch < channels; ++ch)
      PsychoModel2(row[ch], delay[ch], ch, layer, out[ch], rate);
  }
  int Samples() const { return layer == 1 ? 448 : 1152; }
};

struct RateCase {
  double rate;
  int partitions;
  double top_cbval;
  double top_bark;  // Bark of line 512 (rate / 2), between the band edges 15500 and 25000 Hz
};

// Each rate needs its own expectations because line k stands for k * rate / 1024 Hz, which moves
// the lines relative to the fixed band edges.
class ModelTwoTables : public PsychoTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(ModelTwoTables, PartitionsAndSpreading) {
  const RateCase& c = GetParam();
  std::vector<double> bark(kModelTwoLines);
  ASSERT_TRUE(ModelTwoBuildTables(c.rate, 2, bark.data()));
  const ModelTwoState& m = ModuleModelTwo();
  EXPECT_EQ(m.partitions, c.partitions);
  EXPECT_EQ(m.partition[0], 0);
  EXPECT_EQ(m.partition[512], c.partitions - 1);
  // The line counts must add up to the full number of lines, so no line is lost or counted twice,
  // and partitions past the last used one must stay empty.
  int lines = 0;
  for (int p = 0; p < kModelTwoPartitions; ++p) {
    lines += m.numlines[p];
    if (p >= c.partitions) {
      EXPECT_EQ(m.numlines[p], 0);
      EXPECT_EQ(m.cbval[p], 0.0);
    } else {
      EXPECT_GT(m.numlines[p], 0);
    }
  }
  EXPECT_EQ(lines, kModelTwoLines);
  EXPECT_NEAR(m.cbval[c.partitions - 1], c.top_cbval, 0.05);
  // Bark of a line: linear between band edges, rising.
  EXPECT_EQ(bark[0], 0.0);
  EXPECT_NEAR(bark[512], c.top_bark, 1e-12);
  for (int k = 1; k < kModelTwoLines; ++k) ASSERT_GT(bark[k], bark[k - 1]);
  for (int i = 0; i < kModelTwoPartitions; ++i) {
    double sum = 0.0;
    // The sum runs over j in ascending order because rnorm is compared exactly; another order of
    // addition could round differently.
    for (int j = 0; j < kModelTwoPartitions; ++j) sum += m.s[i * kModelTwoPartitions + j];
    EXPECT_EQ(m.rnorm[i], sum);
    // The 24.5 floor holds up to a cbval of 9, where 9 + 15.5 reaches it; a cbval of 24 gives
    // 39.5.
    EXPECT_EQ(m.tmn[i], std::max(24.5, m.cbval[i] + 15.5));
    // A partition masks itself fully: x = 0 gives t = 0, v close to 0 dB.
    EXPECT_NEAR(m.s[i * kModelTwoPartitions + i], 1.0, 0.01);
  }
  // The factor is 2 * pi / 1024, so this is a Hann window shifted by half a sample: k = 0 and k =
  // 1 get the same value. The comparison is exact, so a rearranged formula in the table build may
  // fail here.
  for (int k = 0; k < 1024; ++k) {
    ASSERT_EQ(m.window[k], 0.5 * (1.0 - std::cos((k - 0.5) * 0.006135923151542559)));
  }
  for (int k = 0; k < 2 * kModelTwoLines; ++k) ASSERT_EQ(m.lthr[k], kThresholdStart);
}

INSTANTIATE_TEST_SUITE_P(Rates, ModelTwoTables,
                         ::testing::Values(RateCase{32000.0, 59, 24.0, 24.0 + 500.0 / 9500.0},
                                           RateCase{44100.0, 63, 24.5, 24.0 + 6550.0 / 9500.0},
                                           RateCase{48000.0, 63, 24.8, 24.0 + 8500.0 / 9500.0}));

// 1000 Hz (line 32 at 32 kHz) lies between the edges 920 and 1080 Hz,
// 500 Hz (line 16) between 400 and 510 Hz.
TEST_F(PsychoTest, BarkOfALineBetweenBandEdges) {
  std::vector<double> bark(kModelTwoLines);
  ASSERT_TRUE(ModelTwoBuildTables(32000.0, 2, bark.data()));
  EXPECT_EQ(bark[32], 8.5);
  EXPECT_EQ(bark[16], 100.0 / 110.0 + 4.0);
}

// Parses the section text a second time with strtol and strtod and expects identical doubles. The
// first line of a section holds the table number, the next 513 hold one value each.
TEST_F(PsychoTest, AbsoluteThresholdTableReadsTheDataFile) {
  const auto sections = psycho_test::ReadSections(psycho_test::DataFile());
  for (int16_t number = 0; number <= 2; ++number) {
    test_support::DebugCapture capture;
    std::vector<double> table(513, -1.0);
    ReadAbsThreshold(table.data(), number);
    EXPECT_EQ(capture.text(), "");
    const std::string& body = sections.at("absthr_" + std::to_string(number));
    const char* p = body.c_str();
    EXPECT_EQ(std::strtol(p, nullptr, 10), number);
    // Stepping from line to line relies on ReadSections ending each line it stores with a newline.
    p = std::strchr(p, '\n') + 1;
    for (int k = 0; k < 513; ++k) {
      ASSERT_EQ(table[k], std::strtod(p, nullptr)) << number << " line " << k;
      p = std::strchr(p, '\n') + 1;
    }
  }
}

// Each case spoils only the section name or its number line; the 513 values are well formed, so
// the reported failure can come only from the lookup or the number check.
struct AbsthrFailure {
  const char* name;
  int16_t number;
  const char* section;  // name of the one section in the file
  const char* first_line;
  const char* message;
};

class AbsthrFailures : public PsychoTest, public ::testing::WithParamInterface<AbsthrFailure> {};

TEST_P(AbsthrFailures, MessageAndTableKept) {
  const AbsthrFailure& c = GetParam();
  test_support::TempDir dir;
  std::string body = std::string(c.first_line) + "\n";
  for (int k = 0; k < 513; ++k) body += "1.5e+03\n";
  psycho_test::WriteSections(dir.file("MPEG.DAT"), {{c.section, body}});
  // This replaces the index of the real data file for the rest of the test; the fixture's TearDown
  // loads the real one again.
  ASSERT_EQ(LoadTableIndex(dir.file("MPEG.DAT").c_str()), 0);
  test_support::DebugCapture capture;
  // The fill of 7.0 differs from the 1500 in the file, so even a single value stored before the
  // failure is noticed shows up.
  std::vector<double> table(513, 7.0);
  ReadAbsThreshold(table.data(), c.number);
  EXPECT_EQ(capture.text(), c.message);
  for (double v : table) ASSERT_EQ(v, 7.0);
}

// Number 5 produces two messages: it is rejected as a table number, then absthr_0 is named as the
// failing table, whose number line says 0 and not 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, AbsthrFailures,
    ::testing::Values(
        AbsthrFailure{"missing", 1, "absthr_2", "1", "Please check absthr_1 table\n"},
        AbsthrFailure{"wrong_number", 1, "absthr_1", "2", "error in absthr table absthr_1"},
        AbsthrFailure{"invalid_number", 5, "absthr_0", "0",
                      "absthr table: Not valid table number\nerror in absthr table absthr_0"}),
    [](const ::testing::TestParamInfo<AbsthrFailure>& param) {
      return std::string(param.param.name);
    });

// Leading blanks and a plus sign are accepted and text after the number is ignored, on the number
// line and the value lines alike. The value -0.25 is exact in binary, so plain equality works.
TEST_F(PsychoTest, NumberAndSignParseLikeAnInteger) {
  test_support::DebugCapture capture;
  test_support::TempDir dir;
  std::string body = " \t+1 trailing text\n";
  for (int k = 0; k < 513; ++k) body += "  -2.5e-1 kept\n";
  psycho_test::WriteSections(dir.file("MPEG.DAT"), {{"absthr_1", body}});
  ASSERT_EQ(LoadTableIndex(dir.file("MPEG.DAT").c_str()), 0);
  std::vector<double> table(513, 7.0);
  ReadAbsThreshold(table.data(), 1);
  EXPECT_EQ(capture.text(), "");
  for (double v : table) ASSERT_EQ(v, -0.25);
}

// Silence: every line at the energy floor, far below the threshold in quiet.
TEST_F(PsychoTest, SilenceGivesLowRatios) {
  for (int16_t layer : {int16_t{1}, int16_t{2}}) {
    ModelTwoRun run(layer, 44100.0);
    for (int frame = 0; frame < 4; ++frame) run.Call(2);
    for (int ch = 0; ch < 2; ++ch) {
      for (int sb = 0; sb < 32; ++sb) {
        ASSERT_TRUE(std::isfinite(run.out[ch][sb]));
        EXPECT_LT(run.out[ch][sb], -20.0) << "layer " << layer << " sb " << sb;
      }
    }
  }
}

// A steady 1 kHz sine (subband 1 at 44.1 kHz) has by far the highest ratio.
TEST_F(PsychoTest, SineSubbandHasTheHighestRatio) {
  for (int16_t layer : {int16_t{1}, int16_t{2}}) {
    ModelTwoRun run(layer, 44100.0);
    long t = 0;
    for (int frame = 0; frame < 6; ++frame) {
      psycho_test::FillSine(run.row[0], run.Samples(), 1000.0, 44100.0, 16000.0, t);
      t += (layer == 1) ? 384 : 1152;
      run.Call(1);
    }
    EXPECT_GT(run.out[0][1], 30.0) << "layer " << layer;
    for (int sb = 0; sb < 32; ++sb) {
      ASSERT_TRUE(std::isfinite(run.out[0][sb]));
      // At 44.1 kHz a subband is about 689 Hz wide, which puts 1000 Hz in subband 1. Subbands 0
      // and 2 are its neighbours and may pick up part of the sine, so the 30 dB distance is
      // required from subband 3 on.
      if (sb >= 3) {
        EXPECT_LT(run.out[0][sb], run.out[0][1] - 30.0) << "layer " << layer << " sb " << sb;
      }
    }
  }
}

// White noise: no tonal peaks, so ratios stay moderate (the threshold in
// quiet rises steeply at the top subbands).
TEST_F(PsychoTest, NoiseGivesModerateRatios) {
  ModelTwoRun run(2, 48000.0);
  // The seed fixes the generator's sequence, but the standard leaves the distribution's algorithm
  // to the library, so the limits below have to be wide enough for different sample values.
  std::mt19937 rng(5);
  for (int frame = 0; frame < 6; ++frame) {
    psycho_test::FillNoise(run.row[0], 1152, 8000.0, rng);
    psycho_test::FillNoise(run.row[1], 1152, 8000.0, rng);
    run.Call(2);
  }
  for (int ch = 0; ch < 2; ++ch) {
    for (int sb = 0; sb < 32; ++sb) {
      EXPECT_GT(run.out[ch][sb], -30.0) << sb;
      EXPECT_LT(run.out[ch][sb], 40.0) << sb;
    }
  }
}

TEST_F(PsychoTest, TwoOutputsOfTheSameInputGiveTheSameRatios) {
  // The generator is seeded inside the lambda, so runs at one rate get identical input. Five
  // frames of two channels collect 5 * 2 * 32 = 320 ratios.
  auto once = [](int16_t layer, double rate) {
    ModelTwoRun run(layer, rate);
    std::mt19937 rng(11);
    std::vector<double> all;
    long t = 0;
    for (int frame = 0; frame < 5; ++frame) {
      psycho_test::FillSine(run.row[0], run.Samples(), 440.0, rate, 9000.0, t);
      psycho_test::FillNoise(run.row[1], run.Samples(), 2000.0, rng);
      t += run.Samples();
      run.Call(2);
      for (auto& row : run.out) all.insert(all.end(), row, row + 32);
    }
    return all;
  };
  for (int16_t layer : {int16_t{1}, int16_t{2}}) {
    const auto a = once(layer, 32000.0);
    const auto b = once(layer, 48000.0);  // an output at another rate between
    const auto c = once(layer, 32000.0);
    ASSERT_EQ(a.size(), c.size());
    // The bytes are compared, so any state left over from the 48 kHz run that changes even the
    // last bit of a ratio fails the test. The second check makes sure that the rate affects the
    // result at all.
    EXPECT_EQ(std::memcmp(a.data(), c.data(), a.size() * sizeof(double)), 0);
    EXPECT_NE(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0);
  }
}

// The four-wide sums and transform (where the processor has them) and the
// two-wide ones give the same bits in every step of every pass.
TEST_F(PsychoTest, FourAndTwoWideGiveTheSameBits) {
  // Both flags are set before the run starts an output and builds its tables, so those steps must
  // leave them alone for the comparison to mean anything.
  auto run = [](int16_t layer, double rate, bool two_wide) {
    ModuleModelTwo().two_wide = two_wide;
    ModuleFftState().plan.two_wide = two_wide;
    ModelTwoRun r(layer, rate);
    std::mt19937 rng(5);
    std::vector<double> all;
    long t = 0;
    for (int frame = 0; frame < 6; ++frame) {
      psycho_test::FillSine(r.row[0], r.Samples(), 1000.0 + 300.0 * frame, rate, 12000.0, t);
      // Frame 3 gives channel 1 pure silence between noisy frames, so both widths also have to
      // agree on zero input and on the change back.
      psycho_test::FillNoise(r.row[1], r.Samples(), frame == 3 ? 0.0 : 3000.0, rng);
      t += r.Samples();
      for (int16_t ch = 0; ch < 2; ++ch) {
        // Calls the model directly instead of through Call, because the working arrays are shared
        // by the channels and must be copied before the next channel's call.
        PsychoModel2(r.row[ch], r.delay[ch], ch, layer, r.out[ch], rate);
        const ModelTwoCall& b = ModuleModelTwoCall();
        for (const double* v : {b.wsamp_r, b.wsamp_i, b.energy, b.phi})
          all.insert(all.end(), v, v + kModelTwoLines);
        for (const double* v : {b.c, b.fthr}) all.insert(all.end(), v, v + kModelTwoLines);
        for (const double* v : {b.grouped_e, b.grouped_c, b.ecb, b.cb, b.bc, b.nb})
          all.insert(all.end(), v, v + kModelTwoPartitions);
        all.insert(all.end(), r.out[ch], r.out[ch] + 32);
      }
    }
    // The flags live in module state that outlasts the test, so they are cleared for the tests
    // that follow.
    ModuleModelTwo().two_wide = false;
    ModuleFftState().plan.two_wide = false;
    return all;
  };
  for (int16_t layer : {int16_t{1}, int16_t{2}}) {
    for (double rate : {32000.0, 48000.0}) {
      const auto widest = run(layer, rate, false);
      const auto two = run(layer, rate, true);
      ASSERT_EQ(widest.size(), two.size());
      EXPECT_EQ(std::memcmp(widest.data(), two.data(), widest.size() * sizeof(double)), 0)
          << "layer " << layer << " rate " << rate;
    }
  }
}

// Layer I: both channels of a frame use one history slot; Layer II moves on
// at every pass.
TEST_F(PsychoTest, HistorySlotChanges) {
  ModelTwoRun one(1, 44100.0);
  one.Call(1);
  const int16_t slot = ModuleModelTwo().cur_slot;
  // Call starts at channel 0, so channel 1 alone needs a direct call. It must stay on the slot of
  // channel 0; the next channel 0 call then switches.
  PsychoModel2(one.row[1], one.delay[1], 1, 1, one.out[1], 44100.0);
  EXPECT_EQ(ModuleModelTwo().cur_slot, slot);
  one.Call(1);
  EXPECT_EQ(ModuleModelTwo().cur_slot, 1 - slot);
  ModelTwoRun two(2, 44100.0);
  // There are two slots, so two passes switch there and back and the value seen before appears
  // again.
  two.Call(1);  // two passes
  EXPECT_EQ(ModuleModelTwo().cur_slot, 1 - slot);
}

// The rate is printed as a signed 16-bit number: 44000 - 65536 = -21536.
TEST_F(PsychoTest, InvalidRateReportsAndLeavesOutAlone) {
  test_support::DebugCapture capture;
  ModelTwoRun run(2, 44000.0);
  for (double& v : run.out[0]) v = 3.0;
  run.Call(1);
  run.Call(1);  // nothing was built: the next call tries again
  EXPECT_EQ(capture.text(),
            "error, invalid sampling frequency: -21536 Hz\n"
            "error, invalid sampling frequency: -21536 Hz\n");
  EXPECT_FALSE(ModuleModelTwo().built);
  for (double v : run.out[0]) ASSERT_EQ(v, 3.0);
}

struct LayerCase {
  int16_t layer;
  const char* message;
};
class UnsupportedLayer : public PsychoTest, public ::testing::WithParamInterface<LayerCase> {};

// The fill of 3.0 shows that out is never written. The block count is taken after the second call,
// when the blocks that stay have been created, so the third call must leave it unchanged.
TEST_P(UnsupportedLayer, ReportsBuildsAndLeavesOutAlone) {
  const int32_t blocks = PlatformBlockCount();
  test_support::DebugCapture capture;
  ModelTwoRun run(GetParam().layer, 48000.0);
  for (double& v : run.out[0]) v = 3.0;
  run.Call(1);
  EXPECT_EQ(capture.text(), GetParam().message);
  EXPECT_TRUE(ModuleModelTwo().built);  // the tables are built for any layer
  EXPECT_EQ(ModuleModelTwo().pass_fill, 1056);
  for (double v : run.out[0]) ASSERT_EQ(v, 3.0);
  run.Call(1);
  const int32_t after = PlatformBlockCount();
  run.Call(1);
  EXPECT_EQ(PlatformBlockCount(), after);  // the call's blocks are given back
  EXPECT_GE(after, blocks);
}

// Layer 3 has a message of its own; numbers outside 1 to 3 are reported as invalid.
INSTANTIATE_TEST_SUITE_P(
    Layers, UnsupportedLayer,
    ::testing::Values(LayerCase{3, "layer 3 is not currently supported\n"},
                      LayerCase{4, "error, invalid MPEG/audio coding layer: 4\n"},
                      LayerCase{0, "error, invalid MPEG/audio coding layer: 0\n"}));

// A missing absolute threshold table: the message, and ratios from the
// masking computation alone.
TEST_F(PsychoTest, MissingAbsoluteThresholdStillGivesRatios) {
  auto sections = psycho_test::ReadSections(psycho_test::DataFile());
  test_support::TempDir dir;
  // The file holds only absthr_0, while 44100 Hz asks for absthr_1. The threshold in quiet must
  // then read as zeros and not as leftover memory.
  psycho_test::WriteSections(dir.file("MPEG.DAT"), {{"absthr_0", sections["absthr_0"]}});
  ASSERT_EQ(LoadTableIndex(dir.file("MPEG.DAT").c_str()), 0);
  test_support::DebugCapture capture;
  ModelTwoRun run(2, 44100.0);
  psycho_test::FillSine(run.row[0], 1152, 1000.0, 44100.0, 16000.0, 0);
  run.Call(1);
  EXPECT_EQ(capture.text(), "Please check absthr_1 table\n");
  for (int k = 0; k < kModelTwoLines; ++k) ASSERT_EQ(ModuleModelTwo().absthr[k], 0.0);
  for (double v : run.out[0]) EXPECT_FALSE(std::isnan(v));
}

TEST_F(PsychoTest, CallsAllocateNothingThatStays) {
  ModelTwoRun run(2, 44100.0);
  run.Call(2);  // builds: the persistent blocks and the FFT work block
  const int32_t blocks = PlatformBlockCount();
  for (int frame = 0; frame < 3; ++frame) run.Call(2);
  EXPECT_EQ(PlatformBlockCount(), blocks);
  // Ending the output gives back one block and keeps the persistent ones. TearDown ends the output
  // again, so a second PsychoEndOutput in a row has to be harmless.
  PsychoEndOutput();
  EXPECT_EQ(PlatformBlockCount(), blocks - 1);  // the work block
}

}  // namespace
