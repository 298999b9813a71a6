/*
 * Reads numeric tables from a text file divided into bracketed sections. SectionLines collects the
 * raw lines of one section, and the other readers choose a section by name and parse its numbers.
 * A missing section or a printed index out of step gives an empty table, which the models take as
 * failure.
 */
#include "exactness/reference_tables.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace reference {

std::vector<std::string> SectionLines(const std::string& path, const std::string& name) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') {
      if (inside) break;
      // The whole line must match, so even a trailing blank hides a section.
      inside = line == "[" + name + "]";
      continue;
    }
    if (inside) lines.push_back(line);
  }
  return lines;
}

std::vector<double> AnalysisWindow(const std::string& path) {
  const std::vector<std::string> lines = SectionLines(path, "enwindow");
  std::vector<double> c;
  // Entries stand four to a line on every second line. Each bracketed index must equal the number
  // of values read so far; a section that ends early gives a shorter table.
  for (size_t g = 0; 2 * g < lines.size() && c.size() < 512; ++g) {
    const char* at = lines[2 * g].c_str();
    for (int e = 0; e < 4; ++e) {
      const char* bracket = std::strchr(at, '[');
      if (bracket == nullptr) return {};
      const long index = std::strtol(bracket + 1, nullptr, 10);
      if (index != static_cast<long>(c.size())) return {};
      const char* equals = std::strchr(bracket, '=');
      if (equals == nullptr) return {};
      c.push_back(std::strtod(equals + 1, nullptr));
      at = equals + 1;
    }
  }
  return c;
}

namespace {

// Layer 1, letters cb and code 0 give 1cb0.
std::string ModelOneName(int layer, const char* letters, int frequency_code) {
  return std::to_string(layer) + letters + std::to_string(frequency_code);
}

}  // namespace

std::vector<int> BandBounds(const std::string& path, int layer, int frequency_code) {
  const std::vector<std::string> lines =
      SectionLines(path, ModelOneName(layer, "cb", frequency_code));
  std::vector<int> bounds;
  if (lines.empty()) return bounds;
  const long count = std::strtol(lines[0].c_str(), nullptr, 10);
  for (long i = 0; i < count && i + 1 < static_cast<long>(lines.size()); ++i) {
    char* end = nullptr;
    const long index = std::strtol(lines[i + 1].c_str(), &end, 10);
    if (index != i) return {};
    // end + 1 steps over the one character after the index.
    bounds.push_back(static_cast<int>(std::strtol(end + 1, nullptr, 10)));
  }
  return bounds;
}

std::vector<BandEntry> BandTable(const std::string& path, int layer, int frequency_code) {
  const std::vector<std::string> lines =
      SectionLines(path, ModelOneName(layer, "th", frequency_code));
  std::vector<BandEntry> table;
  if (lines.empty()) return table;
  const long count = std::strtol(lines[0].c_str(), nullptr, 10);
  // Entry 0 is supplied here, not read, yet the count includes it: a count of 4 reads three lines,
  // and lines[i] holds entry i.
  table.push_back(BandEntry{0, 0.0, 0.0});
  for (long i = 1; i < count && i < static_cast<long>(lines.size()); ++i) {
    char* end = nullptr;
    const long index = std::strtol(lines[i].c_str(), &end, 10);
    if (index != i) return {};
    BandEntry e{};
    e.line = static_cast<int>(std::strtol(end + 1, &end, 10));
    e.bark = std::strtod(end + 1, &end);
    e.quiet = std::strtod(end + 1, &end);
    table.push_back(e);
  }
  return table;
}

std::vector<double> AbsoluteThresholds(const std::string& path, int number) {
  const std::vector<std::string> lines = SectionLines(path, "absthr_" + std::to_string(number));
  std::vector<double> table;
  // One line with the table's number and 513 values make 514; a different number gives an empty
  // table.
  if (lines.size() < 514 || std::strtol(lines[0].c_str(), nullptr, 10) != number) return table;
  for (int k = 0; k < 513; ++k) table.push_back(std::strtod(lines[k + 1].c_str(), nullptr));
  return table;
}

}  // namespace reference
