// Helpers of the MPEG.DAT tests: the checked-in file and its source tables,
// read independently of the generator.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace data_test {

inline std::string RepoPath(const std::string& relative) {
  return std::string(MPEG_SOURCE_DIR) + "/" + relative;
}
inline std::string DataFile() { return RepoPath("data/MPEG.DAT"); }

// Lines of a text, split at LF (a final LF ends the last line).
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

inline std::vector<std::string> SplitFields(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, separator)) fields.push_back(field);
  return fields;
}

// Rows of one of the standard's tab-separated tables under data/tables/,
// without the comment and column-name lines.
inline std::vector<std::vector<std::string>> ReadTsv(const std::string& name) {
  return test_support::ReadTsvRows(RepoPath("data/tables/" + name));
}

// CRC-32 of the zlib polynomial (reflected 0xEDB88320), as in the manifest.
inline uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

// The model-1 table name: layer digit, "cb" or "th", the header's
// sampling_frequency code (0 = 44.1 kHz, 1 = 48 kHz, 2 = 32 kHz).
inline std::string ModelOneName(int layer, const char* kind, int rate_hz) {
  int code = rate_hz == 44100 ? 0 : rate_hz == 48000 ? 1 : 2;
  return std::to_string(layer) + kind + std::to_string(code);
}

// Offset of the start of line n after the header of section, npos when the
// section is not there.
inline size_t LineStart(const std::string& text, const std::string& section, int n) {
  size_t at = text.find("\n[" + section + "]\n");
  if (at == std::string::npos) return at;
  at = text.find('\n', at + 1) + 1;
  for (int i = 0; i < n; ++i) at = text.find('\n', at) + 1;
  return at;
}

// The checked-in data file with field `field` (blank-separated) of line
// `line` after the header of section replaced by replacement; a field of -1
// cuts the section at that line instead.
inline std::string DamagedDataFile(const std::string& section, int line, int field,
                                   const std::string& replacement) {
  std::string text = test_support::ReadFileText(data_test::DataFile());
  size_t at = LineStart(text, section, line);
  if (at == std::string::npos) return text;  // no such section: nothing to damage
  if (field < 0) {
    const size_t next = text.find("\n[", at) + 1;  // the next section's header
    return text.erase(at, next - at);
  }
  for (int f = 0; f < field; ++f) {
    while (text[at] == ' ') ++at;
    at = text.find_first_of(" \n", at) + 1;
  }
  while (text[at] == ' ') ++at;
  const size_t end = text.find_first_of(" \n", at);
  return text.replace(at, end - at, replacement);
}

}  // namespace data_test
