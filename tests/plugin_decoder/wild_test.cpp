// Files from the wild: tags before and after the audio, junk with stray sync
// patterns, free-format streams, cut and damaged files, and streams whose
// frames change layer, rate and mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "subdec_fixture.h"

namespace {

using subdec_test::Decoded;
using subdec_test::DecodeFile;
using subdec_test::FrameOffsets;
using subdec_test::Header;
using subdec_test::HeaderBytes;
using subdec_test::SilentFrame;
using subdec_test::Subdec;
using test_support::TempDir;

class WildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!subdec_test::HaveProgram("twolame")) GTEST_SKIP() << "twolame not installed";
    stream_ = subdec_test::Twolame(dir_, "-b 192", 44100, 2, 0.5, 21);
    ASSERT_FALSE(stream_.empty());
    clean_ = DecodeFile(dec_, Write("CLEAN.MP2", stream_));
    ASSERT_NE(clean_.handle, 0);
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    test_support::WriteFileBytes(dir_.file(name), std::vector<unsigned char>(bytes.begin(), bytes.end()));
    return dir_.file(name);
  }
  static void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
  }
  // A valid Layer II header followed by bytes that decode to loud noise if
  // taken for a frame.
  static std::vector<uint8_t> DecoyFrame() {
    std::vector<uint8_t> bytes = HeaderBytes(Header(2, 11, 0, 0));
    for (int i = 0; i < 100; ++i) bytes.push_back(static_cast<uint8_t>(0x5A + i));
    return bytes;
  }
  Subdec dec_;
  TempDir dir_;
  std::vector<uint8_t> stream_;
  Decoded clean_;
};

std::vector<uint8_t> Id3v2(size_t body_size, bool footer) {
  std::vector<uint8_t> tag = {'I', 'D', '3', 4, 0, static_cast<uint8_t>(footer ? 0x10 : 0)};
  for (int shift : {21, 14, 7, 0}) tag.push_back(static_cast<uint8_t>((body_size >> shift) & 0x7F));
  return tag;
}

TEST_F(WildTest, LeadingId3v2TagIsSkippedBySize) {
  for (bool footer : {false, true}) {
    std::vector<uint8_t> file = Id3v2(3000, footer);
    std::vector<uint8_t> body(3000, 0x20);
    const auto decoy = DecoyFrame();
    std::copy(decoy.begin(), decoy.end(), body.begin() + 500);  // e.g. inside a picture
    Append(file, body);
    if (footer) Append(file, {'3', 'D', 'I', 4, 0, 0x10, 0, 0, 0x17, 0x38});
    Append(file, stream_);
    const Decoded d = DecodeFile(dec_, Write("TAGGED.MP2", file));
    ASSERT_NE(d.handle, 0) << footer;
    EXPECT_EQ(d.pcm, clean_.pcm) << footer;
    EXPECT_GE(d.stats.bytes_skipped, 3010);
  }
}

TEST_F(WildTest, TrailingId3v1AndApeTagsGiveNoSamples) {
  std::vector<uint8_t> id3v1 = {'T', 'A', 'G'};
  Append(id3v1, DecoyFrame());
  id3v1.resize(128, 0);
  std::vector<uint8_t> ape_items = DecoyFrame();
  ape_items.resize(200, 'a');
  auto ape = [&](bool header) {
    std::vector<uint8_t> tag;
    auto footer = [&](uint32_t flags) {
      std::vector<uint8_t> f = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 0x07, 0, 0};
      const uint32_t size = static_cast<uint32_t>(ape_items.size() + 32);
      for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(size >> (8 * i)));
      for (int i = 0; i < 4; ++i) f.push_back(i == 0 ? 1 : 0);
      for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(flags >> (8 * i)));
      f.resize(32, 0);
      return f;
    };
    if (header) Append(tag, footer(0xA0000000u));
    Append(tag, ape_items);
    Append(tag, footer(header ? 0x80000000u : 0));
    return tag;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> tail;
  };
  std::vector<uint8_t> ape_then_id3 = ape(true);
  Append(ape_then_id3, id3v1);
  for (const Case& c : {Case{"ID3v1", id3v1}, Case{"APE", ape(false)}, Case{"APE with header", ape(true)},
                        Case{"APE and ID3v1", ape_then_id3}}) {
    std::vector<uint8_t> file = stream_;
    Append(file, c.tail);
    const Decoded d = DecodeFile(dec_, Write("TAIL.MP2", file));
    ASSERT_NE(d.handle, 0) << c.what;
    EXPECT_EQ(d.pcm, clean_.pcm) << c.what;
    // The same tail in hexadecimal text.
    test_support::WriteFileText(dir_.file("TAILHEX.MP2"), subdec_test::HexText(file));
    EXPECT_EQ(DecodeFile(dec_, dir_.file("TAILHEX.MP2")).pcm, clean_.pcm) << c.what;
  }
}

// Junk between frames in which twelve one bits stand at a byte boundary
// but the header that follows cannot be a Layer I/II frame.
struct JunkCase {
  const char* what;
  std::vector<uint8_t> header;
};
class StraySync : public WildTest, public ::testing::WithParamInterface<JunkCase> {};

TEST_P(StraySync, IsPassedOverWithoutSamples) {
  const auto offsets = FrameOffsets(stream_);
  std::vector<uint8_t> file(stream_.begin(), stream_.begin() + static_cast<long>(offsets[4]));
  std::vector<uint8_t> junk = GetParam().header;
  for (int i = 0; i < 300; ++i) junk.push_back(static_cast<uint8_t>(0x40 + (i * 7) % 0x80));
  Append(file, junk);
  file.insert(file.end(), stream_.begin() + static_cast<long>(offsets[4]), stream_.end());
  const Decoded d = DecodeFile(dec_, Write("JUNK.MP2", file));
  ASSERT_NE(d.handle, 0);
  EXPECT_EQ(d.pcm, clean_.pcm) << GetParam().what;
  EXPECT_GE(d.stats.bytes_skipped, 300);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, StraySync,
    ::testing::Values(JunkCase{"id 0", {0xFF, 0xF5, 0xB0, 0x00}}, JunkCase{"reserved layer", {0xFF, 0xF9, 0xB0, 0x00}},
                      JunkCase{"layer III", {0xFF, 0xFB, 0xB0, 0x00}}, JunkCase{"bitrate 15", {0xFF, 0xFD, 0xF0, 0x00}},
                      JunkCase{"frequency 3", {0xFF, 0xFD, 0xBC, 0x00}}));

// ---- Free format -------------------------------------------------------------------

struct FreeCase {
  int rate;
  int channels;
  int kbps;
  const char* text;
};
class FreeFormat : public ::testing::TestWithParam<FreeCase> {};

TEST_P(FreeFormat, DecodesLikeLibmad) {
  if (!subdec_test::HaveProgram("twolame") || !subdec_test::HaveProgram("madplay"))
    GTEST_SKIP() << "twolame or madplay not installed";
  const FreeCase c = GetParam();
  TempDir dir;
  const auto stream = subdec_test::Twolame(
      dir, "--freeformat -b " + std::to_string(c.kbps) + (c.channels == 1 ? " -m m" : ""), c.rate,
      c.channels, 1.0, 31);
  ASSERT_FALSE(stream.empty());
  ASSERT_EQ(stream[2] >> 4, 0) << "not a free-format stream";
  const std::string path = dir.file("FREE.MP2");
  test_support::WriteFileBytes(path, std::vector<unsigned char>(stream.begin(), stream.end()));
  Subdec dec;
  const Decoded d = DecodeFile(dec, path);
  ASSERT_NE(d.handle, 0);
  EXPECT_EQ(d.channels, c.channels);
  EXPECT_EQ(d.sample_rate, c.rate);
  EXPECT_EQ(d.options_text, c.text);
  const double length = static_cast<double>(stream.size());
  EXPECT_EQ(d.estimated_size, static_cast<int32_t>(length / (c.kbps * 128) * 1.03 * c.rate * c.channels * 2.0));
  const std::string raw = dir.file("mad.raw");
  ASSERT_EQ(std::system(("madplay -q -d -b 16 -o raw:'" + raw + "' '" + path + "' >/dev/null 2>&1").c_str()), 0);
  const std::vector<int16_t> mad = subdec_test::Samples(test_support::ReadFileBytes(raw));
  ASSERT_EQ(d.pcm.size(), mad.size());
  int worst = 0;
  for (size_t i = 0; i < mad.size(); ++i) worst = std::max(worst, std::abs(d.pcm[i] - mad[i]));
  // Truncation here, rounding there.
  EXPECT_LE(worst, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FreeFormat,
    ::testing::Values(FreeCase{44100, 2, 200, "MPEG Encoded Layer II Model 2 4.64 bits/sample (200 bps)"},
                      FreeCase{48000, 1, 112, "MPEG Encoded Layer II Model 2 2.38 bits/sample (112 bps)"},
                      FreeCase{32000, 2, 256, "MPEG Encoded Layer II Model 2 8.19 bits/sample (256 bps)"}));

// ---- Damaged files are safe --------------------------------------------------------

TEST_F(WildTest, CutStreamsEndCleanly) {
  const auto offsets = FrameOffsets(stream_);
  for (size_t cut : {offsets[3] + 1, offsets[3] + 3, offsets[3] + 9, offsets[3] + 40, offsets[3] + 300,
                     stream_.size() - 1}) {
    const std::vector<uint8_t> file(stream_.begin(), stream_.begin() + static_cast<long>(cut));
    const Decoded d = DecodeFile(dec_, Write("CUT.MP2", file));
    ASSERT_NE(d.handle, 0) << cut;
    EXPECT_EQ(d.reads.back(), 0);
    EXPECT_LE(d.pcm.size(), (offsets.size()) * 1152 * 2);
    EXPECT_GE(d.pcm.size(), 3u * 1152 * 2) << cut;
    EXPECT_TRUE(std::equal(clean_.pcm.begin(), clean_.pcm.begin() + 3 * 1152 * 2, d.pcm.begin())) << cut;
  }
}

TEST_F(WildTest, GarbageAfterTheFirstFrameIsSafe) {
  const auto offsets = FrameOffsets(stream_);
  std::mt19937 random(77);
  for (int variant = 0; variant < 4; ++variant) {
    std::vector<uint8_t> file(stream_.begin(), stream_.begin() + static_cast<long>(offsets[1]));
    for (int i = 0; i < 20000; ++i) {
      uint8_t b = static_cast<uint8_t>(random());
      if (variant == 1) b = 0;
      if (variant == 2) b = 0xFF;
      if (variant == 3 && i % 97 == 0) b = 0xFF;
      file.push_back(b);
    }
    const Decoded d = DecodeFile(dec_, Write("GARBAGE.MP2", file), 1000 + variant * 3000);
    ASSERT_NE(d.handle, 0);
    EXPECT_EQ(d.reads.back(), 0);
    EXPECT_TRUE(std::equal(clean_.pcm.begin(), clean_.pcm.begin() + 1152 * 2, d.pcm.begin()));
  }
}

TEST_F(WildTest, FramesThatChangeLayerRateAndModeDecodeOneByOne) {
  const FrameHeader headers[] = {Header(2, 11, 0, 0), Header(1, 5, 0, 3, true), Header(2, 3, 0, 3, true),
                                 Header(2, 14, 0, 1), Header(1, 14, 0, 1, true), Header(2, 1, 0, 2),
                                 Header(2, 8, 0, 0, true), Header(1, 1, 0, 3)};
  std::vector<uint8_t> file;
  size_t samples = 0;
  for (int round = 0; round < 3; ++round)
    for (FrameHeader h : headers) {
      h.mode_extension = static_cast<int16_t>(round);
      Append(file, SilentFrame(h));
      samples += (h.layer == 1 ? 384u : 1152u) * (h.mode == 3 ? 1u : 2u);
    }
  const Decoded d = DecodeFile(dec_, Write("MIXED.MP2", file), 777);
  ASSERT_NE(d.handle, 0);
  EXPECT_EQ(d.pcm.size(), samples);
  EXPECT_EQ(d.stats.frames_decoded, 24);
  EXPECT_EQ(d.stats.frames_replaced, 0);
  for (int16_t v : d.pcm) ASSERT_EQ(v, 0);
}

}  // namespace
