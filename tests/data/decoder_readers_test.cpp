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

struct WindowDamage {
  const char* name;
  int line;   // line after the header; group line / 2 is the one damaged
  int field;  // blank-separated field
  const char* replacement;
};

class DamagedSynthesisWindow : public ::testing::TestWithParam<WindowDamage> {
 protected:
  test_support::TempDir dir;
};

// A value that is not a finite decimal number, or an entry without one,
// stops the reading as a wrong index does: the groups before it are kept.
TEST_P(DamagedSynthesisWindow, StopsAtTheDamagedGroup) {
  const WindowDamage& c = GetParam();
  const std::string path = dir.file("MPEG.DAT");
  test_support::WriteFileText(
      path, data_test::DamagedDataFile("dewindow", c.line, c.field, c.replacement));
  ASSERT_EQ(LoadTableIndex(path.c_str()), 0);
  test_support::DebugCapture capture;
  std::vector<double> window(512, -99.0);
  EXPECT_EQ(ReadSynthesisWindow(window.data()), c.line / 2);
  EXPECT_EQ(capture.text(), "Check index in synthesis window table\n");
  for (int i = 4 * (c.line / 2); i < 512; ++i) ASSERT_EQ(window[i], 0.0) << i;
}

INSTANTIATE_TEST_SUITE_P(Values, DamagedSynthesisWindow,
                         ::testing::Values(WindowDamage{"Overflow", 4, 0, "d[8]=1e400"},
                                           WindowDamage{"Infinity", 10, 3, "d[23]=-inf"},
                                           WindowDamage{"Nan", 254, 2, "d[510]=nan"},
                                           WindowDamage{"HexFloat", 0, 1, "d[1]=-0x1p-16"},
                                           WindowDamage{"CommaDecimal", 30, 0, "d[60]=0,000015259"},
                                           WindowDamage{"EntryWithoutValue", 20, 1, "d[41]"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
