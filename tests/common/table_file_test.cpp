// Section index of the data file, section lookup and the allocation reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/named_buffer.h"
#include "common/table_file.h"
#include "data_fixture.h"
#include "support/test_support.h"

namespace {

using fixture::AllocBody;
using fixture::DataFile;

// Checks the reader of the sectioned data file: the scan that indexes the [name] headers, the
// lookup by name, and the parsing of allocation rows into an AllocTable. DataFile writes a test's
// text and makes it the module's current index. That index is shared state, so a test installs its
// own data before it looks anything up. FindTable returns an open file placed just after the
// header, which the caller must close; FirstLineOf does so and turns a missing section or an early
// end into marker strings. LoadAllocTable returns the subband count, or -1 with a message.
std::string FirstLineOf(const char* section) {
  FILE* file = FindTable(section);
  if (file == nullptr) return "<none>";
  char line[kTableLineSize];
  std::string text = ReadTableLine(file, line) ? line : "<eof>";
  std::fclose(file);
  return text;
}

TEST(TableIndex, TwoSectionsAndEnd) {
  DataFile data("[alloc_0]\n27\n[enwindow]\nc[0]=0.000000000\n[end]\n");
  ASSERT_EQ(data.status(), 0);
  EXPECT_EQ(ModuleTableIndex().count, 2);
  EXPECT_EQ(ModuleTableIndex().table_path, data.path());
  // Lookup ignores case in both directions: here the request is in capitals, below it is EnWindow
  // against a lower-case header.
  EXPECT_EQ(FirstLineOf("ALLOC_0"), "27\n");
  EXPECT_EQ(FirstLineOf("EnWindow"), "c[0]=0.000000000\n");
  EXPECT_EQ(FirstLineOf("dewindow"), "<none>");
}

TEST(TableIndex, SkipsOtherLinesAndStopsAtEnd) {
  // A bracket counts as a header only in the first column, so the " y [not a header]" line stays
  // ordinary text. Section three comes after [end] and is never indexed.
  DataFile data(
      "comment before the first section\n[one]\nx\n y [not a "
      "header]\n[two]\n2\n[end]\n[three]\n3\n");
  ASSERT_EQ(data.status(), 0);
  EXPECT_EQ(ModuleTableIndex().count, 2);
  EXPECT_EQ(FirstLineOf("one"), "x\n");
  EXPECT_EQ(FirstLineOf("two"), "2\n");
  EXPECT_EQ(FirstLineOf("three"), "<none>");
}

TEST(TableIndex, AnyLineWithEndInColumnsTwoToFiveStops) {
  // The first column is not compared, so this line ends the scan just as [end] would and hides
  // section two.
  DataFile data("[one]\n1\nxend] of data\n[two]\n2\n");
  EXPECT_EQ(ModuleTableIndex().count, 1);
  EXPECT_EQ(FirstLineOf("two"), "<none>");
}

TEST(TableIndex, OnlyTheFirst21SectionsCount) {
  std::string text;
  // Sections s0 to s20 fill the index. The four after them are dropped and cannot be found,
  // although they stand before [end].
  for (int i = 0; i < 25; ++i) text += "[s" + std::to_string(i) + "]\n" + std::to_string(i) + "\n";
  text += "[end]\n";
  DataFile data(text);
  EXPECT_EQ(ModuleTableIndex().count, 21);
  EXPECT_EQ(FirstLineOf("s0"), "0\n");
  EXPECT_EQ(FirstLineOf("s20"), "20\n");
  EXPECT_EQ(FirstLineOf("s21"), "<none>");
  EXPECT_EQ(FirstLineOf("s24"), "<none>");
}

TEST(TableIndex, RescanBuildsTheSameIndex) {
  DataFile data("[a]\n1\n[b]\n2\n[end]\n");
  ASSERT_EQ(ModuleTableIndex().count, 2);
  // The count starts again from zero; a scan that appended would give 4 here.
  ASSERT_EQ(LoadTableIndex(data.path().c_str()), 0);
  EXPECT_EQ(ModuleTableIndex().count, 2);
  EXPECT_EQ(FirstLineOf("b"), "2\n");
}

TEST(TableIndex, NamesAreCutAtEightCharacters) {
  DataFile data("[abcdefghijkl]\n1\n[noclose\n2\n[win]\r\n3\n[]\n4\n[end]\n");
  const TableIndex& index = ModuleTableIndex();
  ASSERT_EQ(index.count, 4);
  EXPECT_STREQ(index.entry[0].name, "abcdefgh");
  EXPECT_STREQ(index.entry[1].name, "noclose");
  EXPECT_STREQ(index.entry[2].name, "win");
  EXPECT_STREQ(index.entry[3].name, "");
  EXPECT_EQ(FirstLineOf("ABCDEFGH"), "1\n");
  // Only the stored name is cut, not the one asked for, so the full twelve letters do not match
  // the eight that were kept.
  EXPECT_EQ(FirstLineOf("abcdefghijkl"), "<none>");
  EXPECT_EQ(FirstLineOf("win"), "3\n");
  EXPECT_EQ(FirstLineOf(""), "4\n");
}

TEST(TableIndex, LongLinesAreReadInPiecesOf79) {
  // A line buffer holds 79 characters and the terminator. The x characters fill one read without
  // reaching the newline, so the next read starts at [hidden] and takes it for a header in the
  // first column.
  std::string long_line(79, 'x');
  DataFile data("[one]\n" + long_line + "[hidden]\n[end]\n");
  EXPECT_EQ(ModuleTableIndex().count, 2);
  EXPECT_EQ(FirstLineOf("one"), long_line);
  EXPECT_STREQ(ModuleTableIndex().entry[1].name, "hidden");
}

TEST(TableIndex, MissingFileClearsTheIndex) {
  DataFile data("[a]\n1\n[end]\n");
  ASSERT_EQ(ModuleTableIndex().count, 1);
  test_support::TempDir dir;
  // A failed load returns 1 and must also drop the old entries; otherwise section a would still be
  // found, with a path that no longer belongs to it.
  EXPECT_EQ(LoadTableIndex(dir.file("MPEG.DAT").c_str()), 1);
  EXPECT_EQ(ModuleTableIndex().count, 0);
  EXPECT_EQ(ModuleTableIndex().table_path, "");
  EXPECT_EQ(FindTable("a"), nullptr);
}

// ---- Allocation tables ------------------------------------------------------

class AllocFixture : public ::testing::Test {
 protected:
  // The table lives in an "alloc" buffer of its real size, so a store
  // outside it is caught by the address sanitizer build.
  void SetUp() override {
    // AllocBuffer returns zeroed memory, which the checks on cells without a row depend on.
    table_ = static_cast<AllocTable*>(AllocBuffer(sizeof(AllocTable), "alloc"));
  }
  void TearDown() override { FreeBuffer(table_); }
  AllocTable* table_ = nullptr;
};

TEST_F(AllocFixture, ReadsTheChosenSection) {
  DataFile data(fixture::FourAllocTables());
  EXPECT_EQ(LoadAllocTable(2, table_), 8);
  // Cells are indexed by subband, then allocation code. A row such as "0 2 5 7 1 1" gives subband,
  // code, steps, codeword bits, grouping and class.
  const AllocEntry& e = table_->cell[5][2];
  EXPECT_EQ(e.step_count, 5);
  EXPECT_EQ(e.codeword_bits, 7);
  // Grouping 1 packs three samples into one codeword: 5 steps give 5 * 5 * 5 = 125 combinations,
  // which fit in 7 bits. The other accepted value, 3, gives each sample its own codeword.
  EXPECT_EQ(e.grouping, 1);
  EXPECT_EQ(e.quant_class, 1);
  // Code 0 is no quantizer; its codeword_bits is the width of the subband's allocation field, here
  // 2 bits for codes 0 to 3.
  EXPECT_EQ(table_->cell[5][0].codeword_bits, 2);
  EXPECT_EQ(table_->cell[8][0].codeword_bits, 0);  // not listed: stays zero
}

struct NumberCase {
  int16_t table_number;
  int16_t sblimit;
};

class AllocNumber : public AllocFixture, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(AllocNumber, SectionOfTheNumber) {
  DataFile data(fixture::FourAllocTables());
  EXPECT_EQ(LoadAllocTable(GetParam().table_number, table_), GetParam().sblimit);
}

// Numbers outside 0 to 3 fall back to alloc_0, so 7 and -1 both give 27 subbands.
INSTANTIATE_TEST_SUITE_P(Numbers, AllocNumber,
                         ::testing::Values(NumberCase{0, 27}, NumberCase{1, 30}, NumberCase{2, 8},
                                           NumberCase{3, 12}, NumberCase{7, 27},
                                           NumberCase{-1, 27}));

TEST_F(AllocFixture, MissingSectionGivesMessageAndMinusOne) {
  DataFile data("[alloc_0]\n" + AllocBody(2) + "[end]\n");
  test_support::DebugCapture capture;
  // The fallback to alloc_0 does not cover a valid number whose section is missing, even though
  // alloc_0 is there.
  EXPECT_EQ(LoadAllocTable(3, table_), -1);
  EXPECT_EQ(capture.text(), "Please check bit allocation table alloc_3\n");
}

TEST_F(AllocFixture, LastSectionEndsAtEndOfFile) {
  // Neither [end] nor another header follows, so the end of the file has to close the section
  // without an error.
  DataFile data("[enwindow]\n1\n[alloc_1]\n" + AllocBody(3));
  EXPECT_EQ(LoadAllocTable(1, table_), 3);
  EXPECT_EQ(table_->cell[2][3].step_count, 7);
}

TEST_F(AllocFixture, CarriageReturnsAreTolerated) {
  std::string text = "[alloc_0]\n" + AllocBody(4) + "[end]\n";
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  DataFile data(crlf);
  EXPECT_EQ(LoadAllocTable(0, table_), 4);
  // The class is the last field of its row and so stands directly before the carriage return.
  EXPECT_EQ(table_->cell[3][3].quant_class, 2);
}

TEST_F(AllocFixture, TwoSeparatorsShiftTheLaterFields) {
  // "0 3 7 3  3 2": after the double blank the grouping 3 is read twice.
  DataFile data("[alloc_0]\n1\n0 0 0 2 0 0\n0 1 3 5 1 0\n0 2 5 7 1 1\n0 3 7 3  3 2\n[end]\n");
  EXPECT_EQ(LoadAllocTable(0, table_), 1);
  EXPECT_EQ(table_->cell[0][3].grouping, 3);
  EXPECT_EQ(table_->cell[0][3].quant_class, 3);
}

TEST_F(AllocFixture, MissingFieldsReadAsZero) {
  // Code 4 is beyond the two-bit allocation field, so its zeros are harmless.
  DataFile data("[alloc_0]\n1\n0 0 0 2 0 0\n0 1 3 5 1 0\n0 2 5 7 1 1\n0 3 7 3 3 2\n0 4 9\n[end]\n");
  EXPECT_EQ(LoadAllocTable(0, table_), 1);
  // The row has three fields, so only the step count is set. The same zeros at a code the field
  // can select would refuse the table, as the case ZeroStepsSelectable shows.
  EXPECT_EQ(table_->cell[0][4].step_count, 9);
  EXPECT_EQ(table_->cell[0][4].codeword_bits, 0);
  EXPECT_EQ(table_->cell[0][4].grouping, 0);
  EXPECT_EQ(table_->cell[0][4].quant_class, 0);
}

// One way to spoil a good table of two subbands: a different first line, a row added at the end,
// or neither changed beyond that one fault.
struct DamageCase {
  const char* name;
  const char* sblimit_line;
  const char* extra_line;  // appended after the two good subbands
};

class AllocDamage : public AllocFixture, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(AllocDamage, RefusedWithMessage) {
  std::string body = AllocBody(2);
  // The first line of the body is the subband count; everything after its newline is kept, so the
  // rows stay good whatever the count becomes.
  body = std::string(GetParam().sblimit_line) + "\n" + body.substr(body.find('\n') + 1);
  DataFile data("[alloc_0]\n" + body + GetParam().extra_line + "\n[end]\n");
  test_support::DebugCapture capture;
  EXPECT_EQ(LoadAllocTable(0, table_), -1);
  EXPECT_EQ(capture.text(), "Please check bit allocation table alloc_0\n");
}

// Some cases break a range that holds for every row: code 5 cannot be selected with a 2-bit field,
// yet 70000 steps there still refuse the table. Others break a rule between rows. An added row
// replaces the earlier one for its cell, so "1 0 0 1 0 0" leaves subband 1 with a 1-bit field, and
// "0 1 2 5 1 0" gives the selectable code 1 only two steps. "5 0 0 3 0 0" gives an allocation
// field to subband 5 although only subbands 0 and 1 are coded.
INSTANTIATE_TEST_SUITE_P(
    Damaged, AllocDamage,
    ::testing::Values(DamageCase{"SubbandAbove31", "2", "32 0 0 2 0 0"},
                      DamageCase{"SubbandNegative", "2", "-1 0 0 2 0 0"},
                      DamageCase{"CodeAbove15", "2", "0 16 3 5 1 0"},
                      DamageCase{"StepsAbove65535", "2", "0 5 70000 5 3 0"},
                      DamageCase{"StepsNegative", "2", "0 5 -1 5 3 0"},
                      DamageCase{"CodewordAbove16", "2", "0 5 3 17 3 0"},
                      DamageCase{"ClassAbove16", "2", "0 5 3 5 3 17"},
                      DamageCase{"SblimitAbove32", "33", ""},
                      DamageCase{"SblimitNegative", "-1", ""}, DamageCase{"SblimitZero", "0", ""},
                      DamageCase{"SblimitUnreadable", "x27", ""},
                      DamageCase{"SblimitBlank", "", ""},
                      // Subband 2 is coded but has no nbal line.
                      DamageCase{"CodedSubbandWithoutField", "3", ""},
                      DamageCase{"CodedSubbandOneBitField", "2", "1 0 0 1 0 0"},
                      DamageCase{"NbalAbove4", "2", "0 0 0 5 0 0"},
                      DamageCase{"TwoStepsSelectable", "2", "0 1 2 5 1 0"},
                      DamageCase{"ZeroStepsSelectable", "2", "1 2 0 7 1 1"},
                      DamageCase{"OneBitCodeword", "2", "0 2 5 1 1 1"},
                      DamageCase{"GroupingTwo", "2", "0 3 7 3 2 2"},
                      DamageCase{"EmptyCellAboveSblimit", "2", "5 0 0 3 0 0"},
                      DamageCase{"HugeNumber", "2", "99999999999999999999999999 0 0 2 0 0"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A blank line, and the empty second piece of a line of exactly 79
// characters, hold no number: they name no cell, and subband 0 keeps its
// allocation field.
TEST_F(AllocFixture, PiecesWithoutANumberAreSkipped) {
  std::string long_row = "1 1 3 5 1 0";
  // The array size includes the terminator, so the padded row fills one read exactly and the
  // newline is left over as a piece of its own.
  long_row.resize(kTableLineSize - 1, ' ');
  DataFile data(
      "[alloc_0]\n2\n0 0 0 2 0 0\n\n0 1 3 5 1 0\n0 2 5 7 1 1\n0 3 7 3 3 2\n1 0 0 2 0 0\n" +
      long_row + "\n1 2 5 7 1 1\n  \t\n1 3 7 3 3 2\n[end]\n");
  test_support::DebugCapture capture;
  ASSERT_EQ(LoadAllocTable(0, table_), 2);
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(table_->cell[0][0].codeword_bits, 2);
  EXPECT_EQ(table_->cell[1][0].codeword_bits, 2);
  EXPECT_EQ(table_->cell[1][1].step_count, 3);
  EXPECT_EQ(table_->cell[1][3].grouping, 3);
  EXPECT_EQ(table_->cell[1][2].codeword_bits, 7);
}

TEST_F(AllocFixture, NoTableBufferIsRefused) {
  DataFile data(fixture::FourAllocTables());
  test_support::DebugCapture capture;
  // A null buffer is reported like an unreadable table, even though the section itself is good.
  EXPECT_EQ(LoadAllocTable(0, nullptr), -1);
  EXPECT_EQ(capture.text(), "Please check bit allocation table alloc_0\n");
}

TEST_F(AllocFixture, RepositoryDataFileHoldsTheFourStandardTables) {
  ASSERT_EQ(LoadTableIndex(test_support::SourceDataFile().c_str()), 0);
  // This is exactly the number of sections the index can hold; one more in the data file would not
  // be found.
  EXPECT_EQ(ModuleTableIndex().count, 21);
  const int16_t sblimit[4] = {27, 30, 8, 12};
  for (int16_t t = 0; t < 4; ++t) {
    // Starting each table from zeros makes sure that a field found above the limit comes from this
    // section and not from the one before, such as table 1 with 30 subbands ahead of table 2 with
    // 8.
    std::memset(table_, 0, sizeof(AllocTable));
    EXPECT_EQ(LoadAllocTable(t, table_), sblimit[t]) << t;
    for (int sb = sblimit[t]; sb < 32; ++sb) EXPECT_EQ(table_->cell[sb][0].codeword_bits, 0);
  }
  EXPECT_EQ(table_->cell[0][0].codeword_bits, 4);  // table 3 (B.2d) is loaded last
  // Table B.2a: subband 0 has a 4-bit field whose last code is the 16-bit class.
  std::memset(table_, 0, sizeof(AllocTable));
  ASSERT_EQ(LoadAllocTable(0, table_), 27);
  // A 4-bit field reaches codes 0 to 15, and 65535 steps are the most that a 16-bit codeword may
  // have here.
  EXPECT_EQ(table_->cell[0][15].step_count, 65535);
  EXPECT_EQ(table_->cell[0][15].codeword_bits, 16);
  EXPECT_EQ(table_->cell[0][1].grouping, 1);
  EXPECT_EQ(table_->cell[26][0].codeword_bits, 2);
}

}  // namespace
