/*
 * Turns errors, notices, plug-in debug text and progress figures into lines on standard error or,
 * in worker mode, into records on the pipe to the parent. bar_visible tells whether a bar occupies
 * the current terminal line, so that other text erases it first. ProgressBegin has to come before
 * the updates, because speed and time left are measured from the start time it stores.
 */
#include "host/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Not owned. The sink is a plain function pointer without a context argument, so it finds its
// reporter here; the reporter must outlive its registration or be replaced by null first.
Reporter* g_debug_reporter = nullptr;

// Writes all bytes, retrying after signals and partial writes.
void WriteAll(int fd, const char* data, size_t size) {
  // write may take only part of the data, so pointer and size advance by what it took. An error
  // other than EINTR drops the rest, and callers are not told.
  while (size > 0) {
    ssize_t done = write(fd, data, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += done;
    size -= static_cast<size_t>(done);
  }
}

// The length counts the text alone, without the five header bytes, in the machine's byte order:
// the 17 characters of "0.500000 1.250000" make a 22-byte record. memcpy is needed because the
// length sits at the unaligned offset 1.
void SendToParent(const Reporter& reporter, WorkerMessage kind, const std::string& text) {
  std::string record(5, '\0');
  record[0] = static_cast<char>(kind);
  uint32_t length = static_cast<uint32_t>(text.size());
  std::memcpy(&record[1], &length, 4);
  record += text;
  WriteAll(reporter.pipe_fd, record.data(), record.size());
}

void WriteStderr(const std::string& text) { WriteAll(2, text.data(), text.size()); }

int TerminalWidth() {
  winsize size{};
  if (ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
  return 80;
}

// Rounds to whole seconds: 75.4 gives "1:15", 3725 gives "1:02:05". The negated test catches NaN
// as well as the -1 that callers pass for an unknown time.
std::string FormatClock(double seconds) {
  if (!(seconds >= 0.0) || seconds > 359999.0) return "--:--";
  long total = static_cast<long>(seconds + 0.5);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  }
  return text;
}

void DrawLine(Reporter& reporter, const std::string& line) {
  // "\r" + line + erase to the end of the line.
  WriteStderr("\r" + line + "\x1b[K");
  reporter.bar_visible = true;
}

}  // namespace

Reporter MakeReporter(bool quiet, bool verbose) {
  Reporter reporter;
  reporter.on_terminal = isatty(2) != 0;
  reporter.mode = reporter.on_terminal ? ReportMode::kTerminal : ReportMode::kPlain;
  reporter.quiet = quiet;
  reporter.verbose = verbose;
  return reporter;
}

void SetDebugReporter(Reporter* reporter) { g_debug_reporter = reporter; }

void DebugSinkToReporter(const char* text) {
  if (g_debug_reporter != nullptr && text != nullptr) ReportDebug(*g_debug_reporter, text);
}

double MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Resetting last_draw_seconds lets the next ProgressUpdate redraw at once instead of waiting out
// its 0.1 s.
void ClearProgressLine(Reporter& reporter) {
  if (reporter.bar_visible) {
    WriteStderr("\r\x1b[K");
    reporter.bar_visible = false;
    reporter.last_draw_seconds = -1.0;
  }
}

void ReportError(Reporter& reporter, const std::string& text) {
  if (reporter.mode == ReportMode::kWorker) {
    SendToParent(reporter, WorkerMessage::kError, text);
    return;
  }
  ClearProgressLine(reporter);
  WriteStderr("mpegfilter: " + text + "\n");
}

void ReportNotice(Reporter& reporter, const std::string& text) {
  if (reporter.quiet) return;
  if (reporter.mode == ReportMode::kWorker) {
    SendToParent(reporter, WorkerMessage::kNotice, text);
    return;
  }
  ClearProgressLine(reporter);
  WriteStderr(text + "\n");
}

void ReportDebug(Reporter& reporter, const std::string& text) {
  if (!reporter.verbose) return;
  if (reporter.mode == ReportMode::kWorker) {
    SendToParent(reporter, WorkerMessage::kDebug, text);
    return;
  }
  ClearProgressLine(reporter);
  std::string line = text;
  if (line.empty() || line.back() != '\n') line += '\n';
  WriteStderr("[plug-in] " + line);
}

std::string FormatProgressLine(const std::string& label, double fraction, double speed,
                               double seconds_left, int width) {
  // Negated so that NaN becomes 0 too; the casts to int below need a finite value.
  if (!(fraction >= 0.0)) fraction = 0.0;
  if (fraction > 1.0) fraction = 1.0;
  char numbers[96];
  char speed_text[32];
  if (speed > 0.0 && std::isfinite(speed)) {
    std::snprintf(speed_text, sizeof speed_text, "%.1fx", speed);
  } else {
    std::snprintf(speed_text, sizeof speed_text, "--x");
  }
  std::snprintf(numbers, sizeof numbers, " %3d%%  %s  %s left", static_cast<int>(fraction * 100.0),
                speed_text, FormatClock(seconds_left).c_str());
  std::string shown_label = label;
  // The last column stays free and four more are set aside for brackets and spacing. With width 80
  // and 23 characters of numbers, 52 remain; the label may take 17 of them, and a longer one keeps
  // only its end, after "...".
  int bar_width = width - 1 - static_cast<int>(std::strlen(numbers)) - 4;
  int label_room = bar_width / 3;
  if (static_cast<int>(shown_label.size()) > label_room) {
    shown_label = label_room > 3 ? "..." + shown_label.substr(shown_label.size() - (label_room - 3))
                                 : std::string();
  }
  bar_width -= static_cast<int>(shown_label.size());
  if (bar_width > 40) bar_width = 40;
  std::string line = shown_label;
  if (bar_width >= 5) {
    // At half of 40 cells, 20 are '=' and the next is '>'. At 1.0 filled equals bar_width, so no
    // '>' appears.
    int filled = static_cast<int>(fraction * bar_width);
    line += " [";
    for (int i = 0; i < bar_width; ++i) line += i < filled ? '=' : (i == filled ? '>' : ' ');
    line += "]";
  }
  line += numbers;
  return line;
}

void ProgressBegin(Reporter& reporter, const std::string& label) {
  reporter.label = label;
  reporter.start_seconds = MonotonicSeconds();
  reporter.last_draw_seconds = -1.0;
}

void ProgressUpdate(Reporter& reporter, double fraction, double audio_seconds) {
  double now = MonotonicSeconds();
  // A negative last_draw_seconds means nothing was drawn yet, so the first update passes. The
  // limit also holds for the records a worker sends.
  if (reporter.last_draw_seconds >= 0.0 && now - reporter.last_draw_seconds < 0.1) return;
  reporter.last_draw_seconds = now;
  if (reporter.mode == ReportMode::kWorker) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f %.6f", fraction, audio_seconds);
    SendToParent(reporter, WorkerMessage::kProgress, text);
    return;
  }
  if (reporter.mode != ReportMode::kTerminal || reporter.quiet) return;
  double elapsed = now - reporter.start_seconds;
  double speed = elapsed > 0.0 ? audio_seconds / elapsed : 0.0;
  // Assumes the pace so far continues: 10 s for a quarter of the work leaves 30 s.
  double left = fraction > 0.0 ? elapsed * (1.0 - fraction) / fraction : -1.0;
  DrawLine(reporter, FormatProgressLine(reporter.label, fraction, speed, left, TerminalWidth()));
}

void ProgressEnd(Reporter& reporter, bool success, double audio_seconds) {
  if (reporter.mode == ReportMode::kWorker) {
    if (success) {
      // Without this reset the final 100 % would be dropped when it comes within 0.1 s of the last
      // update.
      reporter.last_draw_seconds = -1.0;
      ProgressUpdate(reporter, 1.0, audio_seconds);
    }
    return;
  }
  if (reporter.mode != ReportMode::kTerminal || reporter.quiet) return;
  if (!success || reporter.summary_follows) {
    ClearProgressLine(reporter);
    return;
  }
  double elapsed = MonotonicSeconds() - reporter.start_seconds;
  double speed = elapsed > 0.0 ? audio_seconds / elapsed : 0.0;
  DrawLine(reporter, FormatProgressLine(reporter.label, 1.0, speed, 0.0, TerminalWidth()));
  WriteStderr("\n");
  reporter.bar_visible = false;
}

void DrawCombinedProgress(Reporter& reporter, const std::vector<JobProgress>& jobs) {
  if (reporter.mode != ReportMode::kTerminal || reporter.quiet) return;
  double now = MonotonicSeconds();
  double total_weight = 0.0, done_weight = 0.0, audio = 0.0;
  size_t finished = 0;
  for (const JobProgress& job : jobs) {
    total_weight += job.weight;
    // A finished job counts in full whatever its last fraction. With weights 3 and 1, the first
    // finished and the second half done, the result is 3.5 / 4 = 0.875, shown as 87%.
    done_weight += job.weight * (job.finished ? 1.0 : job.fraction);
    audio += job.audio_seconds;
    if (job.finished) ++finished;
  }
  double fraction = total_weight > 0.0 ? done_weight / total_weight : 0.0;
  double elapsed = now - reporter.start_seconds;
  double speed = elapsed > 0.0 ? audio / elapsed : 0.0;
  double left = fraction > 0.0 ? elapsed * (1.0 - fraction) / fraction : -1.0;
  std::string label = "[" + std::to_string(finished) + "/" + std::to_string(jobs.size()) + "]";
  DrawLine(reporter, FormatProgressLine(label, fraction, speed, left, TerminalWidth()));
}
