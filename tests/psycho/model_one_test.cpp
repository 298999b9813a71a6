// Psychoacoustic model 1: table reading and validation, the steps of one
// channel, and whole frames on silence and sines.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/frame_header.h"
#include "common/named_buffer.h"
#include "psycho/model_one.h"
#include "psycho/psycho.h"
#include "psycho/psycho_fixture.h"
#include "support/test_support.h"

namespace {

using psycho_test::PsychoTest;

struct BandRow {
  int line;
  double bark;
  double quiet;
};


std::string TablePath(int layer, int rate, const char* kind) {
  return std::string(MPEG_SOURCE_DIR) + "/data/tables/psy1/layer" + std::to_string(layer) + "_" +
         std::to_string(rate) + "_" + kind + ".tsv";
}

struct TableCase {
  int layer;
  int sampling_frequency;  // header code: 0 = 44.1 kHz, 1 = 48 kHz, 2 = 32 kHz
  int rate;
};

std::string CaseName(const ::testing::TestParamInfo<TableCase>& param) {
  return "layer" + std::to_string(param.param.layer) + "_" + std::to_string(param.param.rate);
}

const TableCase kTableCases[] = {{1, 0, 44100}, {1, 1, 48000}, {1, 2, 32000},
                                 {2, 0, 44100}, {2, 1, 48000}, {2, 2, 32000}};

class StandardTables : public PsychoTest, public ::testing::WithParamInterface<TableCase> {};

// Every table of the data file passes the validation and holds the
// standard's values; the lines map to bands as the table says.
TEST_P(StandardTables, ReadValidateAndMapLines) {
  const TableCase& c = GetParam();
  const ModelOneLayout& layout = ModelOneLayoutFor(c.layer);
  char name[8];
  test_support::DebugCapture capture;

  std::snprintf(name, sizeof name, "%dcb%d", c.layer, c.sampling_frequency);
  int16_t* cbound = nullptr;
  const auto bounds = test_support::ReadTsvRows(TablePath(c.layer, c.rate, "bounds"));
  ASSERT_FALSE(bounds.empty());
  ASSERT_EQ(ReadBandBounds(name, layout, cbound), static_cast<int16_t>(bounds.size()));
  for (size_t i = 0; i < bounds.size(); ++i) EXPECT_EQ(cbound[i], std::stoi(bounds[i][1])) << i;

  std::snprintf(name, sizeof name, "%dth%d", c.layer, c.sampling_frequency);
  LtgEntry* ltg = nullptr;
  const auto bands = test_support::ReadTsvRows(TablePath(c.layer, c.rate, "bands"));
  const int16_t n = ReadBandTable(name, layout, ltg);
  ASSERT_EQ(n, static_cast<int16_t>(bands.size() + 1));
  EXPECT_EQ(ltg[0].line, 0);
  EXPECT_EQ(ltg[0].bark, 0.0);
  EXPECT_EQ(ltg[0].quiet, 0.0);
  for (int i = 1; i < n; ++i) {
    EXPECT_EQ(ltg[i].line, std::stoi(bands[i - 1][1])) << i;
    EXPECT_EQ(ltg[i].bark, std::stod(bands[i - 1][3])) << i;
    EXPECT_EQ(ltg[i].quiet, std::stod(bands[i - 1][4])) << i;
  }
  EXPECT_EQ(capture.text(), "");

  std::vector<PowerRecord> power(layout.records);
  for (auto& r : power) r.band = 77;  // stale mapping of an earlier output
  MapLinesToBands(layout, power.data(), ltg, n);
  for (int k = 0; k < layout.records; ++k) {
    // The highest i whose range ltg[i-1].line..ltg[i].line holds k, else 0.
    int want = 0;
    for (int i = 1; i < n; ++i) {
      if (ltg[i - 1].line <= k && k <= ltg[i].line) want = i;
    }
    ASSERT_EQ(power[k].band, want) << "line " << k;
  }
  // A line shared by two ranges belongs to the later one.
  EXPECT_EQ(power[ltg[1].line].band, 2);
  FreeBuffer(cbound);
  FreeBuffer(ltg);
}

INSTANTIATE_TEST_SUITE_P(AllSix, StandardTables, ::testing::ValuesIn(kTableCases), CaseName);

TEST(AddDb, SumsPowersOfTwoLevels) {
  EXPECT_NEAR(AddDb(60.0, 60.0), 60.0 + 10.0 * std::log10(2.0), 1e-12);
  EXPECT_NEAR(AddDb(50.0, -200.0), 50.0, 1e-12);
  EXPECT_NEAR(AddDb(-200.0, -200.0), -200.0 + 10.0 * std::log10(2.0), 1e-10);
  const long double want = 10.0L * std::log10(std::pow(10.0L, 3.0L) + std::pow(10.0L, 1.25L));
  EXPECT_NEAR(AddDb(30.0, 12.5), static_cast<double>(want), 1e-12);
  EXPECT_EQ(AddDb(30.0, 12.5), AddDb(12.5, 30.0));
}

// The radix-2 transform with the rounded pi against a direct DFT of the
// same windowed samples.
TEST_F(PsychoTest, SpectrumLevelsMatchDirectTransform) {
  for (int layer : {1, 2}) {
    const ModelOneLayout& layout = ModelOneLayoutFor(layer);
    ModelOneLayer& m = ModuleModelOne().layer[layer - 1];
    ASSERT_TRUE(ModelOneLibraryTables(layout, m));
    const int n = layout.fft_length;
    std::vector<double> sample(n);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (auto& x : sample) x = u(rng);
    // The window against its formula.
    for (int i = 0; i < n; ++i) {
      const double w = (1.0 - std::cos(2.0 * M_PI * i / n)) * (0.5 / n) * std::sqrt(8.0 / 3.0);
      ASSERT_NEAR(m.window[i], w, 1e-15);
    }
    HannWindow(layout, m.window, sample.data());
    std::vector<PowerRecord> power(layout.records);
    ASSERT_TRUE(SpectrumLevels(layout, m, sample.data(), power.data()));
    for (int k = 0; k < layout.records; ++k) {
      std::complex<long double> sum = 0;
      for (int j = 0; j < n; ++j) {
        const long double a = -2.0L * 3.141592653589793238L * ((static_cast<long>(j) * k) % n) / n;
        sum += static_cast<long double>(sample[j]) *
               std::complex<long double>(std::cos(a), std::sin(a));
      }
      const double level = 90.309 + 10.0 * std::log10(static_cast<double>(std::norm(sum)));
      ASSERT_NEAR(power[k].level, level, 1e-9) << "layer " << layer << " line " << k;
      ASSERT_EQ(power[k].kind, 0);
      ASSERT_EQ(power[k].next, kNoList);
    }
  }
}

// The transform step by step as the model states it: every stage's
// twiddle running as u = u * w_s, all points through the last stage, the
// energies bit-reversed by swaps. SpectrumLevels must give the same bits.
std::vector<double> LevelsStepByStep(const ModelOneLayout& layout, const ModelOneLayer& m,
                                     const std::vector<double>& sample) {
  const int n = layout.fft_length;
  std::vector<double> x_r = sample, x_i(n, 0.0), energy(n, 0.0);
  for (int s = 0; s + 1 < layout.stages; ++s) {
    const int span = n >> s, half = span / 2;
    double ur = 1.0, ui = 0.0;
    for (int e = 0; e < half; ++e) {
      for (int p = e; p < n; p += span) {
        const double ar = x_r[p], ai = x_i[p], br = x_r[p + half], bi = x_i[p + half];
        x_r[p] = ar + br;
        x_i[p] = ai + bi;
        const double dr = ar - br, di = ai - bi;
        x_r[p + half] = dr * ur - di * ui;
        x_i[p + half] = dr * ui + di * ur;
      }
      const double t = ur * m.w_r[s] - ui * m.w_i[s];
      ui = ur * m.w_i[s] + ui * m.w_r[s];
      ur = t;
    }
  }
  for (int p = 0; p < n; p += 2) {
    const double ar = x_r[p], ai = x_i[p], br = x_r[p + 1], bi = x_i[p + 1];
    x_r[p] = ar + br;
    x_i[p] = ai + bi;
    energy[p] = x_r[p] * x_r[p] + x_i[p] * x_i[p];
  }
  for (int k = 0; k < n; ++k) {
    if (k < m.rev[k]) std::swap(energy[k], energy[m.rev[k]]);
  }
  std::vector<double> levels(layout.records);
  for (int k = 0; k < layout.records; ++k) {
    levels[k] = 90.309 + 10.0 * std::log10(energy[k] < 1e-20 ? 1e-20 : energy[k]);
  }
  return levels;
}

TEST_F(PsychoTest, SpectrumLevelsGiveTheBitsOfTheStepByStepTransform) {
  for (int layer : {1, 2}) {
    const ModelOneLayout& layout = ModelOneLayoutFor(layer);
    ModelOneLayer& m = ModuleModelOne().layer[layer - 1];
    ASSERT_TRUE(ModelOneLibraryTables(layout, m));
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int trial = 0; trial < 4; ++trial) {
      std::vector<double> sample(layout.fft_length);
      for (int i = 0; i < layout.fft_length; ++i) {
        sample[i] = trial == 3 ? ((i % 2) ? -0.5 : 0.5) : u(rng) * (trial + 1) * 0.25;
      }
      HannWindow(layout, m.window, sample.data());
      const std::vector<double> want = LevelsStepByStep(layout, m, sample);
      std::vector<PowerRecord> power(layout.records);
      ASSERT_TRUE(SpectrumLevels(layout, m, sample.data(), power.data()));
      for (int k = 0; k < layout.records; ++k) {
        ASSERT_EQ(power[k].level, want[k])
            << "layer " << layer << " trial " << trial << " line " << k;
      }
    }
  }
}

TEST_F(PsychoTest, SilentSpectrumIsFlatWithoutTonalComponents) {
  const ModelOneLayout& layout = ModelOneLayoutFor(2);
  ModelOneLayer& m = ModuleModelOne().layer[1];
  ASSERT_TRUE(ModelOneLibraryTables(layout, m));
  std::vector<double> sample(layout.fft_length, 0.0);
  std::vector<PowerRecord> power(layout.records);
  ASSERT_TRUE(SpectrumLevels(layout, m, sample.data(), power.data()));
  for (const auto& r : power) ASSERT_EQ(r.level, 90.309 + 10.0 * std::log10(1e-20));
  EXPECT_NEAR(power[0].level, -109.691, 1e-9);
  EXPECT_EQ(FindTonal(layout, power.data()), kListEnd);
}

// A peak exactly 7.0 dB above its neighbours at distance >= 2 stays tonal.
struct TonalCase {
  double neighbour_db;
  bool tonal;
};
class TonalTest : public ::testing::TestWithParam<TonalCase> {};

TEST_P(TonalTest, SevenDecibelRule) {
  const ModelOneLayout& layout = ModelOneLayoutFor(2);
  std::vector<PowerRecord> power(layout.records, PowerRecord{0.0, 0, kNoList, 0});
  // Line 100 has neighbourhood 3.
  power[99].level = 25.0;
  power[100].level = 30.0;
  power[101].level = 25.0;
  for (int j = 2; j <= 3; ++j) {
    power[100 - j].level = GetParam().neighbour_db;
    power[100 + j].level = GetParam().neighbour_db;
  }
  const int16_t head = FindTonal(layout, power.data());
  if (GetParam().tonal) {
    EXPECT_EQ(head, 100);
    EXPECT_EQ(power[100].kind, kTonal);
    EXPECT_EQ(power[100].next, kListEnd);
    EXPECT_EQ(power[100].level, AddDb(30.0, AddDb(25.0, 25.0)));
    for (int j = 1; j <= 3; ++j) {
      EXPECT_EQ(power[100 - j].level, kFloorDb);
      EXPECT_EQ(power[100 + j].next, kNoList);
    }
  } else {
    EXPECT_EQ(head, kListEnd);
    EXPECT_EQ(power[100].kind, 0);
    EXPECT_EQ(power[100].level, 30.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Edges, TonalTest,
                         ::testing::Values(TonalCase{23.0, true}, TonalCase{22.0, true},
                                           TonalCase{23.000001, false}, TonalCase{29.0, false}));

// The tonal search as the model states it: local maxima linked in rising
// order, each tested line by line against its neighbourhood, kept ones
// merged with their neighbours and the neighbourhood emptied.
int16_t TonalStepByStep(const ModelOneLayout& layout, std::vector<PowerRecord>& power) {
  int16_t first = kListEnd;
  int16_t tail = kListEnd;
  for (int k = 2; k <= layout.search_last; ++k) {
    if (power[k].level > power[k - 1].level && power[k].level >= power[k + 1].level) {
      power[k].kind = kTonal;
      power[k].next = kListEnd;
      if (tail < 0) {
        first = static_cast<int16_t>(k);
      } else {
        power[tail].next = static_cast<int16_t>(k);
      }
      tail = static_cast<int16_t>(k);
    }
  }
  int16_t head = kListEnd, last = kListEnd, before_last = kListEnd;
  for (int16_t k = first; k >= 0;) {
    const int n = TonalNeighbourhood(layout, k);
    bool passes = true;
    for (int j = 2; j <= n; ++j) {
      if (power[k - j].level > power[k].level - 7.0 || power[k + j].level > power[k].level - 7.0)
        passes = false;
    }
    if (!passes) {
      power[k].kind = 0;
      if (last >= 0) power[last].next = power[k].next;
      const int16_t following = power[k].next;
      power[k].next = kNoList;
      k = following;
      continue;
    }
    if (head < 0) head = k;
    int16_t c = power[k].next;
    while (c >= 0 && c - k <= n) c = power[c].next;
    power[k].next = c;
    if (last >= 0 && k - last <= n) {
      if (before_last < 0) {
        head = k;
      } else {
        power[before_last].next = k;
      }
    } else {
      before_last = last;
    }
    if (k <= layout.merge_last)
      power[k].level = AddDb(power[k].level, AddDb(power[k - 1].level, power[k + 1].level));
    for (int j = 1; j <= n; ++j) {
      for (int at : {k - j, k + j}) power[at] = PowerRecord{kFloorDb, 0, kNoList, power[at].band};
    }
    last = k;
    k = power[k].next;
  }
  return head;
}

// Spiky spectra (peaks 5..40 dB above a noise floor, some exactly 7 dB
// above a neighbour, some equal neighbours) in every neighbourhood of both
// layers: FindTonal (and its form for fresh records) must leave the records
// and the list of the stated steps.
class TonalSearchTest : public ::testing::TestWithParam<int> {};

TEST_P(TonalSearchTest, GivesTheRecordsOfTheStepByStepSearch) {
  const ModelOneLayout& layout = ModelOneLayoutFor(GetParam());
  std::mt19937 rng(41 + GetParam());
  std::uniform_real_distribution<double> floor_db(-20.0, 0.0);
  std::uniform_real_distribution<double> peak_db(5.0, 40.0);
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<PowerRecord> power(layout.records, PowerRecord{0.0, 0, kNoList, 0});
    for (int k = 0; k < layout.records; ++k) {
      power[k].level = floor_db(rng);
      power[k].band = static_cast<int16_t>(k / 4);
    }
    const int peaks = 5 + trial * 2;
    for (int p = 0; p < peaks; ++p) {
      const int k = 2 + static_cast<int>(rng() % (layout.search_last - 1));
      const int shape = static_cast<int>(rng() % 4);
      power[k].level = shape == 0 ? power[k - 2].level + 7.0 : peak_db(rng);
      if (shape == 1) power[k + 1].level = power[k].level;  // a flat top
    }
    std::vector<PowerRecord> want = power;
    std::vector<PowerRecord> fresh = power;  // every record of kind 0 and in no list
    const int16_t want_head = TonalStepByStep(layout, want);
    const int16_t head = FindTonal(layout, power.data());
    ASSERT_EQ(head, want_head) << "trial " << trial;
    ASSERT_EQ(FindTonalInFreshRecords(layout, fresh.data()), want_head) << "trial " << trial;
    for (int k = 0; k < layout.records; ++k) {
      ASSERT_EQ(power[k].level, want[k].level) << "trial " << trial << " line " << k;
      ASSERT_EQ(power[k].kind, want[k].kind) << "trial " << trial << " line " << k;
      ASSERT_EQ(power[k].next, want[k].next) << "trial " << trial << " line " << k;
      ASSERT_EQ(fresh[k].level, want[k].level) << "trial " << trial << " line " << k;
      ASSERT_EQ(fresh[k].kind, want[k].kind) << "trial " << trial << " line " << k;
      ASSERT_EQ(fresh[k].next, want[k].next) << "trial " << trial << " line " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layers, TonalSearchTest, ::testing::Values(1, 2));

// The highest level of each subband's lines as a plain comparison walk
// finds it: from kFloorDb, a level replaces the peak only when above it
// (a NaN never does; of +0 and -0 the first stays).
class SubbandPeaksTest : public ::testing::TestWithParam<int> {};

TEST_P(SubbandPeaksTest, GiveTheBitsOfTheLineByLineWalk) {
  const ModelOneLayout& layout = ModelOneLayoutFor(GetParam());
  std::mt19937 rng(7 + GetParam());
  std::uniform_real_distribution<double> level(-250.0, 100.0);
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<PowerRecord> power(layout.records, PowerRecord{0.0, 0, kNoList, 0});
    for (PowerRecord& r : power) {
      const int pick = static_cast<int>(rng() % 10);
      r.level = pick == 0 ? kFloorDb : pick == 1 ? (rng() % 2 ? 0.0 : -0.0) : level(rng);
      if (pick == 2) r.level = std::nan("");
    }
    double want[32];
    for (int sb = 0; sb < 32; ++sb) {
      double peak = kFloorDb;
      for (int j = 0; j < layout.lines_per_subband; ++j) {
        const double v = power[sb * layout.lines_per_subband + j].level;
        if (v > peak) peak = v;
      }
      want[sb] = peak;
    }
    double spike[32];
    SubbandPeaks(layout, power.data(), spike);
    std::vector<double> levels(layout.records);
    for (int k = 0; k < layout.records; ++k) levels[k] = power[k].level;
    double from_levels[32];
    SubbandPeaksOfLevels(layout, levels.data(), from_levels);
    for (int sb = 0; sb < 32; ++sb) {
      ASSERT_EQ(std::memcmp(&spike[sb], &want[sb], sizeof(double)), 0)
          << "trial " << trial << " subband " << sb << ": " << spike[sb] << " " << want[sb];
      ASSERT_EQ(std::memcmp(&from_levels[sb], &want[sb], sizeof(double)), 0)
          << "trial " << trial << " subband " << sb << ": " << from_levels[sb] << " " << want[sb];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layers, SubbandPeaksTest, ::testing::Values(1, 2));

// Two tonal components 0.4 Bark apart: the louder stays; of equal ones the
// later goes.
struct DecimateCase {
  double first_db;
  double second_db;
  bool first_stays;
};
class DecimateTest : public ::testing::TestWithParam<DecimateCase> {};

TEST_P(DecimateTest, CloserThanHalfBark) {
  std::vector<PowerRecord> power(512, PowerRecord{kFloorDb, 0, kNoList, 0});
  std::vector<LtgEntry> ltg = {
      {0, 0.0, 0.0, 0.0}, {40, 10.0, -10.0, 0.0}, {44, 10.4, -10.0, 0.0}, {80, 14.0, -10.0, 0.0}};
  power[40] = {GetParam().first_db, kTonal, 44, 1};
  power[44] = {GetParam().second_db, kTonal, 80, 2};
  power[80] = {20.0, kTonal, kListEnd, 3};
  int16_t tonal = 40;
  int16_t noise = kListEnd;
  DecimateMaskers(power.data(), ltg.data(), tonal, noise);
  const int kept = GetParam().first_stays ? 40 : 44;
  const int gone = GetParam().first_stays ? 44 : 40;
  EXPECT_EQ(tonal, kept);
  EXPECT_EQ(power[kept].next, 80);
  EXPECT_EQ(power[gone].kind, 0);
  EXPECT_EQ(power[gone].level, kFloorDb);
  EXPECT_EQ(power[80].kind, kTonal);
}

INSTANTIATE_TEST_SUITE_P(Levels, DecimateTest,
                         ::testing::Values(DecimateCase{30.0, 30.0, true},
                                           DecimateCase{31.0, 30.0, true},
                                           DecimateCase{30.0, 31.0, false}));

TEST(DecimateMaskers, DropsComponentsBelowTheThresholdInQuiet) {
  std::vector<PowerRecord> power(512, PowerRecord{kFloorDb, 0, kNoList, 0});
  std::vector<LtgEntry> ltg = {{0, 0.0, 0.0, 0.0}, {10, 2.0, 20.0, 0.0}, {200, 18.0, 5.0, 0.0}};
  power[10] = {19.0, kTonal, 200, 1};
  power[200] = {6.0, kTonal, kListEnd, 2};
  power[12] = {20.0, kNoise, 190, 1};  // exactly at the threshold: stays
  power[190] = {4.0, kNoise, kListEnd, 2};
  int16_t tonal = 10;
  int16_t noise = 12;
  DecimateMaskers(power.data(), ltg.data(), tonal, noise);
  EXPECT_EQ(tonal, 200);
  EXPECT_EQ(power[10].kind, 0);
  EXPECT_EQ(noise, 12);
  EXPECT_EQ(power[12].next, kListEnd);
  EXPECT_EQ(power[190].level, kFloorDb);
}

// The threshold in quiet drops 12 dB from 96 kbit/s per channel on.
class QuietOffsetTest : public ::testing::TestWithParam<int> {};

TEST_P(QuietOffsetTest, AtAndAboveNinetySix) {
  std::vector<LtgEntry> ltg = {{0, 0.0, 0.0, 0.0}, {10, 3.0, 20.0, 0.0}, {20, 6.0, 30.0, 0.0}};
  std::vector<PowerRecord> power(16);
  GlobalThreshold(power.data(), ltg.data(), 3, kListEnd, kListEnd, GetParam());
  const double offset = GetParam() >= 96 ? 12.0 : 0.0;
  EXPECT_EQ(ltg[1].mask, AddDb(20.0 - offset, -200.0));
  EXPECT_EQ(ltg[2].mask, AddDb(30.0 - offset, -200.0));
  EXPECT_EQ(ltg[0].mask, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Bitrates, QuietOffsetTest, ::testing::Values(32, 64, 95, 96, 192));

// Every masker of both lists tried at every band-table entry, as the model
// states it; GlobalThreshold must give the same bits.
std::vector<double> MasksByFullWalk(const std::vector<PowerRecord>& power,
                                    const std::vector<LtgEntry>& ltg, int16_t tonal, int16_t noise,
                                    int bitrate) {
  std::vector<double> mask(ltg.size(), 0.0);
  for (size_t i = 1; i < ltg.size(); ++i) {
    double t = kFloorDb;
    for (int pass = 0; pass < 2; ++pass) {
      for (int16_t c = pass == 0 ? tonal : noise; pass == 0 ? c >= 0 : c > 0; c = power[c].next) {
        const double z = ltg[power[c].band].bark;
        const double dz = ltg[i].bark - z;
        if (dz < -3.0 || dz >= 8.0) continue;
        const double x = power[c].level;
        const double av = pass == 0 ? x - 0.275 * z - 6.025 : x - 0.175 * z - 2.025;
        double vf;
        if (dz < -1.0) {
          vf = 17.0 * (dz + 1.0) - (0.4 * x + 6.0);
        } else if (dz < 0.0) {
          vf = (0.4 * x + 6.0) * dz;
        } else if (dz < 1.0) {
          vf = -17.0 * dz;
        } else {
          vf = -17.0 - (dz - 1.0) * (17.0 - 0.15 * x);
        }
        t = AddDb(t, av + vf);
      }
    }
    mask[i] = AddDb(bitrate < 96 ? ltg[i].quiet : ltg[i].quiet - 12.0, t);
  }
  return mask;
}

TEST(GlobalThreshold, GivesTheBitsOfTheFullWalk) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> level(-20.0, 90.0);
  for (int trial = 0; trial < 6; ++trial) {
    // A band table of rising Bark values (or, in trial 5, one that falls
    // back somewhere), lines on every fourth record.
    std::vector<LtgEntry> ltg(1, LtgEntry{0, 0.0, 0.0, 0.0});
    for (int i = 1; i < 120; ++i) {
      double bark = 0.2 * i;
      if (trial == 5 && i == 60) bark = 3.0;
      ltg.push_back(LtgEntry{static_cast<int16_t>(4 * i), bark, level(rng) - 40.0, 0.0});
    }
    std::vector<PowerRecord> power(512, PowerRecord{kFloorDb, 0, kNoList, 0});
    for (int k = 0; k < 512; ++k)
      power[k].band = static_cast<int16_t>(k / 4 < 120 ? (k / 4 == 0 ? 1 : k / 4) : 119);
    // Two lists of rising lines, every third or seventh record.
    int16_t heads[2] = {kListEnd, kListEnd};
    for (int list = 0; list < 2; ++list) {
      int16_t last = kListEnd;
      for (int k = list == 0 ? 5 + trial : 3; k < 470; k += list == 0 ? 7 : 3) {
        if (power[k].kind != 0) continue;
        power[k] = PowerRecord{level(rng), list == 0 ? kTonal : kNoise, kListEnd, power[k].band};
        if (last < 0) {
          heads[list] = static_cast<int16_t>(k);
        } else {
          power[last].next = static_cast<int16_t>(k);
        }
        last = static_cast<int16_t>(k);
      }
    }
    const int bitrate = trial % 2 == 0 ? 64 : 128;
    const std::vector<double> want = MasksByFullWalk(power, ltg, heads[0], heads[1], bitrate);
    GlobalThreshold(power.data(), ltg.data(), static_cast<int16_t>(ltg.size()), heads[0], heads[1],
                    bitrate);
    for (size_t i = 1; i < ltg.size(); ++i)
      ASSERT_EQ(ltg[i].mask, want[i]) << "trial " << trial << " entry " << i;
  }
}

// Band tables and lists at the edges of the side-by-side sums: Bark steps
// of a half so that dz meets -3, -1, 0, 1 and 8 exactly, entries that no
// masker reaches (alone and among reached ones of the same four), a last
// group of one to four entries, lists of one masker or none.
// Makes line k a masker of list (0 tonal, 1 noise) at the given level and
// links it after the list's last one.
void AppendMasker(std::vector<PowerRecord>& power, int16_t (&heads)[2], int16_t (&last)[2],
                  int list, int16_t k, double level) {
  power[k] = PowerRecord{level, list == 0 ? kTonal : kNoise, kListEnd, power[k].band};
  if (last[list] < 0) {
    heads[list] = k;
  } else {
    power[last[list]].next = k;
  }
  last[list] = k;
}

struct EdgeCase {
  const char* name;
  int entries;           // band-table entries after entry 0
  double bark_step;      // Bark from one entry to the next
  int tonal_every;       // a tonal masker on every n-th entry's line (0: none)
  int noise_every;       // a noise masker likewise (0: none)
  int gap_from, gap_to;  // no maskers on the entries gap_from..gap_to - 1
};

void PrintTo(const EdgeCase& e, std::ostream* os) { *os << e.name; }

class GlobalThresholdEdgeTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(GlobalThresholdEdgeTest, GivesTheBitsOfTheFullWalk) {
  const EdgeCase& e = GetParam();
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> level(-20.0, 90.0);
  std::vector<LtgEntry> ltg(1, LtgEntry{0, 0.0, 0.0, 0.0});
  for (int i = 1; i <= e.entries; ++i)
    ltg.push_back(LtgEntry{static_cast<int16_t>(2 * i), e.bark_step * i, level(rng) - 40.0, 0.0});
  std::vector<PowerRecord> power(512, PowerRecord{kFloorDb, 0, kNoList, 0});
  for (int k = 0; k < 512; ++k)
    power[k].band = static_cast<int16_t>(k / 2 <= e.entries ? k / 2 : e.entries);
  int16_t heads[2] = {kListEnd, kListEnd};
  int16_t last[2] = {kListEnd, kListEnd};
  for (int i = 1; i <= e.entries; ++i) {
    if (i >= e.gap_from && i < e.gap_to) continue;
    for (int list = 0; list < 2; ++list) {
      const int every = list == 0 ? e.tonal_every : e.noise_every;
      if (every == 0 || i % every != 0) continue;
      const int16_t k = static_cast<int16_t>(2 * i + list);  // a line of entry i
      AppendMasker(power, heads, last, list, k, level(rng));
    }
  }
  for (const int bitrate : {64, 128}) {
    const std::vector<double> want = MasksByFullWalk(power, ltg, heads[0], heads[1], bitrate);
    GlobalThreshold(power.data(), ltg.data(), static_cast<int16_t>(ltg.size()), heads[0], heads[1],
                    bitrate);
    for (size_t i = 1; i < ltg.size(); ++i)
      ASSERT_EQ(ltg[i].mask, want[i]) << e.name << " entry " << i << " bitrate " << bitrate;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GlobalThresholdEdgeTest,
                         ::testing::Values(EdgeCase{"half_bark_steps", 61, 0.5, 3, 2, 0, 0},
                                           EdgeCase{"gap_in_the_middle", 90, 0.25, 2, 1, 20, 75},
                                           EdgeCase{"one_entry_unreached", 39, 1.0, 1, 1, 10, 22},
                                           EdgeCase{"last_group_of_one", 37, 0.5, 5, 3, 0, 0},
                                           EdgeCase{"last_group_of_two", 38, 0.5, 4, 0, 0, 0},
                                           EdgeCase{"last_group_of_four", 40, 0.5, 0, 2, 0, 0},
                                           EdgeCase{"one_masker_each", 30, 0.5, 29, 17, 0, 0},
                                           EdgeCase{"no_maskers", 13, 0.5, 0, 0, 0, 0},
                                           EdgeCase{"one_entry", 1, 0.5, 1, 1, 0, 0},
                                           // More maskers and entries than the
                                           // terms of all entries at once hold.
                                           EdgeCase{"terms_group_by_group", 250, 0.1, 1, 1, 0, 0}),
                         [](const ::testing::TestParamInfo<EdgeCase>& c) {
                           return std::string(c.param.name);
                         });

// The same table again with one Bark value moved, in the same block: an
// entry that was just out of reach of a masker eight Bark below it is now
// within reach, and the masks follow the table given, not the last one.
TEST(GlobalThreshold, FollowsATableChangedInPlace) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> level(-20.0, 90.0);
  std::vector<LtgEntry> ltg(1, LtgEntry{0, 0.0, 0.0, 0.0});
  for (int i = 1; i <= 40; ++i)
    ltg.push_back(LtgEntry{static_cast<int16_t>(2 * i), 0.5 * i, level(rng) - 40.0, 0.0});
  std::vector<PowerRecord> power(512, PowerRecord{kFloorDb, 0, kNoList, 0});
  for (int k = 0; k < 512; ++k) power[k].band = static_cast<int16_t>(k / 2 <= 40 ? k / 2 : 40);
  int16_t heads[2] = {kListEnd, kListEnd};
  int16_t last[2] = {kListEnd, kListEnd};
  for (int i = 1; i <= 40; ++i) {
    for (int list = 0; list < 2; ++list) {
      if (i % (list == 0 ? 3 : 2) != 0 && i != 4) continue;
      const int16_t k = static_cast<int16_t>(2 * i + list);
      AppendMasker(power, heads, last, list, k, level(rng));
    }
  }
  for (const double bark_of_20 : {10.0, 9.75, 10.0}) {
    ltg[20].bark = bark_of_20;  // 8.0 or 7.75 Bark above the maskers of entry 4
    const std::vector<double> want = MasksByFullWalk(power, ltg, heads[0], heads[1], 128);
    GlobalThreshold(power.data(), ltg.data(), static_cast<int16_t>(ltg.size()), heads[0], heads[1],
                    128);
    for (size_t i = 1; i < ltg.size(); ++i)
      ASSERT_EQ(ltg[i].mask, want[i]) << "entry " << i << " with entry 20 at " << bark_of_20;
  }
}

TEST(GlobalThreshold, NoiseWalkStopsAtLineZero) {
  std::vector<LtgEntry> ltg = {{0, 0.0, 0.0, 0.0}, {10, 3.0, -50.0, 0.0}};
  std::vector<PowerRecord> power(16, PowerRecord{kFloorDb, 0, kNoList, 1});
  power[0] = {60.0, kNoise, 5, 1};
  power[5] = {60.0, kNoise, kListEnd, 1};
  GlobalThreshold(power.data(), ltg.data(), 2, kListEnd, 0, 32);
  EXPECT_EQ(ltg[1].mask, AddDb(-50.0, -200.0));  // neither masker counted
  GlobalThreshold(power.data(), ltg.data(), 2, kListEnd, 5, 32);
  EXPECT_GT(ltg[1].mask, 30.0);
}

TEST(MinimumThreshold, CarriesTheIndexAndUsesTheLastQuietPastTheEnd) {
  const ModelOneLayout& layout = ModelOneLayoutFor(2);  // 16 lines per subband
  std::vector<LtgEntry> ltg = {{0, 0.0, 0.0, 0.0},  {5, 1.0, 9.0, 4.0},  {9, 1.5, 9.0, 3.0},
                               {40, 4.0, 9.0, 7.0}, {41, 4.1, 9.0, 6.5}, {60, 6.0, 2.5, 8.0}};
  double smr[32];
  for (double& v : smr) v = 555.0;
  MinimumThreshold(layout, ltg.data(), 6, smr, 30);
  EXPECT_EQ(smr[0], 3.0);  // entries 1 and 2
  EXPECT_EQ(smr[1], 7.0);  // none in subband 1: the next entry's mask
  EXPECT_EQ(smr[2], 6.5);  // entries 3 and 4
  for (int sb = 3; sb < 30; ++sb) EXPECT_EQ(smr[sb], 2.5) << sb;  // past the end: last quiet
  EXPECT_EQ(smr[30], 555.0);
  EXPECT_EQ(smr[31], 555.0);
}

// With a tonal component on line 2 (neighbourhood 0) the masker of band
// 2..3 moves to line 3, where the last band 3..4 puts its own: the list
// must end (a self-link there would hang every later walk).
TEST(FindNoise, MaskersSharingALineInTheLastBandKeepTheListFinite) {
  const ModelOneLayout& layout = ModelOneLayoutFor(1);
  const int16_t cbound[] = {1, 2, 3, 4};
  std::vector<PowerRecord> power(layout.records, PowerRecord{10.0, 0, kNoList, 0});
  power[2] = {40.0, kTonal, kListEnd, 0};
  const int16_t head = FindNoise(power.data(), cbound, 4);
  std::vector<int> lines;
  for (int c = head; c >= 0 && lines.size() < 10; c = power[c].next) lines.push_back(c);
  EXPECT_EQ(lines, (std::vector<int>{1, 3}));
  EXPECT_EQ(power[3].next, kListEnd);
  EXPECT_EQ(power[3].kind, kNoise);
  EXPECT_EQ(power[3].level, kFloorDb);  // both bands empty: 2 is tonal, 3 was emptied
  EXPECT_EQ(power[2].kind, kTonal);
}

// The noise maskers band by band as the model states them: each band's
// lines summed in rising order, the masker placed and linked before the
// next band is read. FindNoise must leave the same records and list.
int16_t NoiseBandByBand(std::vector<PowerRecord>& power, const std::vector<int16_t>& cbound) {
  int16_t head = kListEnd;
  int16_t last = kListEnd;
  for (size_t i = 0; i + 1 < cbound.size(); ++i) {
    const int lo = cbound[i];
    const int hi = cbound[i + 1];
    double sum = kFloorDb;
    for (int j = lo; j < hi; ++j) {
      if (power[j].kind != kTonal && power[j].level != kFloorDb) {
        sum = AddDb(power[j].level, sum);
        power[j].level = kFloorDb;
      }
    }
    int k = static_cast<int>(std::sqrt(static_cast<double>((hi - 1) * lo)) + 0.5);
    if (power[k].kind == kTonal) ++k;
    power[k].level = sum;
    power[k].kind = kNoise;
    power[k].next = kListEnd;
    if (k == last) continue;
    if (last < 0) {
      head = static_cast<int16_t>(k);
    } else {
      power[last].next = static_cast<int16_t>(k);
    }
    last = static_cast<int16_t>(k);
  }
  return head;
}

TEST_F(PsychoTest, NoiseMaskersGiveTheBitsOfTheBandByBandWalk) {
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> level(-30.0, 80.0);
  const ModelOneLayout& layout = ModelOneLayoutFor(2);
  auto standard = [&layout](const char* name) {
    int16_t* table = nullptr;
    const int16_t n_cb = ReadBandBounds(name, layout, table);
    std::vector<int16_t> bounds;
    if (n_cb > 3) bounds.assign(table, table + n_cb);
    FreeBuffer(table);
    return bounds;
  };
  // Both layers' bands; narrow bands, an empty one, and maskers moved past
  // tonal lines onto the next band's first line (which that band then takes
  // in); long bands between short ones, so that the sums end far apart.
  const std::vector<int16_t> bound_sets[] = {
      standard("2cb1"),
      {1, 2, 3, 4, 4, 6, 7, 9, 12, 12, 13, 20, 31, 44, 60},
      standard("1cb0"),
      {0, 90, 91, 93, 94, 200, 201, 202, 260, 262, 263, 264, 500, 501, 503}};
  for (const std::vector<int16_t>& bounds : bound_sets) ASSERT_GT(bounds.size(), 3u);
  for (int trial = 0; trial < 24; ++trial) {
    const std::vector<int16_t>& bounds = bound_sets[trial % 4];
    std::vector<PowerRecord> power(layout.records, PowerRecord{kFloorDb, 0, kNoList, 0});
    for (int k = 0; k < layout.records; ++k) {
      const int pick = static_cast<int>(rng() % 8);
      if (pick == 0) {
        power[k].kind = kTonal;
        power[k].level = level(rng);
        power[k].next = kListEnd;
      } else if (pick != 1) {
        power[k].level = level(rng);  // pick 1 leaves an emptied line
      }
    }
    if (trial % 4 == 1) {
      for (int k : {2, 5, 10, 12}) power[k].kind = kTonal;  // masker lines of bands above
    }
    std::vector<PowerRecord> want = power;
    const int16_t want_head = NoiseBandByBand(want, bounds);
    const int16_t head = FindNoise(power.data(), bounds.data(), static_cast<int16_t>(bounds.size()));
    ASSERT_EQ(head, want_head) << "trial " << trial;
    for (int k = 0; k < layout.records; ++k) {
      ASSERT_EQ(power[k].level, want[k].level) << "trial " << trial << " line " << k;
      ASSERT_EQ(power[k].kind, want[k].kind) << "trial " << trial << " line " << k;
      ASSERT_EQ(power[k].next, want[k].next) << "trial " << trial << " line " << k;
    }
  }
}

// The standard's bands: line 3 takes the maskers of bands 2..3 and 3..5.
TEST_F(PsychoTest, NoiseMaskersSharingALineAreListedOnce) {
  const ModelOneLayout& layout = ModelOneLayoutFor(1);
  int16_t* cbound = nullptr;
  const int16_t n_cb = ReadBandBounds("1cb0", layout, cbound);
  ASSERT_GT(n_cb, 3);
  ASSERT_EQ(cbound[1], 2);
  ASSERT_EQ(cbound[2], 3);
  std::vector<PowerRecord> power(layout.records, PowerRecord{10.0, 0, kNoList, 0});
  power[2] = {40.0, kTonal, kListEnd, 0};
  const int16_t head = FindNoise(power.data(), cbound, n_cb);
  std::set<int> seen;
  int previous = -1;
  for (int c = head; c >= 0; c = power[c].next) {
    ASSERT_GT(c, previous) << "noise list not rising";
    ASSERT_TRUE(seen.insert(c).second);
    EXPECT_EQ(power[c].kind, kNoise);
    previous = c;
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(n_cb - 2));  // one band merged into the next
  EXPECT_TRUE(seen.count(3));
  FreeBuffer(cbound);
}

struct FrameSetup {
  FrameHeader header{};
  FrameInfo info{};
  alignas(16) int16_t pcm[2][1152]{};
  double max_scale[2][32]{};
  double smr[2][32]{};

  FrameSetup(int layer, int sampling_frequency, int bitrate_index, int channels, int sblimit) {
    header.id = 1;
    header.layer = static_cast<int16_t>(layer);
    header.bitrate_index = static_cast<int16_t>(bitrate_index);
    header.sampling_frequency = static_cast<int16_t>(sampling_frequency);
    header.mode = channels == 1 ? 3 : 0;
    info.header = &header;
    info.channels = static_cast<int16_t>(channels);
    info.sblimit = static_cast<int16_t>(sblimit);
    info.js_bound = static_cast<int16_t>(sblimit);
    info.table_number = -1;
    for (auto& row : max_scale) {
      for (double& v : row) v = 1e-20;  // no floor from the scale factors
    }
  }
  void Run() {
    if (header.layer == 1) {
      ModelOneLayerI(pcm, max_scale, smr, info);
    } else {
      ModelOneLayerII(pcm, max_scale, smr, info);
    }
  }
};

// A steady sine on line 72 of Layer II at 48 kHz (3375 Hz, the middle of
// subband 4): a tonal component there, the highest SMR in its subband, low
// ratios far from it.
TEST_F(PsychoTest, PureSineLayerII) {
  FrameSetup f(2, 1, 10, 2, 27);  // 192 kbit/s stereo
  const double rate = 48000.0;
  for (int frame = 0; frame < 3; ++frame) {
    psycho_test::FillSine(f.pcm[0], 1152, 3375.0, rate, 16000.0, frame * 1152L);
    psycho_test::FillSine(f.pcm[1], 1152, 3375.0, rate, 16000.0, frame * 1152L);
    f.Run();
  }
  const ModelOneLayer& m = ModuleModelOne().layer[1];
  EXPECT_EQ(m.power[72].kind, kTonal);
  for (int ch = 0; ch < 2; ++ch) {
    EXPECT_GT(f.smr[ch][4], 20.0);
    for (int sb = 0; sb < 27; ++sb) {
      if (sb != 4) {
        EXPECT_LT(f.smr[ch][sb], f.smr[ch][4]) << sb;
      }
      if (sb < 3 || sb > 5) {
        EXPECT_LT(f.smr[ch][sb], f.smr[ch][4] - 40.0) << sb;
      }
    }
    for (int sb = 27; sb < 32; ++sb) EXPECT_EQ(f.smr[ch][sb], 0.0);  // above sblimit: untouched
  }
}

TEST_F(PsychoTest, PureSineLayerI) {
  FrameSetup f(1, 0, 14, 1, 32);  // 448 kbit/s mono, 44.1 kHz
  const double rate = 44100.0;
  const double freq = 44.0 * rate / 512.0;  // line 44, the middle of subband 5
  for (int frame = 0; frame < 4; ++frame) {
    psycho_test::FillSine(f.pcm[0], 384, freq, rate, 20000.0, frame * 384L);
    f.Run();
  }
  const ModelOneLayer& m = ModuleModelOne().layer[0];
  EXPECT_EQ(m.power[44].kind, kTonal);
  EXPECT_GT(f.smr[0][5], 20.0);  // 8 lines per subband
  for (int sb = 0; sb < 32; ++sb) {
    if (sb != 5) {
      EXPECT_LT(f.smr[0][sb], f.smr[0][5]) << sb;
    }
    if (sb < 4 || sb > 6) {
      EXPECT_LT(f.smr[0][sb], f.smr[0][5] - 40.0) << sb;
    }
  }
  EXPECT_EQ(f.smr[1][0], 0.0);  // one channel only
}

// A low tone whose peak sits on line 2 of Layer I (neighbourhood 0).
TEST_F(PsychoTest, LowToneOnLineTwoCompletes) {
  FrameSetup f(1, 0, 14, 1, 32);
  const double rate = 44100.0;
  for (int frame = 0; frame < 4; ++frame) {
    psycho_test::FillSine(f.pcm[0], 384, 2.0 * rate / 512.0, rate, 30000.0, frame * 384L);
    f.Run();
  }
  EXPECT_EQ(ModuleModelOne().layer[0].power[2].kind, kTonal);
  for (int sb = 0; sb < 32; ++sb) EXPECT_TRUE(std::isfinite(f.smr[0][sb]));
}

// Silence: every level is -109.691 dB, so smr = max(-109.691, t) - minimum.
TEST_F(PsychoTest, SilentFrameGivesLevelMinusThreshold) {
  FrameSetup f(2, 0, 8, 1, 30);  // 112 kbit/s mono
  for (int sb = 0; sb < 32; ++sb) f.max_scale[0][sb] = 0.5;
  f.Run();
  const double t = 20.0 * std::log10(0.5 * 32768.0) - 10.0;
  const ModelOneLayer& m = ModuleModelOne().layer[1];
  for (int sb = 0; sb < 30; ++sb) {
    EXPECT_GT(f.smr[0][sb], t - 70.0);
    EXPECT_LT(f.smr[0][sb], t + 30.0);
  }
  // Threshold of subband 0: the smallest mask of the entries on its lines.
  double minimum = m.ltg[1].mask;
  for (int i = 1; i < m.n_ltg && m.ltg[i].line / 16 == 0; ++i)
    minimum = std::min(minimum, m.ltg[i].mask);
  EXPECT_EQ(f.smr[0][0], t - minimum);
}

TEST_F(PsychoTest, TwoOutputsOfTheSameInputAreIdentical) {
  auto run = [](int layer) {
    FrameSetup f(layer, 0, layer == 1 ? 12 : 10, 2, layer == 1 ? 32 : 30);
    std::mt19937 rng(99);
    std::vector<double> all;
    PsychoStartOutput();
    for (int frame = 0; frame < 5; ++frame) {
      psycho_test::FillNoise(f.pcm[0], 1152, 3000.0, rng);
      psycho_test::FillSine(f.pcm[1], 1152, 1000.0, 44100.0, 12000.0, frame * 1152L);
      f.Run();
      for (auto& row : f.smr) all.insert(all.end(), row, row + 32);
    }
    return all;
  };
  for (int layer : {1, 2}) {
    const auto first = run(layer);
    const auto second = run(layer);
    ASSERT_EQ(first.size(), second.size());
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(double)), 0);
  }
}

TEST_F(PsychoTest, EachOutputReadsTheTablesOfItsRate) {
  FrameSetup f48(2, 1, 10, 1, 27);
  f48.Run();
  EXPECT_EQ(ModuleModelOne().layer[1].n_ltg, 127);  // 126 rows at 48 kHz
  PsychoStartOutput();
  FrameSetup f32(2, 2, 10, 1, 27);
  f32.Run();
  EXPECT_EQ(ModuleModelOne().layer[1].n_ltg, 133);  // 132 rows at 32 kHz
  EXPECT_EQ(ModuleModelOne().layer[1].ltg[132].line, 480);
}

// Damaged band tables: the message, and smr left as it was.
struct DamageCase {
  const char* name;
  const char* bounds;  // section 2cb1, or null for none
  const char* bands;   // section 2th1, or null for none
  const char* message;
};

class DamagedTables : public PsychoTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedTables, MessageAndSmrUnchanged) {
  const DamageCase& c = GetParam();
  auto sections = psycho_test::ReadSections(psycho_test::DataFile());
  std::vector<std::pair<std::string, std::string>> made;
  made.emplace_back("2cb1", c.bounds != nullptr ? std::string(c.bounds) : std::string());
  if (c.bounds == nullptr) made.back().first = "2cbX";
  made.emplace_back("2th1", c.bands != nullptr ? std::string(c.bands) : sections["2th1"]);
  if (c.bounds != nullptr && std::string(c.bounds) == "real") made[0].second = sections["2cb1"];
  test_support::TempDir dir;
  psycho_test::WriteSections(dir.file("MPEG.DAT"), made);
  ASSERT_EQ(LoadTableIndex(dir.file("MPEG.DAT").c_str()), 0);

  test_support::DebugCapture capture;
  FrameSetup f(2, 1, 10, 2, 27);
  psycho_test::FillSine(f.pcm[0], 1152, 3000.0, 48000.0, 16000.0, 0);
  for (auto& row : f.smr) {
    for (double& v : row) v = 42.0;
  }
  f.Run();
  f.Run();  // the next frame of the output too
  EXPECT_EQ(capture.text(), c.message);
  for (auto& row : f.smr) {
    for (double v : row) ASSERT_EQ(v, 42.0);
  }
  EXPECT_FALSE(ModuleModelOne().layer[1].tables_valid);
}

const DamageCase kDamage[] = {
    {"bounds_missing", nullptr, nullptr, "Please check 2cb1 boundary table\n"},
    {"bounds_count_one", "1\n0 1\n", nullptr, "Please check 2cb1 boundary table\n"},
    {"bounds_count_huge", "2521\n0 1\n1 2\n", nullptr, "Please check 2cb1 boundary table\n"},
    {"bounds_index_mismatch", "3\n0 1\n2 5\n3 9\n", nullptr,
     "Please check index 1 in cbound table 2cb1\n"},
    {"bounds_falling", "3\n0 1\n1 9\n2 5\n", nullptr,
     "Please check index 2 in cbound table 2cb1\n"},
    {"bounds_beyond_spectrum", "3\n0 1\n1 9\n2 513\n", nullptr,
     "Please check index 2 in cbound table 2cb1\n"},
    {"bounds_short", "4\n0 1\n1 9\n", nullptr, "Please check index 2 in cbound table 2cb1\n"},
    {"bands_missing_section", "real", "", "Please check frequency and cband table 2th1\n"},
    {"bands_count_huge", "real", "1001\n1 1 0.1 20.0\n",
     "Please check frequency and cband table 2th1\n"},
    {"bands_line_beyond_spectrum", "real", "3\n1 1 0.1 20.0\n2 512 24.0 60.0\n",
     "Please check index 2 in freq-cb table 2th1\n"},
    {"bands_line_falling", "real", "3\n1 9 0.1 20.0\n2 8 0.2 20.0\n",
     "Please check index 2 in freq-cb table 2th1\n"},
    {"bands_index_mismatch", "real", "3\n1 1 0.1 20.0\n3 8 0.2 20.0\n",
     "Please check index 2 in freq-cb table 2th1\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, DamagedTables, ::testing::ValuesIn(kDamage),
                         [](const ::testing::TestParamInfo<DamageCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
