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
    if (!test_support::ProgramInstalled("twolame")) GTEST_SKIP() << "twolame not installed";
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

// The same junk before the first frame: the open searches on.
TEST_P(StraySync, BeforeTheFirstFrameIsPassedOverByTheOpen) {
  std::vector<uint8_t> file = GetParam().header;
  for (int i = 0; i < 300; ++i) file.push_back(static_cast<uint8_t>(0x40 + (i * 7) % 0x80));
  Append(file, stream_);
  const Decoded d = DecodeFile(dec_, Write("JUNKFIRST.MP2", file));
  ASSERT_NE(d.handle, 0) << GetParam().what;
  EXPECT_EQ(d.pcm, clean_.pcm) << GetParam().what;
  EXPECT_EQ(d.stats.bytes_skipped, clean_.stats.bytes_skipped + static_cast<int64_t>(file.size() - stream_.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Headers, StraySync,
    ::testing::Values(JunkCase{"id 0", {0xFF, 0xF5, 0xB0, 0x00}}, JunkCase{"reserved layer", {0xFF, 0xF9, 0xB0, 0x00}},
                      JunkCase{"layer III", {0xFF, 0xFB, 0xB0, 0x00}}, JunkCase{"bitrate 15", {0xFF, 0xFD, 0xF0, 0x00}},
                      JunkCase{"frequency 3", {0xFF, 0xFD, 0xBC, 0x00}}));

// Stray bytes right before a frame, where they make a false sync whose
// header overlaps the real one: the search goes on one byte after the
// false sync's first byte, and nothing of the stream is lost.
struct StrayCase {
  const char* what;
  int before_frame;  // 0: at the very start of the file
  std::vector<uint8_t> bytes;
};
class StrayBytes : public WildTest, public ::testing::WithParamInterface<StrayCase> {};

TEST_P(StrayBytes, CostNoFrameAndNoSample) {
  const StrayCase& c = GetParam();
  const auto offsets = FrameOffsets(stream_);
  std::vector<uint8_t> file = stream_;
  const size_t at = offsets[static_cast<size_t>(c.before_frame)];
  file.insert(file.begin() + static_cast<long>(at), c.bytes.begin(), c.bytes.end());
  const Decoded d = DecodeFile(dec_, Write("STRAY.MP2", file));
  ASSERT_NE(d.handle, 0) << c.what;
  EXPECT_EQ(d.pcm.size(), clean_.pcm.size()) << c.what;
  EXPECT_EQ(d.pcm, clean_.pcm) << c.what;
  EXPECT_EQ(d.stats.frames_decoded, clean_.stats.frames_decoded);
  EXPECT_EQ(d.stats.bytes_skipped, clean_.stats.bytes_skipped + static_cast<int64_t>(c.bytes.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, StrayBytes,
    ::testing::Values(StrayCase{"FF first", 0, {0xFF}}, StrayCase{"FF FD first", 0, {0xFF, 0xFD}},
                      StrayCase{"FF FF FF first", 0, {0xFF, 0xFF, 0xFF}},
                      StrayCase{"a header that fits, after a byte", 0, {0x12, 0xFF, 0xFD, 0xB0}},
                      StrayCase{"a whole header after a byte", 0, {0x12, 0xFF, 0xFD, 0xB0, 0x00}},
                      StrayCase{"id 0 first", 0, {0xFF, 0xF5}}, StrayCase{"FF between", 4, {0xFF}},
                      StrayCase{"FF FD between", 4, {0xFF, 0xFD}}, StrayCase{"FF FF FF between", 7, {0xFF, 0xFF, 0xFF}},
                      StrayCase{"00 FF between", 9, {0x00, 0xFF}}, StrayCase{"layer III between", 5, {0xFF, 0xFB}},
                      StrayCase{"reserved layer between", 2, {0xFF, 0xF9, 0x10}}));

// A usable header amid junk before the stream is trusted only when the next
// header stands where its length says; a frame at the start, or right
// after junk that ends where its length says, needs nothing more.
TEST_F(WildTest, FirstFrameAfterJunkNeedsItsSuccessor) {
  std::vector<uint8_t> file(200, 0x21);
  Append(file, DecoyFrame());  // a good header, then no frame where it ends
  file.resize(file.size() + 900, 0x22);
  Append(file, stream_);
  const Decoded d = DecodeFile(dec_, Write("DECOY.MP2", file));
  ASSERT_NE(d.handle, 0);
  EXPECT_EQ(d.pcm, clean_.pcm);
  // One frame after junk: the end of the data confirms it.
  const auto offsets = FrameOffsets(stream_);
  std::vector<uint8_t> single(300, 0x21);
  single.insert(single.end(), stream_.begin(), stream_.begin() + static_cast<long>(offsets[1]));
  const Decoded one = DecodeFile(dec_, Write("SINGLE.MP2", single));
  ASSERT_NE(one.handle, 0);
  EXPECT_TRUE(std::equal(one.pcm.begin(), one.pcm.end(), clean_.pcm.begin()));
  EXPECT_EQ(one.pcm.size(), 1152u * 2);
  // A lone frame with more junk after it is not trusted.
  single.resize(single.size() + 50, 0x21);
  EXPECT_EQ(DecodeFile(dec_, Write("SINGLE2.MP2", single)).handle, 0);
  // At the start of the file it is.
  std::vector<uint8_t> start(stream_.begin(), stream_.begin() + static_cast<long>(offsets[1]));
  start.resize(start.size() + 50, 0x21);
  EXPECT_NE(DecodeFile(dec_, Write("SINGLE3.MP2", start)).handle, 0);
}

// ---- Free format -------------------------------------------------------------------

struct FreeCase {
  int rate;
  int channels;
  int kbps;
  const char* text;
};
class FreeFormat : public ::testing::TestWithParam<FreeCase> {};

TEST_P(FreeFormat, DecodesLikeLibmad) {
  if (!test_support::ProgramInstalled("twolame") || !test_support::ProgramInstalled("madplay"))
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

// Free-format streams against mpg123's sample counts: twolame's own free
// format (no padding slots), and tabled streams with every bitrate index
// cleared (padded frames at 44.1 kHz), in one or two segments of one layer
// and rate, clean or with the second frame's sync byte broken. mpg123 learns
// a free-format length once, so each segment is counted by it alone, clean;
// the whole stream must give their sum, less the frame whose sync is broken.
struct FreeCountCase {
  const char* what;
  int layer;
  int rate;
  int channels;
  std::vector<int> kbps;  // one segment each
  bool native;            // twolame --freeformat; else a tabled stream made free
  bool broken_sync;       // the second frame's first byte damaged
};
class FreeFormatCounts : public ::testing::TestWithParam<FreeCountCase> {};

std::string Write(const TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  test_support::WriteFileBytes(dir.file(name), std::vector<unsigned char>(bytes.begin(), bytes.end()));
  return dir.file(name);
}

// Offset of the second header of the free-format stream that starts at 0.
size_t SecondHeader(const std::vector<uint8_t>& s) {
  for (size_t at = 4; at + 3 < s.size(); ++at)
    if (s[at] == 0xFF && (s[at + 1] & 0xFE) == (s[1] & 0xFE) && (s[at + 2] & 0xFC) == (s[2] & 0xFC)) return at;
  return 0;
}

TEST_P(FreeFormatCounts, DecodeAsManySamplesAsMpg123) {
  const FreeCountCase& c = GetParam();
  for (const char* program : {"twolame", "mp2enc", "mpg123"})
    if (!test_support::ProgramInstalled(program)) GTEST_SKIP() << program << " not installed";
  TempDir dir;
  Subdec dec;
  const size_t frame = static_cast<size_t>((c.layer == 1 ? 384 : 1152) * c.channels);
  struct Segment {
    std::vector<int16_t> alone;  // our decode of the segment by itself
  };
  std::vector<Segment> segments;
  std::vector<uint8_t> stream, tabled;
  size_t expected = 0;
  for (size_t i = 0; i < c.kbps.size(); ++i) {
    const std::string mode = c.channels == 1 ? " -m m" : " -m s";
    const std::string rate = std::to_string(c.kbps[i]);
    const uint32_t seed = static_cast<uint32_t>(5 + i);
    std::vector<uint8_t> part =
        c.native ? subdec_test::Twolame(dir, "--freeformat -b " + rate + mode, c.rate, c.channels, 0.6, seed)
        : c.layer == 2 ? subdec_test::Twolame(dir, "-b " + rate + mode, c.rate, c.channels, 0.6, seed)
                       : subdec_test::Mp2enc(dir, 1, c.kbps[i], c.rate, c.channels, 0.6, seed);
    ASSERT_GT(part.size(), 1000u) << c.what;
    tabled.insert(tabled.end(), part.begin(), part.end());
    if (!c.native) {
      const auto offsets = FrameOffsets(part);
      ASSERT_GT(offsets.size(), 10u);
      for (size_t at : offsets) part[at + 2] &= 0x0F;
    }
    ASSERT_EQ(part[2] >> 4, 0) << "not a free-format stream";
    const std::string alone = Write(dir, "SEGMENT.MP2", part);
    std::vector<int16_t> peer;
    ASSERT_TRUE(subdec_test::Mpg123(dir, alone, peer));
    const Decoded d = DecodeFile(dec, alone);
    ASSERT_NE(d.handle, 0) << c.what;
    EXPECT_EQ(d.pcm.size(), peer.size()) << c.what << ", segment " << i << " alone";
    segments.push_back({d.pcm});
    expected += peer.size();
    stream.insert(stream.end(), part.begin(), part.end());
  }
  if (c.broken_sync) {
    stream[SecondHeader(stream)] = 0xFE;
    expected -= frame;
  }
  const Decoded d = DecodeFile(dec, Write(dir, "FREE.MP2", stream));
  ASSERT_NE(d.handle, 0) << c.what;
  EXPECT_EQ(d.sample_rate, c.rate);
  EXPECT_EQ(d.channels, c.channels);
  ASSERT_EQ(d.pcm.size(), expected) << c.what;
  EXPECT_EQ(d.stats.frames_replaced, 0);
  // The options text reports the first segment's bitrate as learned.
  EXPECT_NE(d.options_text.find("(" + std::to_string(c.kbps[0]) + " bps)"), std::string::npos) << d.options_text;
  // Each segment decodes as it does alone once the synthesis history of
  // what came before (16 slots: one Layer II frame, two Layer I frames) has
  // passed, and so does the first frame.
  EXPECT_TRUE(std::equal(d.pcm.begin(), d.pcm.begin() + static_cast<long>(frame), segments[0].alone.begin()));
  const size_t history = c.layer == 1 ? 2 : 1;
  size_t at = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    const std::vector<int16_t>& alone = segments[i].alone;
    const size_t lost = c.broken_sync && i == 0 ? 1 : 0;  // frames
    const size_t from = (i == 0 && lost == 0 ? 0 : lost + history) * frame;
    const size_t length = alone.size() - lost * frame;
    ASSERT_LE(at + length, d.pcm.size());
    EXPECT_TRUE(std::equal(d.pcm.begin() + static_cast<long>(at + from), d.pcm.begin() + static_cast<long>(at + length),
                           alone.begin() + static_cast<long>(from + lost * frame)))
        << c.what << ", segment " << i;
    at += length;
  }
  // The look-ahead reads hexadecimal text as the stream does.
  test_support::WriteFileText(dir.file("FREEHEX.MP2"), subdec_test::HexText(stream));
  EXPECT_EQ(DecodeFile(dec, dir.file("FREEHEX.MP2")).pcm, d.pcm) << c.what;
  if (!c.native && !c.broken_sync) {
    // The same bits as the tabled stream they were made from.
    EXPECT_EQ(d.pcm, DecodeFile(dec, Write(dir, "TABLED.MP2", tabled)).pcm);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FreeFormatCounts,
    ::testing::Values(
        FreeCountCase{"twolame 64 mono 44.1", 2, 44100, 1, {64}, true, false},
        FreeCountCase{"twolame 64 mono 44.1 broken", 2, 44100, 1, {64}, true, true},
        FreeCountCase{"twolame 192 then 64, 44.1", 2, 44100, 2, {192, 64}, true, false},
        FreeCountCase{"twolame 192 then 64, 48", 2, 48000, 2, {192, 64}, true, false},
        FreeCountCase{"twolame 64 stereo 32", 2, 32000, 2, {64}, true, true},
        FreeCountCase{"twolame 32 mono 48", 2, 48000, 1, {32}, true, false},
        FreeCountCase{"Layer II 192 stereo 44.1 padded", 2, 44100, 2, {192}, false, false},
        FreeCountCase{"Layer II 192 stereo 44.1 padded broken", 2, 44100, 2, {192}, false, true},
        FreeCountCase{"Layer II 192 stereo 32", 2, 32000, 2, {192}, false, false},
        FreeCountCase{"Layer II 256 then 192, 48 broken", 2, 48000, 2, {256, 192}, false, true},
        FreeCountCase{"Layer I 192 stereo 44.1 padded", 1, 44100, 2, {192}, false, false},
        FreeCountCase{"Layer I 384 then 96, 44.1 padded broken", 1, 44100, 2, {384, 96}, false, true},
        FreeCountCase{"Layer I 128 mono 32", 1, 32000, 1, {128}, false, false},
        FreeCountCase{"Layer I 64 mono 48 broken", 1, 48000, 1, {64}, false, true},
        FreeCountCase{"Layer I 448 stereo 48", 1, 48000, 2, {448}, false, false}));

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

// A last frame that the data ends inside is replaced as a frame whose CRC
// failed: the previous frame once more, so that no burst from missing bits
// comes out and the frame count stays.
struct CutCase {
  const char* what;
  std::string arguments;  // twolame's, or "mp2enc" for Layer I
  int frame;              // the frame the cut falls in
  int cut;                // bytes of it kept
};
class CutLastFrame : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutLastFrame, RepeatsThePreviousFrame) {
  const CutCase& c = GetParam();
  if (!test_support::ProgramInstalled("twolame") || !test_support::ProgramInstalled("mp2enc"))
    GTEST_SKIP() << "twolame or mp2enc not installed";
  TempDir dir;
  const bool layer1 = c.arguments == "mp2enc";
  const auto stream = layer1 ? subdec_test::Mp2enc(dir, 1, 192, 44100, 2, 0.5, 3)
                             : subdec_test::Twolame(dir, c.arguments, 44100, 2, 0.5, 3);
  ASSERT_FALSE(stream.empty());
  const auto offsets = FrameOffsets(stream);
  ASSERT_GT(offsets.size(), static_cast<size_t>(c.frame) + 1);
  Subdec dec;
  const Decoded clean = DecodeFile(dec, Write(dir, "WHOLE.MP2", stream));
  const std::vector<uint8_t> cut(stream.begin(), stream.begin() + static_cast<long>(offsets[c.frame] + c.cut));
  const Decoded d = DecodeFile(dec, Write(dir, "CUT.MP2", cut));
  ASSERT_NE(d.handle, 0);
  const size_t frame = (layer1 ? 384u : 1152u) * static_cast<size_t>(d.channels);
  const size_t k = static_cast<size_t>(c.frame);
  ASSERT_EQ(d.pcm.size(), (k + 1) * frame) << c.what;
  EXPECT_TRUE(std::equal(d.pcm.begin(), d.pcm.begin() + static_cast<long>(k * frame), clean.pcm.begin())) << c.what;
  EXPECT_TRUE(std::equal(d.pcm.begin() + static_cast<long>(k * frame), d.pcm.end(),
                         clean.pcm.begin() + static_cast<long>((k - 1) * frame)))
      << c.what;
  EXPECT_EQ(d.stats.frames_replaced, 1);
  EXPECT_EQ(d.stats.frames_decoded, static_cast<int64_t>(k));
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, CutLastFrame,
    ::testing::Values(CutCase{"Layer II in the side information", "-b 192", 6, 12},
                      CutCase{"Layer II right after the header", "-b 192", 4, 5},
                      CutCase{"Layer II in the samples", "-b 192", 8, 300},
                      CutCase{"Layer II with CRC, near the end", "-b 192 -p", 5, 600},
                      CutCase{"Layer II mono", "-b 96 -m m", 7, 100}, CutCase{"Layer I", "mp2enc", 9, 80}));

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
