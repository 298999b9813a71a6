// Plain file functions with 16-bit handles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"

namespace {

TEST(PlainFile, CreateWriteMeasureReopen) {
  test_support::TempDir dir;
  std::string name = dir.file("raw.pcm");
  int16_t f = FileCreate(name.c_str());
  ASSERT_GE(f, 0);
  std::vector<unsigned char> data(70000);
  // Multiplying by the odd number 7 gives all 256 byte values in each run of 256, so shifted or
  // lost bytes show up in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
  // 60000 does not fit a signed 16-bit integer, so the count must come back unsigned.
  EXPECT_EQ(FileWrite(f, data.data(), 60000), 60000);
  // An empty write succeeds with 0 and must not change the file, which the read below confirms.
  EXPECT_EQ(FileWrite(f, data.data() + 60000, 0), 0);
  EXPECT_EQ(FileClose(f), 0);
  EXPECT_EQ(test_support::ReadFileBytes(name),
            std::vector<unsigned char>(data.begin(), data.begin() + 60000));

  int16_t r = FileOpenRead(name.c_str());
  ASSERT_GE(r, 0);
  EXPECT_EQ(FileSeekEnd(r), 60000);
  EXPECT_EQ(FileClose(r), 0);

  // Create truncates an existing file.
  f = FileCreate(name.c_str());
  ASSERT_GE(f, 0);
  EXPECT_EQ(FileSeekEnd(f), 0);
  EXPECT_EQ(FileClose(f), 0);
}

TEST(PlainFile, FailuresGiveMinusOneOr0xFFFF) {
  test_support::TempDir dir;
  EXPECT_EQ(FileOpenRead(dir.file("missing").c_str()), kFileError);
  // Missing parent folders are not created.
  EXPECT_EQ(FileCreate(dir.file("no/such/dir").c_str()), kFileError);
  EXPECT_EQ(FileOpenRead(nullptr), kFileError);
  EXPECT_EQ(FileSeekEnd(kFileError), -1);
  unsigned char byte = 0;
  // Writes report failure as 0xFFFF, the unsigned 16-bit form of -1, where the other calls here
  // give -1 or kFileError.
  EXPECT_EQ(FileWrite(kFileError, &byte, 1), 0xFFFF);
  EXPECT_EQ(FileClose(kFileError), kFileError);
  // A read-only handle refuses writes.
  test_support::WriteFileText(dir.file("ro"), "x");
  int16_t r = FileOpenRead(dir.file("ro").c_str());
  ASSERT_GE(r, 0);
  EXPECT_EQ(FileWrite(r, &byte, 1), 0xFFFF);
  EXPECT_EQ(FileClose(r), 0);
}

}  // namespace
