// Small MPEG.DAT files written by the tests into a temporary directory.
#pragma once

#include <string>

#include "common/table_file.h"
#include "support/test_support.h"

namespace fixture {

// Lines of an allocation table section body: sblimit, then for every coded
// subband nbal 2 and three codes (3 steps grouped, 5 grouped, 7 separate).
inline std::string AllocBody(int sblimit) {
  std::string text = std::to_string(sblimit) + "\n";
  for (int sb = 0; sb < sblimit; ++sb) {
    std::string s = std::to_string(sb);
    text += s + " 0 0 2 0 0\n";
    text += s + " 1 3 5 1 0\n";
    text += s + " 2 5 7 1 1\n";
    text += s + " 3 7 3 3 2\n";
  }
  return text;
}

// The four allocation sections with the standard's sblimits 27, 30, 8, 12.
inline std::string FourAllocTables() {
  return "[alloc_0]\n" + AllocBody(27) + "[alloc_1]\n" + AllocBody(30) + "[alloc_2]\n" +
         AllocBody(8) + "[alloc_3]\n" + AllocBody(12) + "[end]\n";
}

// A data file in its own directory, indexed on construction.
class DataFile {
 public:
  explicit DataFile(const std::string& text) : path_(dir_.file("MPEG.DAT")) {
    test_support::WriteFileText(path_, text);
    status_ = LoadTableIndex(path_.c_str());
  }
  const std::string& path() const { return path_; }
  int16_t status() const { return status_; }

 private:
  test_support::TempDir dir_;
  std::string path_;
  int16_t status_ = -1;
};

}  // namespace fixture
