// The decoder's findings (PlatformDecoderStats) on damaged streams made from
// our encoder's output, held against the strict frame-syntax checker: the
// counts, first frames and first offsets of both agree, and each fixture
// shows the finding it was made for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interop/encoder_matrix.h"
#include "interop/interop_support.h"
#include "support/frame_fixtures.h"
#include "support/frame_syntax.h"
#include "support/stats_agreement.h"

namespace interop {
namespace {

using Bytes = std::vector<unsigned char>;

// Layer II, 48 kHz stereo at 192 kbit/s with CRC words: 576-byte frames.
EncodeCase Source() {
  // The settings are bound to the fixtures below: they change bytes at fixed distances from a
  // frame's start, so a change here can move their damage to another part of the frame.
  EncodeCase c;
  c.name = "source";
  c.rate_hz = 48000;
  // OneCrcWordWrong and EveryCrcWordWrong alter bytes 4 and 5 of a frame. Those bytes hold the CRC
  // word only while this is on; without it they would be coded audio data.
  c.crc = true;
  c.bitrate_index = 10;
  c.signal = test_signals::Kind::kStereoMix;
  // 0.3 s at 48 kHz is 14400 samples, or 12.5 Layer II frames of 1152 samples. That is enough for
  // the test's demand of more than 8 frames and for the fixtures that index up to frame 5.
  c.seconds = 0.3;
  return c;
}

// One way to damage the clean stream and the finding it must cause. `make` is a plain function
// pointer, so the lambdas in the table cannot capture; what they need comes in through the two
// arguments.
struct Damage {
  std::string name;
  // Changes the clean stream (whose frames `walk` lists).
  Bytes (*make)(const Bytes& clean, const StreamWalk& walk);
  int finding;     // VELM_FINDING_ that must show, -1 for a clean stream
  // A value of -1 together with a finding means one finding for each frame of the clean stream, a
  // number known only after encoding.
  int64_t count;   // its count
};

// Returns a new stream with `what` placed before byte `at`, leaving `b` as it was. `at` must lie
// between 0 and b.size(); the frame offsets come from a walk of the same clean stream, so they
// index `b` directly.
Bytes Insert(const Bytes& b, size_t at, const Bytes& what) {
  Bytes out(b.begin(), b.begin() + at);
  out.insert(out.end(), what.begin(), what.end());
  out.insert(out.end(), b.begin() + at, b.end());
  return out;
}

// The list is a function-local static, built at the first call, so the returned reference stays
// valid and does not depend on the order in which globals are initialized.
const std::vector<Damage>& Damages() {
  static const std::vector<Damage> cases = {
      {"Clean", [](const Bytes& b, const StreamWalk&) { return b; }, -1, 0},
      {"JunkBeforeTheFirstFrame",
       [](const Bytes& b, const StreamWalk&) { return Insert(b, 0, Bytes(37, 0x5A)); },
       VELM_FINDING_DAMAGE_BYTES, 37},
      {"JunkBetweenFrames",
       [](const Bytes& b, const StreamWalk& w) {
         // None of these bytes is 0xFF, so no frame sync can begin inside the junk and exactly
         // five bytes must be counted.
         return Insert(b, w.frames[5].offset, Bytes{0x12, 0x34, 0x56, 0x78, 0x9A});
       },
       VELM_FINDING_DAMAGE_BYTES, 5},
      {"StraySyncByteBetweenFrames",
       [](const Bytes& b, const StreamWalk& w) { return Insert(b, w.frames[4].offset, Bytes{0xFF}); },
       VELM_FINDING_DAMAGE_BYTES, 1},
      {"StraySyncPairBetweenFrames",
       [](const Bytes& b, const StreamWalk& w) {
         // 0xFF 0xFD are the first two bytes of an MPEG-1 Layer II header without CRC, so they
         // look like a frame start. The real frame's 0xFF then lands in the third header byte,
         // where it gives the forbidden bitrate index 15. The false header must be dropped and
         // just these two bytes counted.
         return Insert(b, w.frames[4].offset, Bytes{0xFF, 0xFD});
       },
       VELM_FINDING_DAMAGE_BYTES, 2},
      {"StraySyncByteBeforeTheFirstFrame",
       [](const Bytes& b, const StreamWalk&) { return Insert(b, 0, Bytes{0xFF}); },
       VELM_FINDING_DAMAGE_BYTES, 1},
      {"OneCrcWordWrong",
       [](const Bytes& b, const StreamWalk& w) {
         Bytes out = b;
         // The CRC word follows the 4-byte header, so this flips one bit in its high byte. The
         // frame's length and audio data stay intact, and only the stored checksum disagrees.
         out[w.frames[3].offset + 4] ^= 0x40;
         return out;
       },
       VELM_FINDING_CRC, 1},
      {"EveryCrcWordWrong",
       [](const Bytes& b, const StreamWalk& w) {
         Bytes out = b;
         // This flips a bit in the low byte of every CRC word, so the count must equal the number
         // of frames.
         for (const StreamFrame& f : w.frames) out[f.offset + 5] ^= 0x01;
         return out;
       },
       VELM_FINDING_CRC, -1},
      {"CutOffLastFrame",
       [](const Bytes& b, const StreamWalk& w) {
         // Keeps 300 of the last frame's 576 bytes: its header is whole, but the data ends early.
         return Bytes(b.begin(), b.begin() + w.frames.back().offset + 300);
       },
       VELM_FINDING_CUT_OFF, 1},
      {"Tagged",
       [](const Bytes& b, const StreamWalk&) {
         // A 10-byte ID3v2 header whose last four bytes give the size of the body alone, here 20.
         // The resize to 30 adds that body, so the size field and the real length must be changed
         // together.
         Bytes id3v2 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
         id3v2.resize(30, 'x');
         // An ID3v1 tag is 128 bytes long, starts with TAG and must be the very last thing in the
         // file, which is why it is appended after the front tag has been inserted.
         Bytes id3v1(128, ' ');
         id3v1[0] = 'T';
         id3v1[1] = 'A';
         id3v1[2] = 'G';
         Bytes out = Insert(b, 0, id3v2);
         out.insert(out.end(), id3v1.begin(), id3v1.end());
         return out;
       },
       -1, 0},
  };
  return cases;
}

// GoogleTest finds this by the parameter's type and prints the name in failure messages instead of
// a raw dump of the object.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class DamagedStreamCheckTest : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedStreamCheckTest, DecoderFindingsAgreeWithTheStrictCheck) {
  const Damage& d = GetParam();
  test_support::TempDir dir;
  const EncodeResult e = EncodeCaseWithPlugin(Source(), dir.file("clean.mp2"));
  ASSERT_NE(e.handle, 0);
  const StreamWalk walk = WalkFrames(e.stream);
  // This guards the fixtures, which index into walk.frames without a check of their own.
  ASSERT_GT(walk.frames.size(), 8u);
  const Bytes damaged = d.make(e.stream, walk);
  test_support::WriteFileBytes(dir.file("damaged.mp2"), damaged);

  // The checker reads the bytes in memory and the decoder reads the same bytes from the file, so a
  // difference between them comes from how they judge the stream.
  const frame_syntax::Report syntax = frame_syntax::CheckStream(damaged);
  const PluginDecode ours = DecodeWithPlugin(dir.file("damaged.mp2"));
  ASSERT_NE(ours.handle, 0);
  ASSERT_TRUE(ours.have_stats);
  EXPECT_EQ(test_support::StatsDisagreement(ours.stats, syntax), "") << syntax.Describe();
  // For an undamaged or merely tagged stream, agreement alone is not enough, since both could
  // report the same false finding. The checker must therefore call it clean and each count below
  // VELM_FAULT_FINDINGS must be 0.
  if (d.finding < 0) {
    EXPECT_TRUE(syntax.Clean()) << syntax.Describe();
    for (int i = 0; i < VELM_FAULT_FINDINGS; ++i) EXPECT_EQ(ours.stats.findings[i].count, 0) << i;
  } else {
    const int64_t expected = d.count < 0 ? static_cast<int64_t>(walk.frames.size()) : d.count;
    EXPECT_EQ(ours.stats.findings[d.finding].count, expected);
  }
}

// GoogleTest accepts only letters, digits and underscores here and needs each name to be unique,
// so fixture names must keep to that.
std::string DamageName(const ::testing::TestParamInfo<Damage>& i) { return i.param.name; }
INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedStreamCheckTest, ::testing::ValuesIn(Damages()),
                         DamageName);

// Hand-made frames with one fault or note each, read by the decoder.
struct SyntaxCase {
  std::string name;
  Bytes stream;
  // Only a count above zero is asked for; the exact count is left to the comparison with the
  // checker.
  int finding;  // VELM_FINDING_ that must show
};

std::vector<SyntaxCase> SyntaxCases() {
  using namespace frame_fixtures;
  // Good frames of the same layer to put around a faulty one, so that the fault appears in a
  // stream the decoder has already locked on to.
  const Bytes clean1 = Frames(LayerI(), 3);
  const Bytes clean2 = Frames(LayerII(), 3);
  // Fields that a change leaves alone keep the values from LayerI(). ModeChanges therefore sets
  // bitrate_index 3 in both halves, which leaves the mode as the only difference between them.
  auto layer1 = [](void (*change)(FrameSpec&)) { return With(LayerI(), change); };
  auto layer2 = [](void (*change)(FrameSpec&)) { return With(LayerII(), change); };
  // Four frames with the last 20 bytes removed. The cut must stay shorter than one frame, or the
  // last frame would vanish whole instead of being left incomplete.
  Bytes cut = Join({clean1, MakeFrame(LayerI())});
  cut.resize(cut.size() - 20);
  return {
      {"LayerIScaleFactor63",
       Join({clean1, Frames(layer1([](FrameSpec& f) { f.scf = 63; }), 2), clean1}),
       VELM_FINDING_SCALE_FACTOR_63},
      {"LayerIIScaleFactor63", Join({clean2, MakeFrame(layer2([](FrameSpec& f) { f.scf = 63; }))}),
       VELM_FINDING_SCALE_FACTOR_63},
      {"LayerIAllocation15",
       Join({clean1, MakeFrame(layer1([](FrameSpec& f) { f.alloc = 15; f.sample = 0; })), clean1}),
       VELM_FINDING_ALLOCATION},
      {"LayerIAllOnes",
       Join({clean1, MakeFrame(layer1([](FrameSpec& f) { f.alloc = 2; f.sample = 7; })), clean1}),
       VELM_FINDING_ALL_ONES},
      {"LayerIIAllOnes",
       Join({clean2, MakeFrame(layer2([](FrameSpec& f) { f.alloc = 4; f.sample = 15; })), clean2}),
       VELM_FINDING_ALL_ONES},
      {"LayerIIGrouped3",
       Join({clean2, MakeFrame(layer2([](FrameSpec& f) { f.alloc = 1; f.sample = 27; })), clean2}),
       VELM_FINDING_GROUPED},
      {"LayerIIGrouped5",
       Join({clean2, MakeFrame(layer2([](FrameSpec& f) { f.alloc = 2; f.sample = 127; }))}),
       VELM_FINDING_GROUPED},
      {"LayerIIGrouped9",
       Join({clean2, MakeFrame(layer2([](FrameSpec& f) { f.alloc = 3; f.sample = 1000; }))}),
       VELM_FINDING_GROUPED},
      {"LayerIWrongCrc",
       Join({Frames(layer1([](FrameSpec& f) { f.crc = true; }), 2),
             MakeFrame(layer1([](FrameSpec& f) { f.crc = true; f.wrong_crc = true; })),
             Frames(layer1([](FrameSpec& f) { f.crc = true; }), 2)}),
       VELM_FINDING_CRC},
      {"LayerIIEveryCrcWrong",
       Frames(layer2([](FrameSpec& f) { f.crc = true; f.wrong_crc = true; }), 4), VELM_FINDING_CRC},
      {"JunkBefore", Join({Bytes(9, 0x21), clean2}), VELM_FINDING_DAMAGE_BYTES},
      {"JunkBetween", Join({clean1, Bytes{0x12, 0x34, 0x56}, clean1}), VELM_FINDING_DAMAGE_BYTES},
      {"StraySyncBetween", Join({clean1, Bytes{0xFF, 0xFF, 0xF0}, clean1}),
       VELM_FINDING_DAMAGE_BYTES},
      {"CutOff", cut, VELM_FINDING_CUT_OFF},
      {"RateChanges", Join({clean1, Frames(layer1([](FrameSpec& f) { f.frequency = 1; }), 2)}),
       VELM_FINDING_HEADER_CHANGE},
      {"MpegTwoFrameInside",
       Join({clean1,
             MakeFrame(layer2([](FrameSpec& f) {
               // Bitrate index 4 means 32 kbit/s in MPEG-2 Layer II but 64 in MPEG-1, so version,
               // index and length belong together and must be changed together.
               f.version = 2;
               f.bitrate_index = 4;
               f.alloc = 0;
               f.length = 192;
             })),
             clean1}),
       VELM_FINDING_FOREIGN},
      {"ReservedEmphasis", Join({clean1, Frames(layer1([](FrameSpec& f) { f.emphasis = 2; }), 2)}),
       VELM_FINDING_EMPHASIS},
      {"ModeChanges",
       Join({Frames(layer1([](FrameSpec& f) { f.mode = 1; f.bitrate_index = 3; }), 2),
             Frames(layer1([](FrameSpec& f) { f.mode = 0; f.bitrate_index = 3; }), 2)}),
       VELM_FINDING_MODE_CHANGE},
      {"BitrateChanges", Join({clean1, Frames(layer1([](FrameSpec& f) { f.bitrate_index = 2; }), 2)}),
       VELM_FINDING_BITRATE_CHANGE},
      {"StereoAt32", Frames(layer2([](FrameSpec& f) { f.mode = 0; }), 3), VELM_FINDING_BITRATE_MODE},
      {"FreeFormat", Frames(layer2([](FrameSpec& f) { f.bitrate_index = 0; f.length = 100; }), 5),
       VELM_FINDING_FREE_FORMAT},
  };
}

void PrintTo(const SyntaxCase& c, std::ostream* os) { *os << c.name; }

class SyntaxFixtureStatsTest : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(SyntaxFixtureStatsTest, DecoderFindingsAgreeWithTheStrictCheck) {
  const SyntaxCase& c = GetParam();
  test_support::TempDir dir;
  test_support::WriteFileBytes(dir.file("s.mp2"), c.stream);
  const frame_syntax::Report syntax = frame_syntax::CheckStream(c.stream);
  const PluginDecode ours = DecodeWithPlugin(dir.file("s.mp2"));
  // The handle and the statistics are asserted before any count is read, as a refused stream has
  // no findings to compare.
  ASSERT_NE(ours.handle, 0) << "the decoder refused the stream";
  ASSERT_TRUE(ours.have_stats);
  EXPECT_GT(ours.stats.findings[c.finding].count, 0) << syntax.Describe();
  EXPECT_EQ(test_support::StatsDisagreement(ours.stats, syntax), "") << syntax.Describe();
}

std::string SyntaxCaseName(const ::testing::TestParamInfo<SyntaxCase>& i) { return i.param.name; }
// SyntaxCases() returns a temporary, which is fine because ValuesIn copies the elements into its
// own container.
INSTANTIATE_TEST_SUITE_P(Fixtures, SyntaxFixtureStatsTest, ::testing::ValuesIn(SyntaxCases()),
                         SyntaxCaseName);

}  // namespace
}  // namespace interop
