// Files of the host: a private work directory for what a command makes
// before it is finished and for inputs that must be read as files, moving
// finished outputs into place, standard input and output, and output
// formats.
#pragma once

#include <cstdint>
#include <string>

// Private directory under $TMPDIR (or /tmp) removed with everything in it,
// also when the program is interrupted (SIGINT, SIGTERM, SIGHUP) or a
// plug-in crashes (SIGSEGV, SIGBUS, SIGFPE, SIGABRT).
struct WorkDir {
  std::string path;  // empty when none was made
};

bool MakeWorkDir(WorkDir& dir, std::string& error);
void RemoveWorkDir(WorkDir& dir);
// A work directory removed, with everything in it, when it goes out of scope.
struct ScopedWorkDir {
  WorkDir dir;
  ScopedWorkDir() = default;
  ScopedWorkDir(const ScopedWorkDir&) = delete;
  ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;
  ~ScopedWorkDir() { RemoveWorkDir(dir); }
};
// dir.path + "/" + name; name is one of the host's fixed work names, which
// the interruption handler knows.
std::string WorkFile(const WorkDir& dir, const char* name);
// A worker process of -j forgets the parent's work directories.
void ForgetWorkDirs();
// Installs the handlers that remove the work directories on interruption.
void InstallCleanupHandlers();
// Removes every work directory at once; async-signal-safe, for a handler.
void RemoveWorkDirsNow();

// Copies everything from a descriptor into a new file.
bool CopyFdToFile(int fd, const std::string& path, std::string& error);
// Copies a file to a descriptor; a write error is reported as
// "destination: reason".
bool CopyFileToFd(const std::string& path, int fd, const std::string& destination,
                  std::string& error);

// Where an output goes. A missing name or a regular file is written in the
// work directory and moved into place when finished; anything else (a
// character device, a FIFO) is opened and written in place, and standard
// output ("-", /dev/stdout, /dev/fd/N) is written through its descriptor.
// A symbolic link is followed and its final target judged by the same rule.
enum class OutputKind { kStandardOutput, kStaged, kInPlace };

struct OutputTarget {
  std::string name;  // as given ("-" for standard output)
  std::string path;  // kStaged, kInPlace: the file written (a link's final target)
  OutputKind kind = OutputKind::kStaged;
  int fd = 1;               // kStandardOutput
  bool replaces = false;    // kStaged: an existing regular file is replaced (-f)
  bool existing = false;    // refused: a regular file of that name exists
  unsigned mode = 0;        // replaces: the replaced file's permission bits,
  unsigned uid = 0, gid = 0;  // and its owner
};

// Judges output before any work. force (-f) lets an existing regular file
// (that may be written) be replaced. False with error; refused is then true
// for a refusal of the request (exit 1: an existing file without -f, an
// empty name, a directory), false for a failure (a missing directory).
bool ResolveOutput(const std::string& name, bool force, OutputTarget& target, std::string& error,
                   bool& refused);
// "standard output" or the name given.
std::string ShownOutput(const OutputTarget& target);
// Delivers a finished work file to target. A staged output is renamed onto
// its path, or copied across file systems through a temporary file beside
// it, so that it is never left half written; a replaced file keeps its
// permission bits (and, for root, its owner).
bool DeliverOutput(const std::string& work_file, const OutputTarget& target, std::string& error);
// Renames from onto to (a new name), as DeliverOutput does for a staged output.
bool MoveIntoPlace(const std::string& from, const std::string& to, std::string& error);
bool IsRegularFile(const std::string& path);
// Makes link a symbolic link to target (made absolute), or a copy of it
// (always for a pipe or device, which can be read only once).
bool LinkOrCopy(const std::string& target, const std::string& link, std::string& error);
// The name under which input can be opened, measured and read more than
// once: the input itself when it is a regular file whose name the plug-ins
// take (shorter than PATH_MAX; they refuse longer ones); otherwise
// work_name in the work directory, a copy of standard input ("-") or of a
// pipe or terminal (readable only once), or a link to the file. A
// character device that is no terminal (/dev/zero) is refused: it never ends.
bool StageInput(const std::string& input, const WorkDir& work, const char* work_name,
                std::string& staged, std::string& error);

bool FileExists(const std::string& path);
int64_t FileSize(const std::string& path);  // -1 when it cannot be had
// True when both names denote the same file (same path or same inode).
bool SameFile(const std::string& a, const std::string& b);
// "Not a regular file", "No such file or directory" ... or "" when readable.
std::string InputProblem(const std::string& path);

std::string BaseName(const std::string& path);
// The directory part of path with its slash ("" when there is none).
std::string DirPart(const std::string& path);
// Name with its last extension (if any) replaced by extension ("mp2").
std::string ReplaceExtension(const std::string& name, const std::string& extension);
// Lower-case extension without the dot, "" when none.
std::string Extension(const std::string& path);

// libsndfile format (major | subtype) of an output name by its extension,
// 0 when the extension is not one the host writes.
int OutputFormatFor(const std::string& path);
// "wav, aiff, aif, flac, ..." for the refusal message.
std::string OutputExtensions();
