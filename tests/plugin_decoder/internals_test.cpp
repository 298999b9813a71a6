// The decoder state's helpers and the frame decode driver, with the
// plug-in's code linked in and the repository's data file.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "common/bit_stream.h"
#include "plugin_decoder/decoder_state.h"
#include "plugin_decoder/stream_tags.h"
#include "plugin_decoder/stream_probe.h"
#include "subdec_fixture.h"

namespace {

using subdec_test::Header;
using subdec_test::HeaderBytes;
using subdec_test::SilentFrame;
using test_support::TempDir;

// The bytes from an offset are the ones reading the stream byte by byte
// from its start delivers before the end flag (which can hold back the last
// data bytes or add a zero, as the bit stream's end rules give), for offsets
// around the refills and the end, in binary and in hexadecimal text.
TEST(StreamBytes, SameAsReadingFromTheStart) {
  TempDir dir;
  auto reference = [](const std::string& path, uint64_t offset, size_t count) {
    std::vector<uint8_t> out;
    BitStream s{};
    BitStreamOpen(s, path.c_str(), 4096);
    for (uint64_t i = 0; i < offset + count; ++i) {
      const uint8_t b = static_cast<uint8_t>(ReadBits(s, 8));
      if (StreamEnded(s) != 0) break;
      if (i >= offset) out.push_back(b);
    }
    BitStreamClose(s);
    return out;
  };
  for (size_t size : {10u, 4096u, 4096u + 4090u, 3u * 4096u + 100u}) {
    std::vector<unsigned char> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(7 + i * 13);
    const std::string binary = dir.file("BYTES.MP2"), hex = dir.file("BYTES.HEX");
    test_support::WriteFileBytes(binary, data);
    test_support::WriteFileText(hex, subdec_test::HexText(std::vector<uint8_t>(data.begin(), data.end())));
    for (uint64_t offset : {uint64_t{0}, uint64_t{1}, uint64_t{4091}, uint64_t{4092}, uint64_t{size - 3},
                            uint64_t{size - 1}, uint64_t{size}, uint64_t{size + 5}})
      for (size_t count : {1u, 10u, 5000u})
        for (const std::string& path : {binary, hex}) {
          SCOPED_TRACE(path + " size " + std::to_string(size) + " offset " + std::to_string(offset) +
                       " count " + std::to_string(count));
          EXPECT_EQ(ReadStreamBytes(path.c_str(), offset, count), reference(path, offset, count));
        }
  }
}

TEST(Estimate, FormulaLimitsAndZeroBitrate) {
  EXPECT_EQ(EstimateDecodedSize(192 * 128, 192, 44100, 2), static_cast<int32_t>(1.03 * 44100 * 2 * 2.0));
  // A large file whose first header claims a low bitrate passes INT32_MAX.
  EXPECT_EQ(EstimateDecodedSize(INT32_MAX, 32, 48000, 2), INT32_MAX);
  EXPECT_EQ(EstimateDecodedSize(45000000, 32, 48000, 2), INT32_MAX);
  EXPECT_EQ(EstimateDecodedSize(1000, 0, 48000, 2), 0);
  EXPECT_EQ(EstimateDecodedSize(0, 32, 48000, 2), 0);
}

TEST(OptionWordBuilder, LayerIIIHeaderReadsAsLayerII) {
  FrameHeader h = Header(3, 9, 0, 0);
  EXPECT_EQ(BuildOptionWord(h), 0x2u | 0x8u | 0x10u | 0x900u);
}

TEST(OptionsTextBuilder, FitsFiftySevenCharacters) {
  char text[256];
  std::fill(std::begin(text), std::end(text), 'x');
  BuildOptionsText(0x2 | 0x8 | 0xE00, 32000, 384, text, 58);
  EXPECT_STREQ(text, "MPEG Encoded Layer II Model 2 12.28 bits/sample (384 bps)");
  EXPECT_EQ(std::string(text).size(), 57u);
}

// Free-format frames of a layer at 44.1 kHz: each given by its length in
// bytes and whether it carries the padding slot; a frame with a damaged
// sync word (its first byte cleared), and bytes after the last frame.
struct FreeFrames {
  const char* what;
  int layer;
  std::vector<std::pair<int, bool>> frames;
  int damaged;  // index of the frame whose sync word is broken, or -1
  int trailing;
  bool data_ends;
  int32_t expected;
};
class FreeFormatLength : public ::testing::TestWithParam<FreeFrames> {};

TEST_P(FreeFormatLength, LearnedFromDistancesThatAgree) {
  const FreeFrames& c = GetParam();
  std::vector<uint8_t> data;
  for (size_t i = 0; i < c.frames.size(); ++i) {
    FrameHeader h = Header(c.layer, 0, 0, 3);
    h.padding_bit = c.frames[i].second ? 1 : 0;
    auto frame = HeaderBytes(h);
    frame.resize(static_cast<size_t>(c.frames[i].first), 0x55);
    if (static_cast<int>(i) == c.damaged) frame[0] = 0x7F;
    data.insert(data.end(), frame.begin(), frame.end());
  }
  data.resize(data.size() + static_cast<size_t>(c.trailing), 0);
  EXPECT_EQ(FreeFormatFrameLength(data.data(), data.size(), c.data_ends), c.expected) << c.what;
}

using F = std::pair<int, bool>;
const F P208{209, true}, U208{208, false};
INSTANTIATE_TEST_SUITE_P(
    Streams, FreeFormatLength,
    ::testing::Values(
        FreeFrames{"padded first", 2, {{654, true}, {653, false}, {653, false}}, -1, 0, true, 653},
        FreeFrames{"44.1 kHz padding pattern", 2, {U208, P208, U208, P208, P208, U208}, -1, 0, false, 208},
        FreeFrames{"damaged second sync", 2, {U208, P208, U208, P208, P208, U208, P208}, 1, 0, false, 208},
        FreeFrames{"damaged third sync", 2, {P208, U208, P208, U208, P208, P208}, 2, 0, false, 208},
        FreeFrames{"two segments", 2, {{627, true}, {626, false}, {627, true}, U208, P208, U208, P208}, -1, 0, false,
                   626},
        FreeFrames{"Layer I", 1, {{60, true}, {56, false}, {60, true}, {56, false}}, -1, 0, false, 56},
        FreeFrames{"two frames at the end of the data", 2, {P208, U208}, -1, 1, true, 208},
        FreeFrames{"two frames, more data follows", 2, {P208, U208}, -1, 1, false, 0},
        FreeFrames{"two frames, then data without headers", 2, {P208, U208}, -1, 300, true, 0},
        FreeFrames{"lone header", 2, {{600, false}}, -1, 0, true, 0}));

TEST(FreeFormatLength, HeadersOfAnotherStreamDoNotCount) {
  std::vector<uint8_t> data;
  for (int i = 0; i < 5; ++i) {
    FrameHeader h = Header(2, i == 1 ? 1 : 0, 0, 0);  // the second one indexes a bitrate
    auto frame = HeaderBytes(h);
    frame.resize(653, 0);
    data.insert(data.end(), frame.begin(), frame.end());
  }
  // Distances 2 x 653, 653, 653.
  EXPECT_EQ(FreeFormatFrameLength(data.data(), data.size(), true), 653);
  data[2 * 653 + 2] = 0x04;  // the third frame's sampling frequency: 3 x 653, 653
  EXPECT_EQ(FreeFormatFrameLength(data.data(), data.size(), true), 0);
}

TEST(FreeFormatLength, BitrateFromTheLength) {
  EXPECT_EQ(FreeFormatKbps(2, 0, 653), 200);
  EXPECT_EQ(FreeFormatKbps(2, 1, 336), 112);
  EXPECT_EQ(FreeFormatKbps(1, 2, 4 * 12), 32);
  EXPECT_EQ(FreeFormatKbps(2, 0, 208), 64);
}

TEST(Tags, Id3v2SizeAndTrailingTagStart) {
  const uint8_t id3[10] = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x02, 0x01};
  EXPECT_EQ(Id3v2TagSize(id3, 10), 10u + 257u);
  const uint8_t footer[10] = {'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 5};
  EXPECT_EQ(Id3v2TagSize(footer, 10), 25u);
  const uint8_t bad[10] = {'I', 'D', '3', 3, 0, 0, 0x80, 0, 0, 0};
  EXPECT_EQ(Id3v2TagSize(bad, 10), 0u);
  std::vector<uint8_t> tail(160, 0);
  EXPECT_EQ(TrailingTagStart(tail.data(), tail.size(), 5000), 5000u);
  tail[32] = 'T';
  tail[33] = 'A';
  tail[34] = 'G';
  EXPECT_EQ(TrailingTagStart(tail.data(), tail.size(), 5000), 5000u - 128);
  const char ape[] = "APETAGEX";
  std::copy(ape, ape + 8, tail.begin());
  tail[12] = 100;  // items and footer
  EXPECT_EQ(TrailingTagStart(tail.data(), tail.size(), 5000), 5000u - 128 - 100);
  tail[23] = 0x80;  // with a header
  EXPECT_EQ(TrailingTagStart(tail.data(), tail.size(), 5000), 5000u - 128 - 132);
  tail[12] = 0xFF;
  tail[13] = 0xFF;
  tail[14] = 0xFF;  // larger than the stream: ignored
  EXPECT_EQ(TrailingTagStart(tail.data(), tail.size(), 5000), 5000u - 128);
}

// ---- The driver on the module state -------------------------------------------------

class Driver : public ::testing::Test {
 protected:
  DecoderState& s_ = ModuleDecoderState();
  TempDir dir_;
  uint16_t Open(const std::vector<uint8_t>& bytes) {
    const std::string path = dir_.file("DRIVER.MP2");
    test_support::WriteFileBytes(path, std::vector<unsigned char>(bytes.begin(), bytes.end()));
    int32_t rate = 0, buffer = 0;
    int16_t bits = 0, channels = 0;
    return OpenDecoderInput(s_, path.c_str(), test_support::SourceDataFile(), &rate, &bits, &channels,
                            &buffer);
  }
  void TearDown() override { ReleaseDecoderInput(s_); }
};

TEST_F(Driver, QueueGrowsByWholeStagingBlocksUntilTheEnd) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 9; ++i) {
    const auto f = SilentFrame(Header());
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  ASSERT_NE(Open(bytes), 0);
  // A full staging buffer moves when the next sample arrives: the first
  // frame (2304 samples) moves one block and leaves 704 staged.
  EXPECT_EQ(s_.queue_fill, 3200);
  EXPECT_EQ(s_.stage.staged_count, 704);
  // The queue is emptied after each frame, as reads would.
  int32_t queued = s_.queue_fill;
  s_.queue_fill = 0;
  int32_t staged = 2304;
  for (int frame = 1; frame < 9; ++frame) {
    ASSERT_EQ(DecodeFrame(s_), 0);
    EXPECT_EQ(s_.queue_fill % 3200, 0);
    EXPECT_EQ(s_.queue_fill, s_.frame_bytes);
    queued += s_.queue_fill;
    s_.queue_fill = 0;
    staged += 2304;
    const int32_t held = staged % 1600 == 0 ? 1600 : staged % 1600;
    EXPECT_EQ(s_.stage.staged_count, held) << frame;
    EXPECT_EQ(queued, 2 * (staged - held)) << frame;
  }
  EXPECT_EQ(DecodeFrame(s_), -1);
  EXPECT_EQ(s_.queue_fill, s_.frame_bytes);
  EXPECT_EQ(queued + s_.queue_fill, 9 * 2304 * 2);
  EXPECT_EQ(s_.stage.staged_count, 0);
  EXPECT_EQ(DecodeFrame(s_), 1);
  EXPECT_EQ(s_.frame_bytes, 0);
  EXPECT_EQ(DecodeFrame(s_), 1);
}

TEST_F(Driver, BadFrameRunSaturatesAndResets) {
  FrameHeader h = Header(2, 11, 0, 0, true);
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 8; ++i) {
    auto f = SilentFrame(h);
    if (i >= 1 && i <= 6) f[5] ^= 0x01;
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  ASSERT_NE(Open(bytes), 0);
  EXPECT_EQ(s_.bad_frame_run, 0);
  const int16_t expected[] = {1, 2, 2, 2, 2, 2, 0};
  for (int16_t run : expected) {
    ASSERT_EQ(DecodeFrame(s_), 0);
    EXPECT_EQ(s_.bad_frame_run, run);
    s_.queue_fill = 0;
  }
  EXPECT_EQ(s_.stats.frames_replaced, 6);
}

TEST_F(Driver, ServesLargeRequestsInRoundsWithoutOverfillingTheQueue) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 40; ++i) {
    const auto f = SilentFrame(Header());
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  ASSERT_NE(Open(bytes), 0);
  std::vector<uint8_t> out(1 << 20);
  EXPECT_EQ(ReadDecoderInput(s_, out.data(), 100000), 100000);
  EXPECT_LE(s_.queue_fill, kQueueBytes);
  EXPECT_EQ(ReadDecoderInput(s_, out.data(), 1 << 20), 40 * 2304 * 2 - 100000);
  EXPECT_EQ(ReadDecoderInput(s_, out.data(), 1 << 20), 0);
}

TEST_F(Driver, StatisticsCountPastThirtyTwoBits) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 3; ++i) {
    const auto f = SilentFrame(Header());
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  ASSERT_NE(Open(bytes), 0);
  // As after 2 GiB of PCM and as many frames: the counts go on.
  s_.stats.bytes_delivered = INT32_MAX - 10;
  s_.stats.frames_decoded = INT32_MAX;
  std::vector<uint8_t> out(4096);
  ASSERT_EQ(ReadDecoderInput(s_, out.data(), 4096), 4096);
  EXPECT_EQ(s_.stats.bytes_delivered, int64_t{INT32_MAX} - 10 + 4096);
  EXPECT_EQ(s_.stats.frames_decoded, int64_t{INT32_MAX} + 1);
}

}  // namespace
