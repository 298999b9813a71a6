// Everything mpegfilter says on standard error goes through one Reporter:
// errors, one-line notices, the plug-ins' debugger output and the progress
// bar. A worker process of -j sends the same reports over a pipe to its
// parent, which prints them and draws one combined progress display.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class ReportMode {
  kTerminal,  // standard error is a terminal: progress bar drawn
  kPlain,     // standard error is a file or pipe: no progress bar
  kWorker,    // a -j worker: everything goes to the parent's pipe
};

struct Reporter {
  ReportMode mode = ReportMode::kPlain;
  bool quiet = false;    // notices and the progress bar suppressed
  bool verbose = false;  // debugger output shown
  int pipe_fd = -1;      // kWorker: write end of the pipe to the parent
  int job = 0;           // kWorker: index of the input being worked on
  // Progress bar of the current task (kTerminal).
  std::string label;
  double start_seconds = 0.0;       // monotonic clock at the task's start
  double last_draw_seconds = -1.0;  // throttles redraws to a few per second
  bool bar_visible = false;
  bool on_terminal = false;     // standard error (the parent's, for a worker) is a terminal
  bool summary_follows = false;  // ProgressEnd clears the bar: a summary line replaces it
};

// Mode from the standard error descriptor and the -q / -v flags.
Reporter MakeReporter(bool quiet, bool verbose);

// The reporter that the plug-ins' debug sink writes through (null: dropped).
void SetDebugReporter(Reporter* reporter);
// Sink installed in the plug-ins with PlatformSetDebugSink under -v.
void DebugSinkToReporter(const char* text);

double MonotonicSeconds();

// "mpegfilter: " + text + "\n", always shown.
void ReportError(Reporter& reporter, const std::string& text);
// text + "\n" unless quiet.
void ReportNotice(Reporter& reporter, const std::string& text);
// Plug-in debugger output, shown under -v only.
void ReportDebug(Reporter& reporter, const std::string& text);

// A task with a progress bar: fraction 0..1 of the work, audio_seconds the
// playing time handled so far (for the speed as a multiple of real time).
void ProgressBegin(Reporter& reporter, const std::string& label);
void ProgressUpdate(Reporter& reporter, double fraction, double audio_seconds);
// Draws the final state (100 % on success) and ends the line.
void ProgressEnd(Reporter& reporter, bool success, double audio_seconds);

// One line of the bar: "label  [=====>    ]  45%  12.3x  0:05 left".
std::string FormatProgressLine(const std::string& label, double fraction, double speed,
                               double seconds_left, int width);

// ---- -j: the parent's side ------------------------------------------------
// Messages of a worker: one kind byte, a 4-byte length, the text.
enum class WorkerMessage : char { kError = 'E', kNotice = 'N', kDebug = 'D', kProgress = 'P' };

struct JobProgress {
  double weight = 1.0;         // share of the whole (input size)
  double fraction = 0.0;       // 0..1
  double audio_seconds = 0.0;  // playing time done
  bool finished = false;
};

// Combined display of all jobs: "[3/8] 45%  12.3x  0:05 left".
void DrawCombinedProgress(Reporter& reporter, const std::vector<JobProgress>& jobs);
// Clears the bar before other text is printed.
void ClearProgressLine(Reporter& reporter);
