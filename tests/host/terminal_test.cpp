// mpegfilter on a terminal (a tmux pane) and piped: the progress bar, its
// absence, and the options dialog answered on the terminal.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "host/host_test_util.h"
#include "support/test_support.h"

namespace {

using host_test::RunHost;
using test_support::TempDir;

// A tmux server of its own (socket named after this process), killed at the end.
class TmuxPane {
 public:
  explicit TmuxPane(const std::string& command) {
    socket_ = "mpegfilter-test-" + std::to_string(getpid());
    ok_ = Tmux("new-session -d -s t -x 120 -y 40 " +
               Quote(command + "; echo __DONE__ $?; sleep 60")) == 0;
  }
  ~TmuxPane() { Tmux("kill-server"); }
  bool ok() const { return ok_; }

  std::string Capture() {
    std::string text;
    FILE* pipe = popen(("tmux -L " + socket_ + " capture-pane -p -t t 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return text;
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
    pclose(pipe);
    return text;
  }
  // Polls the pane until it shows marker (true) or the time runs out.
  bool WaitFor(const std::string& marker, int seconds = 60) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (Capture().find(marker) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  void SendKeys(const std::string& keys) { Tmux("send-keys -t t " + keys); }

 private:
  static std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }
  int Tmux(const std::string& arguments) {
    return std::system(("tmux -L " + socket_ + " " + arguments + " >/dev/null 2>&1").c_str());
  }
  std::string socket_;
  bool ok_ = false;
};

bool HaveTmux() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

TEST(TerminalTest, ProgressBarOnATerminalAndNoneWhenPiped) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  host_test::WriteTone(dir.file("long.wav"), 44100, 2, 20.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  host_test::WriteTone(dir.file("b.wav"), 48000, 1, 2.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const std::string program = host_test::ProgramPath();
  TmuxPane pane("cd " + dir.path() + " && " + program + " encode long.wav long.mp2 && " + program +
                " encode -j 2 --output-dir jobs long.wav b.wav");
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitFor("__DONE__")) << pane.Capture();
  std::string screen = pane.Capture();
  EXPECT_NE(screen.find("__DONE__ 0"), std::string::npos) << screen;
  // The single file's bar: name, bar, percent, speed as a multiple of real time, time left.
  EXPECT_NE(screen.find("long.wav [===="), std::string::npos) << screen;
  EXPECT_NE(screen.find("] 100%  "), std::string::npos) << screen;
  EXPECT_NE(screen.find("x  0:00 left"), std::string::npos) << screen;
  // One combined display for the two workers.
  EXPECT_NE(screen.find("[2/2] [===="), std::string::npos) << screen;

  // Piped, the same commands say nothing at all.
  host_test::RunResult piped = RunHost({"encode", "long.wav", "piped.mp2"}, dir.path());
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
  host_test::RunResult jobs =
      RunHost({"encode", "-j", "2", "--output-dir", "pj", "long.wav", "b.wav"}, dir.path());
  EXPECT_EQ(jobs.status, 0);
  EXPECT_EQ(jobs.err, "");
  EXPECT_EQ(test_support::ReadFileBytes(dir.file("piped.mp2")),
            test_support::ReadFileBytes(dir.file("long.mp2")));
}

TEST(TerminalTest, QuietHasNoBarOnATerminal) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  host_test::WriteTone(dir.file("a.wav"), 44100, 2, 3.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  TmuxPane pane("cd " + dir.path() + " && " + host_test::ProgramPath() + " encode -q a.wav a.mp2");
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitFor("__DONE__")) << pane.Capture();
  std::string screen = pane.Capture();
  EXPECT_NE(screen.find("__DONE__ 0"), std::string::npos) << screen;
  EXPECT_EQ(screen.find('%'), std::string::npos) << screen;
}

TEST(TerminalTest, OptionsDialogAnsweredOnTheTerminal) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TmuxPane pane(host_test::ProgramPath() + " options --rate 48000 --channels 1");
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitFor("MPEG Encoder Options", 20)) << pane.Capture();
  // Enter presses OK: the defaults come back.
  pane.SendKeys("Enter");
  ASSERT_TRUE(pane.WaitFor("__DONE__", 20)) << pane.Capture();
  std::string screen = pane.Capture();
  EXPECT_NE(screen.find("0x0004091A\nLayer II, 160 kbit/s, single channel"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("__DONE__ 0"), std::string::npos) << screen;
}

TEST(DialogScriptTest, OptionsPrintsTheChosenWordOrFailsOnCancel) {
  // Layer I, model 1, CRC, first bitrate entry, OK.
  host_test::RunResult chosen =
      RunHost({"options", "--dialog-script", "click 1003; click 1006; click 1019; choose 0; ok"});
  EXPECT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_EQ(chosen.out.substr(0, 11), "0x00050115\n") << chosen.out;
  host_test::RunResult cancelled = RunHost({"options", "--dialog-script", "cancel"});
  EXPECT_EQ(cancelled.status, 1);
  EXPECT_EQ(cancelled.err, "mpegfilter: options dialog cancelled\n");
  EXPECT_EQ(cancelled.out, "");
}

TEST(DialogScriptTest, EncodeTakesTheDialogsChoice) {
  TempDir dir;
  host_test::WriteTone(dir.file("in.wav"), 32000, 1, 0.5, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  // Entry 7 of the Layer II list is 128 kbit/s; CRC on.
  host_test::RunResult run = RunHost(
      {"encode", "--dialog-script", "choose 7; click 1019; ok", "in.wav", "out.mp2"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  host_test::Header header = host_test::FirstHeader(dir.file("out.mp2"));
  ASSERT_TRUE(header.valid);
  EXPECT_EQ(header.bitrate_index, 8);
  EXPECT_TRUE(header.crc);
  EXPECT_EQ(header.mode, 3);
  EXPECT_EQ(header.sampling_frequency, 2);
}

TEST(VerboseTest, PluginDebugOutputOnlyWithV) {
  TempDir dir;
  host_test::WriteTone(dir.file("in.wav"), 44100, 2, 0.3, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  // A plug-in folder without MPEG.DAT: the encoder's open fails and says why.
  std::string plugins = dir.file("plugins");
  ASSERT_EQ(std::system(("mkdir " + plugins + " && cp " + test_support::PluginDir() +
                         "/subenc.so " + plugins + "/")
                            .c_str()),
            0);
  host_test::RunResult quiet =
      RunHost({"encode", "--plugin-dir", plugins, "in.wav", "out.mp2"}, dir.path());
  EXPECT_EQ(quiet.status, 2);
  EXPECT_EQ(quiet.err.find("Could not open"), std::string::npos) << quiet.err;
  host_test::RunResult verbose =
      RunHost({"encode", "-v", "--plugin-dir", plugins, "in.wav", "out.mp2"}, dir.path());
  EXPECT_EQ(verbose.status, 2);
  EXPECT_NE(verbose.err.find("[plug-in] Could not open " + plugins + "/MPEG.DAT!\n"),
            std::string::npos)
      << verbose.err;
  EXPECT_NE(verbose.err.find("mpegfilter: in.wav: the encoder could not open its output"),
            std::string::npos)
      << verbose.err;
}

}  // namespace
