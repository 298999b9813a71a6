// The terminal presentation driven for real: the helper host runs the dialog
// in a detached tmux session of 80 x 24 cells, keys are sent with tmux, and
// the pane is read back as a person would see it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace {

std::string Output(const std::string& command) { return test_support::CommandOutput(command); }

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// Whether the text at pos is drawn dim: follows the attribute sequences
// (ESC [ ... m) from the start of its line; 2 sets dim, 0 / 22 / none clear it.
bool IsDim(const std::string& screen, size_t pos) {
  size_t line = screen.rfind('\n', pos);
  bool dim = false;
  for (size_t at = line == std::string::npos ? 0 : line + 1; at < pos; ++at) {
    if (screen.compare(at, 2, "\x1b[") != 0) continue;
    size_t end = screen.find('m', at);
    if (end == std::string::npos || end > pos) break;
    std::string params = screen.substr(at + 2, end - at - 2) + ";";
    for (size_t start = 0, semi = 0; (semi = params.find(';', start)) != std::string::npos;
         start = semi + 1) {
      std::string p = params.substr(start, semi - start);
      if (p == "2") dim = true;
      if (p.empty() || p == "0" || p == "22") dim = false;
    }
    at = end;
  }
  return dim;
}

class TerminalDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system("tmux -V > /dev/null 2>&1"), 0) << "tmux is not installed";
    socket_ = "mpeg-dialog-" + std::to_string(getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& ch : socket_) {
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '-';
    }
  }
  void TearDown() override { std::system((Tmux() + " kill-server > /dev/null 2>&1").c_str()); }

  std::string Tmux() const { return "tmux -L " + Quoted(socket_) + " -f /dev/null"; }

  // Starts the helper host in a fresh session and waits for the dialog.
  // then: shell commands run in the pane after the helper.
  void Start(int rate, int channels, const char* word, const std::string& then = "") {
    std::string command = std::string(MPEG_DIALOG_HELPER) + " " +
                          Quoted(test_support::PluginDir()) + " " + std::to_string(rate) + " " +
                          std::to_string(channels) + " " + word + " " + Quoted(result_file()) +
                          then;
    std::string start = Tmux() + " new-session -d -s dlg -x 80 -y 24 " + Quoted(command);
    ASSERT_EQ(std::system(start.c_str()), 0);
    ASSERT_TRUE(WaitFor("MPEG Encoder Options")) << Screen();
  }

  std::string result_file() const { return dir_.file("word.txt"); }

  std::string Screen(bool attributes = false) const {
    return Output(Tmux() + " capture-pane -p " + (attributes ? "-e " : "") + "-t dlg 2>/dev/null");
  }

  void Keys(const std::string& keys) {
    ASSERT_EQ(std::system((Tmux() + " send-keys -t dlg " + keys).c_str()), 0) << keys;
  }

  // A press and release of the first mouse button on the first cell of text
  // as the pane shows it, in the terminal's basic mouse report (ESC [ M b x y,
  // each offset by 32, cells counted from 1).
  void ClickOn(const std::string& text) {
    std::istringstream lines(Screen());
    std::string line;
    for (int row = 0; std::getline(lines, line); ++row) {
      size_t col = line.find(text);
      if (col == std::string::npos) continue;
      std::string report;
      for (char button : {' ', '#'}) {
        report += std::string("\x1b[M") + button + static_cast<char>(33 + col) +
                  static_cast<char>(33 + row);
      }
      Keys("-l " + Quoted(report));
      return;
    }
    ADD_FAILURE() << "no \"" << text << "\" on the screen\n" << Screen();
  }

  // Polls until the screen satisfies the condition; the dialog redraws after
  // each key, but the helper runs in another process.
  bool WaitUntil(const std::function<bool(const std::string&)>& condition) {
    for (int i = 0; i < 200; ++i) {
      if (condition(Screen())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  bool WaitFor(const std::string& text) {
    return WaitUntil([&](const std::string& s) { return s.find(text) != std::string::npos; });
  }
  bool WaitGone(const std::string& text) {
    return WaitUntil([&](const std::string& s) { return s.find(text) == std::string::npos; });
  }

  // The word the helper wrote once the dialog ended.
  std::string Result() {
    for (int i = 0; i < 200; ++i) {
      std::string text = Output("cat " + Quoted(result_file()) + " 2>/dev/null");
      if (!text.empty()) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return "";
  }

  test_support::TempDir dir_;
  std::string socket_;
};

TEST_F(TerminalDialog, PersonChoosesLayerBitrateAndCrc) {
  Start(44100, 2, "0");
  std::string screen = Screen();
  for (const char* text : {"[X]",
                           "Compression",
                           "Psychoacoustics",
                           "De-emphasis for decoder",
                           "( ) Layer I",
                           "(*) Layer II",
                           "( ) Model 1 - MUSICAM",
                           "(*) Model 2 - AT&T",
                           "(*) None",
                           "( ) 0/15 microseconds",
                           "( ) citt j.17",
                           "Data Rate/Compression Ratio",
                           "[160 K-bits/sec, 3.71 bits/sample",
                           "[ ] Enable Error Protection",
                           "[ ] Copyrighted Material",
                           "[x] Original Material",
                           "[ ] Joint Stereo",
                           "OK",
                           "Cancel",
                           "** Non standard bitrate"}) {
    EXPECT_NE(screen.find(text), std::string::npos) << text << "\n" << screen;
  }
  // Mnemonic marks are not shown as characters; "&&" is one "&".
  EXPECT_EQ(screen.find('&' + std::string("C")), std::string::npos);
  EXPECT_EQ(screen.find("AT&&T"), std::string::npos);

  // The focus starts in the layer group: Up checks Layer I, and the list
  // keeps its position with Layer I's bitrate there.
  Keys("Up");
  ASSERT_TRUE(WaitFor("(*) Layer I ")) << Screen();
  EXPECT_TRUE(WaitFor("[288 K-bits/sec, 6.68 bits/sample")) << Screen();
  EXPECT_NE(Screen().find("( ) Layer II"), std::string::npos);

  // Tab over the model and emphasis groups to the list; Shift-Tab and Tab
  // again land on the same place.
  Keys("Tab Tab Tab BTab Tab Down");
  ASSERT_TRUE(WaitFor("[320 K-bits/sec, 7.43 bits/sample")) << Screen();

  // The drop-down shows the neighbouring entries, inside the dialog's
  // border; Down and Enter choose.
  Keys("F4");
  ASSERT_TRUE(WaitFor("|160 K-bits/sec, 3.71 bits/sample")) << Screen();
  EXPECT_NE(Screen().find("288 K-bits/sec, 6.68 bits/sample"), std::string::npos);
  EXPECT_EQ(Screen().find("128 K-bits/sec"), std::string::npos) << Screen();
  {
    // The list's bottom edge lies above the dialog's bottom border.
    std::vector<std::string> rows;
    std::istringstream lines(Screen());
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    int list_bottom = -1, frame_bottom = -1;
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
      if (rows[i].find("-v+") != std::string::npos) list_bottom = i;
      if (rows[i].find(" +-----") == 0) frame_bottom = i;
    }
    EXPECT_GT(list_bottom, 0) << Screen();
    EXPECT_LT(list_bottom, frame_bottom) << Screen();
  }
  Keys("Down Enter");
  ASSERT_TRUE(WaitGone("160 K-bits/sec")) << Screen();
  EXPECT_TRUE(WaitFor("[352 K-bits/sec, 8.17 bits/sample")) << Screen();

  // Alt+N is the mnemonic of "E&nable Error Protection".
  Keys("M-n");
  ASSERT_TRUE(WaitFor("[x] Enable Error Protection")) << Screen();

  Keys("Enter");
  // Layer I, model 2, no emphasis, bitrate index 11, CRC, original.
  EXPECT_EQ(Result(), "0x00050B19\n");
}

TEST_F(TerminalDialog, MonoShowsGreyedJointStereoAndEscCancels) {
  Start(48000, 1, "0x4099A");
  std::string plain = Screen();
  EXPECT_NE(plain.find("[x] Joint Stereo"), std::string::npos) << plain;
  // The disabled box is drawn dim (SGR 2); the enabled one next to it is not.
  std::string shown = Screen(true);
  size_t joint = shown.find("oint Stereo");  // "J" is underlined apart
  size_t original = shown.find("riginal Material");
  ASSERT_NE(joint, std::string::npos);
  ASSERT_NE(original, std::string::npos);
  EXPECT_TRUE(IsDim(shown, joint)) << shown;
  EXPECT_FALSE(IsDim(shown, original)) << shown;

  // Alt+A (the list's label "D&ata Rate") jumps to the list, Alt+Down
  // opens it; End in the drop-down shows the two-channel-only bitrates marked for one channel.
  Keys("M-a M-Down End");
  ASSERT_TRUE(WaitFor("384 K-bits/sec, 8.19 bits/sample**")) << Screen();
  EXPECT_NE(Screen().find("224 K-bits/sec, 4.77 bits/sample**"), std::string::npos);
  Keys("Escape");
  ASSERT_TRUE(WaitGone("224 K-bits/sec")) << Screen();
  EXPECT_NE(Screen().find("[160 K-bits/sec, 3.41 bits/sample"), std::string::npos);
  Keys("Escape");
  EXPECT_EQ(Result(), "0x00000000\n");
}

TEST_F(TerminalDialog, SpaceTogglesTheFocusedBox) {
  Start(32000, 2, "0");
  Keys("Tab Tab Tab Tab Space");
  ASSERT_TRUE(WaitFor("[x] Enable Error Protection")) << Screen();
  Keys("Enter");
  EXPECT_EQ(Result(), "0x0005091A\n");
}

// The close box (Ctrl+W, Alt+F4) and Esc all end the dialog with 0.
class TerminalCloseKeys : public TerminalDialog,
                          public ::testing::WithParamInterface<const char*> {};

TEST_P(TerminalCloseKeys, GiveZero) {
  Start(44100, 2, "0x4051A");
  Keys("Tab Up");  // a change that must not come back
  ASSERT_TRUE(WaitFor("(*) Model 1 - MUSICAM")) << Screen();
  Keys(GetParam());
  EXPECT_EQ(Result(), "0x00000000\n");
}

INSTANTIATE_TEST_SUITE_P(Keys, TerminalCloseKeys, ::testing::Values("C-w", "M-F4", "Escape"));

TEST_F(TerminalDialog, PersonUsesTheMouse) {
  Start(44100, 2, "0");
  ClickOn("( ) Layer I");
  ASSERT_TRUE(WaitFor("[288 K-bits/sec, 6.68 bits/sample")) << Screen();
  ClickOn("[288 K-bits");  // opens the drop-down
  ASSERT_TRUE(WaitFor("|224 K-bits/sec, 5.20 bits/sample")) << Screen();
  ClickOn("224 K-bits/sec");  // only the drop-down shows it
  ASSERT_TRUE(WaitFor("[224 K-bits/sec, 5.20 bits/sample")) << Screen();
  ClickOn("[ ] Copyrighted Material");
  ASSERT_TRUE(WaitFor("[x] Copyrighted Material")) << Screen();
  ClickOn("OK");
  // Layer I, model 2, no emphasis, bitrate index 7, copyright, original.
  EXPECT_EQ(Result(), "0x00060719\n");
}

TEST_F(TerminalDialog, MouseOnTheCloseBoxGivesZero) {
  Start(44100, 2, "0");
  ClickOn("[X]");
  EXPECT_EQ(Result(), "0x00000000\n");
}

TEST_F(TerminalDialog, TerminalIsRestoredAfterwards) {
  Start(44100, 2, "0", "; sleep 30");
  auto modes = [&] {
    return Output(Tmux() + " display -p -t dlg '#{alternate_on} #{mouse_any_flag} #{keypad_flag}'");
  };
  EXPECT_EQ(modes(), "1 1 1\n");
  Keys("Escape");
  ASSERT_EQ(Result(), "0x00000000\n");
  // The helper's own output lands on the normal screen.
  ASSERT_TRUE(WaitFor("0x00000000")) << Screen();
  EXPECT_EQ(modes(), "0 0 0\n");
  EXPECT_EQ(Screen().find("MPEG Encoder Options"), std::string::npos);
}

TEST_F(TerminalDialog, EnterPressesTheFocusedPushButton) {
  // Shift-Tab from the first stop wraps round to Cancel.
  Start(44100, 2, "0");
  Keys("BTab Enter");
  EXPECT_EQ(Result(), "0x00000000\n");
}

// The layout at 80 x 24 on a terminal without a dim attribute (vt100):
// group boxes keep their gap, OK and Cancel are boxes one above the other
// as the resource places them, disabled controls show dashes for brackets,
// and the last line holds the key help.
TEST_F(TerminalDialog, LayoutOnAVt100) {
  std::string command = "TERM=vt100 " + std::string(MPEG_DIALOG_HELPER) + " " +
                        Quoted(test_support::PluginDir()) + " 32000 1 0 " + Quoted(result_file());
  ASSERT_EQ(std::system((Tmux() + " new-session -d -s dlg -x 80 -y 24 " + Quoted(command)).c_str()),
            0);
  ASSERT_TRUE(WaitFor("MPEG Encoder Options")) << Screen();
  std::vector<std::string> rows;
  std::istringstream lines(Screen());
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  auto row_of = [&](const std::string& text) {
    for (int i = 0; i < static_cast<int>(rows.size()); ++i)
      if (rows[i].find(text) != std::string::npos) return i;
    return -1;
  };
  // One mono input: Joint Stereo is disabled; Original is not.
  EXPECT_GE(row_of("- - Joint Stereo"), 0) << Screen();
  EXPECT_GE(row_of("[x] Original Material"), 0) << Screen();
  // A blank cell between the boxes of a row.
  EXPECT_GE(row_of("---+ +Psychoacoustics"), 0) << Screen();
  EXPECT_GE(row_of("---+ +De-emphasis for decoder"), 0) << Screen();
  // OK's box directly above Cancel's, in the same columns.
  int ok = row_of("|      OK      |");
  int cancel = row_of("|    Cancel    |");
  ASSERT_GT(ok, 0) << Screen();
  EXPECT_EQ(cancel, ok + 3) << Screen();
  EXPECT_EQ(rows[ok].find("|      OK      |"), rows[cancel].find("|    Cancel    |"));
  EXPECT_NE(rows[ok + 1].find("+=============="), std::string::npos) << Screen();
  EXPECT_NE(rows[cancel - 1].find("+--------------"), std::string::npos) << Screen();
  ASSERT_FALSE(rows.empty());
  EXPECT_NE(rows[23].find("Tab move  Space check"), std::string::npos) << Screen();
  EXPECT_NE(rows[23].find("-x- n/a"), std::string::npos) << Screen();
  Keys("Escape");
  EXPECT_EQ(Result(), "0x00000000\n");
}

TEST_F(TerminalDialog, TooSmallTerminalSaysSoAndStillTakesKeys) {
  std::string command = std::string(MPEG_DIALOG_HELPER) + " " + Quoted(test_support::PluginDir()) +
                        " 44100 2 0 " + Quoted(result_file());
  ASSERT_EQ(std::system((Tmux() + " new-session -d -s dlg -x 60 -y 15 " + Quoted(command)).c_str()),
            0);
  ASSERT_TRUE(WaitFor("too small")) << Screen();
  Keys("Enter");
  EXPECT_EQ(Result(), "0x0004091A\n");
}

TEST(TerminalDialogWithoutTerminal, ReturnsTheWordAsItWentIn) {
  test_support::TempDir dir;
  // A new session has no controlling terminal: /dev/tty cannot be opened.
  std::string command = "setsid " + std::string(MPEG_DIALOG_HELPER) + " " +
                        Quoted(test_support::PluginDir()) + " 44100 2 ";
  EXPECT_EQ(Output(command + "0 " + Quoted(dir.file("a")) + " < /dev/null 2>&1"), "0x0004091A\n");
  EXPECT_EQ(Output(command + "0x30145 " + Quoted(dir.file("b")) + " < /dev/null 2>&1"),
            "0x00030145\n");
}

}  // namespace
