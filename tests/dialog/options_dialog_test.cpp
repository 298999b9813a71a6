// The options dialog driven through the scripted presentation: what it shows
// when it opens, what each action changes, and the option word it returns.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/platform.h"
#include "plugin_encoder/dialog_resource.h"
#include "plugin_encoder/options_dialog.h"
#include "velm_filter.h"

namespace {

// One control as the last run left it, read back from the state report.
struct ControlState {
  std::string kind;
  std::string text;
  int checked = 0;
  int enabled = 0;
  int selection = -1;
  std::vector<std::string> entries;
};

// Works line by line and depends on their order: a control line such as `1012 list "" checked=0
// enabled=1 selection=0` starts a new record, and the "entry" lines that follow are added to the
// record started last.
std::map<int, ControlState> ParseState(const std::string& report) {
  std::map<int, ControlState> out;
  std::istringstream in(report);
  std::string line;
  int last_id = 0;
  // Made-up keys count down from here (-1000, -1001, ...), well away from the ids the tests look
  // up.
  int unnamed = -1000;
  while (std::getline(in, line)) {
    if (line.rfind("entry ", 0) == 0) {
      size_t q = line.find('"');
      // The text runs from the first quote to the last, so the leading blank of " 32 K-bits/sec"
      // is kept and the tests can compare it exactly.
      out[last_id].entries.push_back(line.substr(q + 1, line.rfind('"') - q - 1));
      continue;
    }
    ControlState c;
    int id = 0;
    std::istringstream words(line);
    words >> id >> c.kind;
    size_t q1 = line.find('"');
    size_t q2 = line.find('"', q1 + 1);
    c.text = line.substr(q1 + 1, q2 - q1 - 1);
    // On a line without a selection part the scan stops early and selection keeps its initial -1.
    std::sscanf(line.c_str() + q2 + 1, " checked=%d enabled=%d selection=%d", &c.checked,
                &c.enabled, &c.selection);
    // Static texts and group boxes share id -1: keep each under its own key.
    last_id = id == -1 ? unnamed-- : id;
    // The record has to be in the map before the next line is read, because entry lines append to
    // this stored copy and not to c.
    out[last_id] = c;
  }
  return out;
}

class OptionsDialog : public ::testing::Test {
 protected:
  // The chosen presentation stays in force between calls, so without this reset one test's script
  // would still be active in the next.
  void TearDown() override { PlatformSetDialogPresentation(VELM_DIALOG_NONE, nullptr); }

  // Runs FILTERGETOPTIONS with this script as the user's part.
  uint32_t Run(const char* script, int32_t rate, int16_t channels, uint32_t word) {
    // An ASSERT cannot be used in a function that returns a value. After a refusal the previous
    // presentation stays in force, so the results that follow belong to that one and not to this
    // script.
    EXPECT_EQ(PlatformSetDialogPresentation(VELM_DIALOG_SCRIPT, script), 1) << script;
    uint32_t result = FILTERGETOPTIONS(0x55, ModuleInstance(), rate, channels, 0, word);
    // The report is still readable after the dialog has ended, even by cancel. Replacing the map
    // here invalidates any reference obtained earlier from Entries().
    state = ParseState(DialogLastState());
    return result;
  }

  // Indexing creates an empty record if the report had no list, so a missing list shows up as zero
  // entries and selection -1. Tests check the size before they index into the result.
  const std::vector<std::string>& Entries() { return state[kIdBitrateList].entries; }
  int Selection() { return state[kIdBitrateList].selection; }

  std::map<int, ControlState> state;
};

TEST_F(OptionsDialog, DefaultWordAtCdRateStereo) {
  // A word of 0 opens the dialog with the defaults, and OK without any change hands back the
  // default word.
  EXPECT_EQ(Run("ok", 44100, 2, 0), VELM_OPT_DEFAULT);
  for (int id : {kIdLayer2, kIdModel2, kIdEmphasisNone, kIdOriginal}) {
    EXPECT_EQ(state[id].checked, 1) << id;
  }
  for (int id : {kIdLayer1, kIdModel1, kIdEmphasis5015, kIdEmphasisCcitt, kIdCrc, kIdCopyright,
                 kIdJointStereo}) {
    EXPECT_EQ(state[id].checked, 0) << id;
  }
  EXPECT_EQ(state[kIdJointStereo].enabled, 1);
  ASSERT_EQ(Entries().size(), 14u);
  EXPECT_EQ(Entries()[0], " 32 K-bits/sec, 0.74 bits/sample**");
  // The word stores the position plus one: position 8 is bitrate index 9, the 09 in the default
  // word 0x0004091A.
  EXPECT_EQ(Selection(), 8);
  // The expected figures fit K-bits times 1024 divided by the rate, cut and not rounded to two
  // decimals: 160 * 1024 / 44100 = 3.7152 gives 3.71, and 288 gives 6.687, shown as 6.68.
  EXPECT_EQ(Entries()[8], "160 K-bits/sec, 3.71 bits/sample");
}

TEST_F(OptionsDialog, StereoAndMonoMarkDifferentLayerIIBitrates) {
  auto marked = [](const std::vector<std::string>& entries) {
    std::vector<int> kbps;
    for (const std::string& e : entries) {
      // The size test keeps size() - 2 from wrapping below zero on a short entry. stoi skips the
      // leading blank and stops at the first non-digit, so " 32 K-bits/sec" yields 32.
      if (e.size() > 2 && e.compare(e.size() - 2, 2, "**") == 0) kbps.push_back(std::stoi(e));
    }
    return kbps;
  };
  // Cancel is enough here, since the marks are already set when the list is filled on opening.
  Run("cancel", 44100, 2, 0);
  EXPECT_EQ(marked(Entries()), (std::vector<int>{32, 48, 56, 80}));
  Run("cancel", 44100, 1, 0);
  EXPECT_EQ(marked(Entries()), (std::vector<int>{224, 256, 320, 384}));
  EXPECT_EQ(state[kIdJointStereo].enabled, 0);
}

TEST_F(OptionsDialog, MonoDisablesJointStereoButKeepsItsCheck) {
  uint32_t word = VELM_OPT_DEFAULT | VELM_OPT_JOINT_STEREO;
  // The click on the disabled box changes nothing.
  EXPECT_EQ(Run("click 1022 ok", 44100, 1, word), word);
  // The check of a disabled box still counts, which is why OK returned the joint stereo bit for
  // one channel as well.
  EXPECT_EQ(state[kIdJointStereo].checked, 1);
  EXPECT_EQ(state[kIdJointStereo].enabled, 0);
  // With two channels the same click clears it.
  EXPECT_EQ(Run("click 1022 ok", 44100, 2, word), VELM_OPT_DEFAULT);
}

TEST_F(OptionsDialog, SwitchingLayerKeepsThePositionNotTheBitrate) {
  uint32_t word = Run("click 1003 ok", 44100, 2, 0);
  EXPECT_EQ(Selection(), 8);
  EXPECT_EQ(Entries()[8], "288 K-bits/sec, 6.68 bits/sample");
  for (const std::string& e : Entries()) EXPECT_EQ(e.find("**"), std::string::npos) << e;
  EXPECT_EQ(state[kIdLayer1].checked, 1);
  EXPECT_EQ(state[kIdLayer2].checked, 0);
  // The index bits stay at 9 and just the layer bits are exchanged: 0x4091A becomes 0x40919.
  EXPECT_EQ(word, (VELM_OPT_DEFAULT & ~VELM_OPT_LAYER2) | VELM_OPT_LAYER1);

  // Another position chosen in Layer I survives the way back to Layer II.
  word = Run("click 1003 choose 13 click 1004 ok", 44100, 2, 0);
  EXPECT_EQ(Selection(), 13);
  EXPECT_EQ(Entries()[13], "384 K-bits/sec, 8.91 bits/sample");
  // Bits 8 to 15 carry the index, here position 13 plus one.
  EXPECT_EQ((word >> 8) & 0xFF, 14u);
}

// One list entry to check: the inputs of a run, a zero-based position and the complete text
// expected there, including the blank that pads two-digit bitrates and any trailing "**".
struct EntryCase {
  int32_t rate;
  int16_t channels;
  // A script may lack an ending, as "click 1003" does. It then ends like the close box, and the
  // list can still be read from the report.
  const char* script;  // picks the layer
  int position;
  const char* text;
};

// OptionsDialog already derives from Test, so the parameter comes in through WithParamInterface;
// deriving from TestWithParam too would bring in a second Test base.
class BitrateEntries : public OptionsDialog, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(BitrateEntries, ShowExactText) {
  const EntryCase& c = GetParam();
  Run(c.script, c.rate, c.channels, 0);
  // Stops the test before the next line could index past a short list.
  ASSERT_EQ(Entries().size(), 14u);
  EXPECT_EQ(Entries()[static_cast<size_t>(c.position)], c.text);
}

// The last rows pin the steps between the rates used for the figures. 32075 still counts as 32000
// (32 * 1024 / 32000 = 1.02), 32076 counts as 44100 (0.74) and 44101 as 48000 (0.68). Very low and
// negative rates fall to 32000.
INSTANTIATE_TEST_SUITE_P(
    Rates, BitrateEntries,
    ::testing::Values(EntryCase{48000, 2, "cancel", 13, "384 K-bits/sec, 8.19 bits/sample"},
                      EntryCase{48000, 1, "cancel", 13, "384 K-bits/sec, 8.19 bits/sample**"},
                      EntryCase{48000, 2, "cancel", 0, " 32 K-bits/sec, 0.68 bits/sample**"},
                      EntryCase{32000, 1, "cancel", 13, "384 K-bits/sec, 12.28 bits/sample**"},
                      EntryCase{32000, 1, "cancel", 4, " 80 K-bits/sec, 2.56 bits/sample"},
                      EntryCase{32000, 2, "click 1003", 9, "320 K-bits/sec, 10.24 bits/sample"},
                      EntryCase{44100, 2, "click 1003", 13, "448 K-bits/sec, 10.40 bits/sample"},
                      EntryCase{44100, 2, "cancel", 7, "128 K-bits/sec, 2.97 bits/sample"},
                      EntryCase{44100, 1, "cancel", 2, " 56 K-bits/sec, 1.30 bits/sample"},
                      // Rates are shown by the thresholds of the suggested sample type.
                      EntryCase{8000, 2, "cancel", 13, "384 K-bits/sec, 12.28 bits/sample"},
                      EntryCase{32075, 2, "cancel", 0, " 32 K-bits/sec, 1.02 bits/sample**"},
                      EntryCase{32076, 2, "cancel", 0, " 32 K-bits/sec, 0.74 bits/sample**"},
                      EntryCase{44101, 2, "cancel", 0, " 32 K-bits/sec, 0.68 bits/sample**"},
                      EntryCase{-5, 2, "cancel", 0, " 32 K-bits/sec, 1.02 bits/sample**"}));

TEST_F(OptionsDialog, RateBelow32000ShowsTheSameListAs32000) {
  Run("cancel", 32000, 2, 0);
  // A copy is required, because the next Run replaces the map that Entries() refers to.
  std::vector<std::string> at32000 = Entries();
  Run("cancel", 22050, 2, 0);
  EXPECT_EQ(Entries(), at32000);
}

TEST_F(OptionsDialog, CancelAndCloseReturnZeroAndKeepTheWord) {
  uint32_t word = 0x4051Au;
  EXPECT_EQ(Run("click 1003 cancel", 44100, 2, word), 0u);
  EXPECT_EQ(ModuleOptionsDialog().dialog_options, word);
  EXPECT_EQ(Run("click 1019 close", 44100, 2, word), 0u);
  EXPECT_EQ(ModuleOptionsDialog().dialog_options, word);
  // A script that runs out acts as the close box.
  EXPECT_EQ(Run("click 1019", 44100, 2, word), 0u);
}

TEST_F(OptionsDialog, BitrateIndexOutsideTheListOpensWithNoSelection) {
  // The 14 positions correspond to indices 1 to 14, so 0 and 15 are the nearest values on either
  // side that match no entry.
  for (uint32_t index : {0u, 15u}) {
    uint32_t word = (VELM_OPT_DEFAULT & ~VELM_OPT_BITRATE_MASK) | (index << 8);
    // With nothing selected OK writes index 0. Both 0x4001A and 0x40F1A therefore come back as
    // 0x4001A, and the odd index 15 is not preserved.
    EXPECT_EQ(Run("ok", 44100, 2, word), VELM_OPT_DEFAULT & ~VELM_OPT_BITRATE_MASK) << index;
    EXPECT_EQ(Selection(), -1);
    // dialog_selection holds the position plus one, so 0 means no selection.
    EXPECT_EQ(ModuleOptionsDialog().dialog_selection, 0);
  }
}

TEST_F(OptionsDialog, OkCaseGivesExactlyTheChosenBits) {
  uint32_t word =
      Run("click 1010 click 1019 click 1020 click 1003 click 1006 choose 0 "
          "click 1021 ok",
          44100, 2, 0);
  EXPECT_EQ(word, 0x1u | 0x4u | 0x40u | 0x100u | 0x10000u | 0x20000u);
  EXPECT_EQ(ModuleOptionsDialog().dialog_selection, 1);
  EXPECT_EQ(state[kIdEmphasisNone].checked, 0);
  EXPECT_EQ(state[kIdModel2].checked, 0);
}

TEST_F(OptionsDialog, OpeningShowsEveryBitOfTheWord) {
  uint32_t word = VELM_OPT_LAYER1 | VELM_OPT_MODEL1 | VELM_OPT_EMPHASIS_50_15 |
                  VELM_OPT_JOINT_STEREO | (3u << 8) | VELM_OPT_CRC | VELM_OPT_COPYRIGHT;
  // OK adds the complements of bits 0, 2 and 5/6 that the word lacked.
  EXPECT_EQ(Run("ok", 48000, 2, word), word);
  for (int id : {kIdLayer1, kIdModel1, kIdEmphasis5015, kIdCrc, kIdCopyright, kIdJointStereo}) {
    EXPECT_EQ(state[id].checked, 1) << id;
  }
  EXPECT_EQ(state[kIdOriginal].checked, 0);
  // Index 3 in the word is position 2 in the list.
  EXPECT_EQ(Selection(), 2);
  // 50/15 wins over CCITT when both are set.
  Run("cancel", 48000, 2, VELM_OPT_DEFAULT | VELM_OPT_EMPHASIS_50_15 | VELM_OPT_EMPHASIS_CCITT);
  EXPECT_EQ(state[kIdEmphasis5015].checked, 1);
  EXPECT_EQ(state[kIdEmphasisCcitt].checked, 0);
}

TEST_F(OptionsDialog, RadioButtonsClearTheirGroupOnly) {
  // Two clicks fall in the emphasis group, so the second must undo the first. The layer group is
  // never clicked and has to keep its default.
  Run("click 1009 click 1010 click 1006 cancel", 44100, 2, 0);
  EXPECT_EQ(state[kIdEmphasisNone].checked, 0);
  EXPECT_EQ(state[kIdEmphasis5015].checked, 0);
  EXPECT_EQ(state[kIdEmphasisCcitt].checked, 1);
  EXPECT_EQ(state[kIdModel1].checked, 1);
  EXPECT_EQ(state[kIdModel2].checked, 0);
  EXPECT_EQ(state[kIdLayer2].checked, 1);
}

TEST_F(OptionsDialog, ChoosingOutsideTheListChangesNothing) {
  // 14 is one past the last position. Both numbers are readable, so the script is accepted and the
  // choice is ignored when it runs.
  EXPECT_EQ(Run("choose 14 choose -1 ok", 44100, 2, 0), VELM_OPT_DEFAULT);
  EXPECT_EQ(Selection(), 8);
}

TEST_F(OptionsDialog, NoPresentationReturnsTheWordAsItWentIn) {
  PlatformSetDialogPresentation(VELM_DIALOG_NONE, nullptr);
  // A zero word is replaced by the default even when no dialog runs; a nonzero word passes through
  // unchanged.
  EXPECT_EQ(FILTERGETOPTIONS(0, ModuleInstance(), 44100, 2, 0, 0), VELM_OPT_DEFAULT);
  EXPECT_EQ(FILTERGETOPTIONS(0, ModuleInstance(), 44100, 2, 0, 0x30145u), 0x30145u);
}

TEST_F(OptionsDialog, AnotherModulesInstanceCreatesNoDialog) {
  // Cancel would give 0: a word back means the dialog never ran.
  ASSERT_EQ(PlatformSetDialogPresentation(VELM_DIALOG_SCRIPT, "cancel"), 1);
  uint16_t other = static_cast<uint16_t>(ModuleInstance() + 1);
  EXPECT_EQ(FILTERGETOPTIONS(0, other, 44100, 2, 0, 0), VELM_OPT_DEFAULT);
  EXPECT_EQ(FILTERGETOPTIONS(0, 0, 44100, 2, 0, 0x4051Au), 0x4051Au);
  // The counter-check: with the right instance the same script does run, so the words above came
  // back because of the instance.
  EXPECT_EQ(FILTERGETOPTIONS(0, ModuleInstance(), 44100, 2, 0, 0x4051Au), 0u);
}

TEST_F(OptionsDialog, UnreadableScriptIsRefusedAndThePreviousChoiceStays) {
  // "cancel" serves as the marker: as long as it stays in force, a later call returns 0.
  ASSERT_EQ(PlatformSetDialogPresentation(VELM_DIALOG_SCRIPT, "cancel"), 1);
  // In turn: a missing number, a word for a number, a fraction, an unknown action and a number as
  // large as 99999.
  for (const char* bad : {"click", "click x", "choose 1.5", "press 1", "click 99999"}) {
    EXPECT_EQ(PlatformSetDialogPresentation(VELM_DIALOG_SCRIPT, bad), 0) << bad;
  }
  EXPECT_EQ(PlatformSetDialogPresentation(VELM_DIALOG_SCRIPT, nullptr), 0);
  EXPECT_EQ(PlatformSetDialogPresentation(7, "ok"), 0);
  // Had the "ok" from one of the refused calls taken effect, this would return the default word.
  EXPECT_EQ(FILTERGETOPTIONS(0, ModuleInstance(), 44100, 2, 0, 0), 0u);
  // Separators: blanks, newlines and ';', any case.
  EXPECT_EQ(PlatformSetDialogPresentation(VELM_DIALOG_SCRIPT, "CLICK 1019;\nOK"), 1);
  EXPECT_EQ(FILTERGETOPTIONS(0, ModuleInstance(), 44100, 2, 0, 0), VELM_OPT_DEFAULT | VELM_OPT_CRC);
}

TEST_F(OptionsDialog, StateReportIsCopiedWithinCapacity) {
  Run("cancel", 44100, 2, 0);
  // With no buffer the call just reports the length, not counting the terminating zero; hence the
  // full + 1 below.
  int32_t full = PlatformDialogState(nullptr, 0);
  ASSERT_GT(full, 0);
  std::string text(static_cast<size_t>(full) + 1, '\0');
  EXPECT_EQ(PlatformDialogState(text.data(), full + 1), full);
  EXPECT_EQ(text.c_str(), DialogLastState());
  char small[8];
  // Filled with a nonzero byte so that the terminator can come from nowhere but the call itself.
  std::memset(small, 'x', sizeof small);
  // The return value is the full length even when the copy is cut, which lets a caller detect
  // truncation. Eight bytes hold seven characters and the zero.
  EXPECT_EQ(PlatformDialogState(small, sizeof small), full);
  EXPECT_EQ(std::string(small), DialogLastState().substr(0, 7));
}

// The resource: every control in order with its kind, text and marks.
TEST(OptionsDialogResource, ControlsInOrder) {
  struct Row {
    int id;
    ControlKind kind;
    const char* text;
    uint16_t marks;
  };
  const Row rows[] = {
      {-1, ControlKind::kGroupBox, "&Compression", 0},
      {1003, ControlKind::kAutoRadioButton, "Layer I", kMarkGroup},
      {1004, ControlKind::kAutoRadioButton, "Layer II", 0},
      {-1, ControlKind::kGroupBox, "&Psychoacoustics", 0},
      {1006, ControlKind::kAutoRadioButton, "Model 1 - MUSICAM", kMarkGroup},
      {1007, ControlKind::kAutoRadioButton, "Model 2 - AT&&T", 0},
      {-1, ControlKind::kGroupBox, "&De-emphasis for decoder", 0},
      {1008, ControlKind::kAutoRadioButton, "None", kMarkGroup},
      {1009, ControlKind::kAutoRadioButton, "0/15 microseconds", 0},
      {1010, ControlKind::kAutoRadioButton, "citt j.17", 0},
      {-1, ControlKind::kStaticLeft, "D&ata Rate/Compression Ratio", kMarkGroup},
      {1012, ControlKind::kDropDownList, "", kMarkTabStop | kMarkVScroll},
      {1019, ControlKind::kAutoCheckBox, "E&nable Error Protection", kMarkTabStop},
      {1020, ControlKind::kAutoCheckBox, "&Copyrighted Material", kMarkTabStop},
      {1021, ControlKind::kAutoCheckBox, "&Original Material", kMarkTabStop},
      {1022, ControlKind::kAutoCheckBox, "&Joint Stereo", kMarkTabStop},
      {1, ControlKind::kDefPushButton, "OK", kMarkTabStop},
      {2, ControlKind::kPushButton, "Cancel", kMarkTabStop},
      {-1, ControlKind::kStaticLeft, "** Non standard bitrate", kMarkGroup},
  };
  const DialogTemplate* d =
      FindDialogResource(EncoderDialogResources(), ModuleInstance(), kOptionsDialogResource);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->caption, "MPEG Encoder Options");
  EXPECT_STREQ(d->font_name, "MS Sans Serif");
  EXPECT_EQ(d->font_points, 8);
  EXPECT_EQ(d->cx, 245);
  EXPECT_EQ(d->cy, 107);
  // Must be fatal: the loop runs to item_count and would read beyond rows if the resource had more
  // controls.
  ASSERT_EQ(d->item_count, sizeof rows / sizeof rows[0]);
  for (size_t i = 0; i < d->item_count; ++i) {
    EXPECT_EQ(d->items[i].id, rows[i].id) << i;
    EXPECT_EQ(d->items[i].kind, rows[i].kind) << i;
    EXPECT_STREQ(d->items[i].text, rows[i].text) << i;
    EXPECT_EQ(d->items[i].marks, rows[i].marks) << i;
  }
  // Item 11 is the drop-down list 1012. Its height reaches 55 + 62 = 117, below the dialog's 107,
  // since a drop-down's height in a dialog template includes the opened list.
  EXPECT_EQ(d->items[11].x, 4);
  EXPECT_EQ(d->items[11].y, 55);
  EXPECT_EQ(d->items[11].cx, 141);
  EXPECT_EQ(d->items[11].cy, 62);
  // Only this module's instance finds it.
  EXPECT_EQ(FindDialogResource(EncoderDialogResources(),
                               static_cast<uint16_t>(ModuleInstance() + 1), 102),
            nullptr);
  EXPECT_EQ(FindDialogResource(EncoderDialogResources(), ModuleInstance(), 103), nullptr);
}

// A single "&" is dropped and at receives the index, in the shown text, of the character after it:
// "D&ata" gives 1, the first "a" of "Data". A doubled "&" becomes one plain character and sets no
// mnemonic.
TEST(DialogText, MnemonicsAndLiteralAmpersands) {
  int at = 0;
  EXPECT_EQ(DialogShownText("Model 2 - AT&&T", &at), "Model 2 - AT&T");
  EXPECT_EQ(at, -1);
  EXPECT_EQ(DialogShownText("D&ata Rate/Compression Ratio", &at), "Data Rate/Compression Ratio");
  EXPECT_EQ(at, 1);
  EXPECT_EQ(DialogShownText("E&nable Error Protection", &at), "Enable Error Protection");
  EXPECT_EQ(at, 1);
  EXPECT_EQ(DialogShownText("trailing&", &at), "trailing");
  // at still held 1 from the previous call, so -1 has to be written when nothing follows the "&".
  EXPECT_EQ(at, -1);
}

}  // namespace
