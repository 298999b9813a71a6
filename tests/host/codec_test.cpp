// The host's arithmetic of streams and playing times.
#include <gtest/gtest.h>

#include <string>

#include "host/codec.h"

namespace {

struct FrameCase {
  uint32_t word;
  int32_t rate_hz;
  int64_t bytes;
};

class MinFrameBytesTest : public testing::TestWithParam<FrameCase> {};

TEST_P(MinFrameBytesTest, IsTheUnpaddedFrameLength) {
  EXPECT_EQ(MinFrameBytes(GetParam().word, GetParam().rate_hz), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MinFrameBytesTest,
    testing::Values(FrameCase{0, 48000, 480},         // the defaults: Layer II, 160 kbit/s
                    FrameCase{0, 44100, 522},         // 522.4 bytes: padded now and then
                    FrameCase{0x40E1Au, 32000, 1728},  // Layer II, 384 kbit/s
                    FrameCase{0x40C19u, 44100, 416},   // Layer I, 384 kbit/s: 104 slots of 4
                    FrameCase{0x40119u, 48000, 32},    // Layer I, 32 kbit/s
                    FrameCase{0x4001Au, 48000, 0}));   // bitrate index 0: no length

TEST(DurationTest, MessagesSayPlayingTime) {
  EXPECT_EQ(FormatDuration(0.4), "0 s");
  EXPECT_EQ(FormatDuration(65.0), "1 min 5 s");
  EXPECT_EQ(FormatDuration(3600.0), "1 h 0 min 0 s");
  // The largest output: 2^31 - 1 bytes of 44.1 kHz stereo.
  EXPECT_EQ(TooLongMessage(3.0e9, 44100, 2),
            "too long for one output: 4 h 43 min 26 s at 44100 Hz stereo; the encoder takes at "
            "most 3 h 22 min 53 s (2^31 bytes of 16-bit PCM)");
}

}  // namespace
