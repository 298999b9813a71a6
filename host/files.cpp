/*
 * Handles the host's files: work directories, the judging of input and output names, and the
 * delivery of finished results. StageInput gives a command a file it can read repeatedly, results
 * are built in a WorkDir, and DeliverOutput brings them to the target that ResolveOutput has
 * classified earlier. MakeWorkDir and RemoveWorkDir keep g_work_dirs up to date, and the signal
 * handlers read it to delete what an interrupted run leaves. Functions that take an error string
 * return false and put the message there.
 */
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
// A slot is free when its first byte is zero, which static storage guarantees at the start.
char g_work_dirs[kMaxWorkDirs][kPathRoom];

// Every name the host creates in a work directory.
constexpr const char* kWorkNames[] = {"in.pcm",    "out.mp2", "in.mp2",
                                      "stdin.dat", "out.snd", "verify.pcm"};

// Runs inside signal handlers, so it builds each path on the stack without allocating. Names that
// do not exist are simply skipped by unlink. rmdir removes only an empty directory, so a new work
// file name must be added to kWorkNames or the directory stays.
void RemoveWorkDirAt(const char* dir) {
  // The 16 extra bytes hold the slash, the name and the final zero; the longest name, verify.pcm,
  // needs 12.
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
  RemoveWorkDirsNow();
  ::signal(signal_number, SIG_DFL);
  // Raising the signal again with its default action lets the parent process see the real cause of
  // death. The signal is blocked while this handler runs, so it takes effect on return.
  raise(signal_number);
}

// Call it directly after the failure, before another call can change errno.
std::string ErrnoText() { return std::strerror(errno); }

// write may take fewer bytes than offered, for instance on a pipe, so the loop goes on with the
// rest. On failure errno is left for the caller's message.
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

// Extensions are stored in lower case and without the dot, the form in which Extension returns
// them.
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

// Also called from the dialog's signal handler. The slots are not cleared, because the callers end
// the process right after.
void RemoveWorkDirsNow() {
  for (auto& dir : g_work_dirs) {
    if (dir[0] != '\0') RemoveWorkDirAt(dir);
  }
}

bool MakeWorkDir(WorkDir& dir, std::string& error) {
  const char* base = std::getenv("TMPDIR");
  // The interruption handler keeps the directory's name in fixed storage;
  // a $TMPDIR too long for it is passed over.
  constexpr char kPattern[] = "/mpegfilter-XXXXXX";
  // $TMPDIR counts only when it is absolute and fits a slot. The pattern takes 19 bytes with its
  // final zero, so a base of up to 237 characters is accepted.
  std::string root =
      (base != nullptr && base[0] == '/' && strlen(base) + sizeof kPattern <= kPathRoom) ? base
                                                                                         : "/tmp";
  std::string pattern = root + kPattern;
  // mkdtemp replaces the X's in place and creates the directory for this user alone.
  if (mkdtemp(pattern.data()) == nullptr) {
    error = "cannot make a work directory in " + root + ": " + ErrnoText();
    return false;
  }
  dir.path = pattern;
  // Registers the directory for removal on a signal. With all four slots taken it is not
  // registered, and only RemoveWorkDir deletes it.
  for (auto& slot : g_work_dirs) {
    if (slot[0] == '\0') {
      // The last byte of a slot is not written, so the name stays terminated.
      std::strncpy(slot, dir.path.c_str(), kPathRoom - 1);
      break;
    }
  }
  return true;
}

// Can be called twice or on a directory that was never made, since the path is emptied afterwards.
// Unlike the signal path it deletes whatever the directory holds, and it ignores errors.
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

// Clears the slots but leaves the directories on disk; a later signal no longer removes them.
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
  // A closed pipe on standard output, and a file grown past the size limit
  // (ulimit -f), are reported as write errors instead.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

// Replaces what path held and leaves fd open for the caller. After a failure a partial file can
// remain.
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
  // Some file systems report a failed write only at close, so its result counts too.
  if (close(out) != 0) {
    error = path + ": " + ErrnoText();
    return false;
  }
  return true;
}

// The destination is used only in messages. The caller keeps ownership of fd and must close it,
// which is where a late write error can show.
bool CopyFileToFd(const std::string& path, int fd, const std::string& destination,
                  std::string& error) {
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
      error = destination + ": " + ErrnoText();
      ok = false;
      break;
    }
  }
  close(in);
  return ok;
}

namespace {

// The descriptor a name of standard output stands for, or -1.
int StandardOutputFd(const std::string& name) {
  if (name == "-" || name == "/dev/stdout") return 1;
  if (name == "/dev/stderr") return 2;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    size_t length = strlen(prefix);
    // A bare prefix with no number after it is not a descriptor name.
    if (name.compare(0, length, prefix) != 0 || name.size() == length) continue;
    int fd = 0;
    for (size_t i = length; i < name.size(); ++i) {
      // Testing fd before it grows keeps the int from overflowing: the largest result is 100000 x
      // 10 + 9 = 1000009. "/dev/fd/3" gives 3, while "/dev/fd/3x" gives -1.
      if (!std::isdigit(static_cast<unsigned char>(name[i])) || fd > 100000) return -1;
      fd = fd * 10 + (name[i] - '0');
    }
    return fd;
  }
  return -1;
}

// Follows symbolic links to the name they end at (which may not exist).
bool FollowLinks(const std::string& name, std::string& path, std::string& error) {
  path = name;
  // The limit ends a chain of links that leads back to itself.
  for (int depth = 0; depth < 40; ++depth) {
    struct stat info {};
    // A name that lstat cannot find also ends the walk, so a link to a missing file yields the
    // name where that file will be created.
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
    std::string target(static_cast<size_t>(PATH_MAX), '\0');
    ssize_t length = readlink(path.c_str(), target.data(), target.size() - 1);
    if (length < 0) {
      error = name + ": " + ErrnoText();
      return false;
    }
    target.resize(static_cast<size_t>(length));
    // A relative link counts from the directory the link is in: out/a.wav pointing to b.wav
    // becomes out/b.wav.
    path = !target.empty() && target[0] == '/' ? target : DirPart(path) + target;
  }
  error = name + ": too many levels of symbolic links";
  return false;
}

// Gives a name that can always be passed to stat: "a.wav" gives ".", "/a.wav" gives "/" and
// "d/a.wav" gives "d".
std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A staged output arrives by rename, which needs write permission on the directory and not just on
// the file.
bool DirWritable(const std::string& name, const std::string& path, std::string& error) {
  std::string dir = DirOf(path);
  struct stat info {};
  if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = name + ": the directory " + dir + " does not exist";
    return false;
  }
  if (access(dir.c_str(), W_OK) != 0) {
    error = name + ": the directory " + dir + " is not writable";
    return false;
  }
  return true;
}

mode_t NewFileMode() {
  // The umask can be read only by setting it, so it is put back at once. With a mask of 022 the
  // result is 0644.
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The staged file's mode and owner as the output's: those of the file it
// replaces, or the usual ones of a new file.
void SetOutputMode(const char* path, const OutputTarget* target) {
  if (target != nullptr && target->replaces) {
    chmod(path, static_cast<mode_t>(target->mode));
    if (geteuid() == 0 && chown(path, static_cast<uid_t>(target->uid),
                                static_cast<gid_t>(target->gid)) != 0) {
      // The mode is kept all the same; the owner is the one who runs this.
    }
  } else {
    chmod(path, NewFileMode());
  }
}

// Within one file system the rename swaps the output in as a single step, so a half-written file
// is not seen under its name. Across file systems the data is copied to a temporary file beside
// the destination, and that file is renamed.
bool MoveOnto(const std::string& from, const std::string& to, const std::string& shown,
              const OutputTarget* target, std::string& error) {
  // Set before the rename, so the file does not appear with the work file's mode.
  SetOutputMode(from.c_str(), target);
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno != EXDEV) {
    error = shown + ": " + ErrnoText();
    return false;
  }
  // Has to be in the destination's directory, or the second rename could cross file systems as
  // well.
  std::string partial = DirPart(to) + ".mpegfilter-XXXXXX";
  if (partial[0] != '/' && DirPart(to).empty()) partial = "./" + partial;
  int fd = mkstemp(partial.data());
  if (fd < 0) {
    error = shown + ": " + ErrnoText();
    return false;
  }
  bool ok = CopyFileToFd(from, fd, shown, error);
  // The descriptor is closed either way, but a copy error already in the message is not
  // overwritten.
  if (close(fd) != 0 && ok) {
    error = shown + ": " + ErrnoText();
    ok = false;
  }
  SetOutputMode(partial.c_str(), target);
  if (ok && rename(partial.c_str(), to.c_str()) != 0) {
    error = shown + ": " + ErrnoText();
    ok = false;
  }
  if (!ok) unlink(partial.c_str());
  // On this path the work file is removed even when the copy failed; after a plain rename error
  // above it stays.
  unlink(from.c_str());
  return ok;
}

}  // namespace

// Decides how an output will be written without writing anything. Names of open descriptors come
// first, then links are followed, then the file type decides. refused marks names turned down by a
// rule, as opposed to errors from the system. A caller may use target only after true, except for
// existing, which is set when a regular file is in the way.
bool ResolveOutput(const std::string& name, bool force, OutputTarget& target, std::string& error,
                   bool& refused) {
  target = OutputTarget{};
  target.name = name;
  refused = false;
  if (name.empty()) {
    error = "OUTPUT is an empty name";
    refused = true;
    return false;
  }
  int fd = StandardOutputFd(name);
  if (fd >= 0) {
    // Finds a closed descriptor now and not after all the work is done.
    if (fcntl(fd, F_GETFL) < 0) {
      error = name + ": the descriptor " + std::to_string(fd) + " is not open";
      return false;
    }
    target.kind = OutputKind::kStandardOutput;
    target.fd = fd;
    return true;
  }
  if (!FollowLinks(name, target.path, error)) return false;
  struct stat info {};
  if (stat(target.path.c_str(), &info) != 0) {
    // Only a missing file means a new output; other failures, such as a directory that may not be
    // searched, are errors.
    if (errno != ENOENT) {
      error = name + ": " + ErrnoText();
      return false;
    }
    target.kind = OutputKind::kStaged;
    return DirWritable(name, target.path, error);
  }
  if (S_ISDIR(info.st_mode)) {
    error = name + ": is a directory; name a file in it, or give --output-dir " + name;
    refused = true;
    return false;
  }
  if (S_ISREG(info.st_mode)) {
    target.kind = OutputKind::kStaged;
    if (!force) {
      error = name + ": exists; not replaced without -f (--force)";
      target.existing = true;
      refused = true;
      return false;
    }
    // Not even -f replaces a file its owner protected, root's run included.
    if (access(target.path.c_str(), W_OK) != 0 || (info.st_mode & 0222) == 0) {
      // For root, access succeeds whatever the mode bits say, so a mode such as 0444 is checked on
      // its own.
      error = name + ": is write-protected; not replaced, not even with -f";
      refused = true;
      return false;
    }
    // Kept for SetOutputMode, because the new file takes the old one's place and would otherwise
    // lose its mode and owner.
    target.replaces = true;
    target.mode = info.st_mode & 07777;
    target.uid = info.st_uid;
    target.gid = info.st_gid;
    return DirWritable(name, target.path, error);
  }
  if (S_ISBLK(info.st_mode) && !force) {
    error = name + ": is a block device; not written without -f (--force)";
    refused = true;
    return false;
  }
  // What is left, such as a FIFO or a character device, is opened and written directly; a rename
  // would put a regular file in its place.
  target.kind = OutputKind::kInPlace;
  if (access(target.path.c_str(), W_OK) != 0) {
    error = name + ": " + ErrnoText();
    return false;
  }
  return true;
}

std::string ShownOutput(const OutputTarget& target) {
  return target.name == "-" ? "standard output" : target.name;
}

bool DeliverOutput(const std::string& work_file, const OutputTarget& target, std::string& error) {
  const std::string shown = ShownOutput(target);
  switch (target.kind) {
    case OutputKind::kStandardOutput:
      return CopyFileToFd(work_file, target.fd, shown, error);
    case OutputKind::kInPlace: {
      // Opened without O_CREAT, so a device or FIFO that has vanished since it was resolved gives
      // an error and not a new file.
      int fd = open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) {
        error = shown + ": " + ErrnoText();
        return false;
      }
      bool ok = CopyFileToFd(work_file, fd, shown, error);
      if (close(fd) != 0 && ok) {
        error = shown + ": " + ErrnoText();
        ok = false;
      }
      return ok;
    }
    case OutputKind::kStaged:
      return MoveOnto(work_file, target.path, shown, &target, error);
  }
  return false;
}

// Replaces an existing file without asking and gives the result the mode of a new file, as there
// is no OutputTarget to take one from.
bool MoveIntoPlace(const std::string& from, const std::string& to, std::string& error) {
  return MoveOnto(from, to, to, nullptr, error);
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

namespace {

// A character device other than a terminal (/dev/zero, /dev/urandom) gives
// data without end: copying it would fill the work directory.
bool EndlessDevice(int fd) {
  struct stat info {};
  // A terminal is let through because its user can end the input. /dev/null is refused along with
  // the endless devices, being a character device too.
  return fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && isatty(fd) == 0;
}

constexpr const char* kEndlessDevice =
    ": a character device, whose data has no end; give a file or a pipe";

}  // namespace

bool LinkOrCopy(const std::string& target, const std::string& link, std::string& error) {
  // A pipe or device can be read only once: it is copied.
  std::error_code ec;
  // A relative target would be looked up from the link's own directory, so the link gets the
  // absolute name.
  std::filesystem::path absolute = std::filesystem::absolute(target, ec);
  // If the link cannot be made, the code falls through to the copy.
  if (!ec && IsRegularFile(target) && symlink(absolute.c_str(), link.c_str()) == 0) return true;
  int in = open(target.c_str(), O_RDONLY);
  if (in < 0) {
    error = target + ": " + ErrnoText();
    return false;
  }
  // Checked on the open descriptor, so the thing tested is the thing that is read.
  if (EndlessDevice(in)) {
    close(in);
    error = target + kEndlessDevice;
    return false;
  }
  bool ok = CopyFdToFile(in, link, error);
  close(in);
  return ok;
}

// A regular file is used where it is, so staged may be the user's own file and must not be changed
// or deleted. Standard input, pipes and the like are copied under work_name, because they cannot
// be read twice.
bool StageInput(const std::string& input, const WorkDir& work, const char* work_name,
                std::string& staged, std::string& error) {
  if (input != "-" && input.size() < PATH_MAX && IsRegularFile(input)) {
    staged = input;
    return true;
  }
  if (input == "-" && EndlessDevice(0)) {
    error = std::string("standard input") + kEndlessDevice;
    return false;
  }
  staged = WorkFile(work, work_name);
  return input == "-" ? CopyFdToFile(0, staged, error) : LinkOrCopy(input, staged, error);
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// -1 means that the file cannot be examined, which keeps it apart from an empty file with size 0.
int64_t FileSize(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

bool SameFile(const std::string& a, const std::string& b) {
  if (a == "-" || b == "-") return false;
  struct stat first {
  }, second{};
  // Device and inode numbers match for hard and symbolic links to one file, where the names would
  // differ.
  if (stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0)
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  // When one of the files does not exist yet, the resolved names are compared: with a directory
  // out present, out/./new.wav and out/new.wav count as the same.
  std::error_code ec1, ec2;
  auto pa = std::filesystem::weakly_canonical(a, ec1);
  auto pb = std::filesystem::weakly_canonical(b, ec2);
  return !ec1 && !ec2 && pa == pb;
}

// An empty result means that the input can be read. Directories are tested first, since one may
// well pass the permission test.
std::string InputProblem(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return ErrnoText();
  if (S_ISDIR(info.st_mode)) return "Is a directory";
  if (access(path.c_str(), R_OK) != 0) return ErrnoText();
  return {};
}

// Keeps the slash so that a name can be appended directly: "a/b.wav" gives "a/" and "b.wav" gives
// an empty string.
std::string DirPart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The directory is dropped and only the last extension replaced: "in/song.wav" with "mp2" gives
// "song.mp2". A leading dot does not start an extension, so ".take" gives ".take.mp2".
std::string ReplaceExtension(const std::string& name, const std::string& extension) {
  std::string base = BaseName(name);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
  return base + "." + extension;
}

// "A.WAV" gives "wav", while "take" and ".wav" give an empty string.
std::string Extension(const std::string& path) {
  std::string base = BaseName(path);
  size_t dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = base.substr(dot + 1);
  // The cast matters because tolower is undefined for negative values, which a plain char can hold
  // in non-ASCII names.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Returns 0 for an extension not in the table, which callers must test for before using the
// format.
int OutputFormatFor(const std::string& path) {
  std::string ext = Extension(path);
  for (const OutputFormat& format : kOutputFormats)
    if (ext == format.extension) return format.format;
  return 0;
}

// Built from the same table as the lookup, so a new row there appears in the error text by itself.
std::string OutputExtensions() {
  std::string text;
  for (const OutputFormat& format : kOutputFormats) {
    if (!text.empty()) text += ", ";
    text += format.extension;
  }
  return text;
}
