// Streams of subenc.so decoded by ffmpeg (CRC checking on), mpg123 and
// madplay: clean decodes, whole frames, the expected sample counts, the codec
// delay, and the sound of the input after that delay.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "interop/encoder_matrix.h"
#include "interop/interop_support.h"
#include "interop/program_comparison.h"
#include "support/frame_syntax.h"

namespace interop {
namespace {

using test_signals::Kind;

void RequirePeers() {
  for (const char* p : {"ffmpeg", "mpg123", "madplay"})
    ASSERT_TRUE(test_support::ProgramInstalled(p)) << p
                             << " is not installed (scripts/install-deps.sh installs the peers)";
}

// Encodes the case; fails the test when the plug-in cannot be loaded or
// refuses the configuration.
EncodeResult EncodeOrFail(const EncodeCase& c, const std::string& path) {
  EncodeResult r = EncodeCaseWithPlugin(c, path);
  EXPECT_TRUE(r.loaded) << r.load_error;
  EXPECT_NE(r.handle, 0) << "OPENFILTEROUTPUT refused option word 0x" << std::hex
                         << OptionWordOf(c);
  return r;
}

std::vector<PeerDecode> DecodeWithAllPeers(const std::string& path, const EncodeCase& c,
                                           bool ffmpeg_crc = true) {
  PeerDecode ffmpeg = DecodeWithFfmpeg(path, c.layer, c.rate_hz, c.channels, ffmpeg_crc);
  ffmpeg.diagnostics = WithoutTrailingByteReport(ffmpeg.diagnostics);
  return {ffmpeg, DecodeWithMpg123(path, c.rate_hz, c.channels),
          DecodeWithMadplay(path, c.rate_hz, c.channels)};
}

int DelayOf(const EncodeCase& c) { return c.layer == 1 ? kLayer1Delay : kLayer2Delay; }

class EncoderMatrixTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncoderMatrixTest, PeersDecodeTheStreamCleanly) {
  RequirePeers();
  const EncodeCase& c = GetParam();
  test_support::TempDir dir;
  const std::string path = dir.file("out.mp2");
  const EncodeResult enc = EncodeOrFail(c, path);
  ASSERT_NE(enc.handle, 0);
  EXPECT_EQ(enc.debug_text, "") << "the encoder reported something";

  // Whole frames back to back, every header as the option word asks, and the
  // stream's last partial byte (0x00) after the last frame.
  const StreamWalk walk = WalkFrames(enc.stream);
  ASSERT_EQ(walk.frames.size(), static_cast<size_t>(ExpectedFrames(c))) << walk.error;
  ASSERT_EQ(enc.stream.size(), walk.end_offset + 1) << walk.error;
  EXPECT_EQ(enc.stream.back(), 0x00);
  bool saw_mode[4] = {false, false, false, false};
  for (const StreamFrame& f : walk.frames) {
    const FrameHeaderFields& h = f.header;
    ASSERT_EQ(h.layer, c.layer) << "frame at " << f.offset;
    ASSERT_EQ(h.bitrate_index, c.bitrate_index) << "frame at " << f.offset;
    ASSERT_EQ(SampleRateHz(h.sampling_frequency), c.rate_hz) << "frame at " << f.offset;
    ASSERT_EQ(h.protection_absent, c.crc ? 0 : 1) << "frame at " << f.offset;
    ASSERT_EQ(h.emphasis, c.emphasis) << "frame at " << f.offset;
    ASSERT_EQ(h.copyright, c.copyright ? 1 : 0) << "frame at " << f.offset;
    ASSERT_EQ(h.original, c.original ? 1 : 0) << "frame at " << f.offset;
    ASSERT_EQ(h.private_bit, 0) << "frame at " << f.offset;
    if (c.joint) {
      ASSERT_TRUE(h.mode == 1 || h.mode == 0) << "frame at " << f.offset << " mode " << h.mode;
    } else {
      ASSERT_EQ(h.mode, ExpectedMode(c)) << "frame at " << f.offset;
    }
    if (c.rate_hz != 44100) {
      ASSERT_EQ(h.padding, 0) << "frame at " << f.offset;
    }
    saw_mode[h.mode] = true;
  }
  // ffmpeg drops the first frames of a stream that switches between stereo
  // and joint stereo, so such a stream is held against mpg123 and madplay.
  const bool switches = saw_mode[0] && saw_mode[1];
  // Every field of every frame as the frame syntax allows it.
  const frame_syntax::Report syntax = frame_syntax::CheckStream(enc.stream);
  EXPECT_TRUE(syntax.Clean()) << syntax.Describe();
  EXPECT_EQ(syntax.frames, static_cast<int64_t>(walk.frames.size()));
  EXPECT_EQ(syntax.crc_frames, c.crc ? syntax.frames : 0);
  EXPECT_EQ(syntax.trailing_zero_bytes, 1);
  // Layer I CRC words checked here; ffmpeg's check of joint-stereo Layer I
  // frames counts the wrong allocation fields, so it is off for those.
  EXPECT_EQ(CheckLayerICrc(enc.stream, walk), "");
  const bool ffmpeg_crc = !HasProtectedLayerIJointFrames(walk);

  const int frame_samples = c.layer == 1 ? 384 : 1152;
  const size_t expected_periods = walk.frames.size() * frame_samples;
  const CaseInput in = InputOf(c);
  const Pcm source = PcmFromInt16(in.source, c.rate_hz, c.channels);
  const double floor = SnrFloorDb(c);
  for (const PeerDecode& d : DecodeWithAllPeers(path, c, ffmpeg_crc)) {
    SCOPED_TRACE(d.decoder);
    if (switches && d.decoder == "ffmpeg") continue;
    ASSERT_TRUE(d.ran);
    EXPECT_EQ(d.diagnostics, "");
    EXPECT_EQ(d.pcm.samples.size(), expected_periods * c.channels);
    if (c.signal == Kind::kSilence) {
      EXPECT_LE(PeakAbs(d.pcm), 1.0);
      continue;
    }
    const double snr = SnrDb(source, d.pcm, DelayOf(c), 0);
    RecordProperty(d.decoder + "_snr_db", std::to_string(snr));
    EXPECT_GE(snr, floor) << "SNR at the delay of " << DelayOf(c) << " samples";
  }
}

std::string CaseName(const ::testing::TestParamInfo<EncodeCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Matrix, EncoderMatrixTest, ::testing::ValuesIn(EncoderMatrix()), CaseName);

// The open refuses configurations whose frames could not be written: a
// Layer I stereo frame at 32 kbit/s whose fixed fields exceed its length at
// 44.1 and 48 kHz, free format (no frame length), bitrate index 15.
class RefusedConfigurationTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(RefusedConfigurationTest, OpenReturnsZero) {
  const EncodeCase& c = GetParam();
  test_support::TempDir dir;
  const EncodeResult r = EncodeCaseWithPlugin(c, dir.file("out.mp2"));
  ASSERT_TRUE(r.loaded) << r.load_error;
  EXPECT_EQ(r.handle, 0);
  EXPECT_EQ(r.blocks_in_use_after, r.blocks_in_use_before);
}

INSTANTIATE_TEST_SUITE_P(Refused, RefusedConfigurationTest, ::testing::ValuesIn(RefusedCases()),
                         CaseName);

// ---- Codec delay and the 1 kHz SNR of the requirement -----------------------

struct QualityCase {
  const char* name;
  int layer;
  int model;
  int bitrate_index;
};

EncodeCase Configure(const QualityCase& q, Kind signal, double seconds) {
  EncodeCase c;
  c.name = q.name;
  c.layer = q.layer;
  c.model = q.model;
  c.bitrate_index = q.bitrate_index;
  c.signal = signal;
  c.seconds = seconds;
  return c;
}

class QualityTest : public ::testing::TestWithParam<QualityCase> {};

// The delay (encoder plus decoder) is measured by cross-correlation with a
// broadband signal, whose correlation peak is unambiguous.
TEST_P(QualityTest, MeasuredDelayIsTheCodecDelay) {
  RequirePeers();
  const EncodeCase c = Configure(GetParam(), Kind::kNoise, 1.0);
  test_support::TempDir dir;
  const std::string path = dir.file("noise.mp2");
  ASSERT_NE(EncodeOrFail(c, path).handle, 0);
  const Pcm source = PcmFromInt16(InputOf(c).source, c.rate_hz, c.channels);
  for (const PeerDecode& d : DecodeWithAllPeers(path, c)) {
    SCOPED_TRACE(d.decoder);
    ASSERT_EQ(d.diagnostics, "");
    const int delay = BestDelay(source, d.pcm, 2000, 16384);
    RecordProperty(d.decoder + "_delay", delay);
    EXPECT_EQ(delay, DelayOf(c));
  }
}

TEST_P(QualityTest, SineAtMinus6dBFSComesBackAbove40dB) {
  RequirePeers();
  const EncodeCase c = Configure(GetParam(), Kind::kSine1k, 1.0);
  test_support::TempDir dir;
  const std::string path = dir.file("sine.mp2");
  ASSERT_NE(EncodeOrFail(c, path).handle, 0);
  const Pcm source = PcmFromInt16(InputOf(c).source, c.rate_hz, c.channels);
  for (const PeerDecode& d : DecodeWithAllPeers(path, c)) {
    SCOPED_TRACE(d.decoder);
    ASSERT_EQ(d.diagnostics, "");
    // The first and last frames hold the filter bank's run-in and the
    // silence padding; the SNR is taken over the steady part.
    const double snr = SnrDb(source, d.pcm, DelayOf(c), 1152);
    RecordProperty(d.decoder + "_snr_db", std::to_string(snr));
    EXPECT_GE(snr, 40.0);
  }
}

const QualityCase kQualityCases[] = {
    {"L2_192k_model1", 2, 1, 10},
    {"L2_192k_model2", 2, 2, 10},
    {"L1_384k_model1", 1, 1, 12},
    {"L1_384k_model2", 1, 2, 12},
};

INSTANTIATE_TEST_SUITE_P(Stereo44k, QualityTest, ::testing::ValuesIn(kQualityCases),
                         [](const ::testing::TestParamInfo<QualityCase>& p) {
                           return std::string(p.param.name);
                         });

// ---- 60 seconds of program material against twolame ------------------------------

struct ProgramCase {
  int kbps;
  int model;
};

class ProgramMaterialTest : public ::testing::TestWithParam<ProgramCase> {};

// Sanity figures, not a perceptual ranking: our SNR must not fall far below
// twolame's with the same psychoacoustic model and bitrate.
TEST_P(ProgramMaterialTest, SnrIsNotFarBelowTwolame) {
  RequirePeers();
  ASSERT_TRUE(test_support::ProgramInstalled("twolame")) << "twolame is not installed";
  const ProgramCase& p = GetParam();
  test_support::TempDir dir;
  const ProgramFigures f = CompareProgramMaterial(p.kbps, p.model, dir.path());
  ASSERT_EQ(f.error, "");
  RecordProperty("ours_snr_db", std::to_string(f.ours_snr_db));
  RecordProperty("twolame_snr_db", std::to_string(f.twolame_snr_db));
  RecordProperty("ours_segsnr_db", std::to_string(f.ours_segsnr_db));
  RecordProperty("twolame_segsnr_db", std::to_string(f.twolame_segsnr_db));
  EXPECT_GE(f.ours_snr_db, f.twolame_snr_db - kProgramSnrMargin);
  EXPECT_GE(f.ours_segsnr_db, f.twolame_segsnr_db - kProgramSnrMargin);
}

INSTANTIATE_TEST_SUITE_P(Sixty, ProgramMaterialTest,
                         ::testing::Values(ProgramCase{192, 1}, ProgramCase{192, 2},
                                           ProgramCase{128, 1}, ProgramCase{128, 2}),
                         [](const ::testing::TestParamInfo<ProgramCase>& p) {
                           return std::to_string(p.param.kbps) + "k_model" +
                                  std::to_string(p.param.model);
                         });

}  // namespace
}  // namespace interop
