// mpegfilter against the peer programs, run as black boxes: a twolame stream
// decoded by the host, twolame's flags giving twolame's header bits, and the
// host's stream decoded by mpg123.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/host_test_util.h"
#include "support/test_support.h"

namespace {

using test_support::TempDir;

int Shell(const std::string& dir, const std::string& command) {
  return std::system(("cd " + dir + " && " + command + " >/dev/null 2>&1").c_str());
}

TEST(PeerTest, DecodesATwolameStream) {
  if (!test_support::ProgramInstalled("twolame")) GTEST_SKIP() << "twolame is not installed";
  TempDir dir;
  host_test::WriteTone(dir.file("in.wav"), 48000, 2, 2.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  ASSERT_EQ(Shell(dir.path(), "twolame -b 192 in.wav peer.mp2"), 0);
  host_test::RunResult run = host_test::RunHost({"decode", "peer.mp2", "back.wav"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  host_test::SoundInfo info = host_test::ReadSoundInfo(dir.file("back.wav"));
  EXPECT_EQ(info.rate, 48000);
  EXPECT_EQ(info.channels, 2);
  // twolame writes whole frames of 1152: at least the input's 96000 samples.
  EXPECT_GE(info.frames, 96000);
  EXPECT_LE(info.frames, 96000 + 2 * 1152);
  EXPECT_EQ(info.frames % 1152, 0);
  host_test::RunResult info_run = host_test::RunHost({"info", "peer.mp2"}, dir.path());
  ASSERT_EQ(info_run.status, 0) << info_run.err;
  EXPECT_NE(info_run.out.find("Layer II, 192 kbit/s"), std::string::npos) << info_run.out;
  EXPECT_EQ(host_test::NumberAfter(info_run.out, "frames:       "), info.frames / 1152.0)
      << info_run.out;
}

struct FlagCase {
  const char* name;
  std::vector<std::string> flags;  // the same for twolame and mpegfilter
  bool raw;                        // the input is headerless: 16-bit mono at 32 kHz
};

class TwolameFlagsTest : public testing::TestWithParam<FlagCase> {};

// twolame's spelling of an option means the same to mpegfilter: the first
// frame header of both programs' streams has the same bits (layer, CRC,
// bitrate, sampling frequency, mode, copyright, original, emphasis).
TEST_P(TwolameFlagsTest, GiveTwolamesHeaderBits) {
  if (!test_support::ProgramInstalled("twolame")) GTEST_SKIP() << "twolame is not installed";
  const FlagCase& c = GetParam();
  TempDir dir;
  std::string input = "in.wav";
  if (c.raw) {
    input = "in.raw";
    std::vector<unsigned char> bytes;
    for (int n = 0; n < 32000; ++n) {
      int16_t value = static_cast<int16_t>(8000.0 * std::sin(n * 0.05));
      bytes.push_back(static_cast<unsigned char>(value & 0xFF));
      bytes.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
    }
    test_support::WriteFileBytes(dir.file(input), bytes);
  } else {
    host_test::WriteTone(dir.file(input), 48000, 2, 1.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  }
  std::string flags;
  for (const std::string& flag : c.flags) flags += flag + " ";
  ASSERT_EQ(Shell(dir.path(), "twolame --quiet " + flags + input + " peer.mp2"), 0) << flags;
  std::vector<std::string> args{"encode", "-q"};
  args.insert(args.end(), c.flags.begin(), c.flags.end());
  args.insert(args.end(), {input, "ours.mp2"});
  host_test::RunResult run = host_test::RunHost(args, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  host_test::Header peer = host_test::FirstHeader(dir.file("peer.mp2"));
  host_test::Header ours = host_test::FirstHeader(dir.file("ours.mp2"));
  ASSERT_TRUE(peer.valid);
  ASSERT_TRUE(ours.valid);
  EXPECT_EQ(ours.layer, peer.layer);
  EXPECT_EQ(ours.crc, peer.crc);
  EXPECT_EQ(ours.bitrate_index, peer.bitrate_index);
  EXPECT_EQ(ours.sampling_frequency, peer.sampling_frequency);
  EXPECT_EQ(ours.mode, peer.mode);
  EXPECT_EQ(ours.copyright, peer.copyright);
  EXPECT_EQ(ours.original, peer.original);
  EXPECT_EQ(ours.emphasis, peer.emphasis);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, TwolameFlagsTest,
    testing::Values(
        // At 64 kbit/s the first frame is coded joint by both; at higher
        // bitrates a joint-stereo stream may begin with a plain stereo frame.
        FlagCase{"bitrate_joint", {"-b", "64", "-m", "j"}, false},
        FlagCase{"stereo_long", {"--bitrate", "256", "--mode", "s"}, false},
        FlagCase{"mono", {"-b", "128", "-m", "m"}, false},
        FlagCase{"downmix", {"-a", "-b", "96"}, false},
        FlagCase{"protect", {"-b", "160", "-p"}, false},
        FlagCase{"protect_long", {"-b", "160", "--protect"}, false},
        FlagCase{"deemphasis_5", {"-b", "192", "-e", "5"}, false},
        FlagCase{"deemphasis_c", {"-b", "192", "--deemphasis", "c"}, false},
        FlagCase{"deemphasis_n", {"-b", "192", "-e", "n"}, false},
        FlagCase{"copyright_non_original", {"-b", "192", "-c", "-o"}, false},
        FlagCase{"non_original_long", {"-b", "192", "--non-original", "--copyright"}, false},
        FlagCase{"original", {"-b", "192", "--original"}, false},
        FlagCase{"psyc_mode", {"-b", "224", "-P", "1"}, false},
        FlagCase{"raw_input", {"-r", "-s", "32000", "-N", "1", "-b", "64"}, true},
        FlagCase{"raw_input_long",
                 {"--raw-input", "--samplerate", "32000", "--channels", "1", "--samplesize", "16",
                  "-b", "80", "-p"},
                 true}),
    [](const testing::TestParamInfo<FlagCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST(PeerTest, Mpg123DecodesTheHostsStream) {
  if (!test_support::ProgramInstalled("mpg123")) GTEST_SKIP() << "mpg123 is not installed";
  TempDir dir;
  host_test::WriteTone(dir.file("in.wav"), 44100, 2, 2.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  ASSERT_EQ(host_test::RunHost({"encode", "-b", "224", "in.wav", "ours.mp2"}, dir.path()).status,
            0);
  ASSERT_EQ(Shell(dir.path(), "mpg123 -q -w peer.wav ours.mp2"), 0);
  host_test::SoundInfo peer = host_test::ReadSoundInfo(dir.file("peer.wav"));
  EXPECT_EQ(peer.rate, 44100);
  EXPECT_EQ(peer.channels, 2);
  // 88200 samples in whole frames of 1152.
  EXPECT_EQ(peer.frames, 77 * 1152);
  // And the peer hears the tone: 440 Hz left, 880 Hz right at half scale,
  // delayed by the codec (481 samples); compare the energy.
  SF_INFO sf{};
  SNDFILE* file = sf_open(dir.file("peer.wav").c_str(), SFM_READ, &sf);
  ASSERT_NE(file, nullptr);
  std::vector<double> samples(static_cast<size_t>(sf.frames) * 2);
  sf_readf_double(file, samples.data(), sf.frames);
  sf_close(file);
  double energy = 0.0;
  for (int n = 10000; n < 80000; ++n)
    energy += samples[static_cast<size_t>(2 * n)] * samples[static_cast<size_t>(2 * n)];
  // A sine of amplitude 0.5 has mean square 0.125.
  EXPECT_NEAR(energy / 70000.0, 0.125, 0.01);
}

}  // namespace
