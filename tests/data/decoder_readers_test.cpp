// The checked-in MPEG.DAT through the decoder's own section reader: the
// synthesis window comes back complete, without a diagnostic, and equal to
// the standard's printed table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "common/table_file.h"
#include "data/data_test_util.h"
#include "decoder/synthesis.h"
#include "support/test_support.h"

namespace {

class DecoderReaders : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(LoadTableIndex(data_test::DataFile().c_str()), 0); }
  test_support::DebugCapture capture;
};

std::vector<double> PrintedWindow(const char* tsv) {
  std::vector<double> values;
  for (const auto& row : data_test::ReadTsv(tsv)) values.push_back(std::strtod(row[1].c_str(), nullptr));
  return values;
}

TEST_F(DecoderReaders, SynthesisWindowIsThePrintedTable) {
  std::vector<double> window(512, -99.0);
  ASSERT_EQ(ReadSynthesisWindow(window.data()), 128);
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(window, PrintedWindow("synthesis_window.tsv"));
}

}  // namespace
