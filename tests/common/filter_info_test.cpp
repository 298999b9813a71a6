// The shared FilterInfo filler: the fixed fields, the two a plug-in passes
// in, the host's own words and the answer for a null record.
#include "common/filter_info.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/filter_info_fields.h"

namespace {

using test_support::FilterInfoLong;
using test_support::FilterInfoText;
using test_support::FilterInfoWord;

TEST(FillFilterInfo, WritesThePassedFieldsAndTheFixedOnes) {
  FilterInfo info;
  std::memset(info.bytes, 0x5A, sizeof info.bytes);
  EXPECT_EQ(FillFilterInfo(&info, "A description", 0x12345678u), 152);
  EXPECT_STREQ(FilterInfoText(info, 0), "MPEG");
  EXPECT_STREQ(FilterInfoText(info, 24), "A description");
  EXPECT_EQ(FilterInfoLong(info, 130), 0x12345678u);
  EXPECT_EQ(FilterInfoWord(info, 114), 56);
  EXPECT_EQ(FilterInfoWord(info, 124), 56);
  for (size_t offset : {104, 106, 108, 110, 116, 118, 120, 126, 128})
    EXPECT_EQ(FilterInfoWord(info, offset), 0) << offset;
  EXPECT_EQ(FilterInfoWord(info, 112), 0x5A5A);
  EXPECT_EQ(FilterInfoWord(info, 122), 0x5A5A);
  EXPECT_STREQ(FilterInfoText(info, 134), "MP2");
  EXPECT_EQ(FilterInfoLong(info, 138), 16384u);
  EXPECT_STREQ(FilterInfoText(info, 142), "MP1");
  EXPECT_STREQ(FilterInfoText(info, 146), "MPG");
  // Nothing past the last text.
  for (size_t offset = 150; offset < sizeof info.bytes; ++offset)
    EXPECT_EQ(info.bytes[offset], 0x5A) << offset;
}

TEST(FillFilterInfo, NullRecordGetsTheSize) {
  EXPECT_EQ(FillFilterInfo(nullptr, "unused", 5), VELM_FILTER_INFO_SIZE);
}

}  // namespace
