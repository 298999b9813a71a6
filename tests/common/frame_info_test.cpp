// Frame parameter derivation and the choice of the Layer II table.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/frame_info.h"
#include "data_fixture.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace {

// Checks what DeriveFrameInfo works out from a frame header: the allocation table it picks and
// loads, sblimit, js_bound and the channel count. A test edits header_, calls DeriveFrameInfo on
// the one info_ that points to it, and reads the results; a second call with a changed header
// covers keeping, replacing and failing to load a table. SetUp installs a data file with four
// tables before it notes the platform's block count. TearDown releases the table and wants the
// same count back, so a leaked buffer fails the test that leaked it.
class DeriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = std::make_unique<fixture::DataFile>(fixture::FourAllocTables());
    ASSERT_EQ(data_->status(), 0);
    blocks_before_ = PlatformBlockCount();
  }
  void TearDown() override {
    // Runs after the tests that loaded no table too, so the release has to accept a null alloc.
    ReleaseAllocTable(info_);
    EXPECT_EQ(info_.alloc, nullptr);
    EXPECT_EQ(info_.table_number, -1);
    EXPECT_EQ(PlatformBlockCount(), blocks_before_);
  }
  void Layer2(int16_t sampling_frequency, int16_t bitrate_index, int16_t mode) {
    header_.layer = 2;
    header_.sampling_frequency = sampling_frequency;
    header_.bitrate_index = bitrate_index;
    header_.mode = mode;
  }

  std::unique_ptr<fixture::DataFile> data_;
  FrameHeader header_{1, 2, 0, 9, 0, 0, 0, 0, 0, 0, 1, 0};
  // Holds the address of header_, so editing header_ is enough before the next call. A null table
  // with number -1 is the state with nothing loaded, the same one TearDown expects after the
  // release.
  FrameInfo info_{&header_, 0, nullptr, -1, 0, 0, 0};
  int32_t blocks_before_ = 0;
};

struct TableCase {
  const char* name;
  int16_t sampling_frequency;  // 0 44.1, 1 48, 2 32 kHz
  int16_t bitrate_index;       // Layer II
  int16_t mode;
  int16_t table_number;
};

class TableChoice : public DeriveTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(TableChoice, PicksAndLoadsTheTable) {
  // Indexed by table number; these are the subband counts of the four sections in the test data.
  const int16_t sblimit[4] = {27, 30, 8, 12};
  const TableCase& c = GetParam();
  Layer2(c.sampling_frequency, c.bitrate_index, c.mode);
  test_support::DebugCapture capture;
  DeriveFrameInfo(info_);
  EXPECT_EQ(info_.table_number, c.table_number);
  EXPECT_EQ(info_.sblimit, sblimit[c.table_number]);
  // No case uses joint stereo (mode 1), so the bound must coincide with sblimit.
  EXPECT_EQ(info_.js_bound, info_.sblimit);
  EXPECT_EQ(info_.channels, c.mode == 3 ? 1 : 2);
  ASSERT_NE(info_.alloc, nullptr);
  // Code 0 of a subband holds the width of its allocation field. Looking at the last coded subband
  // shows that the rows were read to the end.
  EXPECT_EQ(info_.alloc->cell[sblimit[c.table_number] - 1][0].codeword_bits, 2);
  EXPECT_EQ(capture.text(), "");
}

// The choice goes by the rate per channel. Index 10 is 192 kbit/s, so stereo has 96 each and takes
// table 1 at 44.1 and 32 kHz; index 9 is 160, 80 each, and takes table 0. At 48 each or less it is
// table 2, or table 3 at 32 kHz, and free format (index 0) goes the same way. Index 15 and
// frequency code 3 are not valid values, yet they must still end at a definite table.
INSTANTIATE_TEST_SUITE_P(
    Rates, TableChoice,
    ::testing::Values(
        TableCase{"At48Stereo112", 1, 8, 0, 0}, TableCase{"At48Mono192", 1, 10, 3, 0},
        TableCase{"At44Stereo192", 0, 10, 0, 1}, TableCase{"At44Stereo160", 0, 9, 0, 0},
        TableCase{"At44Mono48", 0, 2, 3, 2}, TableCase{"At48Mono48", 1, 2, 3, 2},
        TableCase{"At32Mono48", 2, 2, 3, 3}, TableCase{"At44FreeFormat", 0, 0, 0, 2},
        TableCase{"At48FreeFormat", 1, 0, 0, 2}, TableCase{"At32FreeFormat", 2, 0, 0, 3},
        TableCase{"At32Stereo192", 2, 10, 0, 1}, TableCase{"At32Stereo112", 2, 8, 0, 0},
        TableCase{"At48Stereo64", 1, 4, 0, 2}, TableCase{"At32Stereo96", 2, 6, 0, 3},
        TableCase{"At44DualChannel384", 0, 14, 2, 1},
        TableCase{"ForbiddenBitrateIndex", 0, 15, 0, 2},
        TableCase{"ReservedSampleRate", 3, 10, 0, 1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(DeriveTest, SameTableTwiceLoadsOnce) {
  Layer2(0, 10, 0);
  DeriveFrameInfo(info_);
  ASSERT_EQ(info_.sblimit, 30);
  AllocTable* loaded = info_.alloc;
  // With the data file gone a reload would fail; none is tried.
  ASSERT_EQ(std::remove(data_->path().c_str()), 0);
  test_support::DebugCapture capture;
  // Padding has no part in the choice, so the table number stays 1 and the loaded buffer must be
  // kept.
  header_.padding_bit = 1;
  DeriveFrameInfo(info_);
  EXPECT_EQ(info_.sblimit, 30);
  EXPECT_EQ(info_.alloc, loaded);
  EXPECT_EQ(capture.text(), "");
}

TEST_F(DeriveTest, ChangingTableReplacesTheBuffer) {
  Layer2(0, 10, 0);
  DeriveFrameInfo(info_);
  EXPECT_EQ(PlatformBlockCount(), blocks_before_ + 1);
  header_.bitrate_index = 2;
  header_.mode = 3;
  // Moves from table 1 to table 2. One block more than at the start, as after the first call,
  // shows that the old buffer does not stay behind.
  DeriveFrameInfo(info_);
  EXPECT_EQ(info_.table_number, 2);
  EXPECT_EQ(info_.sblimit, 8);
  EXPECT_EQ(PlatformBlockCount(), blocks_before_ + 1);
}

TEST_F(DeriveTest, JointStereoBoundFromModeExtension) {
  Layer2(1, 8, 1);
  header_.mode_extension = 3;
  DeriveFrameInfo(info_);
  EXPECT_EQ(info_.actual_mode, 1);
  EXPECT_EQ(info_.sblimit, 27);
  // The bound is four subbands for each step of the extension, counted from one: (3 + 1) * 4 = 16,
  // below the 27 subbands of table 0.
  EXPECT_EQ(info_.js_bound, 16);
  header_.mode = 0;  // stereo: the bound is sblimit whatever the extension
  DeriveFrameInfo(info_);
  EXPECT_EQ(info_.actual_mode, 0);
  EXPECT_EQ(info_.js_bound, 27);
}

TEST_F(DeriveTest, LayerIUsesAllSubbandsAndNoTable) {
  header_.layer = 1;
  header_.mode = 1;
  header_.mode_extension = 0;
  DeriveFrameInfo(info_);
  EXPECT_EQ(info_.sblimit, 32);
  EXPECT_EQ(info_.js_bound, 4);
  EXPECT_EQ(info_.alloc, nullptr);
  EXPECT_EQ(info_.table_number, -1);
  EXPECT_EQ(PlatformBlockCount(), blocks_before_);
}

TEST_F(DeriveTest, ImpossibleLayerInJointStereo) {
  header_.layer = 4;
  header_.mode = 1;
  header_.mode_extension = 2;
  test_support::DebugCapture capture;
  DeriveFrameInfo(info_);
  EXPECT_EQ(info_.js_bound, -1);
  EXPECT_EQ(info_.sblimit, 32);
  EXPECT_EQ(capture.text(), "js_bound bad layer/modext (4/2)\n");
}

TEST_F(DeriveTest, FailedLoadSticksForThatTable) {
  // Takes the place of the fixture's data file as the current index and has no alloc_3 section.
  fixture::DataFile partial("[alloc_0]\n" + fixture::AllocBody(27) + "[end]\n");
  Layer2(2, 2, 3);  // 32 kHz, single channel, 48 kbit/s: table 3
  test_support::DebugCapture capture;
  DeriveFrameInfo(info_);
  EXPECT_EQ(info_.table_number, 3);
  EXPECT_EQ(info_.sblimit, -1);
  EXPECT_EQ(info_.js_bound, -1);
  EXPECT_EQ(capture.text(), "Please check bit allocation table alloc_3\n");
  capture.clear();
  // The number 3 was recorded although the load failed, so this call sees an unchanged table: it
  // neither tries again nor repeats the message, and sblimit stays -1 until another table is
  // chosen.
  DeriveFrameInfo(info_);
  EXPECT_EQ(info_.sblimit, -1);
  EXPECT_EQ(capture.text(), "");
  // A table that can be read recovers.
  Layer2(0, 9, 0);
  DeriveFrameInfo(info_);
  EXPECT_EQ(info_.sblimit, 27);
}

}  // namespace
