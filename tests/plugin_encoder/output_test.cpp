// SUBENC end to end through its exports, loaded as a host loads it: byte
// counts of the pump, frame lengths and padding, the stream's end, the
// refusals of the open and the resources an output takes and gives back.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data/data_test_util.h"
#include "plugin_encoder/loaded_encoder.h"
#include "support/test_support.h"

namespace {

using encoder_test::AsBytes;
using encoder_test::Encode;
using encoder_test::LoadedEncoder;
using encoder_test::Sine;
using encoder_test::WalkFrames;
using test_support::TempDir;

constexpr uint32_t kLayer1 = 0x40000u | 0x1u;  // Layer I, model 2, original
constexpr uint32_t kLayer2 = 0x40000u | 0x2u;
uint32_t Rate(uint32_t word, unsigned index) { return word | (index << 8); }

class EncoderOutput : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(encoder.loaded()) << dlerror(); }
  LoadedEncoder encoder{encoder_test::BuiltPluginPath()};
  TempDir dir;
};

TEST_F(EncoderOutput, PumpByteCountsForStereoLayerTwo) {
  const auto data = AsBytes(Sine(2, 44100, 44100, 1000, 0.5));
  const auto r = Encode(encoder, dir.file("a.mp2"), 44100, 16, 2, data, 8192, 0);
  ASSERT_NE(r.handle, 0);
  ASSERT_GE(r.write_results.size(), 3u);
  EXPECT_EQ(r.write_results[0], 4608);  // one frame, 3584 bytes kept
  EXPECT_EQ(r.write_results[1], 9216);  // two frames, 2560 kept
  // The last call drains everything, the last frame padded with silence.
  int64_t sum = 0;
  for (int32_t v : r.write_results) sum += v;
  const int64_t frames = (44100 + 1151) / 1152;
  EXPECT_EQ(sum, frames * 4608);
  const auto walk = WalkFrames(r.file);
  ASSERT_TRUE(walk.ok);
  EXPECT_EQ(static_cast<int64_t>(walk.starts.size()), frames);
  EXPECT_EQ(encoder.debug_text().find("prog fail"), std::string::npos);
}

TEST_F(EncoderOutput, PumpByteCountsForEightBitLayerOneMono) {
  std::vector<unsigned char> data(20000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(128 + (i % 50) - 25);
  const auto r = Encode(encoder, dir.file("b.mp1"), 44100, 8, 1, data, 4096, Rate(kLayer1, 12));
  ASSERT_NE(r.handle, 0);
  EXPECT_EQ(r.write_results[0], 1152);  // 8192 staged bytes, three frames of 768
  int64_t sum = 0;
  for (int32_t v : r.write_results) sum += v;
  EXPECT_EQ(sum, (20000 + 383) / 384 * 384);
}

TEST_F(EncoderOutput, EightBitInputEncodesAsItsWidenedSamples) {
  std::vector<unsigned char> eight(9000);
  std::vector<int16_t> wide(eight.size());
  for (size_t i = 0; i < eight.size(); ++i) {
    eight[i] = static_cast<unsigned char>((i * 37) % 256);
    wide[i] = static_cast<int16_t>((eight[i] - 128) * 256);  // 0 -> -32768, 255 -> 32512
  }
  const auto a = Encode(encoder, dir.file("8.mp2"), 48000, 8, 2, eight, 4096, Rate(kLayer2, 12));
  const auto b = Encode(encoder, dir.file("16.mp2"), 48000, 16, 2, AsBytes(wide), 8192,
                        Rate(kLayer2, 12));
  ASSERT_NE(a.handle, 0);
  ASSERT_FALSE(a.file.empty());
  EXPECT_EQ(a.file, b.file);
}

TEST_F(EncoderOutput, DefaultStreamStartsWithItsHeaderAndEndsWithOneZero) {
  const auto data = AsBytes(Sine(2, 11025, 44100, 440, 0.3));
  const auto r = Encode(encoder, dir.file("c.mp2"), 44100, 16, 2, data, 8192, Rate(kLayer2 | 0x18, 10));
  ASSERT_GE(r.file.size(), 4u);
  // 192 kbit/s, 44.1 kHz, stereo, original; the first frame is padded.
  EXPECT_EQ(r.file[0], 0xFF);
  EXPECT_EQ(r.file[1], 0xFD);
  EXPECT_EQ(r.file[2], 0xA2);
  EXPECT_EQ(r.file[3], 0x04);
  const auto walk = WalkFrames(r.file);
  ASSERT_TRUE(walk.ok);
  for (size_t i = 0; i < walk.starts.size(); ++i)
    if (walk.padding[i] == 0) {
      EXPECT_EQ(r.file[walk.starts[i] + 2], 0xA0);
      EXPECT_EQ(r.file[walk.starts[i] + 3], 0x04);
    }
  EXPECT_EQ(walk.end + 1, r.file.size());
  EXPECT_EQ(r.file.back(), 0x00);
}

TEST_F(EncoderOutput, EmptyOutputIsOneZeroByte) {
  int32_t buffer_size = 0;
  const std::string path = dir.file("empty.mp2");
  const uint16_t handle = encoder.open(path.c_str(), 44100, 16, 2, 0, &buffer_size, 0);
  ASSERT_NE(handle, 0);
  EXPECT_EQ(buffer_size, 8192);
  EXPECT_EQ(encoder.file_size(handle), 0);
  encoder.close(handle);
  EXPECT_EQ(test_support::ReadFileBytes(path), std::vector<unsigned char>{0x00});
}

TEST_F(EncoderOutput, FileSizeAnswersTheAnnouncedSize) {
  int32_t buffer_size = 0;
  const uint16_t handle =
      encoder.open(dir.file("s.mp2").c_str(), 44100, 16, 2, 123456, &buffer_size, 0);
  ASSERT_NE(handle, 0);
  EXPECT_EQ(encoder.file_size(handle), 123456);
  EXPECT_EQ(encoder.file_size(0), 0);
  encoder.close(handle);
  EXPECT_EQ(encoder.file_size(handle), 0);  // stale
}

struct PaddingCase {
  int32_t rate;
  uint32_t word;
  int16_t channels;
  const char* pattern;  // padding bits of the first frames, '1' padded
};

class PaddingPattern : public EncoderOutput, public ::testing::WithParamInterface<PaddingCase> {};

// Every frame is whole_slots + padding_bit slots, found by walking the
// headers; the padding bits follow the running slot balance.
TEST_P(PaddingPattern, FramesFollowTheSlotBalance) {
  const PaddingCase& c = GetParam();
  const int frames = 60;
  const int frame_samples = (c.word & 1) ? 384 : 1152;
  const auto data = AsBytes(Sine(c.channels, frames * frame_samples, c.rate, 3000, 0.4));
  const auto r = Encode(encoder, dir.file("p.mp2"), c.rate, 16, c.channels, data, 8192, c.word);
  ASSERT_NE(r.handle, 0);
  const auto walk = WalkFrames(r.file);
  ASSERT_TRUE(walk.ok);
  ASSERT_EQ(walk.starts.size(), static_cast<size_t>(frames));
  EXPECT_EQ(walk.end + 1, r.file.size());
  std::string bits;
  for (int p : walk.padding) bits += p ? '1' : '0';
  EXPECT_EQ(bits.substr(0, std::strlen(c.pattern)), c.pattern);
  if (c.rate == 44100 && c.word == Rate(kLayer2, 8)) {
    EXPECT_EQ(bits[0], '1');
    EXPECT_EQ(std::count(bits.begin(), bits.begin() + 49, '1'), 47);
  }
  EXPECT_EQ(encoder.debug_text().find("prog fail"), std::string::npos) << encoder.debug_text();
}

INSTANTIATE_TEST_SUITE_P(
    Rates, PaddingPattern,
    ::testing::Values(
        // 44.1 kHz, 128 kbit/s Layer II: first frame padded, 47 of the first 49.
        PaddingCase{44100, Rate(kLayer2, 8), 2, "1111111111111111111111101111111111111111111111110"},
        PaddingCase{48000, Rate(kLayer2, 8), 2, "000000000000000000000000000000"},
        PaddingCase{32000, Rate(kLayer2, 14), 1, "000000000000000000000000000000"},
        // 44.1 kHz, 384 kbit/s Layer I: alternating, unpadded first.
        PaddingCase{44100, Rate(kLayer1, 12), 2, "0101010101010101"},
        PaddingCase{44100, Rate(kLayer1 | 0x4, 1) | 0x80, 2, ""},
        PaddingCase{44100, Rate(kLayer2 | 0x4 | 0x10000, 1), 1, ""},
        PaddingCase{32000, Rate(kLayer1 | 0x10000, 1), 2, "000000"}));

TEST_F(EncoderOutput, LastFrameIsPaddedWithSilence) {
  // 1152 + 100 samples per channel: two frames, the second mostly silence.
  auto samples = Sine(1, 1252, 48000, 1000, 0.5);
  const auto r = Encode(encoder, dir.file("t.mp2"), 48000, 16, 1, AsBytes(samples), 8192,
                        Rate(kLayer2, 10));
  ASSERT_EQ(r.write_results.size(), 1u);
  EXPECT_EQ(r.write_results[0], 2 * 2 * 1152);  // padded samples count in the result
  const auto walk = WalkFrames(r.file);
  ASSERT_TRUE(walk.ok);
  EXPECT_EQ(walk.starts.size(), 2u);
}

TEST_F(EncoderOutput, ShortHostKeepsItsIncompleteStagingUnencoded) {
  const auto data = AsBytes(Sine(2, 10000, 44100, 1000, 0.5));
  const auto r = Encode(encoder, dir.file("u.mp2"), 44100, 16, 2, data, 8192, 0,
                        static_cast<int32_t>(data.size() * 2));
  ASSERT_NE(r.handle, 0);
  int64_t sum = 0;
  for (int32_t v : r.write_results) sum += v;
  const auto walk = WalkFrames(r.file);
  ASSERT_TRUE(walk.ok);
  EXPECT_EQ(sum, static_cast<int64_t>(walk.starts.size()) * 4608);
  EXPECT_LT(sum, static_cast<int64_t>(data.size()));
  EXPECT_GT(data.size() - sum, 0u);
}

// Odd block sizes of 16-bit input still reach the announced size, so the
// last call is recognised and everything is encoded.
TEST_F(EncoderOutput, OddBlocksOfSixteenBitInputAreDrained) {
  std::vector<unsigned char> data(666);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 13);
  const auto r = Encode(encoder, dir.file("odd.mp2"), 32000, 16, 1, data, 333, Rate(kLayer2, 6));
  ASSERT_EQ(r.write_results.size(), 2u);
  EXPECT_EQ(r.write_results[0], 0);
  EXPECT_EQ(r.write_results[1], 2304);  // 333 words, one frame padded with silence
  const auto walk = WalkFrames(r.file);
  ASSERT_TRUE(walk.ok);
  EXPECT_EQ(walk.starts.size(), 1u);
}

// A block larger than the reported size goes through in pieces: the same
// frames, and the sum of the pieces' results.
TEST_F(EncoderOutput, OversizeBlockMatchesReportedSizeBlocks) {
  const auto data = AsBytes(Sine(2, 30000, 44100, 700, 0.6));
  const auto pieces = Encode(encoder, dir.file("pieces.mp2"), 44100, 16, 2, data, 8192, 0);
  const auto whole = Encode(encoder, dir.file("whole.mp2"), 44100, 16, 2, data, data.size(), 0);
  ASSERT_EQ(whole.write_results.size(), 1u);
  int64_t sum = 0;
  for (int32_t v : pieces.write_results) sum += v;
  EXPECT_EQ(whole.write_results[0], sum);
  EXPECT_EQ(whole.file, pieces.file);
  // Oversize blocks of 8-bit input as well.
  std::vector<unsigned char> eight(15000, 100);
  const auto e1 = Encode(encoder, dir.file("e1.mp2"), 44100, 8, 1, eight, 4096, 0);
  const auto e2 = Encode(encoder, dir.file("e2.mp2"), 44100, 8, 1, eight, eight.size(), 0);
  EXPECT_EQ(e1.file, e2.file);
  EXPECT_EQ(e2.write_results[0], (15000 + 1151) / 1152 * 1152);
}

TEST_F(EncoderOutput, DataAfterTheAnnouncedSizeIsIgnored) {
  const auto data = AsBytes(Sine(2, 20000, 44100, 700, 0.6));
  const auto exact = Encode(encoder, dir.file("exact.mp2"), 44100, 16, 2, data, 8192, 0);
  int32_t buffer_size = 0;
  const std::string path = dir.file("more.mp2");
  const uint16_t handle = encoder.open(path.c_str(), 44100, 16, 2,
                                       static_cast<int32_t>(data.size()), &buffer_size, 0);
  ASSERT_NE(handle, 0);
  for (size_t at = 0; at < data.size(); at += 8192)
    encoder.write(handle, data.data() + at,
                  static_cast<int32_t>(std::min<size_t>(8192, data.size() - at)));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(encoder.write(handle, data.data(), 8192), 0);
  encoder.close(handle);
  EXPECT_EQ(test_support::ReadFileBytes(path), exact.file);
}

TEST_F(EncoderOutput, TwoOutputsInARowBehaveAlike) {
  const auto data = AsBytes(Sine(2, 20000, 48000, 500, 0.5));
  const auto first = Encode(encoder, dir.file("1.mp2"), 48000, 16, 2, data, 8192, Rate(kLayer2, 11));
  // A different output between them: other layer, width and model.
  std::vector<unsigned char> eight(7777, 200);
  Encode(encoder, dir.file("x.mp1"), 32000, 8, 1, eight, 4096, Rate(kLayer1 | 0x4, 5));
  const auto second = Encode(encoder, dir.file("2.mp2"), 48000, 16, 2, data, 8192, Rate(kLayer2, 11));
  ASSERT_FALSE(first.file.empty());
  EXPECT_EQ(first.file, second.file);
}

TEST_F(EncoderOutput, RefusedRateCreatesNoFile) {
  int32_t buffer_size = 0;
  const std::string path = dir.file("no.mp2");
  EXPECT_EQ(encoder.open(path.c_str(), 22050, 16, 2, 1000, &buffer_size, 0), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(encoder.debug_text(), "");
}

TEST_F(EncoderOutput, OneOutputAtATimeAndStaleHandlesAreNone) {
  int32_t buffer_size = 0;
  const uint16_t handle = encoder.open(dir.file("one.mp2").c_str(), 44100, 16, 2, 4000, &buffer_size, 0);
  ASSERT_NE(handle, 0);
  EXPECT_EQ(encoder.open(dir.file("two.mp2").c_str(), 44100, 16, 2, 4000, &buffer_size, 0), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.file("two.mp2")));
  const auto data = AsBytes(Sine(2, 1000, 44100, 1000, 0.5));
  EXPECT_EQ(encoder.write(static_cast<uint16_t>(handle + 1), data.data(), 4000), 0);
  EXPECT_EQ(encoder.write(0, data.data(), 4000), 0);
  EXPECT_EQ(encoder.write(handle, data.data(), 4000), 4608);
  encoder.close(static_cast<uint16_t>(handle + 1));  // unknown: nothing happens
  encoder.close(handle);
  encoder.close(handle);  // stale: nothing happens
  EXPECT_EQ(encoder.write(handle, data.data(), 4000), 0);
  const auto walk = WalkFrames(test_support::ReadFileBytes(dir.file("one.mp2")));
  EXPECT_TRUE(walk.ok);
  EXPECT_EQ(walk.starts.size(), 1u);
}

TEST_F(EncoderOutput, UncreatableFileRefusesAndReleasesEverything) {
  const int32_t before = encoder.blocks_in_use();
  int32_t buffer_size = 0;
  const std::string path = dir.file("missing/dir/x.mp2");
  EXPECT_EQ(encoder.open(path.c_str(), 44100, 16, 2, 4000, &buffer_size, 0), 0);
  EXPECT_NE(encoder.debug_text().find("Could not create \"" + path + "\".\n"), std::string::npos);
  // Only the library-lifetime tables may remain from this first open.
  const int32_t after_first = encoder.blocks_in_use();
  EXPECT_EQ(encoder.open(path.c_str(), 44100, 16, 2, 4000, &buffer_size, 0), 0);
  EXPECT_EQ(encoder.blocks_in_use(), after_first);
  EXPECT_GE(after_first, before);
  // The library still opens a good output afterwards.
  const auto r = Encode(encoder, dir.file("ok.mp2"), 44100, 16, 2, std::vector<unsigned char>(8000), 8192, 0);
  EXPECT_NE(r.handle, 0);
}

TEST_F(EncoderOutput, LongNamesAreUsedWholeUpToThePathLimit) {
  std::string name(200, 'n');
  name += ".mp2";
  const auto r = Encode(encoder, dir.file(name), 44100, 16, 2, std::vector<unsigned char>(5000), 8192, 0);
  ASSERT_NE(r.handle, 0);
  EXPECT_TRUE(std::filesystem::exists(dir.file(name)));
  const std::string too_long = dir.path() + "/" + std::string(PATH_MAX, 'x');
  int32_t buffer_size = 0;
  const int32_t before = encoder.blocks_in_use();
  EXPECT_EQ(encoder.open(too_long.c_str(), 44100, 16, 2, 4000, &buffer_size, 0), 0);
  EXPECT_EQ(encoder.blocks_in_use(), before);
}

TEST_F(EncoderOutput, ResourcesComeBackAfterEveryOutput) {
  const auto data = AsBytes(Sine(2, 5000, 44100, 1000, 0.5));
  // The first outputs build the library-lifetime tables of both layers and models.
  for (uint32_t word : {Rate(kLayer2, 10), Rate(kLayer2 | 0x4, 10), Rate(kLayer1, 12),
                        Rate(kLayer1 | 0x4, 12)})
    Encode(encoder, dir.file("warm.mp2"), 44100, 16, 2, data, 8192, word);
  const int32_t baseline = encoder.blocks_in_use();
  int32_t buffer_size = 0;
  const uint16_t handle = encoder.open(dir.file("r.mp2").c_str(), 44100, 16, 2,
                                       static_cast<int32_t>(data.size()), &buffer_size, 0);
  ASSERT_NE(handle, 0);
  EXPECT_GT(encoder.blocks_in_use(), baseline);
  encoder.close(handle);
  EXPECT_EQ(encoder.blocks_in_use(), baseline);
  for (int i = 0; i < 200; ++i) {
    const uint32_t word = (i % 4 == 0) ? Rate(kLayer1 | 0x4, 12)
                          : (i % 4 == 1) ? Rate(kLayer2 | 0x80, 9)
                          : (i % 4 == 2) ? Rate(kLayer2 | 0x4, 6)
                                         : Rate(kLayer1, 10);
    const auto r = Encode(encoder, dir.file("cycle.mp2"), 44100, 16, i % 2 ? 1 : 2, data, 8192, word);
    ASSERT_NE(r.handle, 0) << i;
  }
  EXPECT_EQ(encoder.blocks_in_use(), baseline);
}

// A copy of the plug-in in a directory of its own, with a data file made
// from the real one by the given edit (or none).
class RelocatedEncoder : public ::testing::Test {
 protected:
  void Install(const std::string& data_text, bool with_data = true) {
    std::filesystem::copy_file(encoder_test::BuiltPluginPath(), dir.file("subenc.so"));
    if (with_data) test_support::WriteFileText(dir.file("MPEG.DAT"), data_text);
    encoder = std::make_unique<LoadedEncoder>(dir.file("subenc.so"));
    ASSERT_TRUE(encoder->loaded()) << dlerror();
  }
  static std::string RealData() {
    const auto bytes = test_support::ReadFileBytes(test_support::PluginDir() + "/MPEG.DAT");
    return std::string(bytes.begin(), bytes.end());
  }
  static std::string WithoutSection(const std::string& text, const std::string& name) {
    const size_t start = text.find("[" + name + "]");
    const size_t end = text.find("\n[", start + 1);
    return text.substr(0, start) + text.substr(end + 1);
  }
  uint16_t Open(uint32_t word) {
    int32_t buffer_size = 0;
    return encoder->open(out.c_str(), 44100, 16, 2, 40000, &buffer_size, word);
  }
  TempDir dir;
  std::string out = dir.file("out.mp2");
  std::unique_ptr<LoadedEncoder> encoder;
};

TEST_F(RelocatedEncoder, MissingDataFileIsReportedWithItsPath) {
  Install("", false);
  EXPECT_EQ(Open(0), 0);
  EXPECT_EQ(encoder->debug_text(), "Could not open " + dir.file("MPEG.DAT") + "!\n");
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(encoder->blocks_in_use(), 0);
}

TEST_F(RelocatedEncoder, MissingAllocationTableRefusesLayerTwo) {
  Install(WithoutSection(RealData(), "alloc_0"));
  const int32_t before = encoder->blocks_in_use();
  EXPECT_EQ(Open(0), 0);  // 160 kbit/s stereo uses table 0
  EXPECT_NE(encoder->debug_text().find("Please check bit allocation table alloc_0\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(encoder->blocks_in_use(), before);
  EXPECT_NE(Open(Rate(kLayer2, 12)), 0);  // table 1 is there
}

TEST_F(RelocatedEncoder, MissingWindowRefusesTheOpen) {
  Install(WithoutSection(RealData(), "enwindow"));
  EXPECT_EQ(Open(0), 0);
  EXPECT_NE(encoder->debug_text().find("Please check analysis window table 'enwindow'\n"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(Open(Rate(kLayer1, 12)), 0);
}

TEST_F(RelocatedEncoder, DamagedWindowIndexRefusesTheOpen) {
  std::string text = RealData();
  const size_t at = text.find("c[200]=");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 7, "c[201]=");
  Install(text);
  EXPECT_EQ(Open(0), 0);
  EXPECT_NE(encoder->debug_text().find("Check index in analysis window table\n"), std::string::npos);
}

TEST_F(RelocatedEncoder, ExistingFileSurvivesARefusedOpen) {
  Install(WithoutSection(RealData(), "enwindow"));
  test_support::WriteFileText(out, "keep me");
  EXPECT_EQ(Open(0), 0);
  const auto bytes = test_support::ReadFileBytes(out);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "keep me");
}

// A table that the output cannot be encoded without (the window, the
// chosen model's tables for its layer and rate) refuses the open with the
// table's message, whether it is missing, cut short or holds a value that
// is not a number; an output that does not need that table still opens.
struct NeededTable {
  const char* name;
  const char* section;
  int line;  // -2: section removed; field -1: cut at line; else that field replaced
  int field;
  const char* replacement;
  int32_t rate;
  uint32_t word;       // needs the table
  int32_t other_rate;  // with other_word: does not need it (0: every output does)
  uint32_t other_word;
  const char* message;
};

class NeededTables : public RelocatedEncoder, public ::testing::WithParamInterface<NeededTable> {};

TEST_P(NeededTables, RefuseTheOpenWithTheTablesMessage) {
  const NeededTable& c = GetParam();
  Install(c.line == -2 ? WithoutSection(RealData(), c.section)
                       : data_test::DamagedDataFile(c.section, c.line, c.field, c.replacement));
  int32_t buffer_size = 0;
  EXPECT_EQ(encoder->open(out.c_str(), c.rate, 16, 2, 40000, &buffer_size, c.word), 0);
  EXPECT_NE(encoder->debug_text().find(c.message), std::string::npos) << encoder->debug_text();
  EXPECT_FALSE(std::filesystem::exists(out));
  // A refused open keeps only the library's own tables: a second one takes
  // nothing more.
  const int32_t kept = encoder->blocks_in_use();
  EXPECT_EQ(encoder->open(out.c_str(), c.rate, 16, 2, 40000, &buffer_size, c.word), 0);
  EXPECT_EQ(encoder->blocks_in_use(), kept);
  if (c.other_rate != 0) {
    const uint16_t handle =
        encoder->open(out.c_str(), c.other_rate, 16, 2, 40000, &buffer_size, c.other_word);
    EXPECT_NE(handle, 0);
    encoder->close(handle);
  }
}

constexpr uint32_t kModel1 = 0x4u;

INSTANTIATE_TEST_SUITE_P(
    Tables, NeededTables,
    ::testing::Values(
        NeededTable{"WindowValueNan", "enwindow", 40, 2, "c[82]=nan", 44100, 0, 0, 0,
                    "Check index in analysis window table\n"},
        NeededTable{"ModelOneBoundsMissing", "1cb0", -2, 0, "", 44100, Rate(kLayer1 | kModel1, 12),
                    44100, Rate(kLayer2 | kModel1, 12), "Please check 1cb0 boundary table\n"},
        NeededTable{"ModelOneBandsMissing", "2th1", -2, 0, "", 48000, Rate(kLayer2 | kModel1, 12),
                    48000, Rate(kLayer1 | kModel1, 12),
                    "Please check frequency and cband table 2th1\n"},
        NeededTable{"ModelOneBandsCut", "2th2", 60, -1, "", 32000, Rate(kLayer2 | kModel1, 12),
                    32000, Rate(kLayer2, 12), "Please check index 60 in freq-cb table 2th2\n"},
        NeededTable{"ModelOneBarkNan", "1th1", 3, 2, "nan", 48000, Rate(kLayer1 | kModel1, 12),
                    44100, Rate(kLayer1 | kModel1, 12),
                    "Please check index 3 in freq-cb table 1th1\n"},
        NeededTable{"ModelTwoThresholdMissing", "absthr_1", -2, 0, "", 44100, Rate(kLayer2, 12),
                    32000, Rate(kLayer2, 12), "Please check absthr_1 table\n"},
        NeededTable{"ModelTwoThresholdCut", "absthr_1", 201, -1, "", 44100, Rate(kLayer1, 12),
                    44100, Rate(kLayer1 | kModel1, 12), "error in absthr table absthr_1"},
        NeededTable{"ModelTwoThresholdNan", "absthr_2", 7, 0, "nan", 48000, Rate(kLayer2, 12),
                    48000, Rate(kLayer2 | kModel1, 12), "error in absthr table absthr_2"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace

namespace {

// Host arguments outside the plug-in's range get the defined readings:
// other channel counts are single channel, other widths 16-bit, and a
// negative size announces nothing to encode.
TEST_F(EncoderOutput, OddHostArgumentsGetTheirDefinedReadings) {
  const auto data = AsBytes(Sine(1, 4000, 44100, 1000, 0.5));
  const auto mono = Encode(encoder, dir.file("m.mp2"), 44100, 16, 1, data, 8192, 0);
  const auto six = Encode(encoder, dir.file("6.mp2"), 44100, 16, 6, data, 8192, 0);
  const auto wide = Encode(encoder, dir.file("24.mp2"), 44100, 24, 1, data, 8192, 0);
  ASSERT_GT(mono.file.size(), 4u);
  EXPECT_EQ((mono.file[3] >> 6) & 3, 3);  // single channel
  EXPECT_EQ(six.file, mono.file);
  EXPECT_EQ(wide.file, mono.file);
  const auto none = Encode(encoder, dir.file("neg.mp2"), 44100, 16, 2, data, 8192, 0, 0);
  ASSERT_NE(none.handle, 0);
  for (int32_t v : none.write_results) EXPECT_EQ(v, 0);
  EXPECT_EQ(none.file, std::vector<unsigned char>{0x00});
  int32_t buffer_size = 0;
  const uint16_t handle = encoder.open(dir.file("n2.mp2").c_str(), 44100, 16, 2, -4, &buffer_size, 0);
  ASSERT_NE(handle, 0);
  EXPECT_EQ(encoder.write(handle, data.data(), 8000), 0);
  EXPECT_EQ(encoder.write(handle, nullptr, 100), 0);
  EXPECT_EQ(encoder.write(handle, data.data(), -1), 0);
  encoder.close(handle);
  EXPECT_EQ(test_support::ReadFileBytes(dir.file("n2.mp2")), std::vector<unsigned char>{0x00});
  EXPECT_EQ(encoder.open(nullptr, 44100, 16, 2, 100, &buffer_size, 0), 0);
}

}  // namespace
