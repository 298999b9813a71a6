#include "support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "velm_filter.h"

namespace test_support {
namespace {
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
  char* made = mkdtemp(pattern.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<unsigned char> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}
void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string PluginDir() { return MPEG_PLUGIN_DIR; }
std::string SourceDataFile() { return std::string(MPEG_SOURCE_DIR) + "/data/MPEG.DAT"; }

}  // namespace test_support
