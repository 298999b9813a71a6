// Psychoacoustic model 1 written out from its steps in their order, with
// the printed constants, its own spectrum records and linked masker lists,
// and its own tables read from the data file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exactness/reference_tables.h"

namespace reference {

struct Line {
  double level = 0.0;
  int kind = 0;     // 20 tonal, 10 noise, 0 otherwise
  int next = -100;  // -1 ends a list, -100: in no list
  int band = 0;
};

// What one channel of one frame leaves behind, for the comparisons.
struct ModelOneChannel {
  std::vector<double> sample;  // the windowed FFT input
  std::vector<double> levels;  // the spectrum levels before the maskers are sought
  std::vector<Line> lines;     // the records after thinning out
  int tonal = -1;              // list heads
  int noise = -1;
  std::vector<double> mask;  // global masking threshold of each band entry (entry 0: 0.0)
  double spike[32] = {};
};

class ModelOne {
 public:
  // layer 1 or 2; frequency_code the header's sampling_frequency.
  ModelOne(const std::string& data_file, int layer, int frequency_code);
  bool valid() const { return valid_; }

  // One frame: rows are pcm_frame's two rows of 1152 samples; max_scale and
  // smr [channel][subband]; subbands 32 (Layer I) or sblimit.
  void Frame(const int16_t rows[2][1152], const double max_scale[2][32], double smr[2][32],
             int channels, int subbands, int bitrate_kbps);
  const ModelOneChannel& channel(int ch) const { return last_[ch]; }

 private:
  void Channel(int ch, const int16_t* row, const double* max_scale, double* smr, int subbands,
               int per_channel_kbps);
  int Neighbourhood(int k) const;

  bool valid_ = false;
  int layer_, L_, records_, R_, M_, S_, P_, search_last_, merge_last_, stages_;
  std::vector<int> cbound_;
  std::vector<BandEntry> ltg_;
  std::vector<double> mask_;
  std::vector<double> window_;
  std::vector<double> w_r_, w_i_;
  std::vector<int> rev_;
  std::vector<int> band_of_line_;
  std::vector<double> ring_[2];
  int offset_[2] = {256, 256};
  ModelOneChannel last_[2];
};

// 10 log10(10^(0.1 b) + 10^(0.1 a)), the b term formed first.
double AddDb(double a, double b);

}  // namespace reference
