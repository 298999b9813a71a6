// The strict frame-syntax checker on small hand-made streams: each fixture
// is built bit by bit (support/frame_fixtures), with one fault (or none)
// put where it shows.
#include "support/frame_syntax.h"

#include "support/frame_fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace frame_syntax {
namespace {

using frame_fixtures::Bytes;
using frame_fixtures::FrameSpec;
using frame_fixtures::Frames;
using frame_fixtures::Join;
using frame_fixtures::LayerI;
using frame_fixtures::LayerII;
using frame_fixtures::MakeFrame;
using frame_fixtures::With;

TEST(FrameSyntaxTables, TheStandardsLayerIITablesAreRead) {
  const Tables& t = SourceTables();
  ASSERT_EQ(t.error, "");
  const int sblimits[4] = {27, 30, 8, 12};
  for (int n = 0; n < 4; ++n) EXPECT_EQ(t.layer2[n].sblimit, sblimits[n]) << n;
  // B.2a: subband 0 has a 4-bit field, code 1 is 3 steps grouped in 5 bits,
  // code 15 is 65535 steps in 16 bits; subband 11 has a 3-bit field.
  EXPECT_EQ(t.layer2[0].nbal[0], 4);
  EXPECT_EQ(t.layer2[0].cell[0][1].steps, 3);
  EXPECT_TRUE(t.layer2[0].cell[0][1].grouped);
  EXPECT_EQ(t.layer2[0].cell[0][1].bits, 5);
  EXPECT_EQ(t.layer2[0].cell[0][15].steps, 65535);
  EXPECT_EQ(t.layer2[0].cell[0][15].bits, 16);
  EXPECT_EQ(t.layer2[0].nbal[11], 3);
  EXPECT_EQ(t.layer2[0].nbal[23], 2);
  // B.2c: 5 steps (grouped, 7 bits) and 9 steps (grouped, 10 bits) appear.
  EXPECT_EQ(t.layer2[2].cell[0][2].steps, 5);
  EXPECT_EQ(t.layer2[2].cell[0][2].bits, 7);
  EXPECT_EQ(t.layer2[2].cell[0][3].steps, 9);
  EXPECT_EQ(t.layer2[2].cell[0][3].bits, 10);
  EXPECT_FALSE(t.layer2[2].cell[0][4].grouped);
}

TEST(FrameSyntaxTables, BitrateRulesChooseTheTable) {
  EXPECT_EQ(TableNumber(56, 48000), 0);
  EXPECT_EQ(TableNumber(192, 48000), 0);
  EXPECT_EQ(TableNumber(96, 44100), 1);
  EXPECT_EQ(TableNumber(80, 44100), 0);
  EXPECT_EQ(TableNumber(48, 44100), 2);
  EXPECT_EQ(TableNumber(48, 32000), 3);
  // Free format: the first table at 48 kHz, the second at 44.1 and 32 kHz.
  EXPECT_EQ(FreeFormatTableNumber(48000), 0);
  EXPECT_EQ(FreeFormatTableNumber(44100), 1);
  EXPECT_EQ(FreeFormatTableNumber(32000), 1);
}

TEST(FrameSyntaxTables, AMissingFileIsAnError) {
  const Tables t = LoadTables("/nonexistent/alloc.tsv", "/nonexistent/classes.tsv");
  EXPECT_NE(t.error, "");
}

// ---- Findings: one row per fault, with where it must show ----------------

struct FaultCase {
  std::string name;
  Bytes stream;
  Fault fault;
  int64_t count;
  int64_t first_frame;
  int64_t first_offset;
};

std::vector<FaultCase> FaultCases() {
  const Bytes clean1 = Frames(LayerI(), 3);
  const Bytes clean2 = Frames(LayerII(), 2);
  std::vector<FaultCase> cases;
  cases.push_back({"LayerIScaleFactor63",
                   Join({clean1, Frames(With(LayerI(), [](FrameSpec& s) { s.scf = 63; s.coded = 2; }), 2)}),
                   Fault::kScaleFactor63, 4, 3, 144});
  cases.push_back({"LayerIIScaleFactor63",
                   Join({Frames(With(LayerII(), [](FrameSpec& s) { s.scf = 63; }), 1), clean2}),
                   Fault::kScaleFactor63, 1, 0, 0});
  cases.push_back({"LayerIAllocation15",
                   Join({clean1, MakeFrame(With(LayerI(), [](FrameSpec& s) { s.alloc = 15; s.sample = 0; }))}),
                   Fault::kAllocation, 1, 3, 144});
  // Code 2 gives 3-bit codes: 7 is all ones.
  cases.push_back({"LayerIAllOnesSample",
                   Join({MakeFrame(With(LayerI(), [](FrameSpec& s) { s.alloc = 2; s.sample = 7; })), clean1}),
                   Fault::kAllOnesSample, 12, 0, 0});
  // B.2c subband 0 code 4 is 15 steps in 4 bits, ungrouped: 15 is all ones.
  cases.push_back({"LayerIIAllOnesSample",
                   Join({clean2, MakeFrame(With(LayerII(), [](FrameSpec& s) { s.alloc = 4; s.sample = 15; }))}),
                   Fault::kAllOnesSample, 36, 2, 192});
  // 3 steps grouped in 5 bits: 27 is 3^3, the first word past the end.
  cases.push_back({"LayerIIGrouped3Steps",
                   Join({clean2, MakeFrame(With(LayerII(), [](FrameSpec& s) { s.alloc = 1; s.sample = 27; }))}),
                   Fault::kGroupedCode, 12, 2, 192});
  cases.push_back({"LayerIIGrouped5Steps",
                   MakeFrame(With(LayerII(), [](FrameSpec& s) { s.alloc = 2; s.sample = 125; })),
                   Fault::kGroupedCode, 12, 0, 0});
  cases.push_back({"LayerIIGrouped9Steps",
                   MakeFrame(With(LayerII(), [](FrameSpec& s) { s.alloc = 3; s.sample = 729; })),
                   Fault::kGroupedCode, 12, 0, 0});
  // 32 subbands of 15-bit codes need far more than a 48-byte frame.
  cases.push_back({"LayerIOverrun",
                   Join({clean1, MakeFrame(With(LayerI(), [](FrameSpec& s) { s.alloc = 14; s.coded = 32; s.sample = 0; })), clean1}),
                   Fault::kOverrun, 1, 3, 144});
  cases.push_back({"WrongCrc",
                   Join({Frames(With(LayerI(), [](FrameSpec& s) { s.crc = true; }), 2),
                         MakeFrame(With(LayerI(), [](FrameSpec& s) { s.crc = true; s.wrong_crc = true; }))}),
                   Fault::kCrc, 1, 2, 96});
  cases.push_back({"EveryCrcWrongInLayerII",
                   Frames(With(LayerII(), [](FrameSpec& s) { s.crc = true; s.wrong_crc = true; }), 4),
                   Fault::kCrc, 4, 0, 0});
  cases.push_back({"JunkBeforeTheFirstFrame", Join({Bytes(7, 0x55), clean1}), Fault::kDamageBytes, 7,
                   0, 0});
  cases.push_back({"JunkBetweenFrames", Join({clean1, Bytes{0x12, 0xFF, 0x34}, clean1}),
                   Fault::kDamageBytes, 3, 3, 144});
  // A stray sync byte pattern that starts no frame: FF F? with a bad bitrate.
  cases.push_back({"StraySyncBetweenFrames", Join({clean1, Bytes{0xFF, 0xFF, 0xF0}, clean1}),
                   Fault::kDamageBytes, 3, 3, 144});
  {
    Bytes cut = Join({clean1, MakeFrame(LayerI())});
    cut.resize(cut.size() - 20);
    cases.push_back({"CutOffLastFrameIsDamage", cut, Fault::kDamageBytes, 28, 3, 144});
    cases.push_back({"CutOffLastFrame", cut, Fault::kCutOffFrame, 1, 3, 144});
  }
  cases.push_back({"RateChanges",
                   Join({clean1, Frames(With(LayerI(), [](FrameSpec& s) { s.frequency = 1; }), 2)}),
                   Fault::kHeaderChange, 2, 3, 144});
  cases.push_back({"LayerChanges", Join({clean1, Frames(LayerII(), 1)}), Fault::kHeaderChange, 1, 3,
                   144});
  cases.push_back({"ChannelsChange",
                   Join({clean1, MakeFrame(With(LayerI(), [](FrameSpec& s) { s.mode = 0; s.bitrate_index = 2; }))}),
                   Fault::kHeaderChange, 1, 3, 144});
  // An MPEG-2 Layer II frame (24 kHz, 32 kbit/s: 192 bytes) inside.
  cases.push_back({"MpegTwoFrameInside",
                   Join({clean1, MakeFrame(With(LayerII(), [](FrameSpec& s) { s.version = 2; s.bitrate_index = 4; s.alloc = 0; s.length = 192; })), clean1}),
                   Fault::kForeignFrame, 1, 3, 144});
  return cases;
}

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FrameSyntaxFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FrameSyntaxFaultTest, FindsTheFaultWhereItIs) {
  const FaultCase& c = GetParam();
  const Report r = CheckStream(c.stream);
  const Tally& t = r.fault(c.fault);
  EXPECT_EQ(t.count, c.count) << r.Describe();
  EXPECT_EQ(t.first_frame, c.first_frame) << r.Describe();
  EXPECT_EQ(t.first_offset, c.first_offset) << r.Describe();
  EXPECT_FALSE(r.Clean());
  // Nothing else is reported as a fault (the bytes of a cut-off or a
  // foreign frame are also damage).
  for (int i = 0; i < kFaultKinds; ++i) {
    const Fault other = static_cast<Fault>(i);
    if (other == c.fault) continue;
    if ((c.fault == Fault::kCutOffFrame || c.fault == Fault::kForeignFrame) &&
        other == Fault::kDamageBytes) {
      EXPECT_GT(r.fault(other).count, 0);
      continue;
    }
    if (c.fault == Fault::kDamageBytes && other == Fault::kCutOffFrame) continue;
    EXPECT_EQ(r.fault(other).count, 0) << FaultName(other) << "\n" << r.Describe();
  }
}

std::string FaultCaseName(const ::testing::TestParamInfo<FaultCase>& i) { return i.param.name; }
INSTANTIATE_TEST_SUITE_P(Fixtures, FrameSyntaxFaultTest, ::testing::ValuesIn(FaultCases()),
                         FaultCaseName);

// ---- Clean streams -----------------------------------------------------------

TEST(FrameSyntaxCleanTest, CleanLayerIAndIIStreamsHaveNoFinding) {
  for (const Bytes& stream :
       {Frames(LayerI(), 4), Frames(LayerII(), 3),
        Frames(With(LayerI(), [](FrameSpec& s) { s.crc = true; s.mode = 0; s.bitrate_index = 3; s.coded = 5; }), 3),
        Frames(With(LayerII(), [](FrameSpec& s) { s.crc = true; s.alloc = 3; s.sample = 728; }), 3)}) {
    const Report r = CheckStream(stream);
    EXPECT_TRUE(r.Clean()) << r.Describe();
    EXPECT_EQ(r.Describe(), "");
    EXPECT_EQ(r.frame_bytes, static_cast<int64_t>(stream.size()));
  }
}

TEST(FrameSyntaxCleanTest, SummaryCountsFramesAndFill) {
  // Layer I, one coded subband, mono: 32 + 128 + 6 + 12 x 2 bits = 190 bits,
  // 24 bytes, so 24 of the 48 bytes are fill.
  const Report r = CheckStream(Frames(LayerI(), 5));
  EXPECT_EQ(r.frames, 5);
  EXPECT_EQ(r.layer, 1);
  EXPECT_EQ(r.rate_hz, 32000);
  EXPECT_EQ(r.first_kbps, 32);
  EXPECT_EQ(r.mode_frames[3], 5);
  EXPECT_EQ(r.fill_bytes, 5 * 24);
  EXPECT_EQ(r.crc_frames, 0);
  EXPECT_DOUBLE_EQ(r.padding_drift_bytes, 0.0);
}

TEST(FrameSyntaxCleanTest, TrailingZeroBytesAreFillNotDamage) {
  const Report r = CheckStream(Join({Frames(LayerI(), 2), Bytes(3, 0)}));
  EXPECT_TRUE(r.Clean()) << r.Describe();
  EXPECT_EQ(r.trailing_zero_bytes, 3);
  // Zero bytes between frames are damage.
  const Report between = CheckStream(Join({Frames(LayerI(), 2), Bytes(3, 0), Frames(LayerI(), 1)}));
  EXPECT_EQ(between.fault(Fault::kDamageBytes).count, 3);
}

TEST(FrameSyntaxCleanTest, TagsAreSetApart) {
  Bytes id3v2 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 5, 1, 2, 3, 4, 0xFF};  // body of 5 bytes
  Bytes id3v1(128, ' ');
  id3v1[0] = 'T';
  id3v1[1] = 'A';
  id3v1[2] = 'G';
  // An APE tag of header, one item and footer: the size counts the item
  // and the footer, bit 31 of the flags marks the header.
  Bytes ape(32 + 20 + 32, 0);
  const std::string key = "APETAGEX";
  for (size_t at : {size_t{0}, ape.size() - 32}) {
    std::copy(key.begin(), key.end(), ape.begin() + at);
    ape[at + 8] = 0xD0;
    ape[at + 9] = 0x07;
    ape[at + 12] = 20 + 32;
    ape[at + 23] = 0x80;
  }
  const Report r = CheckStream(Join({id3v2, Frames(LayerII(), 3), ape, id3v1}));
  EXPECT_TRUE(r.Clean()) << r.Describe();
  EXPECT_TRUE(r.id3v2);
  EXPECT_TRUE(r.ape);
  EXPECT_TRUE(r.id3v1);
  EXPECT_EQ(r.tag_bytes, 15 + 84 + 128);
  EXPECT_EQ(r.frames, 3);
}

// ---- Notes -----------------------------------------------------------------------

struct NoteCase {
  std::string name;
  Bytes stream;
  Note note;
  int64_t count;
  int64_t first_frame;
};

std::vector<NoteCase> NoteCases() {
  std::vector<NoteCase> cases;
  // Layer II stereo at 32 kbit/s (48 kHz: 96 bytes) and mono at 384 kbit/s.
  cases.push_back({"StereoAt32",
                   Frames(With(LayerII(), [](FrameSpec& s) { s.mode = 0; s.alloc = 0; }), 2),
                   Note::kBitrateMode, 2, 0});
  cases.push_back({"MonoAt384",
                   Frames(With(LayerII(), [](FrameSpec& s) { s.bitrate_index = 14; }), 1),
                   Note::kBitrateMode, 1, 0});
  cases.push_back({"ReservedEmphasis",
                   Join({Frames(LayerI(), 1), Frames(With(LayerI(), [](FrameSpec& s) { s.emphasis = 2; }), 2)}),
                   Note::kReservedEmphasis, 2, 1});
  cases.push_back({"JointStereoSwitchesMode",
                   Join({Frames(With(LayerI(), [](FrameSpec& s) { s.mode = 1; s.bitrate_index = 3; }), 2),
                         Frames(With(LayerI(), [](FrameSpec& s) { s.mode = 0; s.bitrate_index = 3; }), 1),
                         Frames(With(LayerI(), [](FrameSpec& s) { s.mode = 1; s.bitrate_index = 3; }), 1)}),
                   Note::kModeChange, 2, 2});
  cases.push_back({"BitrateChanges",
                   Join({Frames(LayerI(), 1), Frames(With(LayerI(), [](FrameSpec& s) { s.bitrate_index = 2; }), 1)}),
                   Note::kBitrateChange, 1, 1});
  // Free format: 100-byte Layer II frames at 48 kHz, one padded.
  cases.push_back({"FreeFormat",
                   Join({Frames(With(LayerII(), [](FrameSpec& s) { s.bitrate_index = 0; s.length = 100; }), 2),
                         Frames(With(LayerII(), [](FrameSpec& s) { s.bitrate_index = 0; s.padding = 1; s.length = 101; }), 1),
                         Frames(With(LayerII(), [](FrameSpec& s) { s.bitrate_index = 0; s.length = 100; }), 2)}),
                   Note::kFreeFormat, 5, 0});
  return cases;
}

void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.name; }

class FrameSyntaxNoteTest : public ::testing::TestWithParam<NoteCase> {};

TEST_P(FrameSyntaxNoteTest, NotesButNoFault) {
  const NoteCase& c = GetParam();
  const Report r = CheckStream(c.stream);
  EXPECT_TRUE(r.Clean()) << r.Describe();
  EXPECT_EQ(r.note(c.note).count, c.count) << r.Describe();
  EXPECT_EQ(r.note(c.note).first_frame, c.first_frame) << r.Describe();
}

std::string NoteCaseName(const ::testing::TestParamInfo<NoteCase>& i) { return i.param.name; }
INSTANTIATE_TEST_SUITE_P(Fixtures, FrameSyntaxNoteTest, ::testing::ValuesIn(NoteCases()),
                         NoteCaseName);

TEST(FrameSyntaxNoteTest, FreeFormatLengthIsLearnedFromTheSyncDistance) {
  const Bytes stream = Frames(With(LayerII(), [](FrameSpec& s) { s.bitrate_index = 0; s.length = 100; }), 4);
  const Report r = CheckStream(stream);
  EXPECT_EQ(r.frames, 4);
  EXPECT_EQ(r.frame_bytes, 400);
  // 100 bytes at 48 kHz: 100 x 48000 / 144000 = 33 kbit/s (truncated).
  EXPECT_EQ(r.first_kbps, 33);
}

TEST(FrameSyntaxNoteTest, PaddingDriftAt44100) {
  // Layer I at 44.1 kHz, 32 kbit/s: 8.707 slots a frame. Unpadded frames of
  // 8 slots fall short by 0.707 x 4 bytes each.
  const FrameSpec s = With(LayerI(), [](FrameSpec& f) { f.frequency = 0; });
  const Report r = CheckStream(Frames(s, 10));
  EXPECT_NEAR(r.padding_drift_bytes, -10 * 4 * (12 * 32000.0 / 44100 - 8), 1e-9);
  // Padding one frame in every ~1.4 keeps the drift within a slot.
  Bytes padded;
  double carry = 0;
  for (int i = 0; i < 10; ++i) {
    carry += 12 * 32000.0 / 44100 - 8;
    FrameSpec f = s;
    if (carry >= 1) {
      f.padding = 1;
      carry -= 1;
    }
    const Bytes b = MakeFrame(f);
    padded.insert(padded.end(), b.begin(), b.end());
  }
  const Report p = CheckStream(padded);
  EXPECT_TRUE(p.Clean()) << p.Describe();
  EXPECT_LT(std::abs(p.padding_drift_bytes), 4.0);
}

}  // namespace
}  // namespace frame_syntax
