// The describing exports of SUBENC and the option word, through the static
// library: FilterInfo bytes, file names, suggested rates, the stubs, the
// ordinal table and ApplyOptionWord's settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <span>
#include <string>

#include "platform/platform.h"
#include "plugin_encoder/encoder_state.h"
#include "plugin_encoder/option_word.h"
#include "velm_filter.h"
#include "support/filter_info_fields.h"

namespace {

using test_support::FilterInfoLong;
using test_support::FilterInfoText;
using test_support::FilterInfoWord;

// Calls the plugin's exports directly with local records and compares what comes back, field by
// field. Where an output could be confused with a value already there, the record or variable is
// filled with a marker first, so both a missing write and an unwanted one show up. Name, rate and
// refusal rules run as value tables, one case per boundary. The later tests pass sample rate,
// channel count and option word to ApplyOptionWord and read the outcome from the frame header and
// stream settings it fills, including the slot arithmetic that decides padding.
TEST(QueryFilter, FillsTheRecordAndKeepsTheHostsWords) {
  FilterInfo info;
  // A nonzero fill makes the zero checks below prove real writes, and leaves 0xABAB in any word
  // the export skips.
  std::memset(info.bytes, 0xAB, sizeof info.bytes);
  EXPECT_EQ(QUERYVELMFILTER(&info), 152);
  EXPECT_STREQ(reinterpret_cast<const char*>(info.bytes), "MPEG");
  EXPECT_STREQ(reinterpret_cast<const char*>(info.bytes + 24),
               "MPEG II Encoder (GNU General Public License)");
  for (int offset : {104, 106, 108, 110, 116, 118, 120, 126, 128})
    EXPECT_EQ(FilterInfoWord(info, offset), 0) << offset;
  EXPECT_EQ(FilterInfoWord(info, 114), 56);
  EXPECT_EQ(FilterInfoWord(info, 124), 56);
  EXPECT_EQ(FilterInfoWord(info, 112), 0xABAB);  // left as the host passed them
  EXPECT_EQ(FilterInfoWord(info, 122), 0xABAB);
  EXPECT_EQ(FilterInfoLong(info, 130), 259u);
  // Each extension takes four bytes with its terminator, so "MP2" at 134 ends right where the long
  // at 138 begins.
  EXPECT_STREQ(reinterpret_cast<const char*>(info.bytes + 134), "MP2");
  EXPECT_EQ(FilterInfoLong(info, 138), 16384u);
  EXPECT_STREQ(reinterpret_cast<const char*>(info.bytes + 142), "MP1");
  EXPECT_STREQ(reinterpret_cast<const char*>(info.bytes + 146), "MPG");
  EXPECT_STREQ(MODULEDESCRIPTION, "VELM*SUBENC");
}

TEST(QueryFilter, NullRecordGetsTheSizeAndNothingIsWritten) {
  EXPECT_EQ(QUERYVELMFILTER(nullptr), 152);
}

struct NameCase {
  const char* name;
  int16_t result;
};
class UnderstandsFormat : public ::testing::TestWithParam<NameCase> {};
// The match ignores case and needs at least one character before the suffix: "song.Mp1" passes, a
// bare ".mp2" does not, and "x.mpga" fails because its last four characters are "mpga".
TEST_P(UnderstandsFormat, JudgesTheLastFourCharacters) {
  EXPECT_EQ(FILTERUNDERSTANDSFORMAT(GetParam().name), GetParam().result) << GetParam().name;
}
INSTANTIATE_TEST_SUITE_P(Names, UnderstandsFormat,
                         ::testing::Values(NameCase{"A.MPG", 1}, NameCase{".MPG", 0},
                                           NameCase{"TRACK.MP3", 0}, NameCase{"SONG.MP2", 1},
                                           NameCase{"song.Mp1", 1}, NameCase{".mp2", 0},
                                           NameCase{"x.mpga", 0}, NameCase{"", 0},
                                           NameCase{"dir/long name.mPg", 1}));

TEST(UnderstandsFormat, NullNameIsNotUnderstood) { EXPECT_EQ(FILTERUNDERSTANDSFORMAT(nullptr), 0); }

struct RateCase {
  int32_t in;
  int32_t out;
};
class SuggestedRate : public ::testing::TestWithParam<RateCase> {};
TEST_P(SuggestedRate, MapsByFixedThresholds) {
  int32_t rate = GetParam().in;
  // Nonzero starting values, so the zeros expected below must have been written by the call.
  int16_t a = 7, b = 9;
  EXPECT_EQ(GETSUGGESTEDSAMPLETYPE(&rate, &a, &b), 0);
  EXPECT_EQ(rate, GetParam().out);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
}
// The lower threshold is not the midpoint: 32076 already goes up to 44100 although 32000 is far
// nearer. Values beyond either end, even negative ones, get the lowest or highest rate.
INSTANTIATE_TEST_SUITE_P(Rates, SuggestedRate,
                         ::testing::Values(RateCase{8000, 32000}, RateCase{32075, 32000},
                                           RateCase{32076, 44100}, RateCase{44100, 44100},
                                           RateCase{44101, 48000}, RateCase{192000, 48000},
                                           RateCase{-5, 32000}));

TEST(Stubs, ReturnTheirFixedResults) {
  EXPECT_EQ(FILTERCANWRITESPECIAL(1, 2, 3), 0);
  EXPECT_EQ(FILTERCANREADSPECIAL(1, 2, 3), 0);
  EXPECT_EQ(FILTERWRITESPECIAL(1, 2, 3, 4, 5, 6, 7), 0);
  EXPECT_EQ(FILTERREADSPECIAL(1, 2, 3, 4, 5, 6, 7), 0);
  int32_t rate = 0, size = 0;
  int16_t bits = 0, channels = 0;
  EXPECT_EQ(OPENFILTERINPUT("x.mp2", &rate, &bits, &channels, 0, &size), 0);
  char buffer[16];
  EXPECT_EQ(READFILTERINPUT(1, buffer, 16), 0);
  CLOSEFILTERINPUT(1);
  EXPECT_EQ(FILTERGETFILESIZE(0), 0);
  EXPECT_EQ(FILTERGETFILESIZE(1234), 0);  // no output open under it
}

// Every export of the library's list that has an ordinal, with its address.
#define MPEG_EXPORT_LIST "subenc_exports.inc"
#include "support/listed_exports.inc"

TEST(OrdinalTable, HoldsEveryExportAtItsOrdinal) {
  // Comparing the whole set catches an extra ordinal as well as a missing one.
  const std::set<uint16_t> ordinals = CheckListedOrdinals(EncoderOrdinals());
  // The host functions at 1 to 16 and 18; FILTERGETOPTIONS finds its dialog
  // procedure at 20.
  EXPECT_EQ(ordinals, (std::set<uint16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18,
                                          20}));
  EXPECT_EQ(ProcByOrdinal(EncoderOrdinals(), ModuleInstance(), 20),
            reinterpret_cast<FarProc>(&DIALOGMSGPROC));
  // These are the gaps in the numbering plus the values just below and just above it.
  for (uint16_t unused : {0, 17, 19, 21})
    EXPECT_EQ(ProcByOrdinal(EncoderOrdinals(), ModuleInstance(), unused), nullptr) << unused;
  // A valid ordinal still yields null when the module handle is not the library's own.
  EXPECT_EQ(ProcByOrdinal(EncoderOrdinals(), static_cast<uint16_t>(ModuleInstance() + 1), 20),
            nullptr);
}

TEST(ApplyOptionWord, DefaultWordAtCdQuality) {
  FrameHeader h{};
  StreamSettings s{};
  // An option word of 0 selects the defaults. The length counts samples over both channels, so 400
  // becomes 200 per channel.
  ASSERT_EQ(ApplyOptionWord(44100, 16, 2, 400, 0, h, s), 1);
  EXPECT_EQ(h.layer, 2);
  EXPECT_EQ(h.bitrate_index, 9);
  EXPECT_EQ(s.model, 2);
  EXPECT_EQ(h.original, 1);
  EXPECT_EQ(h.crc_present, 0);
  EXPECT_EQ(h.mode, 0);
  EXPECT_EQ(h.id, 1);
  EXPECT_EQ(h.emphasis, 0);
  EXPECT_EQ(h.sampling_frequency, 0);
  EXPECT_EQ(s.host_block_size, 8192);
  EXPECT_EQ(s.total_samples, 200);
  EXPECT_EQ(s.eight_bit_input, 0);
  // 160 kbit/s: 20 x 26.1224... slots.
  EXPECT_EQ(s.mean_slots, (160.0 / 8) * (1152 / 44.1));
  EXPECT_EQ(s.whole_slots, 522);
  // EXPECT_EQ compares doubles exactly, so there is no rounding tolerance here. The fraction is
  // about 0.449, and the lag starts at its negative.
  EXPECT_EQ(s.slot_fraction, s.mean_slots - 522);
  EXPECT_EQ(s.slot_lag, -s.slot_fraction);
}

TEST(ApplyOptionWord, EightBitMonoAt32k) {
  FrameHeader h{};
  StreamSettings s{};
  ASSERT_EQ(ApplyOptionWord(32000, 8, 1, 1001, VELM_OPT_DEFAULT | VELM_OPT_JOINT_STEREO, h, s), 1);
  EXPECT_EQ(s.host_block_size, 4096);
  EXPECT_EQ(s.total_samples, 1001);
  EXPECT_EQ(s.eight_bit_input, 1);
  EXPECT_EQ(h.mode, 3);  // the joint-stereo bit means nothing in mono
  EXPECT_EQ(h.sampling_frequency, 2);
}

TEST(ApplyOptionWord, CrcAndCcittEmphasis) {
  FrameHeader h{};
  StreamSettings s{};
  // The 0x900 part of the base word is bitrate index 9, 160 kbit/s; 0x10000 turns on the CRC and
  // 0x40 gives emphasis 3.
  ASSERT_EQ(ApplyOptionWord(48000, 16, 2, 0, 0x4091Au | 0x10000u | 0x40u, h, s), 1);
  EXPECT_EQ(h.crc_present, 1);
  EXPECT_EQ(h.emphasis, 3);
  EXPECT_EQ(h.sampling_frequency, 1);
  // 48 kHz at 160 kbit/s: exactly 480 slots, never padded.
  EXPECT_EQ(s.slot_fraction, 0.0);
  EXPECT_EQ(s.whole_slots, 480);
  // Reuses h and s, so the emphasis of 3 must be overwritten. With 0x20 and 0x40 both set, 0x20
  // decides and the result is 1.
  ASSERT_EQ(ApplyOptionWord(48000, 16, 2, 0, 0x4091Au | 0x20u | 0x40u | 0x20000u | 0x4u, h, s), 1);
  EXPECT_EQ(h.emphasis, 1);
  EXPECT_EQ(h.copyright, 1);
  EXPECT_EQ(s.model, 1);
}

TEST(ApplyOptionWord, LayerOneFrameSizes) {
  FrameHeader h{};
  StreamSettings s{};
  // Index 12 is 384 kbit/s in Layer I: 384 / 32 x (384 / 44.1) = 104.49 slots of 32 bits.
  ASSERT_EQ(ApplyOptionWord(44100, 16, 2, 0, 0x40000u | 0x1u | (12u << 8), h, s), 1);
  EXPECT_EQ(h.layer, 1);
  EXPECT_EQ(s.bits_per_slot, 32);
  EXPECT_EQ(s.frame_samples, 384);
  EXPECT_EQ(s.whole_slots, 104);
  EXPECT_NEAR(s.slot_fraction, 0.489, 0.001);
  // Index 8 is 128 kbit/s in Layer II: 128 / 8 x (1152 / 44.1) = 417.96 slots.
  ASSERT_EQ(ApplyOptionWord(44100, 16, 2, 0, 0x40000u | 0x2u | (8u << 8), h, s), 1);
  EXPECT_EQ(s.whole_slots, 417);
  EXPECT_NEAR(s.slot_fraction, 0.959, 0.001);
}

struct RefusalCase {
  int32_t rate;
  int16_t channels;
  uint32_t word;
};
class ApplyOptionWordRefuses : public ::testing::TestWithParam<RefusalCase> {};
TEST_P(ApplyOptionWordRefuses, AndFillsNothing) {
  FrameHeader h{};
  // Markers that must survive the refused call; a caller's earlier settings are not half replaced.
  h.layer = 77;
  StreamSettings s{};
  s.total_samples = 55;
  EXPECT_EQ(ApplyOptionWord(GetParam().rate, 16, GetParam().channels, 1000, GetParam().word, h, s), 0);
  EXPECT_EQ(h.layer, 77);
  EXPECT_EQ(s.total_samples, 55);
}
INSTANTIATE_TEST_SUITE_P(
    Words, ApplyOptionWordRefuses,
    ::testing::Values(RefusalCase{32001, 2, 0}, RefusalCase{22050, 1, 0}, RefusalCase{0, 2, 0},
                      // bitrate index 15 (forbidden) and 0 (free format)
                      RefusalCase{44100, 2, 0x40F1Au}, RefusalCase{44100, 2, 0x4001Au},
                      RefusalCase{48000, 1, 0x4FF1Au},
                      // Layer I stereo at 32 kbit/s, 44.1 and 48 kHz, with and without CRC
                      RefusalCase{44100, 2, 0x40119u}, RefusalCase{48000, 2, 0x50119u}));

TEST(ApplyOptionWord, LayerOneLowRatesThatFitAreAccepted) {
  FrameHeader h{};
  StreamSettings s{};
  // Joint stereo can share allocation fields above subband 4: 32 + (2 x 4 + 28) x 4 = 176 bits,
  // within the 256 available.
  EXPECT_EQ(ApplyOptionWord(44100, 16, 2, 0, 0x40119u | 0x80u, h, s), 1);  // joint stereo
  // At 32 kHz the frame has 12 slots, so even with the CRC word 32 + 16 + 256 = 304 bits fit.
  EXPECT_EQ(ApplyOptionWord(32000, 16, 2, 0, 0x50119u, h, s), 1);           // 384-bit frames
  // One channel halves the allocation: 32 + 128 = 160 bits.
  EXPECT_EQ(ApplyOptionWord(44100, 16, 1, 0, 0x40119u, h, s), 1);           // mono
  EXPECT_EQ(ApplyOptionWord(44100, 16, 2, 0, 0x40219u, h, s), 1);           // 64 kbit/s
}

}  // namespace
