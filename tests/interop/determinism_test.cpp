// The encoder's output bytes for every matrix configuration equal the stored
// manifest (hashes.txt), made by a g++ -O2 build; scripts/determinism.sh
// compares g++ -O0 and clang -O2 builds the same way.
#include <gtest/gtest.h>

#include "interop/encoder_matrix.h"
#include "interop/manifest.h"

namespace interop {
namespace {

const std::map<std::string, std::string>& Manifest() {
  static const std::map<std::string, std::string> m = ParseManifest(ReadText(MPEG_INTEROP_HASHES));
  return m;
}

class DeterminismTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(DeterminismTest, StreamMatchesStoredHash) {
  const EncodeCase& c = GetParam();
  const auto stored = Manifest().find(c.name);
  ASSERT_NE(stored, Manifest().end()) << c.name << " has no entry in " << MPEG_INTEROP_HASHES;
  ScratchDir dir;
  std::string error;
  const std::string hash = StreamHashOf(c, dir.path(), &error);
  ASSERT_FALSE(hash.empty()) << error;
  EXPECT_EQ(hash, stored->second) << "the encoder's output changed for " << c.name;
}

INSTANTIATE_TEST_SUITE_P(Matrix, DeterminismTest, ::testing::ValuesIn(EncoderMatrix()),
                         [](const ::testing::TestParamInfo<EncodeCase>& p) { return p.param.name; });

}  // namespace
}  // namespace interop
