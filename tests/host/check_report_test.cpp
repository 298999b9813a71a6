// The check report's arithmetic and wording on hand-filled statistics.
#include "host/check_report.h"

#include <gtest/gtest.h>

namespace {

// Builds a two-channel stream without findings, all of its frames in plain stereo. bytes is the
// total over all frames, not the length of one.
CheckedStream Stream(int layer, int bitrate_index, int32_t rate, int64_t frames, int64_t bytes) {
  CheckedStream s;
  s.name = "x.mp2";
  s.rate_hz = rate;
  s.channels = 2;
  s.option_word = (layer == 1 ? VELM_OPT_LAYER1 : VELM_OPT_LAYER2) |
                  static_cast<uint32_t>(bitrate_index) << VELM_OPT_BITRATE_SHIFT;
  s.stats.frames_parsed = frames;
  s.stats.nominal_frames = frames;
  s.stats.nominal_frame_bytes = bytes;
  s.stats.mode_frames[0] = frames;
  // Samples per frame times 4 bytes (two 16-bit channels): 100 Layer II frames give 460800 bytes,
  // which at 48 kHz is the 2.400 s in the expected texts.
  s.decoded_bytes = frames * (layer == 1 ? 384 : 1152) * 4;
  for (DecoderTally& t : s.stats.findings) t = DecoderTally{0, -1, -1};
  return s;
}

struct DriftCase {
  const char* name;
  CheckedStream stream;
  bool applies;
  // Actual minus nominal length over the whole stream; negative when padding is lacking.
  double drift;  // bytes
  bool noted;
};

std::vector<DriftCase> DriftCases() {
  // Layer II at 44.1 kHz and 192 kbit/s: 626.9388 bytes a frame.
  const double l2 = 144.0 * 192000 / 44100;
  // Layer I at 44.1 kHz and 32 kbit/s: 34.83 bytes (8.7 slots) a frame.
  const double l1 = 48.0 * 32000 / 44100;
  // The totals equal those of UnpaddedLayerII, so the recorded bitrate change alone must turn the
  // calculation off.
  CheckedStream changing = Stream(2, 10, 44100, 100, 62600);
  changing.stats.findings[VELM_FINDING_BITRATE_CHANGE] = DecoderTally{3, 5, 3000};
  return {
      {"UnpaddedLayerII", Stream(2, 10, 44100, 100, 62600), true, 62600 - 100 * l2, true},
      {"PaddedLayerII", Stream(2, 10, 44100, 100, 62694), true, 62694 - 100 * l2, false},
      {"UnpaddedLayerI", Stream(1, 1, 44100, 10, 320), true, 320 - 10 * l1, true},
      {"At48kHz", Stream(2, 10, 48000, 100, 57600), false, 0.0, false},
      {"FreeFormat", Stream(2, 0, 44100, 100, 62600), false, 0.0, false},
      {"BitrateChanges", changing, false, 0.0, false},
  };
}

class PaddingDriftTest : public ::testing::TestWithParam<DriftCase> {};

TEST_P(PaddingDriftTest, FromFrameCountAndLengths) {
  const DriftCase& c = GetParam();
  // Starts at a value no case expects, so the cases that do not apply also prove that drift is set
  // to 0.
  double drift = 99.0;
  EXPECT_EQ(PaddingDrift(c.stream, drift), c.applies);
  EXPECT_NEAR(drift, c.drift, 1e-6);
  EXPECT_EQ(PaddingDrifts(c.stream), c.noted);
  // A bitrate change suppresses the drift note but counts as a note itself, so BitrateChanges
  // still expects 1.
  EXPECT_EQ(NoteCount(c.stream), (c.noted ? 1 : 0) + (c.stream.stats.findings[VELM_FINDING_BITRATE_CHANGE].count != 0 ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Cases, PaddingDriftTest, ::testing::ValuesIn(DriftCases()),
                         [](const ::testing::TestParamInfo<DriftCase>& i) { return std::string(i.param.name); });

TEST(CheckReportTest, SoundStreamIsOneLineAndNothingUnderQuiet) {
  const CheckedStream s = Stream(2, 10, 48000, 100, 57600);
  EXPECT_EQ(CheckReport(s, CheckDetail::kFull),
            "x.mp2: ok - Layer II, 48000 Hz, stereo, 192 kbit/s, 100 frames, 2.400 s, CRC no, "
            "tags none\n");
  EXPECT_EQ(CheckReport(s, CheckDetail::kFaultsOnly), "");
  EXPECT_EQ(CheckExitStatus({s}), 0);
}

TEST(CheckReportTest, FaultsAndNotesWithCountAndFirstPlace) {
  CheckedStream s = Stream(2, 10, 48000, 100, 57600);
  // A nonzero count here turns "CRC no" into "CRC yes" in the summary.
  s.stats.crc_frames = 100;
  s.stats.findings[VELM_FINDING_CRC] = DecoderTally{2, 3, 1728};
  s.stats.findings[VELM_FINDING_DAMAGE_BYTES] = DecoderTally{5, 6, 3456};
  s.stats.findings[VELM_FINDING_EMPHASIS] = DecoderTally{100, 0, 0};
  EXPECT_EQ(CheckReport(s, CheckDetail::kFull),
            "x.mp2: FAULTS (2 faults, 1 note) - Layer II, 48000 Hz, stereo, 192 kbit/s, 100 "
            "frames, 2.400 s, CRC yes, tags none\n"
            "  fault: CRC failed (frames replaced): 2 frames, first in frame 3 at byte 1728\n"
            "  fault: damage passed over (junk, a cut-off frame): 5 bytes, first at byte 3456 "
            "(frame 6)\n"
            "  note: reserved emphasis: 100 frames, first in frame 0 at byte 0\n");
  EXPECT_EQ(CheckReport(s, CheckDetail::kOneLine),
            "x.mp2: FAULTS (2 faults, 1 note) - Layer II, 48000 Hz, stereo, 192 kbit/s, 100 "
            "frames, 2.400 s, CRC yes, tags none; faults: CRC failed (2), damage (5); notes: "
            "reserved emphasis (100)\n");
  // One stream with faults decides the status of the whole list, even after a sound one.
  EXPECT_EQ(CheckExitStatus({Stream(2, 10, 48000, 1, 576), s}), 2);
}

TEST(CheckReportTest, ModeChangesSayHowManyFramesOfEach) {
  CheckedStream s = Stream(2, 8, 44100, 26, 26 * 418);
  // Replaces the 26 that Stream filled in; 6 + 20 keeps the sum equal to the frame count. With two
  // modes in use the summary lists the frames of each.
  s.stats.mode_frames[0] = 6;
  s.stats.mode_frames[1] = 20;
  s.stats.findings[VELM_FINDING_MODE_CHANGE] = DecoderTally{9, 2, 836};
  const std::string report = CheckReport(s, CheckDetail::kFull);
  EXPECT_NE(report.find(" - Layer II, 44100 Hz, stereo 6 frames, joint stereo 20 frames, "),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("  note: mode changes between frames (stereo 6 frames, joint stereo 20 "
                        "frames; legal in joint stereo): 9 changes, first in frame 2 at byte 836\n"),
            std::string::npos)
      << report;
}

}  // namespace
