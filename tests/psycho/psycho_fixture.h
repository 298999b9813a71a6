// Shared set-up of the psychoacoustic model tests: the real MPEG.DAT beside
// the plug-ins, indexed before each test, and signal generators.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/table_file.h"
#include "psycho/psycho.h"
#include "support/test_support.h"

namespace psycho_test {

inline std::string DataFile() { return test_support::PluginDir() + "/MPEG.DAT"; }

class PsychoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LoadTableIndex(DataFile().c_str()), 0);
    PsychoStartOutput();
  }
  void TearDown() override {
    PsychoEndOutput();
    LoadTableIndex(DataFile().c_str());
  }
};

// Sections of a data file by name, each the text of its lines after the header.
inline std::map<std::string, std::string> ReadSections(const std::string& path) {
  std::map<std::string, std::string> sections;
  std::ifstream in(path);
  std::string line, current;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') {
      current = line.substr(1, line.find(']') - 1);
      sections[current];
    } else if (!current.empty()) {
      sections[current] += line + "\n";
    }
  }
  return sections;
}

// Writes a data file of the given sections, in order, and the terminator.
inline void WriteSections(const std::string& path,
                          const std::vector<std::pair<std::string, std::string>>& sections) {
  std::string text = "test data file\n";
  for (const auto& [name, body] : sections) text += "[" + name + "]\n" + body;
  text += "[end]\n";
  test_support::WriteFileText(path, text);
}

// amplitude (full scale 32767) sine of freq_hz at rate, from sample start.
inline void FillSine(int16_t* row, int count, double freq_hz, double rate, double amplitude,
                     long start) {
  for (int i = 0; i < count; ++i) {
    row[i] = static_cast<int16_t>(std::lround(
        amplitude * std::sin(2.0 * M_PI * freq_hz * static_cast<double>(start + i) / rate)));
  }
}

inline void FillNoise(int16_t* row, int count, double amplitude, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-amplitude, amplitude);
  for (int i = 0; i < count; ++i) row[i] = static_cast<int16_t>(std::lround(u(rng)));
}

}  // namespace psycho_test
