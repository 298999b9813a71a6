// Global memory blocks and the raw blocks behind named buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "platform/platform.h"
#include "velm_filter.h"

namespace {

TEST(GlobalBlock, AllocLockGivesZeroFilledStablePointer) {
  int32_t before = PlatformBlockCount();
  uint16_t h = GlobalBlockAlloc(kGlobalMoveable | kGlobalShare, 18000);
  ASSERT_NE(h, 0);
  EXPECT_EQ(GlobalBlockSize(h), 18000u);
  EXPECT_EQ(PlatformBlockCount(), before + 1);
  auto* p = static_cast<unsigned char*>(GlobalBlockLock(h));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 18000; ++i) ASSERT_EQ(p[i], 0) << i;
  std::memset(p, 0x5A, 18000);
  EXPECT_EQ(GlobalBlockLock(h), p);  // a second lock, same place
  EXPECT_TRUE(GlobalBlockUnlock(h));
  EXPECT_TRUE(GlobalBlockUnlock(h));
  EXPECT_FALSE(GlobalBlockUnlock(h));  // no lock left
  EXPECT_EQ(GlobalBlockFree(h), 0);
  EXPECT_EQ(PlatformBlockCount(), before);
}

TEST(GlobalBlock, RefusesEmptyAndOversizedBlocks) {
  EXPECT_EQ(GlobalBlockAlloc(kGlobalMoveable, 0), 0);
  EXPECT_EQ(GlobalBlockAlloc(kGlobalMoveable, 65536), 0);
  uint16_t h = GlobalBlockAlloc(kGlobalMoveable, 65535);
  EXPECT_NE(h, 0);
  EXPECT_EQ(GlobalBlockFree(h), 0);
}

TEST(GlobalBlock, StaleHandlesFailWithoutHarm) {
  uint16_t h = GlobalBlockAlloc(kGlobalMoveable, 4);
  ASSERT_NE(h, 0);
  // Freed while still locked, as a close that frees a kept-locked handle.
  ASSERT_NE(GlobalBlockLock(h), nullptr);
  EXPECT_EQ(GlobalBlockFree(h), 0);
  EXPECT_EQ(GlobalBlockLock(h), nullptr);
  EXPECT_FALSE(GlobalBlockUnlock(h));
  EXPECT_EQ(GlobalBlockFree(h), h);
  EXPECT_EQ(GlobalBlockSize(h), 0u);
  EXPECT_EQ(GlobalBlockLock(0), nullptr);
  EXPECT_EQ(GlobalBlockFree(0), 0);  // handle 0 is never live: given back as is
}

TEST(GlobalBlock, HandlesAreNonzeroDistinctAndNotReusedAtOnce) {
  std::set<uint16_t> seen;
  uint16_t last = 0;
  for (int i = 0; i < 100; ++i) {
    uint16_t h = GlobalBlockAlloc(kGlobalMoveable, 4);
    ASSERT_NE(h, 0);
    EXPECT_NE(h, last);
    EXPECT_TRUE(seen.insert(h).second);
    EXPECT_EQ(GlobalBlockFree(h), 0);
    last = h;
  }
}

TEST(GlobalBlock, HandleCounterWrapsPastZero) {
  // 70000 allocations go round the 16-bit space; 0 is never handed out.
  for (int i = 0; i < 70000; ++i) {
    uint16_t h = GlobalBlockAlloc(kGlobalMoveable, 1);
    ASSERT_NE(h, 0) << i;
    ASSERT_EQ(GlobalBlockFree(h), 0);
  }
}

TEST(RawBlock, ZeroFilledAndCounted) {
  int32_t before = PlatformBlockCount();
  auto* p = static_cast<unsigned char*>(PlatformAllocZeroed(4097));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 4097; ++i) ASSERT_EQ(p[i], 0);
  EXPECT_EQ(PlatformBlockCount(), before + 1);
  EXPECT_EQ(PlatformBlocksInUse(), before + 1);
  PlatformFree(p);
  EXPECT_EQ(PlatformBlockCount(), before);
  PlatformFree(nullptr);
  EXPECT_EQ(PlatformBlockCount(), before);
}

// Blocks still held when the program (or the library) ends are given back
// with it. In the sanitizer build the leak check at the child's exit fails
// the child if they are not.
TEST(PlatformEnd, BlocksStillHeldAreReleased) {
  EXPECT_EXIT(
      {
        bool ok =
            GlobalBlockAlloc(kGlobalMoveable, 18000) != 0 && PlatformAllocZeroed(4096) != nullptr;
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

// The test hook that refuses the n-th block counts global and raw blocks
// together, refuses that one only, and 0 turns it off.
TEST(RefusedBlock, OnlyTheCountedRequestFails) {
  const int32_t before = PlatformBlockCount();
  PlatformRefuseBlock(3);
  const uint16_t first = GlobalBlockAlloc(kGlobalMoveable, 16);
  void* second = PlatformAllocZeroed(16);
  void* third = PlatformAllocZeroed(16);
  const uint16_t fourth = GlobalBlockAlloc(kGlobalMoveable, 16);
  EXPECT_NE(first, 0);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(third, nullptr);
  EXPECT_NE(fourth, 0);
  PlatformRefuseBlock(1);
  PlatformRefuseBlock(0);
  const uint16_t fifth = GlobalBlockAlloc(kGlobalMoveable, 16);
  EXPECT_NE(fifth, 0);
  GlobalBlockFree(first);
  GlobalBlockFree(fourth);
  GlobalBlockFree(fifth);
  PlatformFree(second);
  EXPECT_EQ(PlatformBlockCount(), before);
}

}  // namespace
