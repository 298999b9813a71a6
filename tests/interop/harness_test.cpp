// The harness's own checks can fail: damaged streams make the peers speak
// (so "no message" means something with these peer versions), and the frame
// walk and the Layer I CRC check catch what they claim to.
#include <gtest/gtest.h>

#include "interop/encoder_matrix.h"
#include "interop/interop_support.h"

namespace interop {
namespace {

class HarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"ffmpeg", "mpg123", "madplay", "twolame", "mp2enc"})
      ASSERT_TRUE(test_support::ProgramInstalled(p)) << p
                               << " is not installed (scripts/install-deps.sh installs the peers)";
    pcm_ = test_signals::Generate(test_signals::Kind::kStereoMix, 44100, 2, 22050);
  }
  std::vector<unsigned char> Twolame(bool crc) {
    const std::string path = dir_.file(crc ? "crc.mp2" : "plain.mp2");
    EXPECT_TRUE(EncodeWithTwolame(pcm_, 44100, 2, 192, 's', 2, crc, path).ok);
    return test_support::ReadFileBytes(path);
  }
  test_support::TempDir dir_;
  std::vector<int16_t> pcm_;
};

TEST_F(HarnessTest, CleanPeerStreamGivesNoDiagnostics) {
  const std::vector<unsigned char> s = Twolame(true);
  const std::string path = dir_.file("clean.mp2");
  test_support::WriteFileBytes(path, s);
  const StreamWalk w = WalkFrames(s);
  EXPECT_EQ(w.end_offset, s.size()) << w.error;
  for (const PeerDecode& d : {DecodeWithFfmpeg(path, 2, 44100, 2), DecodeWithMpg123(path, 44100, 2),
                              DecodeWithMadplay(path, 44100, 2)}) {
    SCOPED_TRACE(d.decoder);
    EXPECT_EQ(d.diagnostics, "");
    EXPECT_EQ(d.pcm.samples.size(), w.frames.size() * 1152 * 2);
  }
}

TEST_F(HarnessTest, BadCrcIsReportedByFfmpegAndMadplay) {
  std::vector<unsigned char> s = Twolame(true);
  const StreamWalk w = WalkFrames(s);
  ASSERT_GT(w.frames.size(), 5u);
  s[w.frames[5].offset + 7] ^= 0x01;  // an allocation bit, covered by the CRC
  const std::string path = dir_.file("badcrc.mp2");
  test_support::WriteFileBytes(path, s);
  EXPECT_NE(DecodeWithFfmpeg(path, 2, 44100, 2).diagnostics.find("CRC mismatch"),
            std::string::npos);
  EXPECT_NE(DecodeWithMadplay(path, 44100, 2).diagnostics.find("CRC"), std::string::npos);
}

TEST_F(HarnessTest, JunkBetweenFramesIsReportedByMpg123) {
  std::vector<unsigned char> s = Twolame(false);
  const StreamWalk w = WalkFrames(s);
  ASSERT_GT(w.frames.size(), 5u);
  const std::vector<unsigned char> junk = {0xFF, 0xFD, 0x12, 0x34, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  s.insert(s.begin() + static_cast<long>(w.frames[5].offset), junk.begin(), junk.end());
  const std::string path = dir_.file("junk.mp2");
  test_support::WriteFileBytes(path, s);
  EXPECT_NE(DecodeWithMpg123(path, 44100, 2).diagnostics, "");
  EXPECT_NE(WalkFrames(s).error, "");
}

TEST_F(HarnessTest, TrailingByteReportIsRemovedOnlyAtTheEnd) {
  const std::string report =
      "Error while decoding stream #0:0: Invalid data found when processing input\n";
  EXPECT_EQ(WithoutTrailingByteReport(report), "");
  EXPECT_EQ(WithoutTrailingByteReport("x\n" + report), "x\n");
  EXPECT_EQ(WithoutTrailingByteReport(report + "y\n"), report + "y\n");
}

TEST_F(HarnessTest, LayerICrcCheckFindsAFlippedAllocationBit) {
  const std::string path = dir_.file("l1.mp1");
  ASSERT_TRUE(EncodeWithMp2enc(pcm_, 44100, 2, 384, 1, true, path).ok);
  std::vector<unsigned char> s = test_support::ReadFileBytes(path);
  const StreamWalk w = WalkFrames(s);
  ASSERT_GT(w.frames.size(), 3u);
  ASSERT_EQ(w.frames[0].header.protection_absent, 0);
  EXPECT_EQ(CheckLayerICrc(s, w), "");
  s[w.frames[3].offset + 6] ^= 0x10;
  EXPECT_NE(CheckLayerICrc(s, w).find("frame 3"), std::string::npos);
}

// Why ffmpeg's CRC check is off for Layer I joint-stereo frames: their CRC
// words are right by the standard's definition (checked here and by madplay),
// yet ffmpeg rejects them. Should a later ffmpeg accept them, this test fails
// and the workaround can go.
TEST_F(HarnessTest, FfmpegRejectsCorrectLayerIJointStereoCrc) {
  EncodeCase c;
  c.layer = 1;
  c.joint = true;
  c.crc = true;
  c.bitrate_index = 3;  // 96 kbit/s: low enough for joint-stereo frames
  c.signal = test_signals::Kind::kStereoMix;
  const std::string path = dir_.file("l1joint.mp1");
  const EncodeResult e = EncodeCaseWithPlugin(c, path);
  ASSERT_TRUE(e.loaded) << e.load_error;
  ASSERT_NE(e.handle, 0);
  const StreamWalk w = WalkFrames(e.stream);
  ASSERT_TRUE(HasProtectedLayerIJointFrames(w));
  EXPECT_EQ(CheckLayerICrc(e.stream, w), "");
  EXPECT_EQ(DecodeWithMadplay(path, 44100, 2).diagnostics, "");
  EXPECT_NE(DecodeWithFfmpeg(path, 1, 44100, 2, true).diagnostics.find("CRC mismatch"),
            std::string::npos);
  EXPECT_EQ(WithoutTrailingByteReport(DecodeWithFfmpeg(path, 1, 44100, 2, false).diagnostics), "");
}

TEST_F(HarnessTest, DelayAndSnrOfAKnownShift) {
  const Pcm source = PcmFromInt16(pcm_, 44100, 2);
  Pcm shifted = source;
  shifted.samples.insert(shifted.samples.begin(), 2 * 300, 0.0);
  EXPECT_EQ(BestDelay(source, shifted, 1000, 8192), 300);
  EXPECT_GE(SnrDb(source, shifted, 300, 0), 999.0);
  for (double& v : shifted.samples) v *= 0.9;  // error = 10 % of the signal: 20 dB
  EXPECT_NEAR(SnrDb(source, shifted, 300, 0), 20.0, 1e-9);
  EXPECT_NEAR(SegmentalSnrDb(source, shifted, 300, 0, 1152), 20.0, 1e-9);
}

}  // namespace
}  // namespace interop
