// Named working buffers.
#include <gtest/gtest.h>

#include "common/named_buffer.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace {

// Checks the named buffers through the pointers returned, the debug output and the platform's
// block count. AllocBuffer hands out zeroed memory up to 65535 bytes and otherwise returns null
// with a message naming the tag; FreeBuffer gives the block back and clears the caller's pointer.
TEST(NamedBuffer, OddSizeIsZeroFilledToTheLastByte) {
  test_support::DebugCapture capture;
  int32_t before = PlatformBlockCount();
  auto* p = static_cast<unsigned char*>(AllocBuffer(1297, "fft_work"));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 1297; ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_EQ(PlatformBlockCount(), before + 1);
  FreeBuffer(p);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(PlatformBlockCount(), before);
  EXPECT_EQ(capture.text(), "");
}

TEST(NamedBuffer, SixtyFourKilobytesOrMoreRefusedWithTheTag) {
  test_support::DebugCapture capture;
  int32_t before = PlatformBlockCount();
  EXPECT_EQ(AllocBuffer(65536, "sb_sample"), nullptr);
  EXPECT_EQ(capture.text(), "Unable to allocate sb_sample\n");
  capture.clear();
  // Cut to 16 bits this size would be 16 and the call would succeed.
  EXPECT_EQ(AllocBuffer(0x10010, "PCM Samp"), nullptr);  // not shortened to 16 bytes
  EXPECT_EQ(capture.text(), "Unable to allocate PCM Samp\n");
  EXPECT_EQ(PlatformBlockCount(), before);
  void* largest = AllocBuffer(65535, "big");
  EXPECT_NE(largest, nullptr);
  FreeBuffer(largest);
}

TEST(NamedBuffer, FreeOnNullAndTwiceFreesOnce) {
  int32_t before = PlatformBlockCount();
  int16_t* none = nullptr;
  FreeBuffer(none);
  EXPECT_EQ(none, nullptr);
  auto* p = static_cast<int16_t*>(AllocBuffer(64, "scf_index"));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(PlatformBlockCount(), before + 1);
  FreeBuffer(p);
  // The first call set p to null, so this one has nothing to free and the count drops by one only.
  FreeBuffer(p);
  EXPECT_EQ(PlatformBlockCount(), before);
}

}  // namespace
