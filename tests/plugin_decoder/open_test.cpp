// Opening an input: reported format, option word, options text, estimated
// size, the files that are refused, and a missing or damaged data file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "subdec_fixture.h"

namespace {

using subdec_test::Decoded;
using subdec_test::DecodeFile;
using subdec_test::Header;
using subdec_test::SilentFrame;
using subdec_test::Open;
using subdec_test::Subdec;
using test_support::DebugCapture;
using test_support::TempDir;

// A file of n silent frames of the header.
std::string WriteFrames(const TempDir& dir, const std::string& name, const FrameHeader& h, int n) {
  std::vector<unsigned char> bytes;
  for (int i = 0; i < n; ++i) {
    const auto frame = SilentFrame(h);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  test_support::WriteFileBytes(dir.file(name), bytes);
  return dir.file(name);
}

struct WordCase {
  FrameHeader header;
  uint32_t expected;
};
FrameHeader With(FrameHeader h, int copyright, int original, int emphasis, int extension = 0) {
  h.copyright = static_cast<int16_t>(copyright);
  h.original = static_cast<int16_t>(original);
  h.emphasis = static_cast<int16_t>(emphasis);
  h.mode_extension = static_cast<int16_t>(extension);
  return h;
}
class OptionWord : public ::testing::TestWithParam<WordCase> {};

TEST_P(OptionWord, BuiltFromTheFirstHeader) {
  Subdec dec;
  TempDir dir;
  const Decoded d = DecodeFile(dec, WriteFrames(dir, "A.MP2", GetParam().header, 3));
  ASSERT_NE(d.handle, 0);
  EXPECT_EQ(d.option_word, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, OptionWord,
    ::testing::Values(
        // Joint stereo, 128 kbit/s, CRC, no emphasis, original.
        WordCase{With(Header(2, 8, 0, 1, true), 0, 1, 0, 2), 0x2 | 0x8 | 0x10 | 0x80 | 0x800 | 0x10000 | 0x40000},
        WordCase{With(Header(1, 1, 2, 3), 1, 0, 1), 0x1 | 0x8 | 0x20 | 0x100 | 0x20000},
        WordCase{With(Header(2, 14, 1, 0), 0, 0, 3), 0x2 | 0x8 | 0x40 | 0xE00},
        // Emphasis 2 (reserved) reads as none.
        WordCase{With(Header(2, 4, 2, 2), 1, 1, 2), 0x2 | 0x8 | 0x10 | 0x400 | 0x20000 | 0x40000},
        WordCase{With(Header(1, 14, 0, 1, true), 0, 0, 0, 3), 0x1 | 0x8 | 0x10 | 0x80 | 0xE00 | 0x10000}));

TEST(OptionsText, LayerIAt32kbpsAnd32kHz) {
  Subdec dec;
  TempDir dir;
  const Decoded d = DecodeFile(dec, WriteFrames(dir, "B.MP1", Header(1, 1, 2, 3), 4));
  ASSERT_NE(d.handle, 0);
  EXPECT_EQ(d.options_text, "MPEG Encoded Layer I Model 2 1.02 bits/sample (32 bps)");
  EXPECT_EQ(d.sample_rate, 32000);
  EXPECT_EQ(d.channels, 1);
}

TEST(OptionsText, LayerIIAt192kbpsAnd44kHz) {
  Subdec dec;
  TempDir dir;
  const Decoded d = DecodeFile(dec, WriteFrames(dir, "C.MP2", Header(2, 10, 0, 0), 4));
  ASSERT_NE(d.handle, 0);
  EXPECT_EQ(d.options_text, "MPEG Encoded Layer II Model 2 4.45 bits/sample (192 bps)");
  EXPECT_EQ(d.sample_rate, 44100);
  EXPECT_EQ(d.bits, 16);
  EXPECT_EQ(d.channels, 2);
  EXPECT_EQ(d.buffer_size, 4096);
}

struct EstimateCase {
  FrameHeader header;
  int frames;
  int32_t rate;
  int channels;
};
class EstimatedSize : public ::testing::TestWithParam<EstimateCase> {};

TEST_P(EstimatedSize, FollowsTheFormula) {
  const EstimateCase c = GetParam();
  Subdec dec;
  TempDir dir;
  const std::string path = WriteFrames(dir, "D.MPG", c.header, c.frames);
  const double length = static_cast<double>(std::filesystem::file_size(path));
  const int32_t b = BitrateKbps(c.header.layer, c.header.bitrate_index) * 128;
  const Decoded d = DecodeFile(dec, path);
  ASSERT_NE(d.handle, 0);
  EXPECT_EQ(d.sample_rate, c.rate);
  EXPECT_EQ(d.channels, c.channels);
  EXPECT_EQ(d.estimated_size, static_cast<int32_t>(length / b * 1.03 * c.rate * c.channels * 2.0));
}

INSTANTIATE_TEST_SUITE_P(Streams, EstimatedSize,
                         ::testing::Values(EstimateCase{Header(2, 11, 0, 0), 20, 44100, 2},
                                           EstimateCase{Header(2, 11, 0, 3), 20, 44100, 1},
                                           EstimateCase{Header(1, 5, 1, 1), 7, 48000, 2},
                                           EstimateCase{Header(2, 1, 2, 3), 3, 32000, 1}));

TEST(EstimatedSize, MonoIsHalfOfStereoBeforeTruncation) {
  Subdec dec;
  TempDir dir;
  const std::string stereo = WriteFrames(dir, "S.MP2", Header(2, 10, 0, 0), 30);
  const std::string mono = WriteFrames(dir, "M.MP2", Header(2, 10, 0, 3), 30);
  const double l = static_cast<double>(std::filesystem::file_size(stereo));
  const Decoded s = DecodeFile(dec, stereo);
  const Decoded m = DecodeFile(dec, mono);
  EXPECT_EQ(s.estimated_size, static_cast<int32_t>(l / (192 * 128) * 1.03 * 44100 * 2 * 2.0));
  EXPECT_EQ(m.estimated_size, static_cast<int32_t>(l / (192 * 128) * 1.03 * 44100 * 2 * 2.0 / 2));
}

// ---- Files without a usable first frame are refused --------------------------------

struct RefusedCase {
  const char* what;
  std::vector<uint8_t> bytes;
};
std::vector<uint8_t> Random(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(random() & 0x7F);  // no 0xFF: no sync at all
  return bytes;
}
FrameHeader Bad(FrameHeader h, int id, int layer, int bitrate, int sf) {
  if (id >= 0) h.id = static_cast<int16_t>(id);
  if (layer >= 0) h.layer = static_cast<int16_t>(layer);
  if (bitrate >= 0) h.bitrate_index = static_cast<int16_t>(bitrate);
  if (sf >= 0) h.sampling_frequency = static_cast<int16_t>(sf);
  return h;
}
std::vector<uint8_t> Padded(const FrameHeader& h, size_t n) {
  auto bytes = subdec_test::HeaderBytes(h);
  bytes.resize(n, 0);
  return bytes;
}
class RefusedFiles : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedFiles, OpenGivesZeroAndHoldsNothing) {
  Subdec dec;
  TempDir dir;
  const std::string path = dir.file("BAD.MP2");
  test_support::WriteFileBytes(path, std::vector<unsigned char>(GetParam().bytes.begin(), GetParam().bytes.end()));
  const int32_t blocks_before = dec.blocks_in_use();
  EXPECT_EQ(Open(dec, path).handle, 0) << GetParam().what;
  // Only the synthesis blocks, made by the first open, may stay.
  EXPECT_LE(dec.blocks_in_use(), blocks_before + 3);
  // A good file opens afterwards.
  const std::string good = WriteFrames(dir, "GOOD.MP2", Header(), 2);
  const Decoded d = DecodeFile(dec, good);
  EXPECT_NE(d.handle, 0);
  EXPECT_EQ(d.pcm.size(), 2u * 1152 * 2);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFiles,
    ::testing::Values(RefusedCase{"empty", {}}, RefusedCase{"zeros", std::vector<uint8_t>(5000, 0)},
                      RefusedCase{"random text", Random(5000, 3)},
                      RefusedCase{"layer III", Padded(Bad(Header(), -1, 3, 9, 0), 4000)},
                      RefusedCase{"reserved layer", Padded(Bad(Header(), -1, 4, 9, 0), 4000)},
                      RefusedCase{"bitrate 15", Padded(Bad(Header(), -1, -1, 15, 0), 4000)},
                      RefusedCase{"frequency 3", Padded(Bad(Header(), -1, -1, 9, 3), 4000)},
                      RefusedCase{"id 0", Padded(Bad(Header(), 0, -1, 9, 0), 4000)},
                      RefusedCase{"one free-format frame", Padded(Bad(Header(), -1, -1, 0, 0), 600)}));

// Free-format lengths give bitrates from 8 kbit/s up to the layer's highest
// tabled one; a longer or shorter frame is taken for damage, and a stream
// of nothing else is refused.
struct FreeLengthCase {
  int layer;
  int sampling_frequency;
  int mode;
  int length;  // bytes of every (unpadded) frame
  int kbps;    // reported, 0 when refused
};
class FreeFormatBitrates : public ::testing::TestWithParam<FreeLengthCase> {};

TEST_P(FreeFormatBitrates, WithinTheTabledRange) {
  const FreeLengthCase& c = GetParam();
  Subdec dec;
  TempDir dir;
  std::vector<unsigned char> bytes;
  for (int i = 0; i < 6; ++i) {
    const auto frame = SilentFrame(Header(c.layer, 0, c.sampling_frequency, c.mode), c.length);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  test_support::WriteFileBytes(dir.file("FREE.MP2"), bytes);
  const Decoded d = DecodeFile(dec, dir.file("FREE.MP2"));
  if (c.kbps == 0) {
    EXPECT_EQ(d.handle, 0) << c.length;
    return;
  }
  ASSERT_NE(d.handle, 0) << c.length;
  EXPECT_EQ(d.pcm.size(), 6u * (c.layer == 1 ? 384 : 1152) * (c.mode == 3 ? 1 : 2));
  const std::string kbps = "(" + std::to_string(c.kbps) + " bps)";
  EXPECT_EQ(d.options_text.substr(d.options_text.size() - kbps.size()), kbps) << d.options_text;
  EXPECT_LE(d.options_text.size(), 57u);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, FreeFormatBitrates,
    ::testing::Values(FreeLengthCase{2, 2, 0, 1728, 384}, FreeLengthCase{2, 2, 0, 1732, 0},
                      FreeLengthCase{2, 2, 0, 3000, 0}, FreeLengthCase{2, 1, 0, 1152, 384},
                      FreeLengthCase{2, 0, 0, 1253, 384}, FreeLengthCase{2, 0, 0, 1254, 0},
                      FreeLengthCase{1, 2, 0, 672, 448}, FreeLengthCase{1, 2, 0, 676, 0},
                      FreeLengthCase{1, 1, 0, 448, 448}, FreeLengthCase{2, 1, 3, 24, 8},
                      FreeLengthCase{2, 1, 3, 21, 0}, FreeLengthCase{1, 2, 3, 8, 0}));

TEST(Open, MissingFileAndOverlongNameAreRefused) {
  Subdec dec;
  TempDir dir;
  EXPECT_EQ(Open(dec, dir.file("NONE.MP2")).handle, 0);
  const std::string huge(5000, 'Q');
  EXPECT_EQ(Open(dec, huge).handle, 0);
}

// A device or a FIFO has no length to measure and is never read: the open
// refuses it at once (a FIFO without a writer would make it wait for one).
TEST(Open, NonRegularFilesAreRefusedWithAMessage) {
  Subdec dec;
  TempDir dir;
  const std::string fifo = dir.file("PIPE.MP2");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  static std::string* sink_text = nullptr;
  for (const std::string& name : {std::string("/dev/zero"), fifo, dir.path()}) {
    std::string messages;
    sink_text = &messages;
    dec.set_debug_sink([](const char* t) { *sink_text += t; });
    const int32_t blocks = dec.blocks_in_use();
    int32_t rate = 0, buffer = 0;
    int16_t bits = 0, channels = 0;
    EXPECT_EQ(dec.open(name.c_str(), &rate, &bits, &channels, 0, &buffer), 0) << name;
    EXPECT_EQ(messages, "\"" + name + "\" is not a regular file.\n");
    EXPECT_EQ(dec.blocks_in_use(), blocks) << name;
    dec.set_debug_sink(nullptr);
  }
  // A missing file is refused without that message.
  std::string messages;
  sink_text = &messages;
  dec.set_debug_sink([](const char* t) { *sink_text += t; });
  int32_t rate = 0, buffer = 0;
  int16_t bits = 0, channels = 0;
  EXPECT_EQ(dec.open(dir.file("NONE.MP2").c_str(), &rate, &bits, &channels, 0, &buffer), 0);
  EXPECT_EQ(messages.find("not a regular file"), std::string::npos);
  dec.set_debug_sink(nullptr);
}

TEST(Open, LongNamesAreOpenedAsGiven) {
  Subdec dec;
  TempDir dir;
  const std::string name = std::string(120, 'L') + ".MP2";
  const Decoded d = DecodeFile(dec, WriteFrames(dir, name, Header(), 3));
  ASSERT_NE(d.handle, 0);
  EXPECT_EQ(d.pcm.size(), 3u * 1152 * 2);
}

// ---- The data file beside a copy of the plug-in -----------------------------------

class DataFileCopy : public ::testing::Test {
 protected:
  // A copy of the plug-in in its own directory with a data file made by edit.
  std::string Install(const std::string& data_text, bool with_data = true) {
    const std::string plugin = dir_.file("subdec.so");
    std::filesystem::copy_file(test_support::PluginDir() + "/subdec.so", plugin);
    if (with_data) test_support::WriteFileText(dir_.file("MPEG.DAT"), data_text);
    return plugin;
  }
  static std::string DataText() { return test_support::ReadFileText(test_support::SourceDataFile()); }
  // The text without the section called name (up to the next header).
  static std::string WithoutSection(const std::string& text, const std::string& name) {
    const size_t start = text.find("[" + name + "]");
    const size_t end = text.find("\n[", start + 1);
    return text.substr(0, start) + text.substr(end + 1);
  }
  TempDir dir_;
};

TEST_F(DataFileCopy, MissingDataFileRefusesAndLeavesThePresets) {
  Subdec dec(Install("", false));
  const std::string path = WriteFrames(dir_, "E.MP2", Header(2, 11, 1, 3), 2);
  const subdec_test::Opened opened = Open(dec, path);
  EXPECT_EQ(opened.handle, 0);
  EXPECT_EQ(opened.sample_rate, 44100);
  EXPECT_EQ(opened.bits, 16);
  EXPECT_EQ(opened.channels, 2);
  EXPECT_EQ(opened.buffer_size, 16384);
  EXPECT_EQ(dec.blocks_in_use(), 0);
}

TEST_F(DataFileCopy, MissingSynthesisWindowRefusesWithTheMessage) {
  Subdec dec(Install(WithoutSection(DataText(), "dewindow")));
  std::string messages;
  static std::string* sink_text = nullptr;
  sink_text = &messages;
  dec.set_debug_sink([](const char* t) { *sink_text += t; });
  const std::string path = WriteFrames(dir_, "F.MP2", Header(), 2);
  EXPECT_EQ(Open(dec, path).handle, 0);
  EXPECT_NE(messages.find("Please check synthesis window table 'dewindow'\n"), std::string::npos);
  dec.set_debug_sink(nullptr);
  EXPECT_LE(dec.blocks_in_use(), 3);  // the library's synthesis blocks
}

TEST_F(DataFileCopy, IncompleteSynthesisWindowRefuses) {
  std::string text = DataText();
  const size_t at = text.find("d[200]=");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 7, "d[201]=");
  Subdec dec(Install(text));
  const std::string path = WriteFrames(dir_, "G.MP2", Header(), 2);
  EXPECT_EQ(Open(dec, path).handle, 0);
}

// A Layer II table that cannot be read: an input whose first frame needs
// it is refused with the table's message; a later frame that needs it is
// replaced as a frame that fails its CRC is, and the table is reported once.
TEST_F(DataFileCopy, FirstFramesMissingAllocationTableRefusesTheOpen) {
  Subdec dec(Install(WithoutSection(DataText(), "alloc_1")));
  std::string messages;
  static std::string* sink_text = nullptr;
  sink_text = &messages;
  dec.set_debug_sink([](const char* t) { *sink_text += t; });
  // 192 kbit/s stereo at 44.1 kHz takes table 1.
  const std::string path = WriteFrames(dir_, "H.MP2", Header(2, 10, 0, 0), 4);
  EXPECT_EQ(Open(dec, path).handle, 0);
  EXPECT_EQ(messages, "Please check bit allocation table alloc_1\n");
  dec.set_debug_sink(nullptr);
  EXPECT_LE(dec.blocks_in_use(), 3);  // the library's synthesis blocks
}

TEST_F(DataFileCopy, LaterFramesWithoutTheirTableAreReplacedAndReportedOnce) {
  Subdec dec(Install(WithoutSection(DataText(), "alloc_1")));
  std::string messages;
  static std::string* sink_text = nullptr;
  sink_text = &messages;
  dec.set_debug_sink([](const char* t) { *sink_text += t; });
  // 64 kbit/s stereo takes table 2, 192 kbit/s table 1 (missing), twice.
  std::vector<unsigned char> bytes;
  for (int bitrate_index : {4, 4, 10, 10, 10, 4, 4, 10, 4}) {
    const auto frame = SilentFrame(Header(2, bitrate_index, 0, 0));
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  test_support::WriteFileBytes(dir_.file("I.MP2"), bytes);
  const Decoded d = DecodeFile(dec, dir_.file("I.MP2"));
  ASSERT_NE(d.handle, 0);
  EXPECT_EQ(d.pcm.size(), 9u * 1152 * 2);  // every frame keeps its samples
  EXPECT_EQ(d.stats.frames_decoded, 5);
  EXPECT_EQ(d.stats.frames_replaced, 4);
  // The replaced frames are frames: parsed, replaced, and their bytes are no
  // damage to pass over.
  EXPECT_EQ(d.stats.frames_parsed, 9);
  EXPECT_EQ(d.stats.findings[VELM_FINDING_CRC].count, 4);
  EXPECT_EQ(d.stats.findings[VELM_FINDING_DAMAGE_BYTES].count, 0);
  EXPECT_EQ(messages, "Please check bit allocation table alloc_1\n");
  dec.set_debug_sink(nullptr);
}

}  // namespace
