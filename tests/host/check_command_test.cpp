// mpegfilter check on a table of streams made here from twolame and our
// encoder (none is stored): each gives its exit status and exactly the
// findings it was made for, with the counts, first frames and first offsets
// that the strict frame-syntax checker of the tests finds in the same bytes.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_test_util.h"
#include "interop/interop_support.h"
#include "support/frame_syntax.h"
#include "support/test_support.h"
#include "tools/signals/test_signals.h"
#include "velm_filter.h"

namespace {

using Bytes = std::vector<unsigned char>;
using test_signals::Kind;

// The bitrate index is left at zero here so that Word can OR one in.
constexpr uint32_t kLayer2Word = VELM_OPT_LAYER2 | VELM_OPT_MODEL2 | VELM_OPT_NO_EMPHASIS |
                                 VELM_OPT_ORIGINAL;

// The index picks the Layer II bitrate: 1 is 32 kbit/s, 8 is 128, 10 is 192 and 14 is 384.
// Word(10, true) gives 0x50A1A.
uint32_t Word(int bitrate_index, bool crc = false, bool joint = false) {
  return kLayer2Word | static_cast<uint32_t>(bitrate_index) << VELM_OPT_BITRATE_SHIFT |
         (crc ? VELM_OPT_CRC : 0u) | (joint ? VELM_OPT_JOINT_STEREO : 0u);
}

// The next call in the same directory overwrites the output file, so callers use the returned
// bytes. The default 0.4 s at 48 kHz is 19200 samples, more than 16 frames, which keeps the frame
// indices used below (up to 7) in range.
Bytes Ours(const std::string& dir, uint32_t word, int32_t rate, int channels, Kind kind,
           double seconds = 0.4) {
  interop::EncodeRequest r;
  r.output_path = dir + "/ours.mp2";
  r.rate_hz = rate;
  r.channels = static_cast<int16_t>(channels);
  r.option_word = word;
  r.host_bytes = test_signals::ToHostBytes(
      test_signals::Generate(kind, rate, channels, static_cast<int32_t>(seconds * rate)), 16);
  const interop::EncodeResult e = interop::EncodeWithPlugin(r);
  // EXPECT and not ASSERT, because a fatal assertion cannot stand in a function that returns a
  // value; a refusal is recorded and the function still returns.
  EXPECT_NE(e.handle, 0) << "the encoder refused 0x" << std::hex << word;
  return e.stream;
}

// Half a second, or whole frames of 1152 samples (no silent tail).
Bytes Twolame(const std::string& dir, Kind kind, int32_t rate, int kbps,
              const std::string& extra = "", int32_t periods = 0) {
  const std::string path = dir + "/peer.mp2";
  // periods counts samples per channel, and zero selects rate / 2. At 44100 Hz that is 22050
  // samples or 19.14 frames, so the last frame is mostly silence.
  const interop::PeerEncode e = interop::EncodeWithTwolame(
      test_signals::Generate(kind, rate, 2, periods > 0 ? periods : rate / 2), rate, 2, kbps, 's',
      2, false, path, extra);
  EXPECT_TRUE(e.ok) << e.diagnostics;
  return test_support::ReadFileBytes(path);
}

// Layer II, 48 kHz stereo, 192 kbit/s, CRC: 576-byte frames, the source of
// the damaged streams.
Bytes Clean(const std::string& dir) { return Ours(dir, Word(10, true), 48000, 2, Kind::kStereoMix); }

Bytes Insert(Bytes b, size_t at, const Bytes& what) {
  b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), what.begin(), what.end());
  return b;
}

// The offsets come from the tests' own frame walker, not from the program under test. Callers take
// them before they damage the bytes.
std::vector<size_t> FrameOffsets(const Bytes& b) {
  std::vector<size_t> offsets;
  for (const interop::StreamFrame& f : interop::WalkFrames(b).frames) offsets.push_back(f.offset);
  return offsets;
}

struct CheckFixture {
  std::string name;
  std::function<Bytes(const std::string& dir)> make;
  int status;
  std::vector<int> findings;  // VELM_FINDING_ kinds the report must show, and no other
  // Kept apart from findings because padding drift is checked without a VELM_FINDING_ kind or a
  // tally, though it adds a line to the report.
  bool padding_note = false;
  std::string summary_part;   // a piece the summary line must hold
};

std::vector<CheckFixture> Fixtures() {
  return {
      {"OursClean", Clean, 0, {}, false, "Layer II, 48000 Hz, stereo, 192 kbit/s"},
      {"TwolameSilence", [](const std::string& d) { return Twolame(d, Kind::kSilence, 44100, 192); },
       2, {VELM_FINDING_SCALE_FACTOR_63}, true, "CRC no"},
      {"OneCrcWordWrong",
       [](const std::string& d) {
         Bytes b = Clean(d);
         // The CRC word follows the 4-byte header, so + 4 is its first byte. XOR makes sure that
         // the value changes, and the untouched header still leads to the next frame.
         b[FrameOffsets(b)[3] + 4] ^= 0x40;
         return b;
       },
       2, {VELM_FINDING_CRC}, false, "CRC yes"},
      {"EveryCrcWordWrong",
       [](const std::string& d) {
         Bytes b = Clean(d);
         // The offset list is made once, before the first change; + 5 is the second byte of the
         // CRC word.
         for (size_t at : FrameOffsets(b)) b[at + 5] ^= 0x01;
         return b;
       },
       2, {VELM_FINDING_CRC}, false, ""},
      {"JunkBeforeTheFirstFrame",
       [](const std::string& d) { return Insert(Clean(d), 0, Bytes(37, 0x5A)); }, 2,
       {VELM_FINDING_DAMAGE_BYTES}, false, ""},
      {"JunkBetweenFrames",
       [](const std::string& d) {
         const Bytes b = Clean(d);
         // The junk goes exactly on the boundary before frame 6, so no frame is broken and just
         // these 5 bytes are passed over.
         return Insert(b, FrameOffsets(b)[6], Bytes{0x12, 0x34, 0x56, 0x78, 0x9A});
       },
       2, {VELM_FINDING_DAMAGE_BYTES}, false, ""},
      {"CutOffLastFrame",
       [](const std::string& d) {
         Bytes b = Clean(d);
         // Keeps 300 of the last frame's 576 bytes, so its header promises more than is there.
         // This one cut must show up twice, as a cut-off frame and as damage bytes.
         b.resize(FrameOffsets(b).back() + 300);
         return b;
       },
       2, {VELM_FINDING_CUT_OFF, VELM_FINDING_DAMAGE_BYTES}, false, ""},
      {"OursStereoAt32",
       [](const std::string& d) { return Ours(d, Word(1), 44100, 2, Kind::kSine1k); }, 0,
       {VELM_FINDING_BITRATE_MODE}, false, "stereo, 32 kbit/s"},
      {"OursMonoAt384",
       [](const std::string& d) { return Ours(d, Word(14), 44100, 1, Kind::kSine1k); }, 0,
       {VELM_FINDING_BITRATE_MODE}, false, "single channel, 384 kbit/s"},
      {"TwolameWithoutPadding",
       // Whole frames: twolame writes index 63 in the silent tail of a last frame.
       [](const std::string& d) { return Twolame(d, Kind::kSine1k, 44100, 192, "", 20 * 1152); },
       0, {}, true,
       "44100 Hz"},
      {"OursJointStereoSwitchingMode",
       [](const std::string& d) { return Ours(d, Word(8, false, true), 44100, 2, Kind::kVaried, 1.0); },
       0, {VELM_FINDING_MODE_CHANGE}, false, "joint stereo"},
      {"TwolameFreeFormat",
       [](const std::string& d) { return Twolame(d, Kind::kVaried, 48000, 200, "--freeformat"); }, 0,
       {VELM_FINDING_FREE_FORMAT}, false, "free format"},
      {"Tagged",
       [](const std::string& d) {
         // The last four bytes of an ID3v2 header give the size without the 10-byte header itself:
         // 20 + 10 = 30. With the 128 bytes of ID3v1 that makes the 158 in the summary.
         Bytes id3v2 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
         id3v2.resize(30, 'x');
         Bytes id3v1(128, ' ');
         id3v1[0] = 'T';
         id3v1[1] = 'A';
         id3v1[2] = 'G';
         Bytes b = Insert(Clean(d), 0, id3v2);
         b.insert(b.end(), id3v1.begin(), id3v1.end());
         return b;
       },
       0, {}, false, "tags ID3v2, ID3v1 (158 bytes)"},
  };
}

// GoogleTest finds this through the argument's namespace and prints the fixture's name where it
// would otherwise dump raw bytes.
void PrintTo(const CheckFixture& f, std::ostream* os) { *os << f.name; }

// A closing newline adds no empty line, and empty text gives no lines; the line counts checked
// below rely on both.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The tally of a finding in the checker's report (faults, then notes, in
// the order of VELM_FINDING_).
const frame_syntax::Tally& CheckerTally(const frame_syntax::Report& r, int kind) {
  // Notes are numbered on from the faults, so kind VELM_FAULT_FINDINGS is notes[0]. The reference
  // points into r, which must outlive it.
  return kind < VELM_FAULT_FINDINGS ? r.faults[kind] : r.notes[kind - VELM_FAULT_FINDINGS];
}

// The count and first place as the report words them.
std::string Place(const frame_syntax::Tally& t, int kind) {
  // Damage is worded with its count: 5 bytes from offset 3456 in frame 6 give "5 bytes, first at
  // byte 3456 (frame 6)". Other findings differ in their unit (frames, changes), so their piece
  // starts after it and the caller checks the count separately.
  const std::string count = std::to_string(t.count) + " ";
  if (kind == VELM_FINDING_DAMAGE_BYTES)
    return count + "byte" + (t.count == 1 ? "" : "s") + ", first at byte " +
           std::to_string(t.first_offset) + " (frame " + std::to_string(t.first_frame) + ")";
  return ", first in frame " + std::to_string(t.first_frame) + " at byte " +
         std::to_string(t.first_offset);
}

bool HasRequiredPeers() {
  return test_support::ProgramInstalled("twolame");
}

class CheckCommandTest : public ::testing::TestWithParam<CheckFixture> {};

TEST_P(CheckCommandTest, ReportsWhatTheStreamHolds) {
  // A missing twolame fails the test and does not skip it, even for fixtures made with our encoder
  // alone.
  ASSERT_TRUE(HasRequiredPeers()) << "twolame is not installed (scripts/install-deps.sh)";
  const CheckFixture& f = GetParam();
  test_support::TempDir dir;
  const Bytes stream = f.make(dir.path());
  ASSERT_FALSE(stream.empty());
  test_support::WriteFileBytes(dir.file("s.mp2"), stream);
  const frame_syntax::Report syntax = frame_syntax::CheckStream(stream);

  const host_test::RunResult run = host_test::RunHost({"check", "s.mp2"}, dir.path());
  EXPECT_EQ(run.status, f.status) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind(f.status == 0 ? "s.mp2: ok" : "s.mp2: FAULTS", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(f.summary_part), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(std::to_string(syntax.frames) + " frames"), std::string::npos) << lines[0];
  // One line per finding, and each with the checker's count and first place.
  EXPECT_EQ(lines.size(), 1 + f.findings.size() + (f.padding_note ? 1 : 0)) << run.out;
  // The line count above rules out extra findings; this loop then looks for a line for each
  // expected one. TwolameSilence, for example, has 3 lines: the summary, the fault and the padding
  // note.
  for (int kind : f.findings) {
    const frame_syntax::Tally& t = CheckerTally(syntax, kind);
    ASSERT_GT(t.count, 0) << "the checker does not see finding " << kind << "\n" << syntax.Describe();
    const std::string prefix = kind < VELM_FAULT_FINDINGS ? "  fault: " : "  note: ";
    bool found = false;
    for (const std::string& line : lines)
      found = found || (line.rfind(prefix, 0) == 0 && line.find(Place(t, kind)) != std::string::npos &&
                        line.find(": " + std::to_string(t.count) + " ") != std::string::npos);
    EXPECT_TRUE(found) << "no line for finding " << kind << " with " << t.count << " and "
                       << Place(t, kind) << " in\n" << run.out;
  }
  // The checker sees no fault where the report has none.
  if (f.status == 0) {
    EXPECT_TRUE(syntax.Clean()) << syntax.Describe();
  }
  if (f.padding_note) {
    // At 44.1 kHz and 192 kbit/s a frame should average 626.94 bytes. Unpadded frames of 626 fall
    // behind by 0.94 each, about 19 bytes over 20 frames.
    EXPECT_LE(syntax.padding_drift_bytes, -1.0);
    EXPECT_NE(run.out.find("  note: padding drifts"), std::string::npos) << run.out;
  }

  // -q: the fault lines alone, named by file; nothing for a sound stream.
  const host_test::RunResult quiet = host_test::RunHost({"check", "-q", "s.mp2"}, dir.path());
  EXPECT_EQ(quiet.status, f.status);
  size_t faults = 0;
  // The comparison adds 1 for a fault and 0 for a note, since -q must leave the notes out.
  for (int kind : f.findings) faults += kind < VELM_FAULT_FINDINGS;
  EXPECT_EQ(Lines(quiet.out).size(), faults) << quiet.out;
  for (const std::string& line : Lines(quiet.out)) EXPECT_EQ(line.rfind("s.mp2: fault: ", 0), 0u);
}

std::string FixtureName(const ::testing::TestParamInfo<CheckFixture>& i) { return i.param.name; }
// The table holds functions, so the encoders run when a test calls make and not while the cases
// are being registered.
INSTANTIATE_TEST_SUITE_P(Streams, CheckCommandTest, ::testing::ValuesIn(Fixtures()), FixtureName);

TEST(CheckCommandFilesTest, SeveralFilesGiveOneLineEachAndATotal) {
  test_support::TempDir dir;
  const Bytes clean = Clean(dir.path());
  test_support::WriteFileBytes(dir.file("a.mp2"), clean);
  Bytes damaged = clean;
  damaged[FrameOffsets(damaged)[2] + 4] ^= 0x40;
  test_support::WriteFileBytes(dir.file("b.mp2"), damaged);
  // Stereo at 32 kbit/s brings a note but no fault, which gives the total its "ok with notes"
  // entry.
  test_support::WriteFileBytes(dir.file("c.mp2"), Ours(dir.path(), Word(1), 44100, 2, Kind::kSine1k));
  const host_test::RunResult run =
      host_test::RunHost({"check", "a.mp2", "b.mp2", "c.mp2", "missing.mp2"}, dir.path());
  EXPECT_EQ(run.status, 2);
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 5u) << run.out;
  EXPECT_EQ(lines[0].rfind("a.mp2: ok - ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("b.mp2: FAULTS (1 fault) - ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("; faults: CRC failed (1)"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2].rfind("c.mp2: ok (1 note) - ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3].rfind("missing.mp2: cannot be checked: ", 0), 0u) << lines[3];
  // A file that cannot be checked counts as one with faults: b.mp2 and missing.mp2 make the 2.
  EXPECT_EQ(lines[4], "total: 4 files: 1 ok, 1 ok with notes, 2 with faults");
  // Clean files alone: exit 0.
  EXPECT_EQ(host_test::RunHost({"check", "a.mp2", "c.mp2"}, dir.path()).status, 0);
}

TEST(CheckCommandFilesTest, VerboseListsTheFramesWithFindings) {
  test_support::TempDir dir;
  Bytes b = Clean(dir.path());
  // Frames are 576 bytes long, so frames 2 and 7 begin at bytes 1152 and 4032.
  const std::vector<size_t> at = FrameOffsets(b);
  b[at[2] + 4] ^= 0x40;
  b[at[7] + 4] ^= 0x40;
  test_support::WriteFileBytes(dir.file("s.mp2"), b);
  const host_test::RunResult run = host_test::RunHost({"check", "-v", "s.mp2"}, dir.path());
  EXPECT_EQ(run.status, 2);
  // Both entries are matched as one block, so an entry for a frame between them would fail the
  // test.
  EXPECT_NE(run.out.find("  frames with findings:\n"
                         "    frame 2 at byte " + std::to_string(at[2]) + ": CRC failed\n"
                         "    frame 7 at byte " + std::to_string(at[7]) + ": CRC failed\n"),
            std::string::npos)
      << run.out;
}

TEST(CheckCommandFilesTest, AStreamTheDecoderCannotOpenIsAFault) {
  test_support::TempDir dir;
  test_support::WriteFileText(dir.file("text.mp2"), "not a stream at all\n");
  const host_test::RunResult run = host_test::RunHost({"check", "text.mp2"}, dir.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out.rfind("text.mp2: cannot be checked: ", 0), 0u) << run.out;
  // Naming no file at all is a usage error with status 1, distinct from the 2 for faults.
  EXPECT_EQ(host_test::RunHost({"check"}, dir.path()).status, 1);
}

}  // namespace
