// The host's input conversion: exact 16-bit pass-through, TPDF dither of
// wider samples, channel mix and resampling.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "host/audio_input.h"
#include "support/test_support.h"

namespace {

using test_support::TempDir;

// Writes frames of integer samples (interleaved) in the given format.
void WriteSamples(const std::string& path, int rate, int channels, int format,
                  const std::vector<int>& samples, double scale) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  std::vector<double> values;
  // Division by scale brings integers to libsndfile's floating range: with 32768.0, -32768 becomes
  // -1.0 and 16384 becomes 0.5.
  for (int s : samples) values.push_back(s / scale);
  // Integer formats: libsndfile maps [-1, 1) onto the full integer range.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  sf_writef_double(file, values.data(), static_cast<sf_count_t>(samples.size() / channels));
  sf_close(file);
}

// Reads headerless 16-bit samples, low byte first, so the bytes 0x00 0x80 give -32768. An odd last
// byte is dropped, and an empty file gives an empty vector.
std::vector<int16_t> ReadPcm(const std::string& path) {
  std::vector<unsigned char> bytes = test_support::ReadFileBytes(path);
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return samples;
}

// Triangular dither spans one step to either side, so 100.25 lands between 99.25 and 101.25 and
// rounds to 99, 100 or 101. The mean shows that no bias is added: plain rounding would give 100
// every time and miss by 0.25, far over the 0.02 allowed.
TEST(DitherTest, StaysWithinOneStepAndAveragesToTheValue) {
  DitherState dither;
  int64_t clipped = 0;
  double sum = 0.0;
  const int count = 20000;
  for (int i = 0; i < count; ++i) {
    int16_t out = DitherTo16(dither, 100.25, clipped);
    ASSERT_GE(out, 99);
    ASSERT_LE(out, 101);
    sum += out;
  }
  EXPECT_NEAR(sum / count, 100.25, 0.02);
  EXPECT_EQ(clipped, 0);
}

TEST(DitherTest, ClipsOverloadsAndSilencesNan) {
  DitherState dither;
  int64_t clipped = 0;
  EXPECT_EQ(DitherTo16(dither, 40000.0, clipped), 32767);
  EXPECT_EQ(DitherTo16(dither, -1e300, clipped), -32768);
  EXPECT_EQ(DitherTo16(dither, INFINITY, clipped), 32767);
  // DitherTo16 adds to the caller's counter and does not reset it, so the three overloads,
  // infinity included, sum to 3.
  EXPECT_EQ(clipped, 3);
  // NaN compares false with both limits, so a clamp by comparison would not catch it; it has to
  // come out as silence plus dither.
  int16_t from_nan = DitherTo16(dither, NAN, clipped);
  EXPECT_GE(from_nan, -1);
  EXPECT_LE(from_nan, 1);
}

// Two fresh states fed the same values must agree call by call, so the dither may depend on
// nothing outside DitherState.
TEST(DitherTest, SameSeedSameSequence) {
  DitherState a, b;
  int64_t clipped = 0;
  for (int i = 0; i < 1000; ++i) {
    double value = std::sin(i * 0.01) * 30000.0;
    ASSERT_EQ(DitherTo16(a, value, clipped), DitherTo16(b, value, clipped)) << i;
  }
}

// A sound file dir_/in.wav converted into dir_/out.pcm.
class ConvertTest : public testing::Test {
 protected:
  void WriteInput(int rate, int channels, int format, const std::vector<int>& samples,
                  double scale) {
    WriteSamples(dir_.file("in.wav"), rate, channels, format, samples, scale);
  }
  // ConvertInput by plan into pcm_; error_ says why it failed.
  bool Convert(ConvertPlan plan) {
    pcm_.path = dir_.file("out.pcm");
    return ConvertInput(dir_.file("in.wav"), "in.wav", std::nullopt, plan, pcm_, error_);
  }

  // Declared first and so destroyed last: the directory outlives pcm_, whose path lies in it.
  TempDir dir_;
  PcmFile pcm_;
  std::string error_;
};

TEST_F(ConvertTest, SixteenBitAtAnEncoderRatePassesUnchanged) {
  std::vector<int> samples;
  // 7919 is odd, so the products stay distinct modulo 65536: 5000 different values spread over the
  // 16-bit range, where dither or scaling would show.
  for (int i = 0; i < 5000; ++i) samples.push_back((i * 7919) % 65536 - 32768);
  WriteInput(44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, samples, 32768.0);
  ASSERT_TRUE(Convert(ConvertPlan{44100, 2})) << error_;
  EXPECT_EQ(pcm_.frames, 2500);
  EXPECT_EQ(pcm_.bytes, 10000);
  std::vector<int16_t> out = ReadPcm(pcm_.path);
  ASSERT_EQ(out.size(), samples.size());
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], samples[i]) << i;
}

TEST_F(ConvertTest, TwentyFourBitBecomesSixteenWithDither) {
  std::vector<int> samples;  // 24-bit values
  for (int i = 0; i < 4000; ++i)
    samples.push_back(static_cast<int>(std::lround(4000000.0 * std::sin(i * 0.05))));
  WriteInput(48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_24, samples, 8388608.0);
  InputFormat format;
  std::string error;
  ASSERT_TRUE(ReadInputFormat(dir_.file("in.wav"), "in.wav", std::nullopt, format, error)) << error;
  EXPECT_TRUE(format.wide);
  EXPECT_EQ(format.frames, 4000);
  ASSERT_TRUE(Convert(ConvertPlan{48000, 1})) << error_;
  std::vector<int16_t> out = ReadPcm(pcm_.path);
  ASSERT_EQ(out.size(), samples.size());
  int differing = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    // 256 is the ratio of the 24-bit to the 16-bit range, so the peak of 4000000 becomes 15625.
    // One step of dither and half a step of rounding give the 1.5 bound.
    double exact = samples[i] / 256.0;
    ASSERT_LE(std::fabs(out[i] - exact), 1.5) << i;
    if (out[i] != static_cast<int16_t>(std::lround(exact))) ++differing;
  }
  // Dither, not plain rounding: many samples leave the nearest value.
  EXPECT_GT(differing, 400);
}

TEST_F(ConvertTest, MixesChannelsToTheirMean) {
  std::vector<int> samples;
  for (int i = 0; i < 1000; ++i) {
    samples.push_back(1000 * (i % 20));
    samples.push_back(-500);
    samples.push_back(300);
  }
  WriteInput(32000, 3, SF_FORMAT_WAV | SF_FORMAT_PCM_16, samples, 32768.0);
  ASSERT_TRUE(Convert(ConvertPlan{32000, 1})) << error_;
  std::vector<int16_t> out = ReadPcm(pcm_.path);
  ASSERT_EQ(out.size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    // At i % 20 = 19 the mean is 18800 / 3 = 6266.67; one channel alone or the plain sum would
    // miss it by thousands.
    double mean = (1000.0 * (i % 20) - 500.0 + 300.0) / 3.0;
    ASSERT_LE(std::fabs(out[static_cast<size_t>(i)] - mean), 1.5) << i;
  }
}

TEST_F(ConvertTest, ResamplesToTheTargetRateKeepingTheDuration) {
  std::vector<int> samples;
  // 1 kHz at 96 kHz for 0.5 s, stereo.
  for (int i = 0; i < 48000; ++i) {
    // The right channel is the left one negated, so swapped or mixed channels cannot pass.
    int value =
        static_cast<int>(std::lround(16000.0 * std::sin(2.0 * M_PI * 1000.0 * i / 96000.0)));
    samples.push_back(value);
    samples.push_back(-value);
  }
  WriteInput(96000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, samples, 32768.0);
  ASSERT_TRUE(Convert(ConvertPlan{48000, 2})) << error_;
  EXPECT_EQ(pcm_.rate_hz, 48000);
  EXPECT_NEAR(static_cast<double>(pcm_.frames), 24000.0, 2.0);
  std::vector<int16_t> out = ReadPcm(pcm_.path);
  // Away from the edges the tone is intact: 1 kHz at 48 kHz.
  for (int n = 2000; n < 22000; n += 97) {
    // The step of 97 is two periods of 48 frames plus one, so successive checks walk through the
    // phases of the tone. Near a zero crossing the sine moves by about 2094 a frame, so a shift of
    // a fiftieth of a frame already exceeds the 40 allowed.
    double expected = 16000.0 * std::sin(2.0 * M_PI * 1000.0 * n / 48000.0);
    ASSERT_NEAR(out[static_cast<size_t>(2 * n)], expected, 40.0) << n;
    ASSERT_NEAR(out[static_cast<size_t>(2 * n + 1)], -expected, 40.0) << n;
  }
}

TEST_F(ConvertTest, UnreadableFileNamesTheCause) {
  test_support::WriteFileText(dir_.file("x.wav"), "RIFF but not really");
  InputFormat format;
  std::string error;
  EXPECT_FALSE(ReadInputFormat(dir_.file("x.wav"), "x.wav", std::nullopt, format, error));
  EXPECT_EQ(error.rfind("x.wav: unreadable format: ", 0), 0u) << error;
}

}  // namespace
