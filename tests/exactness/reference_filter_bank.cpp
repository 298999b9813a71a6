/*
 * Turns each 32 new samples of a channel into 32 subband values by way of history, window, folding
 * to 64 sums and cosine matrix. History and offset are kept per channel, so a channel's blocks
 * must come in time order.
 */
#include "exactness/reference_filter_bank.h"

#include <cmath>

namespace reference {

std::vector<double> AnalysisMatrix() {
  std::vector<double> m(32 * 64);
  for (int i = 0; i < 32; ++i)
    for (int k = 0; k < 64; ++k) {
      const int16_t n = static_cast<int16_t>((2 * i + 1) * (16 - k));
      double v = std::cos(n * 0.04908738521234047) * 1e9;
      if (v >= 0.0) {
        v = v + 0.5;
      } else {
        v = v - 0.5;
      }
      // The integer part keeps the sign: a cosine just below zero gives -0.0.
      m[64 * i + k] = std::trunc(v) * 1e-9;
    }
  return m;
}

FilterBank::FilterBank(std::vector<double> window) : c_(std::move(window)), m_(AnalysisMatrix()) {}

void FilterBank::Block(int channel, const int16_t* samples, double windowed[512], double out[32]) {
  double* x = x_[channel];
  const int o = offset_[channel];
  for (int i = 0; i < 32; ++i) x[o + 31 - i] = samples[i] * 3.0517578125e-05;
  for (int i = 0; i < 512; ++i) windowed[i] = x[(o + i) % 512] * c_[i];
  // Stepping back 32 modulo 512 makes the next block overwrite the oldest samples: 0 goes to 480,
  // then 448. The offset stays a multiple of 32, so x[o + 31 - i] needs no wrap.
  offset_[channel] = (o + 480) % 512;

  double y[64];
  for (int j = 0; j < 64; ++j) {
    y[j] = 0.0;
    for (int t = 0; t < 8; ++t) y[j] = y[j] + windowed[j + 64 * t];
  }
  for (int i = 0; i < 32; ++i) {
    double sum = 0.0;
    for (int k = 0; k < 64; ++k) sum = sum + m_[64 * i + k] * y[k];
    out[i] = sum;
  }
}

}  // namespace reference
