// The encoder's output bytes for every matrix configuration equal the stored
// manifest (hashes.txt), made by a g++ -O2 build; scripts/determinism.sh
// compares g++ -O0 and clang -O2 builds the same way.
#include <gtest/gtest.h>

#include "interop/encoder_matrix.h"
#include "interop/manifest.h"

namespace interop {
namespace {

const std::map<std::string, std::string>& Manifest() {
  static const std::map<std::string, std::string> m = ParseManifest(test_support::ReadFileText(MPEG_INTEROP_HASHES));
  return m;
}

class DeterminismTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(DeterminismTest, StreamMatchesStoredHash) {
  const EncodeCase& c = GetParam();
  const auto stored = Manifest().find(c.name);
  ASSERT_NE(stored, Manifest().end()) << c.name << " has no entry in " << MPEG_INTEROP_HASHES;
  test_support::TempDir dir;
  std::string error;
  const std::string hash = StreamHashOf(c, dir.path(), &error);
  ASSERT_FALSE(hash.empty()) << error;
  EXPECT_EQ(hash, stored->second) << "the encoder's output changed for " << c.name
                                  << "; if the change is intended, regenerate the manifest with "
                                     "tests/interop/interop_hashes > tests/interop/hashes.txt";
}

INSTANTIATE_TEST_SUITE_P(Matrix, DeterminismTest, ::testing::ValuesIn(EncoderMatrix()),
                         [](const ::testing::TestParamInfo<EncodeCase>& p) {
                           return p.param.name;
                         });

}  // namespace
}  // namespace interop

namespace interop {
namespace {

// The frames do not depend on how the host cuts its data into blocks: odd
// sizes, small ones, and blocks larger than the reported buffer size (fed
// through in pieces) give the same stream as blocks of the reported size.
struct BlockCase {
  const char* name;
  int layer;
  int channels;
  int bits;
  int32_t rate_hz;
  int bitrate_index;
};

class BlockSizeTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockSizeTest, StreamDoesNotDependOnBlockSize) {
  const BlockCase& b = GetParam();
  EncodeCase c;
  c.layer = b.layer;
  c.channels = b.channels;
  c.bits = b.bits;
  c.rate_hz = b.rate_hz;
  c.bitrate_index = b.bitrate_index;
  c.signal = test_signals::Kind::kStereoMix;
  c.seconds = 0.7;
  test_support::TempDir dir;
  EncodeRequest r;
  r.rate_hz = c.rate_hz;
  r.bits = static_cast<int16_t>(c.bits);
  r.channels = static_cast<int16_t>(c.channels);
  r.option_word = OptionWordOf(c);
  r.host_bytes = InputOf(c).bytes;
  r.output_path = dir.file("reported.mp2");
  const EncodeResult reference = EncodeWithPlugin(r);
  ASSERT_TRUE(reference.loaded) << reference.load_error;
  ASSERT_NE(reference.handle, 0);
  ASSERT_GT(reference.stream.size(), 1u);
  for (int32_t block : {1001, 777, 4096, 3 * reference.buffer_size}) {
    SCOPED_TRACE(block);
    r.block_bytes = block;
    r.output_path = dir.file("blocks" + std::to_string(block) + ".mp2");
    const EncodeResult e = EncodeWithPlugin(r);
    ASSERT_NE(e.handle, 0);
    EXPECT_EQ(e.stream, reference.stream);
    EXPECT_EQ(e.bytes_taken, reference.bytes_taken);
    EXPECT_EQ(e.debug_text, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Configurations, BlockSizeTest,
                         ::testing::Values(BlockCase{"L2_stereo_16b_44k", 2, 2, 16, 44100, 10},
                                           BlockCase{"L2_mono_8b_48k", 2, 1, 8, 48000, 8},
                                           BlockCase{"L1_stereo_16b_32k", 1, 2, 16, 32000, 12},
                                           BlockCase{"L1_mono_8b_44k", 1, 1, 8, 44100, 6}),
                         [](const ::testing::TestParamInfo<BlockCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace interop
