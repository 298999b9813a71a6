// The shared FilterInfo filler: the fixed fields, the two a plug-in passes
// in, the host's own words and the answer for a null record.
#include "common/filter_info.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

uint16_t Word(const FilterInfo& info, size_t offset) {
  return static_cast<uint16_t>(info.bytes[offset] | info.bytes[offset + 1] << 8);
}
uint32_t Long(const FilterInfo& info, size_t offset) {
  return Word(info, offset) | static_cast<uint32_t>(Word(info, offset + 2)) << 16;
}
const char* Text(const FilterInfo& info, size_t offset) {
  return reinterpret_cast<const char*>(info.bytes + offset);
}

TEST(FillFilterInfo, WritesThePassedFieldsAndTheFixedOnes) {
  FilterInfo info;
  std::memset(info.bytes, 0x5A, sizeof info.bytes);
  EXPECT_EQ(FillFilterInfo(&info, "A description", 0x12345678u), 152);
  EXPECT_STREQ(Text(info, 0), "MPEG");
  EXPECT_STREQ(Text(info, 24), "A description");
  EXPECT_EQ(Long(info, 130), 0x12345678u);
  EXPECT_EQ(Word(info, 114), 56);
  EXPECT_EQ(Word(info, 124), 56);
  for (size_t offset : {104, 106, 108, 110, 116, 118, 120, 126, 128})
    EXPECT_EQ(Word(info, offset), 0) << offset;
  EXPECT_EQ(Word(info, 112), 0x5A5A);
  EXPECT_EQ(Word(info, 122), 0x5A5A);
  EXPECT_STREQ(Text(info, 134), "MP2");
  EXPECT_EQ(Long(info, 138), 16384u);
  EXPECT_STREQ(Text(info, 142), "MP1");
  EXPECT_STREQ(Text(info, 146), "MPG");
  // Nothing past the last text.
  for (size_t offset = 150; offset < sizeof info.bytes; ++offset)
    EXPECT_EQ(info.bytes[offset], 0x5A) << offset;
}

TEST(FillFilterInfo, NullRecordGetsTheSize) {
  EXPECT_EQ(FillFilterInfo(nullptr, "unused", 5), VELM_FILTER_INFO_SIZE);
}

}  // namespace
