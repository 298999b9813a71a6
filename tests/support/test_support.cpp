/*
 * Captures debug output, makes temporary folders, reads and writes whole files, and runs child
 * programs for the tests. CommandOutput and the path form of RunProcess only fill in
 * ProcessOptions; the main RunProcess forks, drains the child's pipes and then reaps it. Captured
 * debug text sits in one string that outlives the DebugCapture objects.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "velm_filter.h"

namespace test_support {
namespace {
// The sink is a bare function pointer with no object to write to, so the text is static. Captures
// must not overlap: a second one clears the first one's text, and its destructor detaches the sink
// for both.
std::string& Captured() {
  static std::string text;
  return text;
}
void Sink(const char* text) { Captured() += text; }
}  // namespace

// The suites that link the platform statically install the sink of that
// copy; suites that only dlopen plug-ins use each library's own export.
DebugCapture::DebugCapture() {
  Captured().clear();
  PlatformSetDebugSink(&Sink);
}
DebugCapture::~DebugCapture() { PlatformSetDebugSink(nullptr); }
const std::string& DebugCapture::text() const { return Captured(); }
void DebugCapture::clear() { Captured().clear(); }

TempDir::TempDir() {
  std::string pattern = std::string(MPEG_BINARY_DIR) + "/tmp-XXXXXX";
  std::filesystem::create_directories(MPEG_BINARY_DIR);
  // mkdtemp fills in the X's inside pattern and returns a pointer into that same buffer, so path_
  // takes its own copy.
  char* made = mkdtemp(pattern.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp failed under " MPEG_BINARY_DIR);
  path_ = made;
}
TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::vector<unsigned char> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}
std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}
void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// ---- Programs ------------------------------------------------------------------

bool ProgramInstalled(const std::string& program) {
  if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry means the current directory.
    const std::string full = (dir.empty() ? "." : dir) + "/" + program;
    if (access(full.c_str(), X_OK) == 0) return true;
  }
  return false;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  if (argv.empty()) return result;
  // Standard output (when captured) and error, and a pipe that the child
  // closes by its exec and writes errno into when the exec fails.
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, exec_pipe[2] = {-1, -1};
  if ((options.capture_stdout && pipe(out_pipe) != 0) || pipe(err_pipe) != 0 ||
      pipe2(exec_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  std::vector<std::string> copies = argv;
  std::vector<char*> args;
  // execvp wants writable char pointers, so args points into copies, which must stay unchanged
  // until the exec.
  for (std::string& arg : copies) args.push_back(arg.data());
  args.push_back(nullptr);
  const std::string out_path = options.stdout_path.empty() ? "/dev/null" : options.stdout_path;
  const std::string in_path = options.stdin_path.empty() ? "/dev/null" : options.stdin_path;
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    int error = 0;
    // Both files are opened before chdir, so relative stdin and stdout paths refer to the caller's
    // directory, not to options.dir.
    const int in = open(in_path.c_str(), O_RDONLY);
    const int out = options.capture_stdout
                        ? out_pipe[1]
                        : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || (!options.dir.empty() && chdir(options.dir.c_str()) != 0)) {
      error = errno;
    } else {
      dup2(in, 0);
      dup2(out, 1);
      dup2(err_pipe[1], 2);
      execvp(args[0], args.data());
      error = errno;
    }
    ssize_t ignored = write(exec_pipe[1], &error, sizeof error);
    (void)ignored;
    // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
    // otherwise run or be flushed twice.
    _exit(127);
  }
  // The parent must drop its write ends: while it holds one, the reads below never see end of file
  // and would wait forever.
  close(exec_pipe[1]);
  close(err_pipe[1]);
  if (options.capture_stdout) close(out_pipe[1]);
  // poll skips a negative descriptor, which serves both for an uncaptured stdout and for a pipe
  // already closed.
  pollfd fds[2] = {{err_pipe[0], POLLIN, 0},
                   {options.capture_stdout ? out_pipe[0] : -1, POLLIN, 0}};
  int open_count = options.capture_stdout ? 2 : 1;
  // Both pipes are drained together and before waitpid, because a child blocked on a full pipe
  // would never exit.
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
      if (got > 0) {
        (k == 0 ? result.stderr_text : result.stdout_text).append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open_count;
      }
    }
  }
  int exec_error = 0;
  // A successful exec closes the child's end and gives 0 bytes here; a failed one delivers its
  // errno. Only the arrival of bytes counts.
  const bool exec_failed = read(exec_pipe[0], &exec_error, sizeof exec_error) > 0;
  close(exec_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.started = !exec_failed;
  // A child killed by signal 9 gives 137; one that never started keeps exit_code at -1.
  if (result.started)
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& stdin_path,
                         const std::string& stdout_path) {
  ProcessOptions options;
  options.stdin_path = stdin_path;
  options.stdout_path = stdout_path;
  return RunProcess(argv, options);
}

std::string CommandOutput(const std::string& shell_command) {
  ProcessOptions options;
  options.capture_stdout = true;
  return RunProcess({"/bin/sh", "-c", shell_command}, options).stdout_text;
}

// ---- The build ---------------------------------------------------------------------

std::string PluginDir() {
  const char* env = std::getenv("MPEG_INTEROP_PLUGIN_DIR");
  if (env != nullptr && *env != '\0') return env;
  return MPEG_PLUGIN_DIR;
}
std::string SourceDataFile() { return std::string(MPEG_SOURCE_DIR) + "/data/MPEG.DAT"; }

}  // namespace test_support
