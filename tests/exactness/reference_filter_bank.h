// The analysis filter bank written out step by step in plain loops: the
// rounded cosine matrix, the 512-sample history with the window, the
// eight-term partial sums and the matrix sums, each in its given order.
#pragma once

#include <cstdint>
#include <vector>

namespace reference {

// M[i][k] at 64 i + k: cos((2i + 1)(16 - k) pi / 64) rounded half away from
// zero to nine decimals, pi taken as 3.14159265358979.
std::vector<double> AnalysisMatrix();

class FilterBank {
 public:
  // window: the 512 coefficients C[i] of the data file.
  explicit FilterBank(std::vector<double> window);
  // One block of one channel: the next 32 samples into the history, the
  // windowed history, then the 32 subband samples.
  void Block(int channel, const int16_t* samples, double windowed[512], double out[32]);

 private:
  std::vector<double> c_;
  std::vector<double> m_;
  double x_[2][512] = {};
  int offset_[2] = {0, 0};
};

}  // namespace reference
