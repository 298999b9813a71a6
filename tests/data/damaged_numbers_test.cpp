// The encoder's section readers, given the checked-in MPEG.DAT with one
// value damaged (not a number, not finite, not in decimal form) or the
// section cut short: the reading stops with that table's message, as for a
// wrong index, instead of taking the damage as a value.
#include <gtest/gtest.h>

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

// Spoils one value in a copy of the checked-in data file and checks that the reader of that
// section gives up with its own message. A DamageCase says what to replace, which reader to run
// and the exact text to expect. The test writes the damaged copy to a temporary directory, makes
// it the current index and then switches on Reader to call the matching function with a buffer of
// the kind it needs. The index has to be loaded first, because the readers are given at most a
// section name or number and no path.
enum class Reader { kAnalysisWindow, kAbsThreshold, kBandBounds, kBandTable };

struct DamageCase {
  const char* name;
  Reader reader;
  const char* section;
  int line;   // line after the section header (0 is the first)
  int field;  // blank-separated field of that line; -1 cuts the section there
  const char* replacement;
  const char* message;  // the reader's whole output
};

class DamagedNumber : public ::testing::TestWithParam<DamageCase> {
 protected:
  test_support::TempDir dir;
};

TEST_P(DamagedNumber, StopsTheReadingWithTheTablesMessage) {
  const DamageCase& c = GetParam();
  const std::string path = dir.file("MPEG.DAT");
  test_support::WriteFileText(
      path, data_test::DamagedDataFile(c.section, c.line, c.field, c.replacement));
  ASSERT_EQ(LoadTableIndex(path.c_str()), 0);
  // Starts after the index is loaded, so the text compared at the end is the reader's alone.
  test_support::DebugCapture capture;
  switch (c.reader) {
    case Reader::kAnalysisWindow: {
      std::vector<double> window(512, 0.0);
      EXPECT_FALSE(ReadAnalysisWindow(window.data()));
      break;
    }
    case Reader::kAbsThreshold: {
      std::vector<double> table(513, -5.0);
      EXPECT_FALSE(ReadAbsThreshold(table.data(), 1));
      for (double v : table) ASSERT_EQ(v, -5.0);  // the table keeps its contents
      break;
    }
    case Reader::kBandBounds: {
      int16_t* cbound = nullptr;
      // The layer is the first character of the section name: "2cb1" gives '2' - '0' = 2. The
      // reader sets cbound itself, and FreeBuffer accepts null, so the release below works whether
      // or not a buffer was left there.
      EXPECT_EQ(ReadBandBounds(c.section, ModelOneLayoutFor(c.section[0] - '0'), cbound), -1);
      FreeBuffer(cbound);
      break;
    }
    case Reader::kBandTable: {
      LtgEntry* ltg = nullptr;
      EXPECT_EQ(ReadBandTable(c.section, ModelOneLayoutFor(c.section[0] - '0'), ltg), -1);
      FreeBuffer(ltg);
      break;
    }
  }
  EXPECT_EQ(capture.text(), c.message);
}

constexpr const char* kAnalysis = "Check index in analysis window table\n";
// Unlike the other messages this one has no newline at its end, and the comparison is exact.
constexpr const char* kAbsthr = "error in absthr table absthr_1";

INSTANTIATE_TEST_SUITE_P(
    Sections, DamagedNumber,
    ::testing::Values(
        DamageCase{"AnalysisNan", Reader::kAnalysisWindow, "enwindow", 4, 0, "c[8]=nan", kAnalysis},
        DamageCase{"AnalysisHexFloat", Reader::kAnalysisWindow, "enwindow", 4, 2, "c[10]=0x1p-20",
                   kAnalysis},
        DamageCase{"AnalysisOverflow", Reader::kAnalysisWindow, "enwindow", 100, 3, "c[203]=1e400",
                   kAnalysis},
        DamageCase{"AnalysisCommaDecimal", Reader::kAnalysisWindow, "enwindow", 6, 1,
                   "c[13]=-0,000001431", kAnalysis},
        DamageCase{"AbsThresholdNan", Reader::kAbsThreshold, "absthr_1", 9, 0, "nan", kAbsthr},
        DamageCase{"AbsThresholdInfinity", Reader::kAbsThreshold, "absthr_1", 300, 0, "inf",
                   kAbsthr},
        DamageCase{"AbsThresholdHexFloat", Reader::kAbsThreshold, "absthr_1", 513, 0, "0x1p40",
                   kAbsthr},
        DamageCase{"AbsThresholdOverflow", Reader::kAbsThreshold, "absthr_1", 1, 0, "1e400",
                   kAbsthr},
        DamageCase{"AbsThresholdCut", Reader::kAbsThreshold, "absthr_1", 201, -1, "", kAbsthr},
        DamageCase{"AbsThresholdNumberUnreadable", Reader::kAbsThreshold, "absthr_1", 0, 0, "x1",
                   kAbsthr},
        DamageCase{"BandBoundUnreadable", Reader::kBandBounds, "2cb1", 4, 1, "x",
                   "Please check index 3 in cbound table 2cb1\n"},
        DamageCase{"BandBoundValueMissing", Reader::kBandBounds, "1cb0", 1, 1, "",
                   "Please check index 0 in cbound table 1cb0\n"},
        DamageCase{"BandCountUnreadable", Reader::kBandBounds, "1cb2", 0, 0, "many",
                   "Please check 1cb2 boundary table\n"},
        DamageCase{"BandBarkNan", Reader::kBandTable, "1th0", 2, 2, "nan",
                   "Please check index 2 in freq-cb table 1th0\n"},
        DamageCase{"BandQuietOverflow", Reader::kBandTable, "2th1", 40, 3, "1e999",
                   "Please check index 40 in freq-cb table 2th1\n"},
        DamageCase{"BandQuietMissing", Reader::kBandTable, "2th2", 7, 3, "",
                   "Please check index 7 in freq-cb table 2th2\n"},
        DamageCase{"BandTableCut", Reader::kBandTable, "1th1", 50, -1, "",
                   "Please check index 50 in freq-cb table 1th1\n"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
