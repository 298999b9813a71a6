// Shared helpers of the test suites.
#pragma once

#include <string>
#include <vector>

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
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<unsigned char> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes);
void WriteFileText(const std::string& path, const std::string& text);

// Directory of the built plug-ins and MPEG.DAT.
std::string PluginDir();
// Path of the repository's data/MPEG.DAT.
std::string SourceDataFile();

}  // namespace test_support
