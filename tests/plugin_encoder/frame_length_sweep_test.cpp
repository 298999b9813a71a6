// Every option word the open accepts, over silent, gated and noisy input:
// each frame is exactly its header's length (the stream walks from header
// to header to its one closing zero byte), its fields are well formed and
// the pump never reports a frame that is not a whole number of slots. The
// open refuses only the words whose header, CRC word and allocation fields
// cannot fit an unpadded frame in any stereo coding the frame may take.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin_encoder/loaded_encoder.h"
#include "support/frame_syntax.h"
#include "support/test_support.h"
#include "velm_filter.h"

namespace {

using encoder_test::AsBytes;
using encoder_test::LoadedEncoder;

constexpr int kLayerIKbps[15] = {0,   32,  64,  96,  128, 160, 192, 224,
                                 256, 288, 320, 352, 384, 416, 448};
constexpr int kLayerIIKbps[15] = {0,   32,  48,  56,  64,  80,  96, 112,
                                  128, 160, 192, 224, 256, 320, 384};

enum class Mode { kStereo, kJoint, kMono };

struct SweepCase {
  int layer;
  int32_t rate;
  Mode mode;
  bool crc;
  int model;
};

std::string CaseName(const SweepCase& c) {
  const char* mode = c.mode == Mode::kStereo ? "Stereo" : c.mode == Mode::kJoint ? "Joint" : "Mono";
  return "Layer" + std::to_string(c.layer) + "_" + std::to_string(c.rate) + "_" + mode +
         (c.crc ? "_Crc" : "") + "_Model" + std::to_string(c.model);
}

enum class Input { kSilent, kGated, kNoise };

// 0.3 s: long enough for padded and unpadded frames at 44.1 kHz.
std::vector<int16_t> Signal(Input input, int channels, int32_t rate) {
  const int frames = static_cast<int>(rate * 3 / 10);
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels, 0);
  uint32_t state = 2463534242u;
  for (int i = 0; i < frames; ++i) {
    // Gated: 40 ms bursts of noise between 40 ms of digital silence.
    const bool on = input == Input::kNoise || (input == Input::kGated && (i * 25 / rate) % 2 == 0);
    for (int c = 0; c < channels; ++c) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      if (on) pcm[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(state >> 16);
    }
  }
  return pcm;
}

// Slots of an unpadded frame, by the frame length rule of each layer.
int WholeSlots(int layer, int kbps, int32_t rate) {
  return layer == 1 ? 12 * kbps * 1000 / rate : 144 * kbps * 1000 / rate;
}

// Words the open must refuse: Layer I plain stereo whose 32 header bits,
// CRC word and 2 x 32 four-bit allocation fields exceed an unpadded frame.
// (Joint stereo can always fall back to bound 4; every Layer II frame holds
// its fields.)
bool MustRefuse(const SweepCase& c, int kbps) {
  if (c.layer != 1 || c.mode != Mode::kStereo) return false;
  return 32 + (c.crc ? 16 : 0) + 4 * 64 > 32 * WholeSlots(1, kbps, c.rate);
}

class FrameLengthSweep : public ::testing::TestWithParam<SweepCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(encoder.loaded()) << dlerror(); }
  LoadedEncoder encoder{encoder_test::BuiltPluginPath()};
  test_support::TempDir dir;
};

TEST_P(FrameLengthSweep, EveryFrameIsItsHeadersLength) {
  const SweepCase& c = GetParam();
  const int channels = c.mode == Mode::kMono ? 1 : 2;
  const int frame_samples = c.layer == 1 ? 384 : 1152;
  const std::string out = dir.file("sweep.mp2");
  for (unsigned index = 1; index <= 14; ++index) {
    const int kbps = c.layer == 1 ? kLayerIKbps[index] : kLayerIIKbps[index];
    const uint32_t word = (c.layer == 1 ? VELM_OPT_LAYER1 : VELM_OPT_LAYER2) |
                          (c.model == 1 ? VELM_OPT_MODEL1 : VELM_OPT_MODEL2) |
                          (c.mode == Mode::kJoint ? VELM_OPT_JOINT_STEREO : 0u) |
                          (c.crc ? VELM_OPT_CRC : 0u) | (index << VELM_OPT_BITRATE_SHIFT);
    for (Input input : {Input::kSilent, Input::kGated, Input::kNoise}) {
      SCOPED_TRACE(testing::Message() << kbps << " kbit/s, input " << static_cast<int>(input));
      const std::vector<unsigned char> data = AsBytes(Signal(input, channels, c.rate));
      encoder.clear_debug_text();
      const auto r = encoder_test::Encode(encoder, out, c.rate, 16, static_cast<int16_t>(channels),
                                          data, 8192, word);
      if (MustRefuse(c, kbps)) {
        EXPECT_EQ(r.handle, 0);
        break;
      }
      ASSERT_NE(r.handle, 0);
      EXPECT_EQ(encoder.debug_text().find("(prog fail)"), std::string::npos)
          << encoder.debug_text();
      const frame_syntax::Report report = frame_syntax::CheckStream(r.file);
      EXPECT_TRUE(report.Clean()) << report.Describe();
      const int64_t samples = static_cast<int64_t>(data.size() / 2 / channels);
      EXPECT_EQ(report.frames, (samples + frame_samples - 1) / frame_samples);
      EXPECT_EQ(report.trailing_zero_bytes, 1);  // the stream's last byte, after the frames
      EXPECT_EQ(report.frame_bytes + 1, static_cast<int64_t>(r.file.size()));
      EXPECT_EQ(report.crc_frames, c.crc ? report.frames : 0);
      EXPECT_LT(std::fabs(report.padding_drift_bytes), c.layer == 1 ? 4.0 : 1.0);
    }
  }
}

std::vector<SweepCase> AllCases() {
  std::vector<SweepCase> cases;
  for (int layer : {1, 2})
    for (int32_t rate : {32000, 44100, 48000})
      for (Mode mode : {Mode::kStereo, Mode::kJoint, Mode::kMono})
        for (bool crc : {false, true})
          for (int model : {1, 2}) cases.push_back(SweepCase{layer, rate, mode, crc, model});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(OptionWords, FrameLengthSweep, ::testing::ValuesIn(AllCases()),
                         [](const auto& param_info) { return CaseName(param_info.param); });

}  // namespace
