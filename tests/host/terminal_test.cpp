// mpegfilter on a terminal (a tmux pane) and piped: the progress bar, its
// absence, and the options dialog answered on the terminal.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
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
  // Starts a detached session named t and runs the command in it. The pane would close when its
  // command ends, so the echo records the exit status and the sleep keeps the last screen readable
  // for another 60 seconds.
  explicit TmuxPane(const std::string& command) {
    // The process id keeps concurrent test processes apart. Tests within one process share the
    // name, so a pane has to be destroyed before the next is created.
    socket_ = "mpegfilter-test-" + std::to_string(getpid());
    // The command is handed to the pane's shell rather than typed into it, so __DONE__ appears on
    // screen only once the command has ended.
    ok_ = Tmux("new-session -d -s t -x 120 -y 40 " +
               Quote(command + "; echo __DONE__ $?; sleep 60")) == 0;
  }
  // The same start with a chosen size, for tests whose layout or message length depends on the
  // width.
  TmuxPane(const std::string& command, int columns, int rows) {
    socket_ = "mpegfilter-test-" + std::to_string(getpid());
    ok_ = Tmux("new-session -d -s t -x " + std::to_string(columns) + " -y " +
               std::to_string(rows) + " " + Quote(command + "; echo __DONE__ $?; sleep 60")) == 0;
  }
  // Killing the private server also ends a sleep that is still running, and leaves other tmux
  // servers alone because the socket is named.
  ~TmuxPane() { Tmux("kill-server"); }
  bool ok() const { return ok_; }

  // Returns the visible screen as text, with overwritten lines in their final state. tmux trims
  // trailing spaces by default, so tests can match text followed directly by a newline.
  std::string Capture() {
    return test_support::CommandOutput("tmux -L " + socket_ + " capture-pane -p -t t 2>/dev/null");
  }
  // Polls the pane until it shows marker (true) or the time runs out.
  bool WaitFor(const std::string& marker, int seconds = 60) {
    // A steady clock keeps the deadline right even if the system time is changed during the wait.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (Capture().find(marker) != std::string::npos) return true;
      // The pause keeps the loop from starting tmux processes without a break; a marker is noticed
      // about 100 ms after it appears at the latest, plus the time of the capture.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // The text is in tmux's key notation, such as Enter or C-c, and goes to the program in the pane
  // as if typed.
  void SendKeys(const std::string& keys) { Tmux("send-keys -t t " + keys); }
  // A pane format variable, such as "#{alternate_on}".
  std::string Display(const std::string& format) {
    // display -p prints the expanded format on standard output. Its closing newline is stripped
    // afterwards so that callers can compare with plain values such as "1".
    std::string text = test_support::CommandOutput("tmux -L " + socket_ + " display -p -t t " +
                                                   Quote(format) + " 2>/dev/null");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

 private:
  // Wraps text as one word for the shell that std::system starts, so that the && and ; inside it
  // reach the pane's shell unexpanded.
  static std::string Quote(const std::string& text) {
    std::string quoted = "'";
    // A single quote can't stand inside single quotes, so it closes the quoting, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }
  int Tmux(const std::string& arguments) {
    // Every call names the private socket. The result is the shell's status, 0 when tmux accepted
    // the command.
    return std::system(("tmux -L " + socket_ + " " + arguments + " >/dev/null 2>&1").c_str());
  }
  // Names the server for every call, so it is set before the first one.
  std::string socket_;
  // Whether the session started; tests assert it before waiting, which saves them the full timeout
  // when tmux fails.
  bool ok_ = false;
};

// Runs a single encode and a two-worker encode in a pane and reads the final screen, then repeats
// both with captured output, where nothing may be printed.
TEST(TerminalTest, ProgressBarOnATerminalAndNoneWhenPiped) {
  if (!test_support::ProgramInstalled("tmux")) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  host_test::WriteTone(dir.file("long.wav"), 44100, 2, 20.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  host_test::WriteTone(dir.file("b.wav"), 48000, 1, 2.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const std::string program = host_test::ProgramPath();
  // The && chain makes the echoed status cover both runs: a failure in the first skips the second
  // and shows as a nonzero number.
  TmuxPane pane("cd " + dir.path() + " && " + program + " encode long.wav long.mp2 && " + program +
                " encode -j 2 --output-dir jobs long.wav b.wav");
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitFor("__DONE__")) << pane.Capture();
  std::string screen = pane.Capture();
  EXPECT_NE(screen.find("__DONE__ 0"), std::string::npos) << screen;
  // The single file's bar is replaced by its summary line: 20 s at 44.1 kHz
  // in 766 frames, the stream's size, the speed as a multiple of real time.
  const size_t stream_bytes = test_support::ReadFileBytes(dir.file("long.mp2")).size();
  // 20 s are 882000 samples, and 882000 / 1152 = 765.6 rounds up to 766 frames. The byte count
  // comes from the file itself, and the match stops before the speed, which varies from run to
  // run.
  EXPECT_NE(screen.find("long.wav -> long.mp2: Layer II, 160 kbit/s, stereo, model 2, 766 frames, " +
                        std::to_string(stream_bytes) + " bytes, "),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("x real time\n"), std::string::npos) << screen;
  // The bar starts with the file name and an opening bracket, so finding that text would mean that
  // the summary had not replaced it.
  EXPECT_EQ(screen.find("long.wav ["), std::string::npos) << screen;
  // The workers' summaries, and one combined display for the two of them:
  // bar, percent, speed, time left.
  EXPECT_NE(screen.find("b.wav -> jobs/b.mp2: Layer II, 160 kbit/s, single channel, model 2, "),
            std::string::npos)
      << screen;
  // Workers finish in any order, so these checks look for the parts of the final combined display
  // rather than for its place among the summaries.
  EXPECT_NE(screen.find("[2/2] [===="), std::string::npos) << screen;
  EXPECT_NE(screen.find("] 100%  "), std::string::npos) << screen;
  EXPECT_NE(screen.find("x  0:00 left"), std::string::npos) << screen;

  // Piped, the same commands say nothing at all.
  host_test::RunResult piped = RunHost({"encode", "long.wav", "piped.mp2"}, dir.path());
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
  host_test::RunResult jobs =
      RunHost({"encode", "-j", "2", "--output-dir", "pj", "long.wav", "b.wav"}, dir.path());
  EXPECT_EQ(jobs.status, 0);
  EXPECT_EQ(jobs.err, "");
  // The same input encoded with and without a terminal must give identical bytes: the progress
  // display has no say in the stream.
  EXPECT_EQ(test_support::ReadFileBytes(dir.file("piped.mp2")),
            test_support::ReadFileBytes(dir.file("long.mp2")));
}

// With -q the run must still succeed, but nothing with a percent sign may be left on the screen,
// and the bar always ends in a percentage.
TEST(TerminalTest, QuietHasNoBarOnATerminal) {
  if (!test_support::ProgramInstalled("tmux")) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  host_test::WriteTone(dir.file("a.wav"), 44100, 2, 3.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  TmuxPane pane("cd " + dir.path() + " && " + host_test::ProgramPath() + " encode -q a.wav a.mp2");
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitFor("__DONE__")) << pane.Capture();
  std::string screen = pane.Capture();
  EXPECT_NE(screen.find("__DONE__ 0"), std::string::npos) << screen;
  EXPECT_EQ(screen.find('%'), std::string::npos) << screen;
}

// The rate and channel options give the dialog its input format, which is why the result reads
// single channel without a choice being made.
TEST(TerminalTest, OptionsDialogAnsweredOnTheTerminal) {
  if (!test_support::ProgramInstalled("tmux")) GTEST_SKIP() << "tmux is not installed";
  TmuxPane pane(host_test::ProgramPath() + " options --rate 48000 --channels 1");
  ASSERT_TRUE(pane.ok());
  // The key is sent only after the title is visible, because a key sent earlier could arrive
  // before the dialog is ready for it.
  ASSERT_TRUE(pane.WaitFor("MPEG Encoder Options", 20)) << pane.Capture();
  // Enter presses OK: the defaults come back.
  pane.SendKeys("Enter");
  ASSERT_TRUE(pane.WaitFor("__DONE__", 20)) << pane.Capture();
  std::string screen = pane.Capture();
  // The option word and its description must be on neighbouring lines, as the newline inside the
  // search text requires.
  EXPECT_NE(screen.find("0x0004091A\nLayer II, 160 kbit/s, single channel"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("__DONE__ 0"), std::string::npos) << screen;
}

// One of keys and signal is filled in and the other empty; the test tries keys first and uses the
// signal only when keys is empty.
struct InterruptCase {
  const char* name;
  const char* keys;    // sent to the pane, or "" for a signal
  const char* signal;  // sent to the program with kill, or ""
};

class DialogInterruptTest : public testing::TestWithParam<InterruptCase> {};

// An interruption during the dialog gives the terminal back (normal screen,
// mouse reporting and keypad off) and ends as a cancel.
TEST_P(DialogInterruptTest, GivesTheTerminalBackAndCancels) {
  if (!test_support::ProgramInstalled("tmux")) GTEST_SKIP() << "tmux is not installed";
  const InterruptCase& c = GetParam();
  TmuxPane pane(host_test::ProgramPath() + " options", 80, 24);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitFor("MPEG Encoder Options", 20)) << pane.Capture();
  // Confirms that the dialog switched to the alternate screen. Without this, the later check for
  // "0" would also pass for a program that never left the normal one.
  EXPECT_EQ(pane.Display("#{alternate_on}"), "1");
  if (*c.keys != '\0') {
    pane.SendKeys(c.keys);
  } else {
    // The program is the one child of the pane's shell.
    std::string shell = pane.Display("#{pane_pid}");
    // An empty id would leave ps without a parent to look for, so the test stops here instead.
    ASSERT_FALSE(shell.empty());
    // The trailing = in pid= suppresses the column heading, so kill receives bare process ids. The
    // signal goes to the program and not to the shell, which has to survive to print __DONE__ and
    // the status.
    std::string command = "kill -" + std::string(c.signal) + " $(ps -o pid= --ppid " + shell + ")";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  ASSERT_TRUE(pane.WaitFor("__DONE__", 20)) << pane.Capture();
  std::string screen = pane.Capture();
  // The marker must follow directly after the message, so leftover dialog text between the two
  // would fail the match.
  EXPECT_NE(screen.find("mpegfilter: options dialog cancelled\n__DONE__ 1"), std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("MPEG Encoder Options"), std::string::npos) << screen;
  EXPECT_EQ(pane.Display("#{alternate_on}"), "0");
  // The three flags are expanded in one call and come back as one string, so "000" means that each
  // of them is off.
  EXPECT_EQ(pane.Display("#{mouse_any_flag}#{mouse_standard_flag}#{keypad_flag}"), "000");
  // The cursor must be visible again too, since a full-screen program may have hidden it.
  EXPECT_EQ(pane.Display("#{cursor_flag}"), "1");
}

// The signal names are written without SIG because they are placed straight after the dash of
// kill.
INSTANTIATE_TEST_SUITE_P(Cases, DialogInterruptTest,
                         testing::Values(InterruptCase{"ctrl_c", "C-c", ""},
                                         InterruptCase{"sigterm", "", "TERM"},
                                         InterruptCase{"sighup", "", "HUP"}),
                         [](const testing::TestParamInfo<InterruptCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// environment is whatever can stand in front of the program on a shell line: a variable assignment
// or a wrapping command. message leaves out the "mpegfilter: " prefix, which the test adds.
struct NoTerminalCase {
  const char* name;
  const char* environment;  // before the program
  const char* arguments;
  const char* message;
};

class DialogWithoutTerminalTest : public testing::TestWithParam<NoTerminalCase> {};

// With no terminal type the dialog can draw on, options and --dialog fail
// (the plug-in would hand back the starting word as if it were chosen).
TEST_P(DialogWithoutTerminalTest, FailsWithAMessage) {
  if (!test_support::ProgramInstalled("tmux")) GTEST_SKIP() << "tmux is not installed";
  const NoTerminalCase& c = GetParam();
  TempDir dir;
  // The options cases don't read this file; it is there so that encode --dialog has a valid input
  // and can fail only because of the dialog.
  host_test::WriteTone(dir.file("in.wav"), 44100, 2, 0.2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  // The width matters: the longest message is 114 characters with its prefix, and on 80 columns it
  // would wrap and no longer match as one line.
  TmuxPane pane("cd " + dir.path() + " && " + c.environment + " " + host_test::ProgramPath() +
                    " " + c.arguments,
                160, 24);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitFor("__DONE__", 20)) << pane.Capture();
  std::string screen = pane.Capture();
  EXPECT_NE(screen.find(std::string("mpegfilter: ") + c.message + "\n__DONE__ 1"),
            std::string::npos)
      << screen;
  // This is the word the dialog gives for its defaults; finding it would mean that a dialog that
  // was never shown had been taken as answered.
  EXPECT_EQ(screen.find("0x0004091A"), std::string::npos) << screen;
  struct stat info {};
  // A nonzero result from stat means that in.mp2, the name encode would derive from in.wav, was
  // not created.
  EXPECT_NE(stat(dir.file("in.mp2").c_str(), &info), 0);
}

// setsid starts the program in a new session without a controlling terminal, so /dev/tty can't be
// opened although the pane itself is one; standard input is also taken from /dev/null.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialogWithoutTerminalTest,
    testing::Values(
        NoTerminalCase{"unknown_type", "TERM=nosuchterm", "options",
                       "the options dialog needs a terminal of a known type; TERM 'nosuchterm' is "
                       "not in the terminal database"},
        NoTerminalCase{"unknown_type_encode", "TERM=nosuchterm", "encode --dialog in.wav",
                       "the options dialog needs a terminal of a known type; TERM 'nosuchterm' is "
                       "not in the terminal database"},
        NoTerminalCase{"unset", "env -u TERM", "options",
                       "the options dialog needs a terminal, and TERM is not set"},
        NoTerminalCase{"no_terminal", "setsid", "options </dev/null",
                       "the options dialog needs a terminal (/dev/tty cannot be opened)"}),
    [](const testing::TestParamInfo<NoTerminalCase>& param_info) {
      return std::string(param_info.param.name);
    });

// A script stands in for the terminal here, so these tests need no tmux. Its steps are separated
// by semicolons and end in ok or cancel.
TEST(DialogScriptTest, OptionsPrintsTheChosenWordOrFailsOnCancel) {
  // Layer I, model 1, CRC, first bitrate entry, OK.
  host_test::RunResult chosen =
      RunHost({"options", "--dialog-script", "click 1003; click 1006; click 1019; choose 0; ok"});
  EXPECT_EQ(chosen.status, 0) << chosen.err;
  // The first 11 characters are 0x, eight hex digits and the newline, which compares the option
  // word without depending on the description after it.
  EXPECT_EQ(chosen.out.substr(0, 11), "0x00050115\n") << chosen.out;
  host_test::RunResult cancelled = RunHost({"options", "--dialog-script", "cancel"});
  EXPECT_EQ(cancelled.status, 1);
  EXPECT_EQ(cancelled.err, "mpegfilter: options dialog cancelled\n");
  // A cancel must leave standard output empty, so that a caller capturing the word gets none.
  EXPECT_EQ(cancelled.out, "");
}

// Checks that the choices reach the encoder by reading them back from the first frame header
// rather than from printed text.
TEST(DialogScriptTest, EncodeTakesTheDialogsChoice) {
  TempDir dir;
  host_test::WriteTone(dir.file("in.wav"), 32000, 1, 0.5, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  // Entry 7 of the Layer II list is 128 kbit/s; CRC on.
  host_test::RunResult run = RunHost(
      {"encode", "--dialog-script", "choose 7; click 1019; ok", "in.wav", "out.mp2"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  host_test::Header header = host_test::FirstHeader(dir.file("out.mp2"));
  ASSERT_TRUE(header.valid);
  // List entries count from 0, but header index 0 means free format, so entry 7 becomes index 8.
  EXPECT_EQ(header.bitrate_index, 8);
  EXPECT_TRUE(header.crc);
  // In the MPEG header, mode 3 is single channel, which comes from the mono input and not from the
  // script.
  EXPECT_EQ(header.mode, 3);
  // Sampling frequency code 2 stands for 32 kHz in MPEG-1.
  EXPECT_EQ(header.sampling_frequency, 2);
}

// -v anywhere: the settings before the work and the summary after it.
TEST(VerboseTest, SettingsAndSummaryWhenPiped) {
  TempDir dir;
  host_test::WriteTone(dir.file("in.wav"), 48000, 1, 3.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  host_test::RunResult run = RunHost({"encode", "-v", "-b", "96", "in.wav"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  // A Layer II frame has 144 * 96000 / 48000 = 288 bytes, so 125 frames take 36000. The extra byte
  // is the zero padding that follows the last frame, which makes 36001.
  const size_t bytes = test_support::ReadFileBytes(dir.file("in.mp2")).size();
  // 144000 samples: 125 frames of 1152, 288 bytes each at 96 kbit/s.
  EXPECT_EQ(bytes, 125u * 288u + 1u);
  // The settings line is matched up to its newline, including defaults that were not given on the
  // command line, so a changed default shows up here.
  EXPECT_NE(run.err.find("in.wav: 48000 Hz mono, 3 s -> in.mp2: Layer II, 96 kbit/s, single "
                         "channel, model 2, no emphasis, original (option word 0x0004061A)\n"),
            std::string::npos)
      << run.err;
  // The match ends after the byte count because the speed that follows differs between runs.
  EXPECT_NE(run.err.find("in.wav -> in.mp2: Layer II, 96 kbit/s, single channel, model 2, 125 "
                         "frames, " +
                         std::to_string(bytes) + " bytes, "),
            std::string::npos)
      << run.err;
  // Without -v, piped: nothing.
  host_test::RunResult quiet = RunHost({"encode", "in.wav", "again.mp2"}, dir.path());
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
}

// Runs the same failing encode with and without -v: the status stays 2 both times and only the
// plug-in's own messages come and go.
TEST(VerboseTest, PluginDebugOutputOnlyWithV) {
  TempDir dir;
  host_test::WriteTone(dir.file("in.wav"), 44100, 2, 0.3, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  // A plug-in folder whose MPEG.DAT is cut short: the encoder's open fails
  // and says why on its debugger output.
  std::string plugins = dir.file("plugins");
  // The damaged folder is built inside the temporary directory, so the real plug-in files stay
  // untouched. The table file has to exist, though cut to 2000 bytes, or the host would stop
  // earlier with its message about a missing file.
  ASSERT_EQ(std::system(("mkdir " + plugins + " && cp " + test_support::PluginDir() +
                         "/subenc.so " + plugins + "/ && head -c 2000 " +
                         test_support::PluginDir() + "/MPEG.DAT > " + plugins + "/MPEG.DAT")
                            .c_str()),
            0);
  host_test::RunResult quiet =
      RunHost({"encode", "--plugin-dir", plugins, "in.wav", "out.mp2"}, dir.path());
  EXPECT_EQ(quiet.status, 2);
  EXPECT_EQ(quiet.err.find("[plug-in]"), std::string::npos) << quiet.err;
  host_test::RunResult verbose =
      RunHost({"encode", "-v", "--plugin-dir", plugins, "in.wav", "out.mp2"}, dir.path());
  EXPECT_EQ(verbose.status, 2);
  EXPECT_NE(verbose.err.find("[plug-in] Please check bit allocation table alloc_0"),
            std::string::npos)
      << verbose.err;
  // The host's own error must appear beside the plug-in's message, so the user learns which input
  // was affected.
  EXPECT_NE(verbose.err.find("mpegfilter: in.wav: the encoder could not open its output"),
            std::string::npos)
      << verbose.err;
}

// Without MPEG.DAT the plug-ins cannot open anything: the host names the
// file when it loads them, for every command.
TEST(PluginDirTest, MissingTableFileIsNamedAtLoad) {
  TempDir dir;
  host_test::WriteTone(dir.file("in.wav"), 44100, 2, 0.3, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  std::string plugins = dir.file("plugins");
  // Copies the plug-ins but not MPEG.DAT, so loading can fail only because of the missing table
  // file.
  ASSERT_EQ(std::system(("mkdir " + plugins + " && cp " + test_support::PluginDir() + "/*.so " +
                         plugins + "/")
                            .c_str()),
            0);
  // Made with the regular plug-in folder first, so that decode and info below get a valid stream
  // and can't fail because of their input.
  ASSERT_EQ(RunHost({"encode", "in.wav", "ok.mp2"}, dir.path()).status, 0);
  // The whole standard error text is compared, so the path, the system's error wording and the
  // hint about the option all have to match.
  const std::string message = "mpegfilter: " + plugins +
                              "/MPEG.DAT: No such file or directory (the plug-ins' table file; "
                              "--plugin-dir DIR names where the plug-ins and MPEG.DAT lie)\n";
  for (std::vector<std::string> args :
       {std::vector<std::string>{"encode", "in.wav", "out.mp2"},
        std::vector<std::string>{"decode", "ok.mp2", "out.wav"},
        std::vector<std::string>{"info", "ok.mp2"}}) {
    // The option is inserted at index 1, right after the command name: encode in.wav out.mp2
    // becomes encode --plugin-dir DIR in.wav out.mp2.
    args.insert(args.begin() + 1, {"--plugin-dir", plugins});
    host_test::RunResult run = RunHost(args, dir.path());
    EXPECT_EQ(run.status, 2) << args[0];
    EXPECT_EQ(run.err, message) << args[0];
  }
  // --version names both plug-ins' failure and says so in its status.
  host_test::RunResult version = RunHost({"--plugin-dir", plugins, "--version"}, dir.path());
  EXPECT_EQ(version.status, 2);
  EXPECT_EQ(version.out, "mpegfilter 0.1\n");
  // The message comes twice because both plug-ins are tried; the first failure doesn't stop the
  // second attempt.
  EXPECT_EQ(version.err, message + message);
  host_test::RunResult good = RunHost({"--version"}, dir.path());
  EXPECT_EQ(good.status, 0) << good.err;
  // The match stops at the comma, so the test fixes which plug-in answered but not the details
  // printed after its name.
  EXPECT_NE(good.out.find("subenc.so: VELM*SUBENC, "), std::string::npos) << good.out;
  EXPECT_NE(good.out.find("subdec.so: VELM*SUBDEC, "), std::string::npos) << good.out;
}

}  // namespace
