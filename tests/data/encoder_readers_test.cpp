// The checked-in MPEG.DAT through the encoder's own section readers: the
// analysis window, the model-1 band tables and the model-2 absolute
// thresholds come back complete, without a diagnostic, and equal to the
// standard's tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/named_buffer.h"
#include "common/table_file.h"
#include "data/data_test_util.h"
#include "encoder/analysis.h"
#include "psycho/model_one.h"
#include "psycho/model_two.h"
#include "support/test_support.h"

namespace {

using data_test::ReadTsv;

// Loads the checked-in data file through the encoder's own readers and compares the results with
// separate table files. SetUp makes the data file the current index, which the readers depend on;
// capture then collects their messages, and the tests want none. The window is compared once,
// while the band tables and thresholds are checked for each of three sampling rates.
class SystemReaders : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(LoadTableIndex(data_test::DataFile().c_str()), 0); }
  test_support::DebugCapture capture;
};

// Takes the second column of a table file. The windows are compared for exact equality, so the
// reader must turn each printed decimal into the same double as strtod does.
std::vector<double> PrintedValues(const char* tsv) {
  std::vector<double> values;
  for (const auto& row : ReadTsv(tsv)) values.push_back(std::strtod(row[1].c_str(), nullptr));
  return values;
}

TEST_F(SystemReaders, AnalysisWindowIsThePrintedTable) {
  std::vector<double> window(512, -99.0);
  ASSERT_TRUE(ReadAnalysisWindow(window.data()));
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(window, PrintedValues("analysis_window.tsv"));
}

// The threshold sections are numbered in a different order from the codes in the model-1 names,
// where 0 is 44.1 kHz, so each rate carries its own number.
struct RateCase {
  int rate;
  int model_two_number;  // absthr_0 is 32 kHz, 1 is 44.1, 2 is 48
};

class SystemReadersPerRate : public SystemReaders, public ::testing::WithParamInterface<RateCase> {};

TEST_P(SystemReadersPerRate, ModelOneTablesOfBothLayersLoad) {
  const int rate = GetParam().rate;
  for (int layer : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "layer " << layer);
    const ModelOneLayout& layout = ModelOneLayoutFor(layer);
    const std::string base = "psy1/layer" + std::to_string(layer) + "_" + std::to_string(rate);
    auto bounds = ReadTsv(base + "_bounds.tsv");
    auto bands = ReadTsv(base + "_bands.tsv");

    int16_t* cbound = nullptr;
    // The reader allocates cbound through the reference and returns the number of boundaries; the
    // test owns the buffer afterwards and frees it.
    ASSERT_EQ(ReadBandBounds(data_test::ModelOneName(layer, "cb", rate).c_str(), layout, cbound),
              static_cast<int16_t>(bounds.size()));
    for (size_t i = 0; i < bounds.size(); ++i) {
      EXPECT_EQ(cbound[i], std::atoi(bounds[i][1].c_str())) << "boundary " << i;
    }
    FreeBuffer(cbound);

    LtgEntry* ltg = nullptr;
    ASSERT_EQ(ReadBandTable(data_test::ModelOneName(layer, "th", rate).c_str(), layout, ltg),
              static_cast<int16_t>(bands.size() + 1));
    // Entry 0 is a filler that the table file does not list. This is why the count is one more
    // than the rows, and why row i is compared with entry i + 1.
    EXPECT_EQ(ltg[0].line, 0);
    EXPECT_EQ(ltg[0].bark, 0.0);
    for (size_t i = 0; i < bands.size(); ++i) {
      const LtgEntry& e = ltg[i + 1];
      EXPECT_EQ(e.line, std::atoi(bands[i][1].c_str())) << "entry " << i + 1;
      EXPECT_EQ(e.bark, std::strtod(bands[i][3].c_str(), nullptr)) << "entry " << i + 1;
      EXPECT_EQ(e.quiet, std::strtod(bands[i][4].c_str(), nullptr)) << "entry " << i + 1;
    }
    FreeBuffer(ltg);
  }
  EXPECT_EQ(capture.text(), "");
}

TEST_P(SystemReadersPerRate, ModelTwoThresholdsLoad) {
  const RateCase& c = GetParam();
  // The fill value is negative, so an entry the reader did not store fails the check for positive
  // values below.
  std::vector<double> table(513, -1.0);
  ReadAbsThreshold(table.data(), static_cast<int16_t>(c.model_two_number));
  EXPECT_EQ(capture.text(), "");
  // Line 0 takes the 68 dB limit: 2^46 * 10^((68 - 96) / 10).
  EXPECT_EQ(table[0], 1.115269436e+11);
  for (int k = 0; k < 513; ++k) {
    ASSERT_GT(table[k], 0.0) << "line " << k;
  }
  // Line 1 at rate / 1024 Hz against the model-1 Layer II table's first row,
  // the same frequency: the same threshold in quiet.
  auto bands = ReadTsv("psy1/layer2_" + std::to_string(c.rate) + "_bands.tsv");
  const double db = 96.0 + 10.0 * std::log10(table[1] / std::ldexp(1.0, 46));
  EXPECT_NEAR(db, std::strtod(bands[0][4].c_str(), nullptr), 0.0151);
}

INSTANTIATE_TEST_SUITE_P(Rates, SystemReadersPerRate,
                         ::testing::Values(RateCase{32000, 0}, RateCase{44100, 1}, RateCase{48000, 2}),
                         [](const ::testing::TestParamInfo<RateCase>& param_info) {
                           // Test names may hold only letters, digits and underscores, which the
                           // plain rate in Hz satisfies.
                           return std::to_string(param_info.param.rate);
                         });

}  // namespace
