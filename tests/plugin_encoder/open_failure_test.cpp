// SUBENC's open and pump in this process (the static libraries), where the
// platform can be told to refuse a block and the pump's counters can be
// set: an open refused at any of its allocations leaves an existing file as
// it was, creates none and gives back everything; and the pump's counts stay
// right when the announced total lies near 2^31 sample words, without
// encoding 2 GB to get there.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "plugin_encoder/encoder_state.h"
#include "support/frame_syntax.h"
#include "support/test_support.h"
#include "velm_filter.h"

namespace {

using test_support::TempDir;

class InProcessEncoder : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_module_ = ModuleFileName();
    std::filesystem::copy_file(test_support::PluginDir() + "/MPEG.DAT", dir.file("MPEG.DAT"));
    PlatformSetModuleFileName(dir.file("subenc.so"));  // the data file is looked for beside it
  }
  void TearDown() override {
    PlatformRefuseBlock(0);
    PlatformSetModuleFileName(saved_module_);
  }
  uint16_t Open(uint32_t word, int16_t bits = 16, int32_t size = 40000) {
    int32_t buffer_size = 0;
    return OPENFILTEROUTPUT(out.c_str(), 44100, bits, 2, size, &buffer_size, word);
  }
  std::string Text() const {
    const auto bytes = test_support::ReadFileBytes(out);
    return std::string(bytes.begin(), bytes.end());
  }
  TempDir dir;
  std::string out = dir.file("out.mp2");
  std::string saved_module_;
};

class RefusedAllocation : public InProcessEncoder,
                          public ::testing::WithParamInterface<uint32_t> {};

// Every allocation of the open in turn is refused: the open gives 0, an
// existing output keeps its bytes, a new one is not created, and the
// blocks in use are those of the library's own tables.
TEST_P(RefusedAllocation, LeavesTheFileAndTheMemoryAsTheyWere) {
  const uint32_t word = GetParam();
  // One open and close first, so that the tables kept until unload exist.
  const uint16_t first = Open(word);
  ASSERT_NE(first, 0);
  CLOSEFILTEROUTPUT(first);
  const int32_t baseline = PlatformBlockCount();
  int refusals = 0;
  for (int n = 1; n < 100; ++n) {
    SCOPED_TRACE(testing::Message() << "block " << n << " refused");
    for (bool existing : {true, false}) {
      if (existing)
        test_support::WriteFileText(out, "keep me");
      else
        std::filesystem::remove(out);
      PlatformRefuseBlock(n);
      const uint16_t handle = Open(word);
      PlatformRefuseBlock(0);
      if (handle != 0) {
        // Past the open's last allocation: a working output.
        CLOSEFILTEROUTPUT(handle);
        EXPECT_EQ(test_support::ReadFileBytes(out), std::vector<unsigned char>{0x00});
        EXPECT_GE(refusals, 10);
        EXPECT_EQ(PlatformBlockCount(), baseline);
        return;
      }
      ++refusals;
      if (existing)
        EXPECT_EQ(Text(), "keep me");
      else
        EXPECT_FALSE(std::filesystem::exists(out));
      EXPECT_EQ(PlatformBlockCount(), baseline);
    }
  }
  FAIL() << "the open never succeeded";
}

INSTANTIATE_TEST_SUITE_P(Words, RefusedAllocation,
                         ::testing::Values(0u, VELM_OPT_LAYER1 | VELM_OPT_MODEL1 | (12u << 8),
                                           VELM_OPT_LAYER2 | VELM_OPT_MODEL1 | VELM_OPT_CRC |
                                               VELM_OPT_JOINT_STEREO | (9u << 8)));

// An 8-bit stereo output announced 100 bytes short of INT32_MAX, of which
// all but 12288 sample words are taken as consumed. Blocks of 4096 bytes
// then encode one frame, two frames, and in the block that completes the
// total three more, the last one padded: its padding takes the count past
// INT32_MAX and the read offset past the staged data. The output has ended:
// later blocks encode nothing and never move staged data that is not there,
// and the stream holds those six frames.
TEST_F(InProcessEncoder, LastFrameNearTwoToTheThirtyOneEndsTheOutput) {
  const int32_t size = INT32_MAX - 100;
  const uint16_t handle = Open(VELM_OPT_LAYER2 | (12u << 8), 8, size);
  ASSERT_NE(handle, 0);
  EncoderState& state = ModuleEncoderState();
  ASSERT_EQ(state.settings.total_samples, size);
  // As if the host had sent everything but the last 12288 words.
  state.samples_consumed = size - 12288;
  state.analysis.samples_left = 12288;
  state.analysis.samples_left_set = true;
  std::vector<unsigned char> block(4096);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(128 + (i % 64));
  // Results count 8-bit bytes, one per word; a frame is 2304 words.
  EXPECT_EQ(WRITEFILTEROUTPUT(handle, block.data(), 4096), 2304);
  EXPECT_EQ(WRITEFILTEROUTPUT(handle, block.data(), 4096), 2 * 2304);
  EXPECT_EQ(WRITEFILTEROUTPUT(handle, block.data(), 4096), 3 * 2304);
  EXPECT_EQ(state.samples_consumed, static_cast<int64_t>(size) - 12288 + 6 * 2304);
  EXPECT_GT(state.staging_read, state.staging_fill);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(WRITEFILTEROUTPUT(handle, block.data(), 4096), 0);
    ASSERT_GE(state.staging_fill, 0);
    ASSERT_LE(state.staging_fill, kStagingSize);
    ASSERT_GE(state.staging_read, 0);
  }
  CLOSEFILTEROUTPUT(handle);
  const frame_syntax::Report report = frame_syntax::CheckStream(test_support::ReadFileBytes(out));
  EXPECT_TRUE(report.Clean()) << report.Describe();
  EXPECT_EQ(report.frames, 6);
}

}  // namespace
