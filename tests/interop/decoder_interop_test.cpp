// subdec.so against mpg123's and ffmpeg's float decoders over streams of
// twolame, ffmpeg's mp2 encoder, mp2enc and our own encoder: the same number
// of samples and every sample within 1 LSB (our decoder truncates towards
// zero, so about 0.5 LSB RMS is the expected difference).
#include <gtest/gtest.h>

#include <cstdio>

#include "interop/decoder_cases.h"
#include "interop/encoder_matrix.h"
#include "support/frame_syntax.h"
#include "support/stats_agreement.h"

namespace interop {
namespace {

class DecoderInteropTest : public ::testing::TestWithParam<DecodeCase> {};

void ExpectMatch(const char* peer, const PluginDecode& ours, const PeerDecode& theirs,
                 const Difference& diff, double slack) {
  SCOPED_TRACE(peer);
  ASSERT_TRUE(theirs.ran);
  ASSERT_EQ(theirs.diagnostics, "");
  ASSERT_FALSE(theirs.pcm.samples.empty());
  EXPECT_EQ(ours.pcm.samples.size(), theirs.pcm.samples.size()) << "sample counts differ";
  ::testing::Test::RecordProperty(std::string(peer) + "_max_lsb", std::to_string(diff.max_abs));
  ::testing::Test::RecordProperty(std::string(peer) + "_rms_lsb", std::to_string(diff.rms));
  EXPECT_LE(diff.max_abs, 1.0 + slack) << "worst at sample " << diff.worst_index << " (period "
                                       << diff.worst_index / theirs.pcm.channels << ")";
  EXPECT_LE(diff.rms, kDecodeRmsLimitLsb);
}

TEST_P(DecoderInteropTest, MatchesPeerDecodersWithin1Lsb) {
  const DecodeCase& c = GetParam();
  for (const char* p : {"mpg123", "ffmpeg", "twolame", "mp2enc"})
    ASSERT_TRUE(test_support::ProgramInstalled(p)) << p
                             << " is not installed (scripts/install-deps.sh installs the peers)";
  test_support::TempDir dir;
  const DecodeComparison r = CompareDecoders(c, dir.path());
  ASSERT_TRUE(r.made.ok) << r.made.diagnostics;
  // The peers' streams and the spliced ones keep to the frame syntax.
  const frame_syntax::Report syntax = frame_syntax::CheckStream(test_support::ReadFileBytes(dir.file("STREAM.MP2")));
  EXPECT_TRUE(syntax.Clean()) << syntax.Describe();
  EXPECT_EQ(syntax.frames, static_cast<int64_t>(r.made.frames));
  EXPECT_EQ(syntax.crc_frames, c.crc ? syntax.frames : 0);
  ASSERT_TRUE(r.ours.loaded) << r.ours.load_error;
  ASSERT_NE(r.ours.handle, 0) << "OPENFILTERINPUT refused the stream";
  EXPECT_EQ(r.ours.rate_hz, c.rate_hz);
  EXPECT_EQ(r.ours.channels, c.channels());
  EXPECT_EQ(r.ours.bits, 16);
  EXPECT_EQ(r.ours.debug_text, "");
  // A clean stream: every frame decoded, none replaced for a failed CRC,
  // every decoded byte delivered. (The sync search passes over each frame's
  // unused tail, so skipped bytes are expected.)
  ASSERT_TRUE(r.ours.have_stats);
  EXPECT_EQ(test_support::StatsDisagreement(r.ours.stats, syntax), "");
  EXPECT_EQ(static_cast<size_t>(r.ours.stats.frames_decoded), r.made.frames);
  EXPECT_EQ(r.ours.stats.frames_replaced, 0);
  EXPECT_EQ(static_cast<size_t>(r.ours.stats.bytes_delivered), r.ours.pcm.samples.size() * 2);
  ExpectMatch("mpg123", r.ours, r.mpg123, r.vs_mpg123, kDecodeSlackLsb);
  if (r.ffmpeg_run) {
    EXPECT_EQ(r.ffmpeg.pcm.samples.size(), r.mpg123.pcm.samples.size());
    RecordProperty("ffmpeg_vs_mpg123_max_lsb", std::to_string(r.ffmpeg_vs_mpg123.max_abs));
    ExpectMatch("ffmpeg", r.ours, r.ffmpeg, r.vs_ffmpeg,
                kDecodeSlackLsb + r.ffmpeg_vs_mpg123.max_abs);
  }
  // Dual-channel streams really carry mode 2, and decode as two channels.
  if (c.mode == 'd') {
    EXPECT_TRUE(r.made.has_mode[2] && !r.made.has_mode[0] && !r.made.has_mode[1] &&
                !r.made.has_mode[3]);
  }
  if (c.source == StreamSource::kSpliced) {
    EXPECT_TRUE(r.made.switches_mode) << r.made.diagnostics;
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, DecoderInteropTest, ::testing::ValuesIn(DecoderCases()),
                         [](const ::testing::TestParamInfo<DecodeCase>& p) {
                           return p.param.name;
                         });

}  // namespace
}  // namespace interop

namespace interop {
namespace {

// The PCM does not depend on the host's request sizes: single bytes, odd
// sizes and requests far above the reported buffer size give the same
// samples as requests of the reported size.
TEST(DecoderRequestSizeTest, PcmDoesNotDependOnRequestSize) {
  for (const char* p : {"twolame", "mp2enc"}) ASSERT_TRUE(test_support::ProgramInstalled(p)) << p << " is not installed";
  test_support::TempDir dir;
  const std::vector<int16_t> pcm =
      test_signals::Generate(test_signals::Kind::kVaried, 44100, 2, 22050);
  const std::string layer2 = dir.file("L2.MP2"), layer1 = dir.file("L1.MP1");
  ASSERT_TRUE(EncodeWithTwolame(pcm, 44100, 2, 192, 'j', 2, true, layer2).ok);
  ASSERT_TRUE(EncodeWithMp2enc(pcm, 44100, 2, 384, 1, false, layer1).ok);
  for (const std::string& path : {layer2, layer1}) {
    SCOPED_TRACE(path);
    const PluginDecode reference = DecodeWithPlugin(path);
    ASSERT_NE(reference.handle, 0);
    ASSERT_FALSE(reference.pcm.samples.empty());
    for (int32_t request : {2, 333, 4095, 50000, 1 << 20}) {
      SCOPED_TRACE(request);
      const PluginDecode d = DecodeWithPlugin(path, request);
      ASSERT_NE(d.handle, 0);
      EXPECT_EQ(d.pcm.samples, reference.pcm.samples);
      EXPECT_EQ(d.debug_text, "");
    }
  }
}

}  // namespace
}  // namespace interop

namespace interop {
namespace {

// Every stream of the encoder matrix (both layers, every bitrate, joint
// stereo with its bounds, CRC) decoded by subdec.so and by mpg123.
class OwnStreamDecodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(OwnStreamDecodeTest, MatchesMpg123Within1Lsb) {
  ASSERT_TRUE(test_support::ProgramInstalled("mpg123")) << "mpg123 is not installed";
  const EncodeCase& c = GetParam();
  test_support::TempDir dir;
  const std::string path = dir.file("OWN.MP2");
  const EncodeResult e = EncodeCaseWithPlugin(c, path);
  ASSERT_TRUE(e.loaded) << e.load_error;
  ASSERT_NE(e.handle, 0);
  const PluginDecode ours = DecodeWithPlugin(path);
  ASSERT_TRUE(ours.loaded) << ours.load_error;
  ASSERT_NE(ours.handle, 0);
  EXPECT_EQ(ours.channels, c.channels);
  EXPECT_EQ(ours.rate_hz, c.rate_hz);
  EXPECT_EQ(ours.debug_text, "");
  ASSERT_TRUE(ours.have_stats);
  EXPECT_EQ(ours.stats.frames_replaced, 0);
  // The decoder's counts of the stream's fields agree with the strict check.
  const frame_syntax::Report syntax = frame_syntax::CheckStream(e.stream);
  EXPECT_TRUE(syntax.Clean()) << syntax.Describe();
  EXPECT_EQ(test_support::StatsDisagreement(ours.stats, syntax), "");
  EXPECT_EQ(static_cast<size_t>(ours.stats.frames_decoded), WalkFrames(e.stream).frames.size());
  const PeerDecode theirs = DecodeWithMpg123(path, c.rate_hz, c.channels);
  ASSERT_EQ(theirs.diagnostics, "");
  EXPECT_EQ(ours.pcm.samples.size(), theirs.pcm.samples.size());
  const Difference diff = CompareDecodes(ours.pcm, theirs.pcm);
  RecordProperty("mpg123_max_lsb", std::to_string(diff.max_abs));
  RecordProperty("mpg123_rms_lsb", std::to_string(diff.rms));
  EXPECT_LE(diff.max_abs, 1.0 + kDecodeSlackLsb) << "worst at sample " << diff.worst_index;
  EXPECT_LE(diff.rms, kDecodeRmsLimitLsb);
}

INSTANTIATE_TEST_SUITE_P(Matrix, OwnStreamDecodeTest, ::testing::ValuesIn(EncoderMatrix()),
                         [](const ::testing::TestParamInfo<EncodeCase>& p) {
                           return p.param.name;
                         });

}  // namespace
}  // namespace interop
