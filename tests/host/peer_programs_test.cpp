// mpegfilter against the peer programs, run as black boxes: a twolame stream
// decoded by the host, and the host's stream decoded by mpg123.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "host/host_test_util.h"
#include "support/test_support.h"

namespace {

using test_support::TempDir;

bool Have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

int Shell(const std::string& dir, const std::string& command) {
  return std::system(("cd " + dir + " && " + command + " >/dev/null 2>&1").c_str());
}

TEST(PeerTest, DecodesATwolameStream) {
  if (!Have("twolame")) GTEST_SKIP() << "twolame is not installed";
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

TEST(PeerTest, Mpg123DecodesTheHostsStream) {
  if (!Have("mpg123")) GTEST_SKIP() << "mpg123 is not installed";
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
