/*
 * Computes 32 signal-to-mask ratios per call from how well each spectral line can be predicted.
 * The constructor builds the tables for one of three sample rates; Call shifts samples into the
 * caller's delay line, transforms them, compares each line with a prediction from the two passes
 * before, and spreads energy and unpredictability over partitions to get thresholds. Layer 1 makes
 * one pass, layer 2 two, keeping the larger ratio. In layer 1 channel 0 alone flips the shared
 * cur_slot, so it must be called before channel 1.
 */
#include "exactness/reference_model_two.h"

#include <cmath>

#include "exactness/reference_fft.h"
#include "exactness/reference_tables.h"

namespace reference {

namespace {

constexpr double kBandEdgesHz[27] = {0,    100,  200,  300,  400,  510,   630,   770,   920,
                                     1080, 1270, 1480, 1720, 2000, 2320,  2700,  3150,  3700,
                                     4400, 5300, 6400, 7700, 9500, 12000, 15500, 25000, 30000};
constexpr double kMinSnrDb[27] = {20,  20,  20,  20,  20,  17,  15,  10,  7,
                                  4.4, 4.5, 4.5, 4.5, 4.5, 4.5, 4.5, 4.5, 4.5,
                                  4.5, 4.5, 4.5, 4.5, 4.5, 4.5, 3.5, 3.5, 3.5};

}  // namespace

ModelTwo::ModelTwo(const std::string& data_file, double rate, int layer) : layer_(layer) {
  const int rounded = static_cast<int>(rate + 0.5);
  int number;
  if (rounded == 32000) {
    number = 0;
  } else if (rounded == 44100) {
    number = 1;
  } else if (rounded == 48000) {
    number = 2;
  } else {
    return;
  }
  absthr = AbsoluteThresholds(data_file, number);
  // As with an unlisted rate, valid_ stays false and the later tables stay empty. Call indexes
  // them without testing valid_, so its caller has to.
  if (absthr.size() != 513) return;
  if (layer == 1) {
    shift_ = 384, kept_ = 576, fill_ = 1024;
  } else {
    shift_ = 576, kept_ = 480, fill_ = 1056;
  }
  window.resize(1024);
  for (int i = 0; i < 1024; ++i)
    window[i] = 0.5 * (1.0 - std::cos((i - 0.5) * 0.006135923151542559));
  r.assign(2 * 2 * 513, 0.0);
  phi_sav.assign(2 * 2 * 513, 0.0);
  lthr.assign(2 * 513, 60802371420160.0);

  bark.resize(513);
  for (int k = 0; k <= 512; ++k) {
    const double f = rate * 0.0009765625 * k;
    // j stops at the first edge not below f: 150 Hz stops at 200, giving (150 - 100) / 100 + 1 =
    // 1.5 Bark.
    int j = 1;
    while (kBandEdgesHz[j] < f) ++j;
    bark[k] = (f - kBandEdgesHz[j - 1]) / (kBandEdgesHz[j] - kBandEdgesHz[j - 1]) + (j - 1);
  }

  partition.assign(513, 0);
  numlines.assign(63, 0);
  cbval.assign(63, 0.0);
  partition[0] = 0;
  cbval[0] = bark[0];
  double start = bark[0];
  double count = 1.0;
  for (int k = 1; k <= 512; ++k) {
    // A line more than 0.33 Bark above the partition's first line opens a new one. Until then
    // cbval holds a sum, which becomes a mean on closing; the last partition is closed after the
    // loop.
    if (bark[k] - start > 0.33) {
      partition[k] = partition[k - 1] + 1;
      cbval[partition[k - 1]] = cbval[partition[k - 1]] / count;
      cbval[partition[k]] = bark[k];
      start = bark[k];
      numlines[partition[k - 1]] = static_cast<int>(count);
      count = 1;
    } else {
      partition[k] = partition[k - 1];
      cbval[partition[k]] += bark[k];
      count = count + 1;
    }
  }
  numlines[partition[512]] = static_cast<int>(count);
  cbval[partition[512]] = cbval[partition[512]] / count;

  s.assign(63 * 63, 0.0);
  for (int i = 0; i < 63; ++i)
    for (int j = 0; j < 63; ++j) {
      // Row i receives, column j spreads. v is about 0 at x = 0 and falls more slowly for positive
      // x, so masking reaches further upwards.
      const double x = (cbval[i] - cbval[j]) * 1.05;
      double t;
      if (0.5 <= x && x <= 2.5) {
        t = (x - 0.5) * ((x - 0.5) - 2.0) * 8.0;
      } else {
        t = 0.0;
      }
      const double y = x + 0.474;
      const double v = std::sqrt(y * y + 1.0) * (-17.5) + 7.5 * y + 15.811389;
      // Storing 0 below -100 dB lets Call skip the pair.
      if (v > -100.0) {
        s[63 * i + j] = std::exp((t + v) * 0.2302585093);
      } else {
        s[63 * i + j] = 0.0;
      }
    }
  tmn.resize(63);
  rnorm.resize(63);
  for (int i = 0; i < 63; ++i) {
    // Gives 24.5 up to 9 Bark and 15.5 plus the Bark value above.
    tmn[i] = cbval[i] + 15.5 > 24.5 ? cbval[i] + 15.5 : 24.5;
    double sum = 0.0;
    for (int j = 0; j < 63; ++j) sum = sum + s[63 * i + j];
    // The row sum is the gain of spreading, which Call divides out again.
    rnorm[i] = sum;
  }
  valid_ = true;
}

void ModelTwo::Call(const int16_t* samples, int16_t* delay, int channel, double out[32]) {
  const int passes = layer_ == 1 ? 1 : 2;
  int next = 0;
  const int ch = channel;
  for (int ps = 0; ps < passes; ++ps) {
    ModelTwoPass& P = pass[ps];
    // Assemble and window.
    for (int k = 0; k < fill_; ++k) {
      // The source lies shift_ ahead, so copying upwards in place reads each sample before it is
      // overwritten. Layer 2 fills 480 + 576 = 1056 positions but windows 1024; the last 32 wait
      // for the next pass.
      if (k < kept_) {
        delay[k] = delay[k + shift_];
      } else {
        delay[k] = samples[next++];
      }
      if (k < 1024) {
        P.wsamp_r[k] = window[k] * delay[k];
        P.wsamp_i[k] = 0.0;
      }
    }
    EnergyPhase(P.wsamp_r, P.wsamp_i, P.energy, P.phi, 1024);
    // In layer 2 two flips per call restore the slot, so both channels start alike.
    if (layer_ == 2 || channel == 0) cur_slot = 1 - cur_slot;
    const int n = cur_slot, o = 1 - n;

    // Unpredictability.
    for (int k = 0; k <= 512; ++k) {
      double& r_n = r[(ch * 2 + n) * 513 + k];
      const double r_o = r[(ch * 2 + o) * 513 + k];
      double& phi_n = phi_sav[(ch * 2 + n) * 513 + k];
      const double phi_o = phi_sav[(ch * 2 + o) * 513 + k];
      // r_n and phi_n still hold the values from two passes ago, so the prediction must precede
      // their update. Magnitudes 3, then 5, predict 7.
      const double rp = 2.0 * r_o - r_n;
      const double pp = 2.0 * phi_o - phi_n;
      r_n = std::sqrt(P.energy[k]);
      phi_n = P.phi[k];
      const double rn = r_n, ph = P.phi[k];
      const double A = rn * std::cos(ph) - rp * std::cos(pp);
      const double B = rn * std::sin(ph) - rp * std::sin(pp);
      // D bounds the distance between actual and predicted value, so c runs from 0, fully
      // predicted, to 1. It is 0 only when both magnitudes are.
      const double D = rn + std::fabs(rp);
      if (D != 0) {
        P.c[k] = std::sqrt(B * B + A * A) / D;
      } else {
        P.c[k] = 0.0;
      }
    }

    // Grouping into partitions.
    P.grouped_e[0] = P.energy[0];
    P.grouped_c[0] = P.c[0] * P.energy[0];
    for (int j = 1; j < 63; ++j) P.grouped_e[j] = P.grouped_c[j] = 0.0;
    for (int k = 1; k <= 512; ++k) {
      P.grouped_e[partition[k]] += P.energy[k];
      P.grouped_c[partition[k]] += P.c[k] * P.energy[k];
    }

    // Spreading.
    for (int j = 0; j < 63; ++j) {
      P.ecb[j] = 0.0;
      P.cb[j] = 0.0;
      for (int i = 0; i < 63; ++i) {
        const double sji = s[63 * j + i];
        if (sji != 0) {
          P.ecb[j] += P.grouped_e[i] * sji;
          P.cb[j] += P.grouped_c[i] * sji;
        }
      }
      if (P.ecb[j] != 0) {
        // Dividing by the spread energy turns the sum into an energy-weighted mean of c.
        P.cb[j] = P.cb[j] / P.ecb[j];
      } else {
        P.cb[j] = 0.0;
      }
    }

    // Required SNR.
    for (int j = 0; j < 63; ++j) {
      if (P.cb[j] < 0.05) {
        P.cb[j] = 0.05;
      } else if (P.cb[j] > 0.5) {
        P.cb[j] = 0.5;
      }
      // The limits on cb keep ton between 0 and 1: 0.05 gives about 1 and selects tmn, 0.5 gives
      // about 0 and selects 5.5 dB.
      const double ton = std::log(P.cb[j]) * (-0.434294482) - 0.301029996;
      double snr = ton * tmn[j] + (1 - ton) * 5.5;
      const int m = static_cast<int>(cbval[j] + 0.5);
      if (snr < kMinSnrDb[m]) snr = kMinSnrDb[m];
      P.bc[j] = std::exp(snr * (-0.2302585093));
    }

    // Masking threshold of each partition.
    for (int j = 0; j < 63; ++j) {
      // Partitions beyond the last one in use have no lines and would divide by zero.
      if (rnorm[j] != 0 && numlines[j] != 0) {
        P.nb[j] = P.bc[j] / (numlines[j] * rnorm[j]) * P.ecb[j];
      } else {
        P.nb[j] = 0.0;
      }
    }

    // Threshold of each line.
    for (int k = 0; k <= 512; ++k) {
      const double t = absthr[k] > P.nb[partition[k]] ? absthr[k] : P.nb[partition[k]];
      if (layer_ == 1) {
        double& l = lthr[ch * 513 + k];
        // Layer 1 lets a threshold rise at most 32-fold over the previous call's t: from 1 to 100
        // gives 32 first. lthr stores the unlimited t, so a second 100 passes whole.
        P.fthr[k] = t < l ? t : l;
        P.fthr[k] = 0.00316 * t > P.fthr[k] ? 0.00316 * t : P.fthr[k];
        l = 32.0 * t;
      } else {
        P.fthr[k] = t;
      }
    }

    // SMR of the pass.
    for (int sb = 0; sb < 32; ++sb) {
      // Both branches span 17 lines, sharing border lines with the neighbours. Low subbands use
      // the smallest threshold for all 17, higher ones the sum.
      if (sb <= 12) {
        double m = 60802371420160.0, E = 0.0;
        for (int k = 16 * sb; k <= 16 * sb + 16; ++k) {
          if (P.fthr[k] < m) m = P.fthr[k];
          E = E + P.energy[k];
        }
        snrtmp[ps][sb] = 4.342944819 * std::log(E / (17.0 * m));
      } else {
        double F = 0.0, E = 0.0;
        for (int k = 16 * sb; k <= 16 * sb + 16; ++k) {
          F = F + P.fthr[k];
          E = E + P.energy[k];
        }
        snrtmp[ps][sb] = 4.342944819 * std::log(E / F);
      }
    }
  }
  for (int sb = 0; sb < 32; ++sb) {
    if (layer_ == 2) {
      out[sb] = snrtmp[0][sb] > snrtmp[1][sb] ? snrtmp[0][sb] : snrtmp[1][sb];
    } else {
      out[sb] = snrtmp[0][sb];
    }
  }
}

}  // namespace reference
