// The data file's tables as the references read them: their own reading of
// MPEG.DAT, by plain line reads, without the codec's table index or readers.
#pragma once

#include <string>
#include <vector>

namespace reference {

// Lines of section name (the lines after its "[name]" header up to the next
// line that begins with '['); empty when the file or the section is missing.
std::vector<std::string> SectionLines(const std::string& path, const std::string& name);

// The 512 analysis window coefficients of "enwindow": the values after '='
// of the first line of each pair of lines.
std::vector<double> AnalysisWindow(const std::string& path);

// Model 1: the critical band boundaries ("<layer>cb<f>") and the band table
// ("<layer>th<f>"), f the header's sampling_frequency code.
struct BandEntry {
  int line;
  double bark;
  double quiet;
};
std::vector<int> BandBounds(const std::string& path, int layer, int frequency_code);
// Entry 0 is {0, 0.0, 0.0}; entries 1.. come from the file.
std::vector<BandEntry> BandTable(const std::string& path, int layer, int frequency_code);

// Model 2: the 513 absolute thresholds of "absthr_<number>".
std::vector<double> AbsoluteThresholds(const std::string& path, int number);

}  // namespace reference
