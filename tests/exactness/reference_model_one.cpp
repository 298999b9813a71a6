/*
 * Computes for each channel and subband how far the signal lies above its masking threshold. The
 * constructor fixes the sizes by layer and builds the tables; Frame then takes each channel
 * through history, window, FFT, masker search, thinning, global threshold and subband minimum. The
 * maskers form two linked lists threaded through the spectrum records by line index, and the steps
 * overwrite levels as they go, so their order matters. Ring and offset persist between calls, so
 * frames must come in time order.
 */
#include "exactness/reference_model_one.h"

#include <cmath>

namespace reference {

namespace {

constexpr double kPi = 3.14159265358979;

}  // namespace

// Adds powers, not decibels: 60 and 60 give about 63.01. A term of -200 leaves any ordinary level
// practically unchanged, so sums can start from it.
double AddDb(double a, double b) {
  const double tb = std::pow(10.0, 0.1 * b);
  const double ta = std::pow(10.0, 0.1 * a);
  return 10.0 * std::log10(tb + ta);
}

ModelOne::ModelOne(const std::string& data_file, int layer, int frequency_code) : layer_(layer) {
  if (layer == 1) {
    L_ = 512, records_ = 256, R_ = 640, M_ = 384, S_ = 448, P_ = 8;
    search_last_ = 249, merge_last_ = 254, stages_ = 9;
  } else {
    L_ = 1024, records_ = 512, R_ = 1408, M_ = 1152, S_ = 1216, P_ = 16;
    search_last_ = 499, merge_last_ = 499, stages_ = 10;
  }
  cbound_ = BandBounds(data_file, layer, frequency_code);
  ltg_ = BandTable(data_file, layer, frequency_code);
  // One band needs two entries. With fewer, Frame returns at once and leaves smr as the caller had
  // it.
  valid_ = cbound_.size() >= 2 && ltg_.size() >= 2;
  mask_.assign(ltg_.size(), 0.0);

  // Hann window: (1 - cos(i d)) f g, d = 2 pi / L, f = 0.5 / L, g = (8/3)^0.5.
  const double d = 2.0 * kPi / L_;
  const double f = 0.5 / L_;
  const double g = std::pow(8.0 / 3.0, 0.5);
  for (int i = 0; i < L_; ++i) window_.push_back((1.0 - std::cos(i * d)) * f * g);
  // Per stage s: w_s = cos(pi / half) - j sin(pi / half), half = L / 2^(s + 1).
  for (int s = 0; s < stages_; ++s) {
    const int half = L_ >> (s + 1);
    w_r_.push_back(std::cos(kPi / half));
    w_i_.push_back(-std::sin(kPi / half));
  }
  // rev_[k] is k with its stages_ bits mirrored: with 9 bits, 1 becomes 256 and 3 becomes 384.
  for (int k = 0; k < L_; ++k) {
    int r = 0;
    for (int b = 0; b < stages_; ++b)
      if (k & (1 << b)) r |= 1 << (stages_ - 1 - b);
    rev_.push_back(r);
  }
  // Lines to bands: each range line[i - 1]..line[i] takes i; lines above
  // the last entry's line keep band 0.
  band_of_line_.assign(records_, 0);
  // Both ends are inclusive, so a line shared by two ranges ends up with the higher index.
  for (size_t i = 1; i < ltg_.size(); ++i)
    for (int j = ltg_[i - 1].line; j <= ltg_[i].line; ++j) band_of_line_[j] = static_cast<int>(i);
  ring_[0].assign(R_, 0.0);
  ring_[1].assign(R_, 0.0);
}

// Number of lines on either side that a tonal masker must dominate and then clears. The ranges
// keep k - n and k + n inside the records: 249 + 6 = 255 in Layer I, 499 + 12 = 511 in Layer II.
// At k = 2 the result is 0, so that candidate passes without a level test.
int ModelOne::Neighbourhood(int k) const {
  if (3 <= k && k <= 62) return 2;
  if (63 <= k && k <= 126) return 3;
  if (layer_ == 1) return (127 <= k && k <= 250) ? 6 : 0;
  if (127 <= k && k <= 254) return 6;
  if (255 <= k && k <= 500) return 12;
  return 0;
}

void ModelOne::Frame(const int16_t rows[2][1152], const double max_scale[2][32], double smr[2][32],
                     int channels, int subbands, int bitrate_kbps) {
  if (!valid_) return;
  // Integer division: 192 over two channels gives 96, just enough for the lowered quiet threshold
  // in Channel.
  const int per_channel = bitrate_kbps / channels;
  for (int ch = 0; ch < channels; ++ch)
    Channel(ch, rows[ch], max_scale[ch], smr[ch], subbands, per_channel);
}

void ModelOne::Channel(int ch, const int16_t* row, const double* max_scale, double* smr,
                       int subbands, int per_channel_kbps) {
  ModelOneChannel& out = last_[ch];
  std::vector<double>& ring = ring_[ch];
  const int o = offset_[ch];

  // Input history and FFT window.
  for (int i = 0; i < M_; ++i) ring[(i + o) % R_] = 0.000030517578125 * row[i];
  std::vector<double> sample(L_);
  // Starting S_ past the write offset takes the last 192 samples of earlier input, then wraps to
  // the new ones: 320 of 384 in Layer I, 832 of 1152 in Layer II.
  for (int i = 0; i < L_; ++i) sample[i] = ring[(i + o + S_) % R_];
  offset_[ch] = (o + M_) % R_;

  // Hann window.
  for (int i = 0; i < L_; ++i) sample[i] = sample[i] * window_[i];
  out.sample = sample;

  // Spectrum: radix 2, decimation in frequency.
  std::vector<Line> line(records_);
  for (auto& r : line) r.level = -200.0;
  std::vector<double> xr = sample, xi(L_, 0.0), energy(L_, 0.0);
  for (int s = 0; s <= stages_ - 2; ++s) {
    const int h = L_ >> s;
    const int half = h / 2;
    double ur = 1.0, ui = 0.0;
    for (int e = 0; e < half; ++e) {
      for (int p = e; p < L_; p += h) {
        const double ar = xr[p], ai = xi[p];
        const double br = xr[p + half], bi = xi[p + half];
        xr[p] = ar + br;
        xi[p] = ai + bi;
        const double dr = ar - br, di = ai - bi;
        xr[p + half] = dr * ur - di * ui;
        xi[p + half] = dr * ui + di * ur;
      }
      // The rotation advances by recurrence, so its rounding builds up with e; calling cos and sin
      // for each e would change the last digits.
      const double t = ur * w_r_[s] - ui * w_i_[s];
      ui = ur * w_i_[s] + ui * w_r_[s];
      ur = t;
    }
  }
  // The last stage needs no rotation. Energies are formed at even positions only, because bit
  // reversal sends exactly these to the lower half of the spectrum, the part read below.
  for (int p = 0; p < L_; p += 2) {
    const double ar = xr[p], ai = xi[p];
    const double br = xr[p + 1], bi = xi[p + 1];
    xr[p] = ar + br;
    xi[p] = ai + bi;
    xr[p + 1] = ar - br;
    xi[p + 1] = ai - bi;
    energy[p] = xr[p] * xr[p] + xi[p] * xi[p];
  }
  for (int k = 0; k < L_; ++k) {
    // Swaps each pair once; without the test the second visit would undo the first.
    if (k < rev_[k]) {
      const double t = energy[k];
      energy[k] = energy[rev_[k]];
      energy[rev_[k]] = t;
    }
  }
  for (int k = 0; k < records_; ++k) {
    // Keeps the logarithm finite for silence: the floor gives 90.309 - 200 = -109.691, still
    // distinct from the -200 of an emptied line.
    if (energy[k] < 1e-20) energy[k] = 1e-20;
    line[k].level = 90.309 + 10.0 * std::log10(energy[k]);
    line[k].kind = 0;
    line[k].next = -100;
    line[k].band = band_of_line_[k];
  }
  out.levels.clear();
  for (const Line& r : line) out.levels.push_back(r.level);

  // Subband peaks.
  for (int sb = 0; sb < 32; ++sb) {
    // The peaks are taken here because the masker steps below overwrite the levels.
    double peak = -200.0;
    for (int k = P_ * sb; k < P_ * sb + P_; ++k)
      if (line[k].level > peak) peak = line[k].level;
    out.spike[sb] = peak;
  }

  // Tonal components: the candidates, linked in rising line order.
  int first = -1, tail = -1;
  for (int k = 2; k <= search_last_; ++k) {
    // Strict on the left only, so of two equal neighbouring lines the first alone becomes a
    // candidate.
    if (line[k].level > line[k - 1].level && line[k].level >= line[k + 1].level) {
      line[k].kind = 20;
      line[k].next = -1;
      if (tail < 0) {
        first = k;
      } else {
        line[tail].next = k;
      }
      tail = k;
    }
  }
  int tonal = -1, last = -1, before_last = -1;
  int k = first;
  while (k != -1) {
    const int n = Neighbourhood(k);
    bool passes = true;
    // Starts at 2, since the direct neighbours were compared in the search. A line exactly 7 dB
    // lower does not fail the candidate.
    for (int j = 2; j <= n; ++j) {
      if (line[k - j].level > line[k].level - 7.0 || line[k + j].level > line[k].level - 7.0)
        passes = false;
    }
    if (!passes) {
      line[k].kind = 0;
      if (last != -1) line[last].next = line[k].next;
      const int following = line[k].next;
      line[k].next = -100;
      k = following;
      continue;
    }
    if (tonal == -1) tonal = k;
    // Candidates within n lines above are about to be cleared, so the link must skip them first.
    int c = line[k].next;
    while (c != -1 && c - k <= n) c = line[c].next;
    line[k].next = c;
    if (last != -1 && k - last <= n) {
      if (before_last == -1) {
        tonal = k;
      } else {
        line[before_last].next = k;
      }
    } else {
      before_last = last;
    }
    // Must run before the neighbours are cleared. Three lines of 60 dB give about 64.77.
    if (2 <= k && k <= merge_last_)
      line[k].level = AddDb(line[k].level, AddDb(line[k - 1].level, line[k + 1].level));
    for (int j = 1; j <= n; ++j) {
      line[k - j].level = -200.0;
      line[k - j].kind = 0;
      line[k - j].next = -100;
      line[k + j].level = -200.0;
      line[k + j].kind = 0;
      line[k + j].next = -100;
    }
    last = k;
    k = line[k].next;
  }

  // Noise components, one per critical band.
  int noise = -1, noise_tail = -1;
  for (size_t i = 0; i + 1 < cbound_.size(); ++i) {
    const int lo = cbound_[i], hi = cbound_[i + 1];
    double sum = -200.0;
    for (int j = lo; j < hi; ++j) {
      if (line[j].kind != 20 && line[j].level != -200.0) {
        sum = AddDb(line[j].level, sum);
        line[j].level = -200.0;
      }
    }
    const int32_t product = static_cast<int32_t>((hi - 1) * lo);
    int at = static_cast<int>(std::sqrt(static_cast<double>(product)) + 0.5);
    if (line[at].kind == 20) at = at + 1;
    line[at].level = sum;
    line[at].kind = 10;
    line[at].next = -1;
    // A band whose line was moved onto the previous band's masker takes it
    // over; the masker stays listed once (linking it to itself would make
    // a list without end).
    if (at == noise_tail) continue;
    if (noise == -1) {
      noise = at;
    } else {
      line[noise_tail].next = at;
    }
    noise_tail = at;
  }

  // Thinning out.
  auto remove = [&line](int& head, int prev, int c) {
    // The removed record keeps its next; the walks read the successor beforehand. With prev -1 the
    // record is the head, so the head moves.
    line[c].kind = 0;
    line[c].level = -200.0;
    if (prev == -1) {
      head = line[c].next;
    } else {
      line[prev].next = line[c].next;
    }
  };
  for (int prev = -1, c = tonal; c != -1;) {
    const int following = line[c].next;
    if (ltg_[line[c].band].quiet > line[c].level) {
      remove(tonal, prev, c);
    } else {
      prev = c;
    }
    c = following;
  }
  for (int prev = -1, c = noise; c != -1 && c != 0;) {
    const int following = line[c].next;
    if (ltg_[line[c].band].quiet > line[c].level) {
      remove(noise, prev, c);
    } else {
      prev = c;
    }
    c = following;
  }
  // Of two tonal maskers less than 0.5 Bark apart the stronger stays, on a tie the lower. If the
  // upper wins, it is compared with its successor next; if the lower wins, the walk moves on past
  // it.
  for (int prev = -1, c = tonal; c != -1;) {
    const int n = line[c].next;
    if (n == -1) break;
    if (ltg_[line[n].band].bark - ltg_[line[c].band].bark < 0.5) {
      if (line[n].level > line[c].level) {
        remove(tonal, prev, c);
        c = n;
      } else {
        line[n].kind = 0;
        line[n].level = -200.0;
        line[c].next = line[n].next;
        prev = c;
        c = line[c].next;
      }
    } else {
      prev = c;
      c = n;
    }
  }

  // Global masking threshold.
  const size_t N = ltg_.size();
  for (size_t i = 1; i < N; ++i) {
    double T = -200.0;
    for (int list = 0; list < 2; ++list) {
      for (int c = list == 0 ? tonal : noise; c != -1 && !(list == 1 && c == 0); c = line[c].next) {
        const double z = ltg_[line[c].band].bark;
        const double X = line[c].level;
        const double dz = ltg_[i].bark - z;
        if (dz < -3.0 || dz >= 8.0) continue;
        const double av = list == 0 ? X - 0.275 * z - 6.025 : X - 0.175 * z - 2.025;
        // The pieces meet at their borders: for X = 60 they give -30 at dz = -1, 0 at 0 and -17 at
        // 1. Above 1 the fall is 17 - 0.15 X, here 8 dB per Bark, so louder maskers reach further
        // up.
        double vf;
        if (dz < -1.0) {
          vf = 17.0 * (dz + 1.0) - (0.4 * X + 6.0);
        } else if (dz < 0.0) {
          vf = (0.4 * X + 6.0) * dz;
        } else if (dz < 1.0) {
          vf = -17.0 * dz;
        } else {
          vf = -17.0 - (dz - 1.0) * (17.0 - 0.15 * X);
        }
        T = AddDb(T, av + vf);
      }
    }
    if (per_channel_kbps < 96) {
      mask_[i] = AddDb(ltg_[i].quiet, T);
    } else {
      mask_[i] = AddDb(ltg_[i].quiet - 12.0, T);
    }
  }

  // Minimum threshold per subband, then the signal-to-mask ratio.
  size_t i = 1;
  for (int sb = 0; sb < subbands; ++sb) {
    if (i >= N - 1) {
      smr[sb] = ltg_[N - 1].quiet;
      continue;
    }
    // i is not reset between subbands. One without entries of its own leaves the loop at once and
    // takes the threshold of the entry i already points to.
    double m = mask_[i];
    while (i < N && ltg_[i].line / P_ == sb) {
      if (mask_[i] < m) m = mask_[i];
      i = i + 1;
    }
    smr[sb] = m;
  }
  for (int sb = 0; sb < subbands; ++sb) {
    // smr still holds the threshold here. A max_scale of 1.0 gives 90.309 - 10 = 80.309 dB, and
    // the larger of this and the spectral peak counts as the signal.
    const double t = 20.0 * std::log10(max_scale[sb] * 32768.0) - 10.0;
    const double level = out.spike[sb] > t ? out.spike[sb] : t;
    smr[sb] = level - smr[sb];
  }

  out.lines = line;
  out.tonal = tonal;
  out.noise = noise;
  out.mask = mask_;
}

}  // namespace reference
