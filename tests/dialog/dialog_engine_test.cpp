// The dialog stand-in itself, run on resource 102 with test procedures: the
// calls a procedure makes, message order, posted messages and ending.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/platform.h"
#include "plugin_encoder/dialog_resource.h"
#include "plugin_encoder/options_dialog.h"
#include "velm_filter.h"

namespace {

// A modal run from the encoder library's resources.
int16_t RunDialog(uint16_t instance, uint16_t resource_id, uint16_t owner, DialogProc proc) {
  return DialogBoxRun(EncoderDialogResources(), instance, resource_id, owner, proc);
}

// What the test procedures saw, in order.
std::vector<std::string> g_seen;
uint16_t g_dialog = 0;

std::string Seen(uint16_t message, uint16_t wparam, int32_t lparam) {
  return std::to_string(message) + ":" + std::to_string(wparam) + ":" +
         std::to_string((static_cast<uint32_t>(lparam) >> 16) & 0xFFFF);
}

constexpr uint16_t kFinish = 77;   // posted command that ends the dialog
constexpr uint16_t kTooLate = 78;  // posted after the end: never delivered

int16_t CallsProc(uint16_t dialog, uint16_t message, uint16_t wparam, int32_t lparam) {
  g_seen.push_back(Seen(message, wparam, lparam));
  if (message == kWmInitDialog) {
    g_dialog = dialog;
    // The unsorted list keeps the order of adding.
    EXPECT_EQ(ComboAddString(dialog, kIdBitrateList, "b"), 0);
    EXPECT_EQ(ComboAddString(dialog, kIdBitrateList, "a"), 1);
    EXPECT_EQ(ComboAddString(dialog, kIdBitrateList, "c"), 2);
    EXPECT_EQ(ComboGetCurSel(dialog, kIdBitrateList), kCbErr);
    EXPECT_EQ(ComboSetCurSel(dialog, kIdBitrateList, 3), kCbErr);
    EXPECT_EQ(ComboSetCurSel(dialog, kIdBitrateList, 1), 1);
    EXPECT_EQ(ComboGetCurSel(dialog, kIdBitrateList), 1);
    EXPECT_EQ(ComboAddString(dialog, kIdCrc, "x"), kCbErr);  // not a list
    // Radio groups and check boxes.
    EXPECT_TRUE(CheckRadioButton(dialog, 1008, 1010, 1009));
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1009), 1);
    EXPECT_TRUE(CheckRadioButton(dialog, 1008, 1010, 1010));
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1009), 0);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1010), 1);
    EXPECT_TRUE(CheckDlgButton(dialog, kIdCrc, 1));
    EXPECT_FALSE(CheckDlgButton(dialog, 4242, 1));
    // Enabling answers whether the control was disabled before.
    uint16_t box = GetDlgItem(dialog, kIdJointStereo);
    EXPECT_NE(box, 0);
    EXPECT_FALSE(EnableWindow(box, false));
    EXPECT_TRUE(EnableWindow(box, false));
    EXPECT_FALSE(IsWindowEnabled(box));
    // Another dialog handle reaches nothing.
    uint16_t other = static_cast<uint16_t>(dialog + 100);
    EXPECT_EQ(GetDlgItem(other, kIdCrc), 0);
    EXPECT_EQ(IsDlgButtonChecked(other, kIdCrc), 0);
    EXPECT_FALSE(EndDialog(other, 5));
    EXPECT_FALSE(PostMessage(other, kWmCommand, kFinish, 0));
    EXPECT_EQ(GetDlgItem(dialog, 4242), 0);
    // A posted message waits until this one has returned.
    EXPECT_TRUE(PostMessage(dialog, kWmCommand, kFinish, 0));
    g_seen.push_back("init done");
    return 1;
  }
  if (message == kWmCommand && wparam == kFinish) {
    PostMessage(dialog, kWmCommand, kTooLate, 0);
    EndDialog(dialog, 42);
    // Nested dialogs are refused while one runs.
    EXPECT_EQ(RunDialog(ModuleInstance(), kOptionsDialogResource, 0, &CallsProc), kDialogFailed);
    return 1;
  }
  return 0;
}

int16_t DeafProc(uint16_t dialog, uint16_t message, uint16_t wparam, int32_t lparam) {
  g_seen.push_back(Seen(message, wparam, lparam));
  if (message == kWmInitDialog) ComboAddString(dialog, kIdBitrateList, "only");
  return 0;  // never ends the dialog, not even on the close message
}

class DialogEngine : public ::testing::Test {
 protected:
  void SetUp() override { g_seen.clear(); }
  void TearDown() override { DialogSetPresentation(nullptr); }
};

TEST_F(DialogEngine, CallsMessagesAndPostedOrder) {
  ASSERT_TRUE(DialogUseScript(""));
  EXPECT_EQ(RunDialog(ModuleInstance(), kOptionsDialogResource, 9, &CallsProc), 42);
  std::vector<std::string> expected = {"272:0:0", "init done", "273:77:0"};
  EXPECT_EQ(g_seen, expected);
  // The dialog is gone: its handle reaches nothing any more.
  EXPECT_EQ(GetDlgItem(g_dialog, kIdCrc), 0);
  EXPECT_FALSE(EndDialog(g_dialog, 1));
  const std::string& report = DialogLastState();
  EXPECT_NE(report.find("1010 radio \"citt j.17\" checked=1 enabled=1"), std::string::npos);
  EXPECT_NE(report.find("1022 checkbox \"Joint Stereo\" checked=0 enabled=0"), std::string::npos);
  EXPECT_NE(report.find("1012 list \"\" checked=0 enabled=1 selection=1\nentry 0 \"b\"\n"
                        "entry 1 \"a\"\nentry 2 \"c\"\n"),
            std::string::npos);
}

TEST_F(DialogEngine, ClicksSendCommandsWithTheirNotification) {
  ASSERT_TRUE(DialogUseScript("click 1019 click 1003 click -1 click 4242 choose 1 choose 0 close"));
  EXPECT_EQ(RunDialog(ModuleInstance(), kOptionsDialogResource, 0, &DeafProc), kDialogFailed);
  // Buttons notify "clicked" (0), the list "selection changed" (1); statics,
  // unknown ids and entries past the list's end send nothing; the close box
  // reaches the procedure twice (script, then the run's own close when input
  // is exhausted) and the run gives up.
  std::vector<std::string> expected = {"272:0:0",    "273:1019:0", "273:1003:0",
                                       "273:1012:1", "16:0:0",     "16:0:0"};
  EXPECT_EQ(g_seen, expected);
}

TEST_F(DialogEngine, CannotBeCreated) {
  DialogSetPresentation(nullptr);
  EXPECT_EQ(RunDialog(ModuleInstance(), kOptionsDialogResource, 0, &CallsProc), kDialogFailed);
  ASSERT_TRUE(DialogUseScript("ok"));
  EXPECT_EQ(RunDialog(ModuleInstance(), 999, 0, &CallsProc), kDialogFailed);
  EXPECT_EQ(RunDialog(ModuleInstance(), kOptionsDialogResource, 0, nullptr), kDialogFailed);
  EXPECT_EQ(RunDialog(static_cast<uint16_t>(ModuleInstance() ^ 0x8000), kOptionsDialogResource,
                         0, &CallsProc),
            kDialogFailed);
  EXPECT_TRUE(g_seen.empty());  // no procedure ever saw a message
}

// A presentation that cannot be shown fails the run before initialisation.
bool RefuseOpen(DialogSession&) { return false; }
void NoRun(DialogSession&) {}
const DialogPresentation kRefusing = {"refusing", RefuseOpen, NoRun, NoRun};

TEST_F(DialogEngine, PresentationThatCannotOpenFailsTheRun) {
  DialogSetPresentation(&kRefusing);
  EXPECT_EQ(RunDialog(ModuleInstance(), kOptionsDialogResource, 0, &CallsProc), kDialogFailed);
  EXPECT_TRUE(g_seen.empty());
  EXPECT_EQ(FILTERGETOPTIONS(0, ModuleInstance(), 44100, 2, 0, 0x4051Au), 0x4051Au);
}

}  // namespace
