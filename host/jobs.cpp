/*
 * Runs one work function over a list of inputs, either in this process or in forked workers, and
 * returns the highest status. Each worker has a pipe to the parent: it sends reports as messages,
 * and the end of its pipe tells the parent to reap it. The parent loop fills free worker slots,
 * polls the pipes, passes whole messages to its own reporter and redraws the shared progress. The
 * progress entries are indexed by input and touched only by the parent, so they need no locking.
 */
#include "host/jobs.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/files.h"

namespace {

// A worker the parent has started and not yet reaped; the parent owns fd and closes it when the
// pipe ends.
struct Worker {
  pid_t pid = -1;
  int fd = -1;  // read end of the worker's pipe
  size_t job = 0;
  std::string inbox;  // bytes received, not yet a whole message
};

// A death by signal counts as status 2, so it can't pass for success.
int StatusOf(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  return 2;  // killed by a signal
}

// Handles the whole messages in the worker's inbox.
void Dispatch(Worker& worker, Reporter& reporter, std::vector<JobProgress>& progress) {
  for (;;) {
    // A message is one kind byte, a four-byte length in native byte order, then the text. With a
    // length of 10, nothing is taken until 15 bytes are in; a partial message stays in the inbox
    // for the next read.
    if (worker.inbox.size() < 5) return;
    uint32_t length = 0;
    std::memcpy(&length, worker.inbox.data() + 1, 4);
    if (worker.inbox.size() < 5 + static_cast<size_t>(length)) return;
    char kind = worker.inbox[0];
    std::string text = worker.inbox.substr(5, length);
    worker.inbox.erase(0, 5 + static_cast<size_t>(length));
    switch (static_cast<WorkerMessage>(kind)) {
      case WorkerMessage::kError:
        ReportError(reporter, text);
        break;
      case WorkerMessage::kNotice:
        ReportNotice(reporter, text);
        break;
      case WorkerMessage::kDebug:
        ReportDebug(reporter, text);
        break;
      case WorkerMessage::kProgress: {
        double fraction = 0.0, seconds = 0.0;
        // Progress text that does not hold two numbers is dropped, and the last known values stay.
        if (std::sscanf(text.c_str(), "%lf %lf", &fraction, &seconds) == 2) {
          progress[worker.job].fraction = fraction;
          progress[worker.job].audio_seconds = seconds;
        }
        break;
      }
    }
  }
}

int RunInProcess(size_t count, Reporter& reporter,
                 const std::function<int(size_t, Reporter&)>& work) {
  int worst = 0;
  // A failing input does not stop the ones after it.
  for (size_t i = 0; i < count; ++i) {
    int status = work(i, reporter);
    if (status > worst) worst = status;
  }
  return worst;
}

}  // namespace

int RunJobs(size_t count, int jobs, const std::vector<double>& weights,
            const std::vector<std::string>& labels, Reporter& reporter,
            const std::function<int(size_t, Reporter&)>& work) {
  if (jobs <= 1 || count <= 1) return RunInProcess(count, reporter, work);

  std::vector<JobProgress> progress(count);
  // A weight of zero or less, such as the -1 of an unknown file size, becomes 1.0 so that the
  // input still has a share.
  for (size_t i = 0; i < count && i < weights.size(); ++i)
    progress[i].weight = weights[i] > 0.0 ? weights[i] : 1.0;
  std::vector<Worker> running;
  size_t next = 0;
  int worst = 0;
  ProgressBegin(reporter, "");
  double last_draw = -1.0;
  // Text still buffered at fork would be copied into each worker and printed again when the worker
  // flushes.
  std::fflush(stdout);
  while (next < count || !running.empty()) {
    while (next < count && running.size() < static_cast<size_t>(jobs)) {
      int fds[2];
      pid_t pid = -1;
      if (pipe(fds) == 0) {
        pid = fork();
        if (pid < 0) {
          close(fds[0]);
          close(fds[1]);
        }
      }
      // Also reached when pipe failed, since pid is then still -1.
      if (pid < 0) {
        // The inputs not started are reported; the running workers finish.
        ReportError(reporter, std::string("cannot start a worker: ") + std::strerror(errno) + "; " +
                                  std::to_string(count - next) + " inputs not handled");
        worst = 2;
        // With 5 inputs and 2 started, 3 are reported; this stops further starts, and the outer
        // loop ends once the running workers are reaped.
        next = count;
        break;
      }
      if (pid == 0) {
        close(fds[0]);
        // These are the parent's read ends, inherited through fork; this worker has no use for
        // them.
        for (const Worker& other : running) close(other.fd);
        ForgetWorkDirs();
        Reporter child;
        child.mode = ReportMode::kWorker;
        child.quiet = reporter.quiet;
        child.verbose = reporter.verbose;
        child.on_terminal = reporter.on_terminal;
        child.pipe_fd = fds[1];
        child.job = static_cast<int>(next);
        SetDebugReporter(&child);
        int status = work(next, child);
        close(fds[1]);
        std::fflush(stdout);
        // _exit skips the exit handlers and static destructors inherited from the parent, hence
        // the explicit flush before it.
        _exit(status);
      }
      // The parent must drop its write end, or read would never return 0 and the worker would
      // never count as ended.
      close(fds[1]);
      Worker worker;
      worker.pid = pid;
      worker.fd = fds[0];
      worker.job = next;
      running.push_back(worker);
      ++next;
    }
    std::vector<pollfd> polls;
    for (const Worker& worker : running) polls.push_back(pollfd{worker.fd, POLLIN, 0});
    // The 200 ms limit lets the progress be redrawn even when no worker sends anything.
    int ready = poll(polls.data(), polls.size(), 200);
    if (ready < 0 && errno != EINTR) break;
    for (size_t k = 0; k < running.size();) {
      Worker& worker = running[k];
      bool ended = false;
      if (polls[k].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[4096];
        ssize_t got = read(worker.fd, buffer, sizeof buffer);
        if (got > 0) {
          worker.inbox.append(buffer, static_cast<size_t>(got));
          Dispatch(worker, reporter, progress);
        } else if (got == 0 || errno != EINTR) {
          // Data left in the pipe is read before the end shows as 0, so no message is lost when a
          // worker hangs up.
          ended = true;
        }
      }
      if (ended) {
        close(worker.fd);
        int wait_status = 0;
        while (waitpid(worker.pid, &wait_status, 0) < 0 && errno == EINTR) {
        }
        int status = StatusOf(wait_status);
        if (WIFSIGNALED(wait_status)) {
          std::string label = worker.job < labels.size() ? labels[worker.job] : "input";
          ReportError(reporter, label + ": the worker process died of signal " +
                                    std::to_string(WTERMSIG(wait_status)));
        }
        if (status > worst) worst = status;
        progress[worker.job].finished = true;
        running.erase(running.begin() + static_cast<long>(k));
        // Both lists shrink together and k stays put, so that running[k] and polls[k] still belong
        // to the same worker.
        polls.erase(polls.begin() + static_cast<long>(k));
        // Forces a redraw in this pass, whatever the 0.1 s limit says.
        last_draw = -1.0;
      } else {
        ++k;
      }
    }
    double now = MonotonicSeconds();
    if (last_draw < 0.0 || now - last_draw >= 0.1) {
      DrawCombinedProgress(reporter, progress);
      last_draw = now;
    }
  }
  if (reporter.mode == ReportMode::kTerminal && !reporter.quiet) {
    DrawCombinedProgress(reporter, progress);
    std::fputs("\n", stderr);
    reporter.bar_visible = false;
  }
  return worst;
}
