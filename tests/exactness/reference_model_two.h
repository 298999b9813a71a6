// Psychoacoustic model 2 written out from its steps in their order, with
// the printed constants, its own tables (the absolute thresholds read from
// the data file) and the reference transform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reference {

// The values of one pass, for the comparisons.
struct ModelTwoPass {
  double wsamp_r[1024], wsamp_i[1024];  // the transform's output
  double energy[1024], phi[1024];
  double c[513];
  double grouped_e[63], grouped_c[63];
  double ecb[63], cb[63];  // cb after its limits
  double bc[63], nb[63];
  double fthr[513];
};

class ModelTwo {
 public:
  ModelTwo(const std::string& data_file, double rate, int layer);
  bool valid() const { return valid_; }

  // One call for one channel: samples is the channel's row of pcm_frame,
  // delay its 1056-sample delay line; out receives the 32 ratios.
  void Call(const int16_t* samples, int16_t* delay, int channel, double out[32]);

  // Tables and histories.
  std::vector<double> window, absthr, cbval, s, rnorm, tmn, lthr, r, phi_sav;
  std::vector<int> partition, numlines;
  std::vector<double> bark;
  int cur_slot = 0;
  // The last call's passes and its per-pass ratios.
  ModelTwoPass pass[2];
  double snrtmp[2][32] = {};

 private:
  bool valid_ = false;
  int layer_;
  int shift_, kept_, fill_;
};

}  // namespace reference
