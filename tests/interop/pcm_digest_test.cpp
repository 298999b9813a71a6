// The PCM that subdec.so decodes equals, bit for bit, the stored digest of
// every stream of the encoder matrix, of the decoder comparison and of the
// damaged streams (pcm_hashes.txt, made by pcm_hashes).
#include <gtest/gtest.h>

#include <set>

#include "interop/encoder_matrix.h"
#include "interop/pcm_digests.h"

namespace interop {
namespace {

const std::map<std::string, Digest>& Stored() {
  static const std::map<std::string, Digest> m = ParseDigestManifest(test_support::ReadFileText(MPEG_INTEROP_PCM_HASHES));
  return m;
}

class DecodedPcmHashTest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(DecodedPcmHashTest, MatchesStoredDigest) {
  const DigestCase& c = GetParam();
  if (c.source == DigestSource::kPeer) {
    for (const char* p : {"twolame", "ffmpeg", "mp2enc"})
      ASSERT_TRUE(test_support::ProgramInstalled(p)) << p << " is not installed (scripts/install-deps.sh installs the peers)";
  }
  const auto stored = Stored().find(c.name);
  ASSERT_NE(stored, Stored().end()) << c.name << " has no entry in " << MPEG_INTEROP_PCM_HASHES;
  test_support::TempDir dir;
  const Digest d = DigestOf(c, dir.path());
  ASSERT_EQ(d.error, "");
  ASSERT_EQ(d.stream, stored->second.stream)
      << "the input stream of " << c.name << " is not the one the digest was made from"
      << (c.source == DigestSource::kPeer ? " (a different version of the peer encoder?)" : "");
  EXPECT_EQ(d.pcm, stored->second.pcm) << "the decoded PCM of " << c.name << " changed (" << d.samples
                                       << " samples); if the change is intended, regenerate its line "
                                          "with tests/interop/pcm_hashes";
}

INSTANTIATE_TEST_SUITE_P(Streams, DecodedPcmHashTest, ::testing::ValuesIn(DigestCases()),
                         [](const ::testing::TestParamInfo<DigestCase>& p) { return p.param.name; });

// Every stored line belongs to a case, so that a renamed or dropped case
// leaves no digest behind that nothing checks.
TEST(DecodedPcmHashManifest, NamesOnlyExistingCases) {
  std::set<std::string> names;
  for (const DigestCase& c : DigestCases()) EXPECT_TRUE(names.insert(c.name).second) << c.name << " twice";
  EXPECT_EQ(Stored().size(), names.size());
  for (const auto& [name, digest] : Stored()) EXPECT_TRUE(names.count(name)) << name << " is no case";
}

}  // namespace
}  // namespace interop
