#include "host/files.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

// Work directories to remove on a signal: fixed storage, because the signal
// handler may only use async-signal-safe calls on it.
constexpr int kMaxWorkDirs = 4;
constexpr size_t kPathRoom = 256;
char g_work_dirs[kMaxWorkDirs][kPathRoom];

// Every name the host creates in a work directory.
constexpr const char* kWorkNames[] = {"in.pcm",    "out.mp2", "in.mp2",
                                      "stdin.dat", "out.snd", "verify.pcm"};

void RemoveWorkDirAt(const char* dir) {
  char path[kPathRoom + 16];
  for (const char* name : kWorkNames) {
    size_t length = strlen(dir);
    memcpy(path, dir, length);
    path[length] = '/';
    size_t name_length = strlen(name);
    memcpy(path + length + 1, name, name_length + 1);
    unlink(path);
  }
  rmdir(dir);
}

void OnSignal(int signal_number) {
  for (auto& dir : g_work_dirs) {
    if (dir[0] != '\0') RemoveWorkDirAt(dir);
  }
  ::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

std::string ErrnoText() { return std::strerror(errno); }

bool WriteAllFd(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t done = write(fd, data, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += done;
    size -= static_cast<size_t>(done);
  }
  return true;
}

struct OutputFormat {
  const char* extension;
  int format;
};
constexpr OutputFormat kOutputFormats[] = {
    {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
    {"aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
    {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    {"oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    {"au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
    {"snd", SF_FORMAT_AU | SF_FORMAT_PCM_16},
    {"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16},
    {"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
    {"raw", SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE},
    {"pcm", SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE},
};

}  // namespace

bool MakeWorkDir(WorkDir& dir, std::string& error) {
  const char* base = std::getenv("TMPDIR");
  // The interruption handler keeps the directory's name in fixed storage;
  // a $TMPDIR too long for it is passed over.
  constexpr char kPattern[] = "/mpegfilter-XXXXXX";
  std::string root =
      (base != nullptr && base[0] == '/' && strlen(base) + sizeof kPattern <= kPathRoom) ? base
                                                                                         : "/tmp";
  std::string pattern = root + kPattern;
  if (mkdtemp(pattern.data()) == nullptr) {
    error = "cannot make a work directory in " + root + ": " + ErrnoText();
    return false;
  }
  dir.path = pattern;
  for (auto& slot : g_work_dirs) {
    if (slot[0] == '\0') {
      std::strncpy(slot, dir.path.c_str(), kPathRoom - 1);
      break;
    }
  }
  return true;
}

void RemoveWorkDir(WorkDir& dir) {
  if (dir.path.empty()) return;
  for (auto& slot : g_work_dirs) {
    if (dir.path == slot) slot[0] = '\0';
  }
  std::error_code ec;
  std::filesystem::remove_all(dir.path, ec);
  dir.path.clear();
}

std::string WorkFile(const WorkDir& dir, const char* name) { return dir.path + "/" + name; }

void ForgetWorkDirs() {
  for (auto& slot : g_work_dirs) slot[0] = '\0';
}

void InstallCleanupHandlers() {
  struct sigaction action {};
  action.sa_handler = &OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  // A plug-in that crashes takes the host with it; its work files go too.
  sigaction(SIGSEGV, &action, nullptr);
  sigaction(SIGBUS, &action, nullptr);
  sigaction(SIGFPE, &action, nullptr);
  sigaction(SIGABRT, &action, nullptr);
  // A closed pipe on standard output is reported as a write error instead.
  ::signal(SIGPIPE, SIG_IGN);
}

bool CopyFdToFile(int fd, const std::string& path, std::string& error) {
  int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    error = path + ": " + ErrnoText();
    return false;
  }
  char buffer[65536];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = "standard input: " + ErrnoText();
      close(out);
      return false;
    }
    if (got == 0) break;
    if (!WriteAllFd(out, buffer, static_cast<size_t>(got))) {
      error = path + ": " + ErrnoText();
      close(out);
      return false;
    }
  }
  if (close(out) != 0) {
    error = path + ": " + ErrnoText();
    return false;
  }
  return true;
}

bool CopyFileToFd(const std::string& path, int fd, std::string& error) {
  int in = open(path.c_str(), O_RDONLY);
  if (in < 0) {
    error = path + ": " + ErrnoText();
    return false;
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = path + ": " + ErrnoText();
      ok = false;
      break;
    }
    if (got == 0) break;
    if (!WriteAllFd(fd, buffer, static_cast<size_t>(got))) {
      error = "standard output: " + ErrnoText();
      ok = false;
      break;
    }
  }
  close(in);
  return ok;
}

bool MoveIntoPlace(const std::string& from, const std::string& to, std::string& error) {
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno != EXDEV) {
    error = to + ": " + ErrnoText();
    return false;
  }
  std::string slash_dir =
      to.rfind('/') == std::string::npos ? "./" : to.substr(0, to.rfind('/') + 1);
  std::string partial = slash_dir + ".mpegfilter-XXXXXX";
  int fd = mkstemp(partial.data());
  if (fd < 0) {
    error = to + ": " + ErrnoText();
    return false;
  }
  bool ok = CopyFileToFd(from, fd, error);
  if (close(fd) != 0 && ok) {
    error = to + ": " + ErrnoText();
    ok = false;
  }
  // mkstemp makes the file 0600; an output gets the usual permissions.
  mode_t mask = umask(0);
  umask(mask);
  chmod(partial.c_str(), 0666 & ~mask);
  if (ok && rename(partial.c_str(), to.c_str()) != 0) {
    error = to + ": " + ErrnoText();
    ok = false;
  }
  if (!ok) unlink(partial.c_str());
  unlink(from.c_str());
  return ok;
}

bool DeliverOutput(const std::string& work_file, const std::string& output, std::string& error) {
  return output == "-" ? CopyFileToFd(work_file, 1, error)
                       : MoveIntoPlace(work_file, output, error);
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool LinkOrCopy(const std::string& target, const std::string& link, std::string& error) {
  // A pipe or device can be read only once: it is copied.
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(target, ec);
  if (!ec && IsRegularFile(target) && symlink(absolute.c_str(), link.c_str()) == 0) return true;
  int in = open(target.c_str(), O_RDONLY);
  if (in < 0) {
    error = target + ": " + ErrnoText();
    return false;
  }
  bool ok = CopyFdToFile(in, link, error);
  close(in);
  return ok;
}

bool StageInput(const std::string& input, const WorkDir& work, const char* work_name,
                std::string& staged, std::string& error) {
  if (input != "-" && input.size() < PATH_MAX && IsRegularFile(input)) {
    staged = input;
    return true;
  }
  staged = WorkFile(work, work_name);
  return input == "-" ? CopyFdToFile(0, staged, error) : LinkOrCopy(input, staged, error);
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

int64_t FileSize(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

bool SameFile(const std::string& a, const std::string& b) {
  if (a == "-" || b == "-") return false;
  struct stat first {
  }, second{};
  if (stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0)
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  std::error_code ec1, ec2;
  auto pa = std::filesystem::weakly_canonical(a, ec1);
  auto pb = std::filesystem::weakly_canonical(b, ec2);
  return !ec1 && !ec2 && pa == pb;
}

std::string InputProblem(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return ErrnoText();
  if (S_ISDIR(info.st_mode)) return "Is a directory";
  if (access(path.c_str(), R_OK) != 0) return ErrnoText();
  return {};
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ReplaceExtension(const std::string& name, const std::string& extension) {
  std::string base = BaseName(name);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
  return base + "." + extension;
}

std::string Extension(const std::string& path) {
  std::string base = BaseName(path);
  size_t dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = base.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

int OutputFormatFor(const std::string& path) {
  std::string ext = Extension(path);
  for (const OutputFormat& format : kOutputFormats)
    if (ext == format.extension) return format.format;
  return 0;
}

std::string OutputExtensions() {
  std::string text;
  for (const OutputFormat& format : kOutputFormats) {
    if (!text.empty()) text += ", ";
    text += format.extension;
  }
  return text;
}
