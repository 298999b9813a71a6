// Shared helpers of the test suites, the interoperability tools and the
// benchmarks: temporary directories, files, programs run as processes, the
// built plug-ins' folder and the debugger output.
#pragma once

#include <string>
#include <vector>

#include "support/tsv.h"

namespace test_support {

// Collects everything the code under test sends to the debugger output.
// Install with DebugCapture capture; read capture.text().
class DebugCapture {
 public:
  DebugCapture();
  ~DebugCapture();
  const std::string& text() const;
  void clear();
};

// Fresh empty directory under the build tree, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whole files; a file that cannot be read gives an empty result.
std::vector<unsigned char> ReadFileBytes(const std::string& path);
std::string ReadFileText(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes);
void WriteFileText(const std::string& path, const std::string& text);

// ---- Programs ------------------------------------------------------------------

// True when the program is found in PATH (or, for a name with a '/', exists
// and may be run).
bool ProgramInstalled(const std::string& program);

struct ProcessOptions {
  std::string stdin_path;       // "" : /dev/null
  std::string stdout_path;      // "" : /dev/null, unless capture_stdout
  bool capture_stdout = false;  // standard output into ProcessResult::stdout_text
  std::string dir;              // working directory of the program ("" : this one)
};
struct ProcessResult {
  bool started = false;  // false: the program could not be run at all
  int exit_code = -1;    // exit status, or 128 + signal
  std::string stdout_text;  // with capture_stdout
  std::string stderr_text;
};
// Runs argv[0] (searched in PATH unless it holds a '/') and waits for it.
// Standard error is always captured; it and a captured standard output are
// pipes, not terminals.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options);
// The same with standard input from stdin_path and standard output into
// stdout_path ("" : /dev/null for either).
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& stdin_path,
                         const std::string& stdout_path);

// Standard output of a shell command (sh -c; standard input /dev/null,
// standard error dropped unless the command redirects it).
std::string CommandOutput(const std::string& shell_command);

// ---- The build ---------------------------------------------------------------------

// Directory of the built plug-ins and MPEG.DAT ($MPEG_INTEROP_PLUGIN_DIR
// when set, so the interoperability tools can be pointed at another build).
std::string PluginDir();
// Path of the repository's data/MPEG.DAT.
std::string SourceDataFile();

}  // namespace test_support
