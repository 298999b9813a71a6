// Every section of MPEG.DAT read back through the table file index and in
// each section's reader format, checked against the standard's tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "common/frame_header.h"
#include "common/table_file.h"
#include "data/data_test_util.h"
#include "support/test_support.h"

namespace {

using data_test::DataFile;
using data_test::ReadTsv;

class MpegDatSections : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(LoadTableIndex(DataFile().c_str()), 0); }
};

// ---- Index -------------------------------------------------------------------

TEST_F(MpegDatSections, IndexHoldsAllTwentyOneSectionsInOrder) {
  const char* expected[] = {"alloc_0", "alloc_1", "alloc_2", "alloc_3", "enwindow", "dewindow", "absthr_0",
                            "absthr_1", "absthr_2", "1cb0",    "1th0",    "1cb1",    "1th1",     "1cb2",
                            "1th2",     "2cb0",    "2th0",    "2cb1",    "2th1",    "2cb2",     "2th2"};
  const TableIndex& index = ModuleTableIndex();
  ASSERT_EQ(index.count, 21);
  for (int i = 0; i < 21; ++i) {
    EXPECT_STREQ(index.entry[i].name, expected[i]);
    FILE* file = FindTable(expected[i]);
    ASSERT_NE(file, nullptr) << expected[i];
    std::fclose(file);
  }
}

// ---- Layer II bit allocation tables ------------------------------------------

struct SourceCell {
  int steps = 0, bits = 0, grouping = 0, quant_class = 0;
};

// The standard's Table B.2x with the codeword sizes of Table B.4, read from
// data/tables: [subband][code], code 0 holding nbal in bits.
std::vector<std::vector<SourceCell>> SourceAllocTable(const std::string& table, int* sblimit) {
  struct ClassRow {
    int steps, bits, grouping;
  };
  std::vector<ClassRow> classes;
  for (const auto& row : ReadTsv("quant_classes.tsv")) {
    classes.push_back({std::atoi(row[1].c_str()), std::atoi(row[6].c_str()), row[4] == "yes" ? 1 : 3});
  }
  std::vector<std::vector<SourceCell>> cells(32, std::vector<SourceCell>(16));
  *sblimit = -1;
  for (const auto& row : ReadTsv("alloc_tables.tsv")) {
    if (row[0] != table) continue;
    *sblimit = std::atoi(row[1].c_str());
    int sb = std::atoi(row[2].c_str()), nbal = std::atoi(row[3].c_str()), code = std::atoi(row[4].c_str());
    SourceCell& cell = cells[sb][code];
    if (code == 0) {
      cell.bits = nbal;
    } else {
      int qc = std::atoi(row[6].c_str());
      cell = {classes[qc].steps, classes[qc].bits, classes[qc].grouping, qc};
      EXPECT_EQ(std::atoi(row[5].c_str()), classes[qc].steps);
    }
  }
  return cells;
}

struct AllocCase {
  int number;
  const char* source;
  int sblimit;
};
void PrintTo(const AllocCase& c, std::ostream* os) { *os << "alloc_" << c.number; }

class AllocSection : public MpegDatSections, public ::testing::WithParamInterface<AllocCase> {};

TEST_P(AllocSection, LoadsAsTheStandardsTable) {
  const AllocCase& c = GetParam();
  test_support::DebugCapture capture;
  AllocTable table{};
  EXPECT_EQ(LoadAllocTable(static_cast<int16_t>(c.number), &table), c.sblimit);
  EXPECT_EQ(capture.text(), "");

  int source_sblimit = 0;
  auto source = SourceAllocTable(c.source, &source_sblimit);
  EXPECT_EQ(source_sblimit, c.sblimit);
  for (int sb = 0; sb < 32; ++sb) {
    for (int code = 0; code < 16; ++code) {
      SCOPED_TRACE(testing::Message() << "sb " << sb << " code " << code);
      const AllocEntry& got = table.cell[sb][code];
      const SourceCell& want = source[sb][code];
      // Steps up to 65535 live in a 16-bit field: compare its bit pattern.
      EXPECT_EQ(static_cast<uint16_t>(got.step_count), want.steps);
      EXPECT_EQ(got.codeword_bits, want.bits);
      EXPECT_EQ(got.grouping, want.grouping);
      EXPECT_EQ(got.quant_class, want.quant_class);
    }
  }
}

TEST_P(AllocSection, RowsAreSafeForTheLayerTwoReaders) {
  const AllocCase& c = GetParam();
  AllocTable table{};
  ASSERT_EQ(LoadAllocTable(static_cast<int16_t>(c.number), &table), c.sblimit);
  for (int sb = 0; sb < 32; ++sb) {
    SCOPED_TRACE(testing::Message() << "sb " << sb);
    const int nbal = table.cell[sb][0].codeword_bits;
    // Code 0 is "sb 0 0 nbal 0 0": no steps, class 0 prices no allocation.
    EXPECT_EQ(table.cell[sb][0].step_count, 0);
    EXPECT_EQ(table.cell[sb][0].grouping, 0);
    EXPECT_EQ(table.cell[sb][0].quant_class, 0);
    if (sb >= c.sblimit) {
      // No lines at or above sblimit: a joint-stereo bound there reads nbal 0.
      EXPECT_EQ(nbal, 0);
      continue;
    }
    EXPECT_GE(nbal, 2);
    EXPECT_LE(nbal, 4);
    for (int code = 1; code < 16; ++code) {
      const AllocEntry& e = table.cell[sb][code];
      if (code >= (1 << nbal)) {
        EXPECT_EQ(e.step_count, 0);
        continue;
      }
      const unsigned steps = static_cast<uint16_t>(e.step_count);
      EXPECT_GE(steps, 3u);
      EXPECT_GE(e.codeword_bits, 2);
      EXPECT_LE(e.codeword_bits, 16);
      EXPECT_LE(e.quant_class, 16);
      // Grouped classes (3, 5, 9 steps) send one codeword per granule.
      const bool grouped = steps == 3 || steps == 5 || steps == 9;
      EXPECT_EQ(e.grouping, grouped ? 1 : 3);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, AllocSection,
                         ::testing::Values(AllocCase{0, "B.2a", 27}, AllocCase{1, "B.2b", 30},
                                           AllocCase{2, "B.2c", 8}, AllocCase{3, "B.2d", 12}),
                         [](const ::testing::TestParamInfo<AllocCase>& param_info) {
                           return "alloc_" + std::to_string(param_info.param.number);
                         });

// The reader's format is one separator between fields: every line of the
// four sections is "sb code steps bits grouping class" with single blanks.
TEST_F(MpegDatSections, AllocLinesHaveSixFieldsAtSingleBlanks) {
  for (const char* name : {"alloc_0", "alloc_1", "alloc_2", "alloc_3"}) {
    FILE* file = FindTable(name);
    ASSERT_NE(file, nullptr);
    char line[kTableLineSize];
    ASSERT_TRUE(ReadTableLine(file, line));
    int lines = 0;
    while (ReadTableLine(file, line) && line[0] != '[') {
      ++lines;
      std::string text(line);
      ASSERT_EQ(text.back(), '\n');
      text.pop_back();
      EXPECT_EQ(text.find("  "), std::string::npos) << text;
      EXPECT_EQ(data_test::SplitFields(text, ' ').size(), 6u) << text;
    }
    std::fclose(file);
    EXPECT_GT(lines, 0) << name;
  }
}

// ---- Windows -------------------------------------------------------------------

// The window readers' format: 128 groups of two lines, read with a 150-byte
// buffer; on the first line of group g the entry "[4g]=value" and three more
// "[i]=value" entries; the second line is skipped. Returns the values read,
// stopping (as the readers do) at an index mismatch.
std::vector<double> ReadWindowSection(const char* name) {
  std::vector<double> values;
  FILE* file = FindTable(name);
  if (file == nullptr) return values;
  char line[150], skipped[150];
  for (int g = 0; g < 128; ++g) {
    if (std::fgets(line, sizeof line, file) == nullptr) break;
    if (std::fgets(skipped, sizeof skipped, file) == nullptr) break;
    const char* p = std::strchr(line, '[');
    if (p == nullptr || std::strtol(p + 1, nullptr, 10) != 4 * g) break;
    for (int e = 0; e < 4 && p != nullptr; ++e) {
      if (e > 0) p = std::strchr(p, '[');
      if (p == nullptr) break;
      p = std::strchr(p, '=');
      if (p == nullptr) break;
      char* end = nullptr;
      values.push_back(std::strtod(p + 1, &end));
      p = end;
    }
    // The skipped line must not look like a section header to the index.
    EXPECT_NE(skipped[0], '[') << name << " group " << g;
  }
  std::fclose(file);
  return values;
}

struct WindowCase {
  const char* section;
  const char* source;
  double numerator_scale;  // coefficient = n / scale before printing
  double first, second, last;
};
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.section; }

class WindowSection : public MpegDatSections, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(WindowSection, HoldsThePrintedDigitsOfAllCoefficients) {
  const WindowCase& c = GetParam();
  std::vector<double> values = ReadWindowSection(c.section);
  ASSERT_EQ(values.size(), 512u);
  EXPECT_EQ(values[0], c.first);
  EXPECT_EQ(values[1], c.second);
  EXPECT_EQ(values[511], c.last);
  auto source = ReadTsv(c.source);
  auto integers = ReadTsv("window_integers.tsv");
  ASSERT_EQ(source.size(), 512u);
  for (int i = 0; i < 512; ++i) {
    // Same double as the standard's printed text, and within half a unit
    // of the ninth decimal of the exact value n / scale.
    EXPECT_EQ(values[i], std::strtod(source[i][1].c_str(), nullptr)) << "index " << i;
    const double exact = std::strtod(integers[i][1].c_str(), nullptr) / c.numerator_scale;
    EXPECT_LE(std::fabs(values[i] - exact), 0.5e-9 + 1e-15) << "index " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowSection,
                         ::testing::Values(WindowCase{"enwindow", "analysis_window.tsv", 2097152.0, 0.0,
                                                      -0.000000477, 0.000000477},
                                           WindowCase{"dewindow", "synthesis_window.tsv", 65536.0, 0.0,
                                                      -0.000015259, 0.000015259}),
                         [](const ::testing::TestParamInfo<WindowCase>& param_info) {
                           return std::string(param_info.param.section);
                         });

// D[196] is an exact tie, n/65536 = 0.0576171875; the standard prints it
// (and its mirror D[316]) as 0.057617187, and so must the file.
TEST_F(MpegDatSections, SynthesisWindowKeepsThePrintedTies) {
  std::vector<double> d = ReadWindowSection("dewindow");
  ASSERT_EQ(d.size(), 512u);
  EXPECT_EQ(d[196], 0.057617187);
  EXPECT_EQ(d[316], -0.057617187);
}

// ---- Model-2 absolute thresholds -------------------------------------------------

// The threshold-reader format: the table number, then 513 values.
std::vector<double> ReadAbsThresholdSection(const char* name, int number) {
  std::vector<double> values;
  FILE* file = FindTable(name);
  if (file == nullptr) return values;
  char line[kTableLineSize];
  if (ReadTableLine(file, line) && std::strtol(line, nullptr, 10) == number) {
    for (int k = 0; k < 513 && ReadTableLine(file, line); ++k) {
      EXPECT_NE(line[0], '[') << name << " ends at line " << k;
      values.push_back(std::strtod(line, nullptr));
    }
  }
  std::fclose(file);
  return values;
}

// Energy of line k0 of the 1024-point transform of a full-scale 16-bit sine
// (amplitude 32768) under model 2's Hann window shifted half a sample,
// computed directly.
double FullScaleSineEnergy(int k0, double phase) {
  const double pi = 3.14159265358979323846;
  double re = 0.0, im = 0.0;
  for (int n = 0; n < 1024; ++n) {
    double w = 0.5 * (1.0 - std::cos((n - 0.5) * 2.0 * pi / 1024.0));
    double x = 32768.0 * std::cos(2.0 * pi * k0 * n / 1024.0 + phase);
    double a = -2.0 * pi * k0 * n / 1024.0;
    re += w * x * std::cos(a);
    im += w * x * std::sin(a);
  }
  return re * re + im * im;
}

// Threshold in quiet in dB, limited to 68 dB as the model-1 tables are.
double QuietDb(double f) {
  if (f <= 0.0) return 68.0;
  double khz = f / 1000.0;
  double t = 3.64 * std::pow(khz, -0.8) - 6.5 * std::exp(-0.6 * (khz - 3.3) * (khz - 3.3)) +
             0.001 * std::pow(khz, 4.0);
  return std::fmin(t, 68.0);
}

struct AbsThrCase {
  const char* section;
  int number;
  double rate;
  int model_one_layer_two_rate;  // the Layer II model-1 table of the same rate
};
void PrintTo(const AbsThrCase& c, std::ostream* os) { *os << c.section; }

class AbsThrSection : public MpegDatSections, public ::testing::WithParamInterface<AbsThrCase> {};

TEST_P(AbsThrSection, IsTheQuietCurveInLineEnergiesWithFullScaleAt96Db) {
  const AbsThrCase& c = GetParam();
  std::vector<double> absthr = ReadAbsThresholdSection(c.section, c.number);
  ASSERT_EQ(absthr.size(), 513u);

  // 96 dB is the peak-line energy of a full-scale sine: 2^46.
  const double full_scale = std::ldexp(1.0, 46);
  for (int k0 : {2, 100, 257, 510}) {
    EXPECT_NEAR(FullScaleSineEnergy(k0, 0.3 * k0) / full_scale, 1.0, 1e-9) << "line " << k0;
  }
  for (int k = 0; k < 513; ++k) {
    const double expected = full_scale * std::pow(10.0, (QuietDb(k * c.rate / 1024.0) - 96.0) / 10.0);
    EXPECT_NEAR(absthr[k] / expected, 1.0, 1e-9) << "line " << k;
  }
  // Line 0 has no finite curve value and takes the 68 dB limit, as does
  // every line above 16.2 kHz, where the curve passes it.
  EXPECT_EQ(absthr[0], 1.115269436e+11);
  for (int k = 1; k < 513; ++k) {
    if (k * c.rate / 1024.0 >= 16200.0) {
      EXPECT_EQ(absthr[k], absthr[0]) << "line " << k;
    }
  }
  EXPECT_LT(absthr[1], absthr[0]);
}

// The same curve as the model-1 tables: at every Layer II band table line
// (same 1024-point line spacing) the threshold in dB is the printed one.
TEST_P(AbsThrSection, AgreesWithTheModelOneTableOfItsRate) {
  const AbsThrCase& c = GetParam();
  std::vector<double> absthr = ReadAbsThresholdSection(c.section, c.number);
  ASSERT_EQ(absthr.size(), 513u);
  const std::string name = "psy1/layer2_" + std::to_string(c.model_one_layer_two_rate) + "_bands.tsv";
  auto rows = ReadTsv(name);
  ASSERT_GT(rows.size(), 100u);
  for (const auto& row : rows) {
    const int line = std::atoi(row[1].c_str());
    const double db = 96.0 + 10.0 * std::log10(absthr[line] / std::ldexp(1.0, 46));
    // Printed to 2 decimals; the 44.1 kHz tables are one unit off in places.
    EXPECT_NEAR(db, std::strtod(row[4].c_str(), nullptr), 0.0151) << name << " line " << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, AbsThrSection,
                         ::testing::Values(AbsThrCase{"absthr_0", 0, 32000.0, 32000},
                                           AbsThrCase{"absthr_1", 1, 44100.0, 44100},
                                           AbsThrCase{"absthr_2", 2, 48000.0, 48000}),
                         [](const ::testing::TestParamInfo<AbsThrCase>& param_info) {
                           return std::string(param_info.param.section);
                         });

// ---- Model-1 tables ------------------------------------------------------------

struct BandBounds {
  int count = -1;
  std::vector<int> line;
};
struct BandEntry {
  int line;
  double bark, quiet;
};
struct BandTable {
  int count = -1;
  std::vector<BandEntry> entry;  // entry 0 is {0, 0.0, 0.0}, made by the reader
};

// The boundary-reader format: N_cb, then N_cb lines "i boundary" whose index
// stands at the line's start and matches i; stops at a mismatch.
BandBounds ReadBandBoundsSection(const std::string& name) {
  BandBounds bounds;
  FILE* file = FindTable(name.c_str());
  if (file == nullptr) return bounds;
  char line[kTableLineSize];
  if (ReadTableLine(file, line)) {
    bounds.count = std::atoi(line);
    for (int i = 0; i < bounds.count && ReadTableLine(file, line); ++i) {
      char* end = nullptr;
      if (std::strtol(line, &end, 10) != i || end == line || *end == '\0') break;
      bounds.line.push_back(std::atoi(end + 1));
    }
  }
  std::fclose(file);
  return bounds;
}

// The band-table format: N, then N - 1 lines "i line bark quiet" at single
// blanks, i matching; stops at a mismatch.
BandTable ReadBandTableSection(const std::string& name) {
  BandTable table;
  FILE* file = FindTable(name.c_str());
  if (file == nullptr) return table;
  char line[kTableLineSize];
  if (ReadTableLine(file, line)) {
    table.count = std::atoi(line);
    table.entry.push_back({0, 0.0, 0.0});
    for (int i = 1; i < table.count && ReadTableLine(file, line); ++i) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      auto fields = data_test::SplitFields(text, ' ');
      if (fields.size() != 4 || std::atoi(fields[0].c_str()) != i) break;
      table.entry.push_back({std::atoi(fields[1].c_str()), std::strtod(fields[2].c_str(), nullptr),
                             std::strtod(fields[3].c_str(), nullptr)});
    }
  }
  std::fclose(file);
  return table;
}

struct ModelOneCase {
  int layer;
  int rate;
  int bounds_count;  // N_cb
  int last_bound;
  int band_count;  // N, entry 0 included
  BandEntry first, last;
};
void PrintTo(const ModelOneCase& c, std::ostream* os) { *os << "layer " << c.layer << " " << c.rate << " Hz"; }

class ModelOneSection : public MpegDatSections, public ::testing::WithParamInterface<ModelOneCase> {};

TEST_P(ModelOneSection, ReadsBackWithCountsFirstAndLastValues) {
  const ModelOneCase& c = GetParam();
  BandBounds bounds = ReadBandBoundsSection(data_test::ModelOneName(c.layer, "cb", c.rate));
  ASSERT_EQ(bounds.count, c.bounds_count);
  ASSERT_EQ(static_cast<int>(bounds.line.size()), c.bounds_count);
  // The first boundary is line 1: a boundary at line 0 would put a noise
  // masker at the head of the list on line 0 and silence all of them.
  EXPECT_EQ(bounds.line.front(), 1);
  EXPECT_EQ(bounds.line.back(), c.last_bound);

  BandTable table = ReadBandTableSection(data_test::ModelOneName(c.layer, "th", c.rate));
  ASSERT_EQ(table.count, c.band_count);
  ASSERT_EQ(static_cast<int>(table.entry.size()), c.band_count);
  EXPECT_EQ(table.entry[1].line, c.first.line);
  EXPECT_EQ(table.entry[1].bark, c.first.bark);
  EXPECT_EQ(table.entry[1].quiet, c.first.quiet);
  EXPECT_EQ(table.entry.back().line, c.last.line);
  EXPECT_EQ(table.entry.back().bark, c.last.bark);
  EXPECT_EQ(table.entry.back().quiet, c.last.quiet);

  // Every row as the standard prints it.
  const std::string base = "psy1/layer" + std::to_string(c.layer) + "_" + std::to_string(c.rate);
  auto source_bounds = ReadTsv(base + "_bounds.tsv");
  ASSERT_EQ(source_bounds.size(), bounds.line.size());
  for (size_t i = 0; i < source_bounds.size(); ++i) {
    EXPECT_EQ(bounds.line[i], std::atoi(source_bounds[i][1].c_str())) << "boundary " << i;
  }
  auto source_bands = ReadTsv(base + "_bands.tsv");
  ASSERT_EQ(source_bands.size() + 1, table.entry.size());
  for (size_t i = 0; i < source_bands.size(); ++i) {
    const BandEntry& e = table.entry[i + 1];
    EXPECT_EQ(e.line, std::atoi(source_bands[i][1].c_str())) << "entry " << i + 1;
    EXPECT_EQ(e.bark, std::strtod(source_bands[i][3].c_str(), nullptr)) << "entry " << i + 1;
    EXPECT_EQ(e.quiet, std::strtod(source_bands[i][4].c_str(), nullptr)) << "entry " << i + 1;
  }
}

// The limits the model holds a table to before using it: 2 <= N_cb, N <=
// 1000; boundaries non-decreasing within 0..L/2; lines non-decreasing within
// 0..L/2 - 1 (L the FFT length, 512 in Layer I, 1024 in Layer II).
TEST_P(ModelOneSection, PassesTheModelsValidation) {
  const ModelOneCase& c = GetParam();
  const int half = c.layer == 1 ? 256 : 512;
  BandBounds bounds = ReadBandBoundsSection(data_test::ModelOneName(c.layer, "cb", c.rate));
  BandTable table = ReadBandTableSection(data_test::ModelOneName(c.layer, "th", c.rate));
  EXPECT_GE(bounds.count, 2);
  EXPECT_LE(bounds.count, 1000);
  EXPECT_GE(table.count, 2);
  EXPECT_LE(table.count, 1000);
  int previous = 0;
  for (int line : bounds.line) {
    EXPECT_GE(line, previous);
    EXPECT_LE(line, half);
    previous = line;
  }
  previous = 0;
  double previous_bark = 0.0;
  for (const BandEntry& e : table.entry) {
    EXPECT_GE(e.line, previous);
    EXPECT_LE(e.line, half - 1);
    EXPECT_GE(e.bark, previous_bark);
    EXPECT_LE(e.quiet, 68.0);
    previous = e.line;
    previous_bark = e.bark;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ModelOneSection,
    ::testing::Values(ModelOneCase{1, 44100, 25, 232, 107, {1, 0.850, 25.87}, {232, 24.573, 68.00}},
                      ModelOneCase{1, 48000, 26, 216, 103, {1, 0.925, 24.17}, {216, 24.597, 68.00}},
                      ModelOneCase{1, 32000, 24, 240, 109, {1, 0.617, 33.44}, {240, 23.923, 51.04}},
                      ModelOneCase{2, 44100, 27, 464, 131, {1, 0.425, 45.05}, {464, 24.573, 68.00}},
                      ModelOneCase{2, 48000, 27, 432, 127, {1, 0.463, 42.10}, {432, 24.597, 68.00}},
                      ModelOneCase{2, 32000, 25, 480, 133, {1, 0.309, 58.23}, {480, 23.923, 51.04}}),
    [](const ::testing::TestParamInfo<ModelOneCase>& param_info) {
      return "Layer" + std::to_string(param_info.param.layer) + "_" + std::to_string(param_info.param.rate);
    });

}  // namespace
