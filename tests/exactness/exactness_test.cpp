// The encoder's filter bank and both psychoacoustic models against the
// references written out from their steps (reference_*.cpp), which share
// no code with them: equal bits of every subband sample, scale value,
// spectrum level, masker record, threshold, energy, phase, unpredictability
// and ratio, over a table of signals, rates, layers, channel counts and
// bitrates that covers every subband limit and both sides of model 1's
// threshold-in-quiet offset.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/frame_header.h"
#include "common/frame_info.h"
#include "common/named_buffer.h"
#include "common/scale_factor_table.h"
#include "common/table_file.h"
#include "encoder/analysis.h"
#include "encoder/scale_factors.h"
#include "exactness/reference_filter_bank.h"
#include "exactness/reference_model_one.h"
#include "exactness/reference_model_two.h"
#include "exactness/reference_tables.h"
#include "psycho/model_one.h"
#include "psycho/model_two.h"
#include "psycho/psycho.h"
#include "support/test_support.h"

namespace {

std::string DataFile() { return test_support::SourceDataFile(); }

// The first position where two arrays of doubles differ in their bits.
::testing::AssertionResult SameBits(const char* what, const double* ours, const double* theirs,
                                    int count) {
  for (int i = 0; i < count; ++i) {
    // Comparing bytes is stricter than ==: 0.0 and -0.0 count as different, while two NaNs with
    // the same bits count as equal.
    if (std::memcmp(&ours[i], &theirs[i], sizeof(double)) != 0) {
      std::ostringstream text;
      text.precision(17);
      text << what << "[" << i << "]: " << ours[i] << " (" << std::hexfloat << ours[i]
           << ") against the reference's " << std::defaultfloat << theirs[i] << " ("
           << std::hexfloat << theirs[i] << ")";
      return ::testing::AssertionFailure() << text.str();
    }
  }
  return ::testing::AssertionSuccess();
}

enum class Signal { kTones, kNoise, kSweep, kSilence, kTransients, kFullScale };

const char* SignalName(Signal s) {
  switch (s) {
    case Signal::kTones:
      return "tones";
    case Signal::kNoise:
      return "noise";
    case Signal::kSweep:
      return "sweep";
    case Signal::kSilence:
      return "silence";
    case Signal::kTransients:
      return "transients";
    case Signal::kFullScale:
      return "fullscale";
  }
  return "?";
}

// Clamps before rounding so that the cast stays in range: 40000.0 gives 32767 and -32767.6 gives
// -32768. std::lround takes halves away from zero, so -0.5 gives -1.
int16_t Clip(double v) {
  if (v > 32767.0) return 32767;
  if (v < -32768.0) return -32768;
  return static_cast<int16_t>(std::lround(v));
}

// count samples of one channel; channel 1 differs from channel 0.
std::vector<int16_t> MakeSignal(Signal signal, int channel, double rate, size_t count) {
  std::vector<int16_t> x(count, 0);
  // The fixed seed makes a case repeat exactly from run to run, and signal and channel each shift
  // it: kNoise gets 24 on channel 0 and 125 on channel 1.
  std::mt19937 random(17u + static_cast<unsigned>(channel) * 101u +
                      static_cast<unsigned>(signal) * 7u);
  const double two_pi = 6.283185307179586;
  switch (signal) {
    case Signal::kTones:
      for (size_t n = 0; n < count; ++n) {
        const double t = static_cast<double>(n) / rate;
        const double f1 = channel == 0 ? 1000.0 : 440.0;
        const double f2 = channel == 0 ? 5512.5 : 12000.0;
        x[n] = Clip(16000.0 * std::sin(two_pi * f1 * t) + 3000.0 * std::sin(two_pi * f2 * t));
      }
      break;
    case Signal::kNoise: {
      std::uniform_real_distribution<double> u(-20000.0, 20000.0);
      for (auto& v : x) v = Clip(u(random));
      break;
    }
    case Signal::kSweep: {
      // Exponential sweep from 40 Hz to near the Nyquist frequency.
      const double f0 = 40.0, f1 = 0.45 * rate;
      const double span = static_cast<double>(count) / rate;
      const double k = std::log(f1 / f0) / span;
      for (size_t n = 0; n < count; ++n) {
        const double t = static_cast<double>(n) / rate;
        // This is the integral of the frequency f0 * exp(k * t), which k makes reach f1 at t =
        // span. Using the momentary frequency times t instead would overshoot f1, since phase
        // accumulates.
        const double phase = two_pi * f0 * (std::exp(k * t) - 1.0) / k;
        x[n] = Clip((channel == 0 ? 12000.0 : 9000.0) * std::sin(phase));
      }
      break;
    }
    case Signal::kSilence:
      break;
    case Signal::kTransients: {
      // Clicks and short decaying bursts of noise in silence.
      std::uniform_real_distribution<double> u(-1.0, 1.0);
      // The periods share no factor, so after sample 0 the clicks of the two channels would next
      // coincide at 2411 * 3001 = 7235411, far past the 138240 samples of the longest case.
      const size_t period = channel == 0 ? 2411 : 3001;
      for (size_t n = 0; n < count; ++n) {
        const size_t at = n % period;
        if (at == 0) {
          x[n] = channel == 0 ? 30000 : -30000;
        } else if (at > 700 && at < 1000) {
          // A burst covers positions 701 to 999 of the period and decays by a factor e every 60
          // samples: its bound is about 9197 at position 760 and 171 at 999.
          x[n] = Clip(25000.0 * std::exp(-static_cast<double>(at - 700) / 60.0) * u(random));
        }
      }
      break;
    }
    case Signal::kFullScale:
      // A clipped square-ish wave at full scale, both extremes.
      for (size_t n = 0; n < count; ++n) {
        const double t = static_cast<double>(n) / rate;
        const double v = std::sin(two_pi * (channel == 0 ? 97.0 : 211.0) * t);
        x[n] = v >= 0.0 ? int16_t{32767} : int16_t{-32768};
        // Every fiftieth sample takes a clipped sine value instead, which lies between the
        // extremes while |v| is below about 0.82. At n = 0 this replaces 32767 with 0.
        if (n % 50 == 0) x[n] = Clip(40000.0 * v);
      }
      break;
  }
  return x;
}

struct Case {
  Signal signal;
  int rate_hz;
  int layer;
  int channels;
  int bitrate_index;
  int sblimit;  // the derivation's subband limit for this rate and bitrate
  int frames;
};

// Builds names such as tones_L2_44100_stereo_b10. GoogleTest needs them unique, so two rows that
// differ only in sblimit or frames would collide.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  const Case& c = info.param;
  return std::string(SignalName(c.signal)) + "_L" + std::to_string(c.layer) + "_" +
         std::to_string(c.rate_hz) + "_" + (c.channels == 1 ? "mono" : "stereo") + "_b" +
         std::to_string(c.bitrate_index);
}

// Gives the sampling_frequency code of an MPEG-1 header. A rate other than 44100 and 48000 comes
// out as 2, so callers must pass one of the three rates of the table.
int FrequencyCode(int rate_hz) { return rate_hz == 44100 ? 0 : (rate_hz == 48000 ? 1 : 2); }

// GoogleTest runs TearDown after a failed assertion too, so the bank and the allocation table are
// released on that path as well. The members are value-initialized so that TearDown has defined
// contents to pass on even when SetUp fails.
class ReferenceRun : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ASSERT_EQ(LoadTableIndex(DataFile().c_str()), 0);
    PsychoStartOutput();
  }
  void TearDown() override {
    ReleaseAnalysis(bank_);
    ReleaseAllocTable(info_);
    PsychoEndOutput();
  }
  AnalysisBank bank_{};
  FrameHeader header_{};
  FrameInfo info_{};
};

// The values of one case: frame by frame, everything the two sides give.
TEST_P(ReferenceRun, EqualBitsFrameByFrame) {
  // Both sides run in lockstep, and the results of a stage are checked before the next stage runs,
  // so the first failed assertion points to the earliest compared stage that diverged.
  const Case& c = GetParam();
  const bool layer1 = c.layer == 1;
  const int frame_samples = layer1 ? 384 : 1152;
  const double rate = c.rate_hz;
  header_.id = 1;
  header_.layer = static_cast<int16_t>(c.layer);
  header_.bitrate_index = static_cast<int16_t>(c.bitrate_index);
  header_.sampling_frequency = static_cast<int16_t>(FrequencyCode(c.rate_hz));
  header_.mode = static_cast<int16_t>(c.channels == 1 ? 3 : 0);
  info_.header = &header_;
  info_.table_number = -1;  // none loaded yet
  // Needs the complete header, from which it derives the channel count and the subband limit. The
  // two assertions after it stop a row with a wrong expected limit before any audio is processed.
  DeriveFrameInfo(info_);
  ASSERT_EQ(info_.channels, c.channels);
  ASSERT_EQ(info_.sblimit, c.sblimit);
  const int bitrate = bitrate_kbps[c.layer][c.bitrate_index];

  // Input: interleaved words, as the staging buffer holds them.
  const size_t per_channel = static_cast<size_t>(c.frames) * frame_samples;
  std::vector<int16_t> rows_in[2];
  for (int ch = 0; ch < c.channels; ++ch) rows_in[ch] = MakeSignal(c.signal, ch, rate, per_channel);
  std::vector<int16_t> words(per_channel * c.channels);
  for (size_t n = 0; n < per_channel; ++n)
    for (int ch = 0; ch < c.channels; ++ch) words[n * c.channels + ch] = rows_in[ch][n];

  // Product side.
  ASSERT_TRUE(PrepareAnalysis(bank_));
  AnalysisStartOutput(bank_);
  PcmFrame pcm_frame_block = {};
  PcmFrame* pcm_frame = &pcm_frame_block;
  alignas(16) SubbandSamples sb_sample_block = {};
  SubbandSamples* sb_sample = &sb_sample_block;
  ScaleIndex scf_index{};
  ChannelBands max_scale{};
  ChannelBands smr1{};
  double smr2[2][32] = {};
  double out2[32] = {};
  // Declared outside the frame loop so that what model 2 leaves for a channel in one frame is
  // there in the next. ref_delay does the same for the reference, and the two are compared after
  // each call.
  int16_t delay[2][1056] = {};

  // Reference side.
  reference::FilterBank ref_bank(reference::AnalysisWindow(DataFile()));
  reference::ModelOne ref_one(DataFile(), c.layer, FrequencyCode(c.rate_hz));
  ASSERT_TRUE(ref_one.valid());
  reference::ModelTwo ref_two(DataFile(), rate, c.layer);
  ASSERT_TRUE(ref_two.valid());
  int16_t ref_rows[2][1152] = {};
  double ref_sb[2][3][12][32] = {};
  double ref_max_scale[2][32] = {};
  double ref_smr1[2][32] = {};
  double ref_out2[32] = {};
  int16_t ref_delay[2][1056] = {};

  // These references into the models' state are bound once and read after each model call, so the
  // checks see what that call left.
  const ModelOneLayer& one = ModuleModelOne().layer[layer1 ? 0 : 1];
  const ModelOneLayout& layout = ModelOneLayoutFor(c.layer);
  const ModelTwoState& two = ModuleModelTwo();
  const ModelTwoCall& call = ModuleModelTwoCall();
  const int subbands = layer1 ? 32 : c.sblimit;
  const int parts = layer1 ? 1 : 3;

  const uint8_t* source = reinterpret_cast<const uint8_t*>(words.data());
  // Counted in 16-bit words, while source points to bytes: a stereo Layer II frame takes 2304
  // words, so source moves on by 4608 bytes and unread drops by 2304.
  int32_t unread = static_cast<int32_t>(words.size());
  for (int frame = 0; frame < c.frames; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    // Filter bank.
    const int32_t taken =
        FetchFrame(bank_, source, *pcm_frame, static_cast<int32_t>(words.size()), unread,
                   static_cast<int16_t>(c.channels), static_cast<int16_t>(c.layer));
    ASSERT_EQ(taken, frame_samples * c.channels);
    source += 2 * taken;
    unread -= taken;
    for (int ch = 0; ch < 2; ++ch) {
      const int16_t* in = ch < c.channels
                              ? rows_in[ch].data() + static_cast<size_t>(frame) * frame_samples
                              : nullptr;
      if (layer1) {
        for (int i = 0; i < 64; ++i) ref_rows[ch][i] = ref_rows[ch][i + 384];
        for (int i = 64; i < 448; ++i) ref_rows[ch][i] = in != nullptr ? in[i - 64] : int16_t{0};
      } else {
        for (int i = 0; i < 1152; ++i) ref_rows[ch][i] = in != nullptr ? in[i] : int16_t{0};
      }
      const int used = layer1 ? 448 : 1152;
      for (int i = 0; i < used; ++i)
        ASSERT_EQ((*pcm_frame)[ch][i], ref_rows[ch][i]) << ch << " " << i;
    }
    const int16_t* position[2] = {(*pcm_frame)[0], (*pcm_frame)[1]};
    const int16_t* ref_position[2] = {ref_rows[0], ref_rows[1]};
    for (int p = 0; p < parts; ++p)
      for (int s = 0; s < 12; ++s)
        for (int ch = 0; ch < c.channels; ++ch) {
          alignas(16) double windowed[512];
          double ref_windowed[512];
          // AnalyseBlock gets the address of the pointer and moves it on itself, while the
          // reference's pointer is advanced by hand.
          AnalyseBlock(bank_, &position[ch], windowed, static_cast<int16_t>(ch),
                       (*sb_sample)[ch][p][s]);
          ref_bank.Block(ch, ref_position[ch], ref_windowed, ref_sb[ch][p][s]);
          ref_position[ch] += 32;
          ASSERT_TRUE(SameBits("windowed", windowed, ref_windowed, 512));
          ASSERT_TRUE(SameBits("sb_sample", (*sb_sample)[ch][p][s], ref_sb[ch][p][s], 32));
        }

    // Scale values: the largest scale factor of each subband.
    if (layer1) {
      ComputeScaleFactorsI(*sb_sample, scf_index, static_cast<int16_t>(c.channels));
      MaxScaleValuesI(scf_index, info_, max_scale);
    } else {
      ComputeScaleFactorsII(*sb_sample, scf_index, static_cast<int16_t>(c.channels),
                            static_cast<int16_t>(c.sblimit));
      MaxScaleValuesII(scf_index, info_, max_scale);
    }
    for (int ch = 0; ch < c.channels; ++ch)
      for (int sb = 0; sb < 32; ++sb) {
        if (!layer1 && sb >= c.sblimit) {
          // Subbands from the limit up get the floor value 1e-20 on the reference side. The
          // product has to give the same, since all 32 entries are compared.
          ref_max_scale[ch][sb] = 1e-20;
          continue;
        }
        // Table values fall as the index rises, so the largest scale factor has the smallest
        // index: parts with indices 20, 17 and 25 give 17.
        int smallest = 62;
        for (int p = 0; p < parts; ++p) {
          double m = 0.0;
          for (int s = 0; s < 12; ++s)
            if (std::fabs(ref_sb[ch][p][s][sb]) > m) m = std::fabs(ref_sb[ch][p][s][sb]);
          // The search goes from the smallest table value upward and stops at the first one that
          // is not below the peak m. A peak above the whole table keeps index 0.
          int index = 0;
          for (int n = 62; n >= 0; --n)
            if (m <= scale_factor_table[n]) {
              index = n;
              break;
            }
          if (index < smallest) smallest = index;
        }
        ref_max_scale[ch][sb] = scale_factor_table[smallest];
      }
    for (int ch = 0; ch < c.channels; ++ch)
      ASSERT_TRUE(SameBits("max_scale", max_scale[ch], ref_max_scale[ch], 32));

    // Model 1.
    if (layer1) {
      ModelOneLayerI(*pcm_frame, max_scale, smr1, info_);
    } else {
      ModelOneLayerII(*pcm_frame, max_scale, smr1, info_);
    }
    ref_one.Frame(ref_rows, ref_max_scale, ref_smr1, c.channels, subbands, bitrate);
    ASSERT_TRUE(one.tables_valid);
    if (frame == 0) {
      // The band tables model 1 read for this output.
      const std::vector<int> bounds =
          reference::BandBounds(DataFile(), c.layer, FrequencyCode(c.rate_hz));
      const std::vector<reference::BandEntry> bands =
          reference::BandTable(DataFile(), c.layer, FrequencyCode(c.rate_hz));
      ASSERT_EQ(static_cast<size_t>(one.n_cb), bounds.size());
      for (int i = 0; i < one.n_cb; ++i) ASSERT_EQ(one.cbound[i], bounds[i]) << i;
      ASSERT_EQ(static_cast<size_t>(one.n_ltg), bands.size());
      for (int i = 0; i < one.n_ltg; ++i) {
        ASSERT_EQ(one.ltg[i].line, bands[i].line) << i;
        ASSERT_TRUE(SameBits("ltg bark", &one.ltg[i].bark, &bands[i].bark, 1)) << i;
        ASSERT_TRUE(SameBits("ltg quiet", &one.ltg[i].quiet, &bands[i].quiet, 1)) << i;
      }
    }
    for (int ch = 0; ch < c.channels; ++ch) {
      const reference::ModelOneChannel& r = ref_one.channel(ch);
      // The product's transform on the reference's windowed input.
      std::vector<PowerRecord> power(layout.records);
      ASSERT_TRUE(SpectrumLevels(layout, one, r.sample.data(), power.data()));
      for (int k = 0; k < layout.records; ++k)
        ASSERT_TRUE(SameBits("model 1 level", &power[k].level, &r.levels[k], 1)) << "line " << k;
      ASSERT_TRUE(SameBits("model 1 smr", smr1[ch], ref_smr1[ch], subbands)) << "channel " << ch;
    }
    // The records and thresholds the last channel left.
    const reference::ModelOneChannel& last = ref_one.channel(c.channels - 1);
    for (int k = 0; k < layout.records; ++k) {
      ASSERT_TRUE(SameBits("record level", &one.power[k].level, &last.lines[k].level, 1)) << k;
      ASSERT_EQ(one.power[k].kind, last.lines[k].kind) << "line " << k;
      ASSERT_EQ(one.power[k].next, last.lines[k].next) << "line " << k;
      ASSERT_EQ(one.power[k].band, last.lines[k].band) << "line " << k;
    }
    ASSERT_EQ(static_cast<size_t>(one.n_ltg), last.mask.size());
    // Entry 0 is left out here, although the frame 0 check covers its line, bark and quiet values.
    for (int i = 1; i < one.n_ltg; ++i)
      ASSERT_TRUE(SameBits("ltg mask", &one.ltg[i].mask, &last.mask[i], 1)) << "entry " << i;

    // Model 2, channel by channel as the pump calls it.
    for (int ch = 0; ch < c.channels; ++ch) {
      SCOPED_TRACE("model 2 channel " + std::to_string(ch));
      PsychoModel2((*pcm_frame)[ch], delay[ch], static_cast<int16_t>(ch),
                   static_cast<int16_t>(c.layer), out2, rate);
      std::memcpy(smr2[ch], out2, sizeof out2);
      ref_two.Call(ref_rows[ch], ref_delay[ch], ch, ref_out2);
      const reference::ModelTwoPass& r = ref_two.pass[layer1 ? 0 : 1];
      ASSERT_TRUE(SameBits("wsamp_r", call.wsamp_r, r.wsamp_r, 1024));
      ASSERT_TRUE(SameBits("wsamp_i", call.wsamp_i, r.wsamp_i, 1024));
      // 513 is 1024 / 2 + 1, the lines of the 1024-point transform from zero to half the sampling
      // rate. The arrays of 63 hold one value for each partition of those lines.
      ASSERT_TRUE(SameBits("energy", call.energy, r.energy, 513));
      ASSERT_TRUE(SameBits("phi", call.phi, r.phi, 513));
      ASSERT_TRUE(SameBits("c", call.c, r.c, 513));
      ASSERT_TRUE(SameBits("grouped_e", call.grouped_e, r.grouped_e, 63));
      ASSERT_TRUE(SameBits("grouped_c", call.grouped_c, r.grouped_c, 63));
      ASSERT_TRUE(SameBits("ecb", call.ecb, r.ecb, 63));
      ASSERT_TRUE(SameBits("cb", call.cb, r.cb, 63));
      ASSERT_TRUE(SameBits("bc", call.bc, r.bc, 63));
      ASSERT_TRUE(SameBits("nb", call.nb, r.nb, 63));
      ASSERT_TRUE(SameBits("fthr", call.fthr, r.fthr, 513));
      for (int ps = 0; ps < (layer1 ? 1 : 2); ++ps)
        ASSERT_TRUE(SameBits("snrtmp", call.snrtmp[ps], ref_two.snrtmp[ps], 32)) << "pass " << ps;
      ASSERT_TRUE(SameBits("model 2 smr", out2, ref_out2, 32));
      // These arrays carry over into later calls. Comparing them here catches a difference in the
      // call that causes it, before it shows in a later ratio.
      ASSERT_TRUE(SameBits("r", two.r, ref_two.r.data(), 4 * 513));
      ASSERT_TRUE(SameBits("phi_sav", two.phi_sav, ref_two.phi_sav.data(), 4 * 513));
      ASSERT_TRUE(SameBits("lthr", two.lthr, ref_two.lthr.data(), 2 * 513));
      // Only the parity of the product's slot counter is compared, as the reference's slot is
      // either 0 or 1.
      ASSERT_EQ(two.cur_slot % 2, ref_two.cur_slot) << "";
      ASSERT_EQ(std::memcmp(delay[ch], ref_delay[ch], sizeof delay[ch]), 0);
    }
    if (frame == 0) {
      // The tables model 2 built for this output.
      ASSERT_TRUE(SameBits("window", two.window, ref_two.window.data(), 1024));
      ASSERT_TRUE(SameBits("absthr", two.absthr, ref_two.absthr.data(), 513));
      ASSERT_TRUE(SameBits("cbval", two.cbval, ref_two.cbval.data(), 63));
      ASSERT_TRUE(SameBits("s", two.s, ref_two.s.data(), 63 * 63));
      ASSERT_TRUE(SameBits("rnorm", two.rnorm, ref_two.rnorm.data(), 63));
      ASSERT_TRUE(SameBits("tmn", two.tmn, ref_two.tmn.data(), 63));
      for (int k = 0; k < 513; ++k) ASSERT_EQ(two.partition[k], ref_two.partition[k]) << k;
      for (int j = 0; j < 63; ++j) ASSERT_EQ(two.numlines[j], ref_two.numlines[j]) << j;
    }
  }
}

// Signals x rates x layers x channel counts x bitrates. Layer II's limits:
// 27 (48 kHz from 56 kbit/s per channel, 44.1 and 32 kHz at 56..80), 30
// (44.1 and 32 kHz from 96), 8 (44.1 and 48 kHz at 32..48), 12 (32 kHz at
// 32..48). Model 1 lowers the threshold in quiet from 96 kbit/s per channel.
constexpr int kFramesII = 120;
constexpr int kFramesI = 250;
// The limit follows from the bitrate per channel, not from the index alone: at 48 kHz, Layer II
// index 6 is 96 kbit/s, which gives 27 subbands in mono but 8 in stereo, where each channel has
// 48. A new row needs its own correct limit, or the assertion on sblimit fails.
const Case kCases[] = {
    {Signal::kTones, 44100, 2, 2, 10, 30, kFramesII},  // 96 per channel
    {Signal::kTones, 48000, 2, 2, 9, 27, kFramesII},   // 80 per channel
    {Signal::kTones, 32000, 2, 1, 1, 12, kFramesII},
    {Signal::kNoise, 48000, 2, 2, 14, 27, kFramesII},  // 192 per channel
    {Signal::kNoise, 44100, 2, 1, 5, 27, kFramesII},   // 80
    {Signal::kSweep, 32000, 2, 1, 4, 27, kFramesII},   // 64
    {Signal::kSweep, 48000, 2, 2, 6, 8, kFramesII},    // 48 per channel
    {Signal::kSilence, 44100, 2, 1, 2, 8, kFramesII},
    {Signal::kSilence, 48000, 2, 2, 11, 27, kFramesII},     // 112 per channel
    {Signal::kTransients, 32000, 2, 2, 4, 12, kFramesII},   // 32 per channel
    {Signal::kTransients, 44100, 2, 2, 12, 30, kFramesII},  // 128 per channel
    {Signal::kFullScale, 48000, 2, 1, 6, 27, kFramesII},    // 96
    {Signal::kFullScale, 32000, 2, 2, 10, 30, kFramesII},   // 96 per channel
    {Signal::kTones, 48000, 1, 1, 3, 32, kFramesI},         // 96
    {Signal::kTones, 44100, 1, 2, 6, 32, kFramesI},         // 96 per channel
    {Signal::kNoise, 32000, 1, 2, 4, 32, kFramesI},         // 64 per channel
    {Signal::kSweep, 44100, 1, 2, 12, 32, kFramesI},        // 192 per channel
    {Signal::kSilence, 32000, 1, 1, 1, 32, kFramesI},
    {Signal::kTransients, 48000, 1, 2, 14, 32, kFramesI},  // 224 per channel
    {Signal::kFullScale, 44100, 1, 1, 2, 32, kFramesI},    // 64
};

INSTANTIATE_TEST_SUITE_P(Signals, ReferenceRun, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
