// Psychoacoustic model 2. Each pass: assemble and window the delay line,
// transform, unpredictability of each line from the two previous spectra,
// grouping into partitions, spreading over them, the required SNR from the
// tonality, thresholds held against the threshold in quiet, SMR per
// subband. One static function per step, called in that order.
#include "psycho/model_two.h"

#include <math.h>  // sincos
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if MPEG_SIMD && defined(__SSE2__)
#include <emmintrin.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#endif

#include "common/decimal_number.h"
#include "common/named_buffer.h"
#include "common/table_file.h"
#include "common/vector_paths.h"
#include "platform/platform.h"
#include "psycho/fft.h"
#include "psycho/messages.h"
#include "psycho/psycho.h"

namespace {

ModelTwoState g_model_two{};

constexpr int kLength = 1024;
constexpr int kLines = kModelTwoLines;
constexpr int kParts = kModelTwoPartitions;

// Critical band edges in Hz.
constexpr double kBandEdgesHz[27] = {0,    100,  200,  300,  400,  510,   630,   770,   920,
                                     1080, 1270, 1480, 1720, 2000, 2320,  2700,  3150,  3700,
                                     4400, 5300, 6400, 7700, 9500, 12000, 15500, 25000, 30000};
// Minimum SNR in dB by rounded Bark value.
constexpr double kMinSnrDb[27] = {20,  20,  20,  20,  20,  17,  15,  10,  7,
                                  4.4, 4.5, 4.5, 4.5, 4.5, 4.5, 4.5, 4.5, 4.5,
                                  4.5, 4.5, 4.5, 4.5, 4.5, 4.5, 3.5, 3.5, 3.5};
constexpr double kNoiseMaskerSnrDb = 5.5;

// Blocks of the persistent tables, through the named buffers.
template <class T>
T* Take(int count, const char* tag) {
  return static_cast<T*>(AllocBuffer(static_cast<uint32_t>(count * sizeof(T)), tag));
}

ModelTwoCall g_call{};

void FreePersistent(ModelTwoState& m) {
  FreeBuffer(m.window);
  FreeBuffer(m.absthr);
  FreeBuffer(m.partition);
  FreeBuffer(m.numlines);
  FreeBuffer(m.cbval);
  FreeBuffer(m.s);
  FreeBuffer(m.rnorm);
  FreeBuffer(m.tmn);
  FreeBuffer(m.lthr);
  FreeBuffer(m.r);
  FreeBuffer(m.phi_sav);
}

bool ObtainPersistent(ModelTwoState& m) {
  if (m.window != nullptr) {
    // A later build starts from the same state as a first one.
    for (int i = 0; i < kParts; ++i) {
      m.numlines[i] = 0;
      m.cbval[i] = 0.0;
    }
    for (int k = 0; k < kLines; ++k) m.absthr[k] = 0.0;
    return true;
  }
  m.window = Take<double>(kLength, "window");
  m.absthr = Take<double>(kLines, "absthr");
  m.partition = Take<int16_t>(kLines, "partition");
  m.numlines = Take<int16_t>(kParts, "numlines");
  m.cbval = Take<double>(kParts, "cbval");
  m.s = Take<double>(kParts * kParts, "s");
  m.rnorm = Take<double>(kParts, "rnorm");
  m.tmn = Take<double>(kParts, "tmn");
  m.lthr = Take<double>(2 * kLines, "lthr");
  m.r = Take<double>(2 * 2 * kLines, "r");
  m.phi_sav = Take<double>(2 * 2 * kLines, "phi_sav");
  if (m.window && m.absthr && m.partition && m.numlines && m.cbval && m.s && m.rnorm && m.tmn &&
      m.lthr && m.r && m.phi_sav) {
    return true;
  }
  FreePersistent(m);  // the next call tries again
  return false;
}

// cos and sin of a phase, from one sincos call writing straight into the
// caller's arrays (the call an optimising compiler makes of cos and sin of
// one argument; glibc gives both the bits of cos and sin). Phase 0 (every
// line at the energy floor has it) needs no call: cos(+-0) is 1 and
// sin(+-0) is the zero itself.
inline void CosSin(double x, double& c, double& s) {
  if (x == 0.0) {
    c = 1.0;
    s = x;
  } else {
    ::sincos(x, &s, &c);
  }
}

// Index into the [channel][slot][line] histories.
inline int HistoryAt(int ch, int slot, int k) { return (ch * 2 + slot) * kLines + k; }

#if defined(MPEG_HAVE_AVX_PATH)
// wsamp_r[i] = window[i] * delay[i] for all 1024 samples, four at a time:
// the same exact conversions and products.
__attribute__((target("avx"))) void WindowWide(const double* window, const int16_t* delay,
                                               double* out) {
  for (int at = 0; at < kLength; at += 4) {
    const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(delay + at));
    const __m256d d = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(words));
    _mm256_storeu_pd(out + at, _mm256_mul_pd(_mm256_loadu_pd(window + at), d));
  }
}
#endif

// The steps of one pass, in their order. m: the model's tables and
// histories; b: the call's work arrays.

// Assemble and window: the kept samples move down (source above
// destination, as a forward copy), the new ones follow from the row at
// *next_sample; then the first 1024 are windowed.
void AssembleAndWindow(const ModelTwoState& m, ModelTwoCall& b, const int16_t* samples,
                       int& next_sample, int16_t* delay) {
  std::memmove(delay, delay + m.pass_shift, static_cast<size_t>(m.pass_kept) * sizeof(int16_t));
  const int fresh = m.pass_fill - m.pass_kept;  // the row and the delay line are separate blocks
  std::memmove(delay + m.pass_kept, samples + next_sample,
               static_cast<size_t>(fresh) * sizeof(int16_t));
  next_sample += fresh;
  int at = 0;
#if defined(MPEG_HAVE_AVX_PATH)
  if (!m.two_wide && CpuHasAvx()) {
    WindowWide(m.window, delay, b.wsamp_r);
    at = kLength;
  }
#endif
#if MPEG_SIMD && defined(__SSE2__)
  for (; at + 8 <= kLength; at += 8) {
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(delay + at));
    const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16);
    const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(words, words), 16);
    const __m128d d0 = _mm_cvtepi32_pd(low);
    const __m128d d1 = _mm_cvtepi32_pd(_mm_shuffle_epi32(low, 0xEE));
    const __m128d d2 = _mm_cvtepi32_pd(high);
    const __m128d d3 = _mm_cvtepi32_pd(_mm_shuffle_epi32(high, 0xEE));
    _mm_storeu_pd(b.wsamp_r + at, _mm_mul_pd(_mm_loadu_pd(m.window + at), d0));
    _mm_storeu_pd(b.wsamp_r + at + 2, _mm_mul_pd(_mm_loadu_pd(m.window + at + 2), d1));
    _mm_storeu_pd(b.wsamp_r + at + 4, _mm_mul_pd(_mm_loadu_pd(m.window + at + 4), d2));
    _mm_storeu_pd(b.wsamp_r + at + 6, _mm_mul_pd(_mm_loadu_pd(m.window + at + 6), d3));
  }
#endif
  for (; at < kLength; ++at) b.wsamp_r[at] = m.window[at] * static_cast<double>(delay[at]);
  std::memset(b.wsamp_i, 0, sizeof b.wsamp_i);  // +0.0 in every entry
}

// Transform: energy and phase of lines 0..512 (only those are used).
bool Transform(ModelTwoCall& b) {
  return FftEnergyPhaseLines(b.wsamp_r, b.wsamp_i, b.energy, b.phi, kLength, kLines);
}

// Slot change: every pass in Layer II; in Layer I once per frame, at
// channel 0, so both channels of a frame use the same slot.
void NextSlot(ModelTwoState& m, int16_t channel, int16_t layer) {
  if (layer == 2 || channel == 0) m.cur_slot = static_cast<int16_t>(1 - m.cur_slot);
}

#if defined(MPEG_HAVE_AVX_PATH)

// The history arithmetic of Unpredictability four lines at a time, for
// lines 0 .. 4 * (kLines / 4) - 1: the same operations per lane.
__attribute__((target("avx"))) void HistoryWide(const double* r_o, double* r_n, const double* phi_o,
                                                double* phi_n, const double* energy,
                                                const double* phi, double* rp, double* pp) {
  const __m256d two = _mm256_set1_pd(2.0);
  for (int k = 0; k + 4 <= kLines; k += 4) {
    const __m256d rn = _mm256_loadu_pd(r_n + k);
    _mm256_storeu_pd(rp + k, _mm256_sub_pd(_mm256_mul_pd(two, _mm256_loadu_pd(r_o + k)), rn));
    const __m256d pn = _mm256_loadu_pd(phi_n + k);
    _mm256_storeu_pd(pp + k, _mm256_sub_pd(_mm256_mul_pd(two, _mm256_loadu_pd(phi_o + k)), pn));
    _mm256_storeu_pd(r_n + k, _mm256_sqrt_pd(_mm256_loadu_pd(energy + k)));
    _mm256_storeu_pd(phi_n + k, _mm256_loadu_pd(phi + k));
  }
}

// The measure c of lines 0 .. 4 * (kLines / 4) - 1, four at a time.
__attribute__((target("avx"))) void MeasureWide(const double* r_n, const double* rp,
                                                const double* cos_ph, const double* sin_ph,
                                                const double* cos_pp, const double* sin_pp,
                                                double* c_out) {
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d zero = _mm256_setzero_pd();
  for (int k = 0; k + 4 <= kLines; k += 4) {
    const __m256d rn = _mm256_loadu_pd(r_n + k);
    const __m256d rpk = _mm256_loadu_pd(rp + k);
    const __m256d a = _mm256_sub_pd(_mm256_mul_pd(rn, _mm256_loadu_pd(cos_ph + k)),
                                    _mm256_mul_pd(rpk, _mm256_loadu_pd(cos_pp + k)));
    const __m256d bb = _mm256_sub_pd(_mm256_mul_pd(rn, _mm256_loadu_pd(sin_ph + k)),
                                     _mm256_mul_pd(rpk, _mm256_loadu_pd(sin_pp + k)));
    const __m256d d = _mm256_add_pd(rn, _mm256_andnot_pd(sign, rpk));
    const __m256d c =
        _mm256_div_pd(_mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(bb, bb), _mm256_mul_pd(a, a))), d);
    _mm256_storeu_pd(c_out + k, _mm256_and_pd(c, _mm256_cmp_pd(d, zero, _CMP_NEQ_UQ)));
  }
}
#endif

// Unpredictability: distance of each line from its prediction out of the
// two previous passes (slot o the last one, slot n the one before, read
// before it is overwritten). The history arithmetic of all lines first,
// then the library calls alone, then the measure of all lines; the
// operations of each line are the same in every form.
void Unpredictability(ModelTwoState& m, ModelTwoCall& b, int ch) {
  const int n = m.cur_slot;
  const int o = 1 - n;
  double* r_n = m.r + HistoryAt(ch, n, 0);
  double* r_o = m.r + HistoryAt(ch, o, 0);
  double* phi_n = m.phi_sav + HistoryAt(ch, n, 0);
  double* phi_o = m.phi_sav + HistoryAt(ch, o, 0);
  double rp[kLines], pp[kLines];
  double cos_ph[kLines], sin_ph[kLines], cos_pp[kLines], sin_pp[kLines];
  int k = 0;
#if defined(MPEG_HAVE_AVX_PATH)
  const bool wide = !m.two_wide && CpuHasAvx();
  if (wide) {
    HistoryWide(r_o, r_n, phi_o, phi_n, b.energy, b.phi, rp, pp);
    k = kLines / 4 * 4;
  }
#endif
#if MPEG_SIMD && defined(__SSE2__)
  const __m128d two = _mm_set1_pd(2.0);
  for (; k + 2 <= kLines; k += 2) {
    const __m128d rn = _mm_loadu_pd(r_n + k);
    _mm_storeu_pd(rp + k, _mm_sub_pd(_mm_mul_pd(two, _mm_loadu_pd(r_o + k)), rn));
    const __m128d pn = _mm_loadu_pd(phi_n + k);
    _mm_storeu_pd(pp + k, _mm_sub_pd(_mm_mul_pd(two, _mm_loadu_pd(phi_o + k)), pn));
    _mm_storeu_pd(r_n + k, _mm_sqrt_pd(_mm_loadu_pd(b.energy + k)));
    _mm_storeu_pd(phi_n + k, _mm_loadu_pd(b.phi + k));
  }
#endif
  for (; k < kLines; ++k) {
    rp[k] = 2.0 * r_o[k] - r_n[k];
    pp[k] = 2.0 * phi_o[k] - phi_n[k];
    r_n[k] = std::sqrt(b.energy[k]);
    phi_n[k] = b.phi[k];
  }
  for (k = 0; k < kLines; ++k) {
    CosSin(b.phi[k], cos_ph[k], sin_ph[k]);
    CosSin(pp[k], cos_pp[k], sin_pp[k]);
  }
  int line = 0;
#if defined(MPEG_HAVE_AVX_PATH)
  if (wide) {
    MeasureWide(r_n, rp, cos_ph, sin_ph, cos_pp, sin_pp, b.c);
    line = kLines / 4 * 4;
  }
#endif
#if MPEG_SIMD && defined(__SSE2__)
  // Two lines at a time: the same IEEE operations per lane as below.
  const __m128d sign = _mm_set1_pd(-0.0);
  for (; line + 2 <= kLines; line += 2) {
    const __m128d rn = _mm_loadu_pd(r_n + line);
    const __m128d rpk = _mm_loadu_pd(rp + line);
    const __m128d a = _mm_sub_pd(_mm_mul_pd(rn, _mm_loadu_pd(cos_ph + line)),
                                 _mm_mul_pd(rpk, _mm_loadu_pd(cos_pp + line)));
    const __m128d bb = _mm_sub_pd(_mm_mul_pd(rn, _mm_loadu_pd(sin_ph + line)),
                                  _mm_mul_pd(rpk, _mm_loadu_pd(sin_pp + line)));
    const __m128d d = _mm_add_pd(rn, _mm_andnot_pd(sign, rpk));
    const __m128d c = _mm_div_pd(_mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(bb, bb), _mm_mul_pd(a, a))), d);
    _mm_storeu_pd(b.c + line, _mm_and_pd(c, _mm_cmpneq_pd(d, _mm_setzero_pd())));
  }
#endif
  for (; line < kLines; ++line) {
    const double rn = r_n[line];
    const double a = rn * cos_ph[line] - rp[line] * cos_pp[line];
    const double bb = rn * sin_ph[line] - rp[line] * sin_pp[line];
    const double d = rn + std::fabs(rp[line]);
    b.c[line] = (d != 0.0) ? std::sqrt(bb * bb + a * a) / d : 0.0;
  }
}

// Grouping: energy and unpredictability-weighted energy per partition,
// each sum over the partition's lines in rising order, held in registers.
void Grouping(const ModelTwoState& m, ModelTwoCall& b) {
  const int16_t* first = m.first_line;
  for (int j = 0; j < kParts; ++j) {
    int k = first[j];
    const int end = first[j + 1];
    double e = 0.0;
    double c = 0.0;
    if (j == 0) {  // line 0 starts the first sums
      e = b.energy[0];
      c = b.c[0] * b.energy[0];
      k = 1;
    }
    for (; k < end; ++k) {
      e += b.energy[k];
      c += b.c[k] * b.energy[k];
    }
    b.grouped_e[j] = e;
    b.grouped_c[j] = c;
  }
}

#if defined(MPEG_HAVE_AVX_PATH)
// Spreading eight rows at a time (two registers of four) over the columns
// where any of the eight has a nonzero s, i rising; the same reasoning as
// the two-wide sums below keeps each lane the plain loop's sum.
__attribute__((target("avx"))) void SpreadingWide(const ModelTwoState& m, ModelTwoCall& b) {
  const __m256d zero = _mm256_setzero_pd();
  for (int block = 0; block < kSpreadBlocks; ++block) {
    __m256d e0 = zero, e1 = zero, c0 = zero, c1 = zero;
    for (int i = m.block_first[block]; i < m.block_end[block]; ++i) {
      const double* w = m.spread_blocks[block][i];
      const __m256d w0 = _mm256_loadu_pd(w), w1 = _mm256_loadu_pd(w + 4);
      const __m256d g = _mm256_set1_pd(b.grouped_e[i]);
      const __m256d h = _mm256_set1_pd(b.grouped_c[i]);
      e0 = _mm256_add_pd(e0, _mm256_mul_pd(g, w0));
      e1 = _mm256_add_pd(e1, _mm256_mul_pd(g, w1));
      c0 = _mm256_add_pd(c0, _mm256_mul_pd(h, w0));
      c1 = _mm256_add_pd(c1, _mm256_mul_pd(h, w1));
    }
    alignas(32) double e8[8], c8[8];
    _mm256_store_pd(e8, e0);
    _mm256_store_pd(e8 + 4, e1);
    _mm256_store_pd(c8, c0);
    _mm256_store_pd(c8 + 4, c1);
    for (int lane = 0; lane < 8; ++lane) {
      const int j = 8 * block + lane;
      if (j >= kParts) break;
      b.ecb[j] = e8[lane];
      b.cb[j] = (e8[lane] != 0.0) ? c8[lane] / e8[lane] : 0.0;
    }
  }
}
#endif

// Spreading of both over the partitions; cb becomes their ratio.
void Spreading(const ModelTwoState& m, ModelTwoCall& b) {
#if defined(MPEG_HAVE_AVX_PATH)
  if (!m.two_wide && CpuHasAvx()) {
    SpreadingWide(m, b);
    return;
  }
#endif
#if MPEG_SIMD && defined(__SSE2__)
  // Rows j and j + 1 side by side over the columns where either has a
  // nonzero s, i rising. A zero entry of the other row adds g * 0.0 = +0.0
  // to a sum of non-negative terms, which leaves its bits as they are, so
  // each lane is the plain loop's sum.
  for (int pair = 0; pair < kSpreadPairs; ++pair) {
    __m128d ecb = _mm_setzero_pd();
    __m128d cb = _mm_setzero_pd();
    const double* weights = m.spread_pairs[pair];
    for (int i = m.spread_first[pair]; i < m.spread_end[pair]; ++i) {
      const __m128d w = _mm_loadu_pd(weights + 2 * i);
      ecb = _mm_add_pd(ecb, _mm_mul_pd(_mm_set1_pd(b.grouped_e[i]), w));
      cb = _mm_add_pd(cb, _mm_mul_pd(_mm_set1_pd(b.grouped_c[i]), w));
    }
    alignas(16) double e2[2], c2[2];
    _mm_store_pd(e2, ecb);
    _mm_store_pd(c2, cb);
    for (int lane = 0; lane < 2; ++lane) {
      const int j = 2 * pair + lane;
      if (j >= kParts) break;
      b.ecb[j] = e2[lane];
      b.cb[j] = (e2[lane] != 0.0) ? c2[lane] / e2[lane] : 0.0;
    }
  }
#else
  for (int j = 0; j < kParts; ++j) {
    double ecb = 0.0;
    double cb = 0.0;
    const double* row = m.s + j * kParts;
    const uint8_t* columns = m.spread_index[j];
    for (int e = 0; e < m.spread_count[j]; ++e) {  // the nonzero s[j][i], i rising
      const int i = columns[e];
      ecb += b.grouped_e[i] * row[i];
      cb += b.grouped_c[i] * row[i];
    }
    b.ecb[j] = ecb;
    b.cb[j] = (ecb != 0.0) ? cb / ecb : 0.0;
  }
#endif
}

// Required SNR: tonality index from cb (limited to 0.05..0.5), the SNR
// between tonal and noise-like maskers, raised to the minimum, as a factor.
void RequiredSnr(const ModelTwoState& m, ModelTwoCall& b) {
  for (int j = 0; j < kParts; ++j) {
    double cb = b.cb[j];
    if (cb < 0.05) {
      cb = 0.05;
    } else if (cb > 0.5) {
      cb = 0.5;
    }
    b.cb[j] = cb;
    const double ton = std::log(cb) * (-0.434294482) - 0.301029996;
    double snr = ton * m.tmn[j] + (1.0 - ton) * kNoiseMaskerSnrDb;
    if (snr < m.min_snr[j]) snr = m.min_snr[j];
    b.bc[j] = std::exp(snr * (-0.2302585093));
  }
}

// Thresholds: of each partition, then of each line against the threshold
// in quiet (Layer I also against the previous pass, kept in lthr).
void Thresholds(ModelTwoState& m, ModelTwoCall& b, int ch, int16_t layer) {
  for (int j = 0; j < kParts; ++j) {
    if (m.rnorm[j] != 0.0 && m.numlines[j] != 0) {
      b.nb[j] = b.bc[j] / (static_cast<double>(m.numlines[j]) * m.rnorm[j]) * b.ecb[j];
    } else {
      b.nb[j] = 0.0;
    }
  }

  double* lthr = m.lthr + ch * kLines;
  int k = 0;
#if MPEG_SIMD && defined(__SSE2__)
  // Two lines at a time: maxpd(x, y) is (x > y) ? x : y and minpd(x, y)
  // is (x < y) ? x : y, the comparisons below.
  if (layer == 1) {
    const __m128d floor_factor = _mm_set1_pd(0.00316);
    const __m128d memory_factor = _mm_set1_pd(32.0);
    for (; k + 2 <= kLines; k += 2) {
      const __m128d nb = _mm_set_pd(b.nb[m.partition[k + 1]], b.nb[m.partition[k]]);
      const __m128d t = _mm_max_pd(_mm_loadu_pd(m.absthr + k), nb);
      const __m128d f = _mm_min_pd(t, _mm_loadu_pd(lthr + k));
      _mm_storeu_pd(b.fthr + k, _mm_max_pd(_mm_mul_pd(floor_factor, t), f));
      _mm_storeu_pd(lthr + k, _mm_mul_pd(memory_factor, t));
    }
  } else {
    for (; k + 2 <= kLines; k += 2) {
      const __m128d nb = _mm_set_pd(b.nb[m.partition[k + 1]], b.nb[m.partition[k]]);
      _mm_storeu_pd(b.fthr + k, _mm_max_pd(_mm_loadu_pd(m.absthr + k), nb));
    }
  }
#endif
  for (; k < kLines; ++k) {
    const double nb = b.nb[m.partition[k]];
    const double t = (m.absthr[k] > nb) ? m.absthr[k] : nb;
    if (layer == 1) {
      double f = (t < lthr[k]) ? t : lthr[k];
      const double floor = 0.00316 * t;
      if (floor > f) f = floor;
      b.fthr[k] = f;
      lthr[k] = 32.0 * t;
    } else {
      b.fthr[k] = t;
    }
  }
}

// Sums of four neighbouring subbands from sb0 side by side, each in line
// order over its 17 lines: energy, and the smallest threshold (kLow) or
// the sum of the thresholds (kSum).
struct FourSubbands {
  double e[4];
  double low[4];
  double sum[4];
};

template <bool kLow, bool kSum>
void SumFourSubbands(const ModelTwoCall& b, int sb0, FourSubbands& out) {
  const double* f = b.fthr + 16 * sb0;
  const double* en = b.energy + 16 * sb0;
  double e0 = 0.0, e1 = 0.0, e2 = 0.0, e3 = 0.0;
  double l0 = kThresholdStart, l1 = kThresholdStart, l2 = kThresholdStart, l3 = kThresholdStart;
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  for (int i = 0; i <= 16; ++i) {
    const double f0 = f[i], f1 = f[i + 16], f2 = f[i + 32], f3 = f[i + 48];
    if (kLow) {
      l0 = (f0 < l0) ? f0 : l0;
      l1 = (f1 < l1) ? f1 : l1;
      l2 = (f2 < l2) ? f2 : l2;
      l3 = (f3 < l3) ? f3 : l3;
    }
    if (kSum) {
      s0 += f0;
      s1 += f1;
      s2 += f2;
      s3 += f3;
    }
    e0 += en[i];
    e1 += en[i + 16];
    e2 += en[i + 32];
    e3 += en[i + 48];
  }
  out = FourSubbands{{e0, e1, e2, e3}, {l0, l1, l2, l3}, {s0, s1, s2, s3}};
}

// SMR of the pass per subband: 17 lines per subband, the border line
// shared with the next subband; the lowest 13 subbands take the smallest
// threshold of their lines, the others the sum of the thresholds.
void PassSmr(ModelTwoCall& b, int pass) {
  for (int sb0 = 0; sb0 < 32; sb0 += 4) {
    FourSubbands sums;
    if (sb0 + 4 <= 13) {
      SumFourSubbands<true, false>(b, sb0, sums);
    } else if (sb0 >= 13) {
      SumFourSubbands<false, true>(b, sb0, sums);
    } else {
      SumFourSubbands<true, true>(b, sb0, sums);
    }
    for (int l = 0; l < 4; ++l) {
      const int sb = sb0 + l;
      b.snrtmp[pass][sb] = (sb < 13) ? 4.342944819 * std::log(sums.e[l] / (17.0 * sums.low[l]))
                                     : 4.342944819 * std::log(sums.e[l] / sums.sum[l]);
    }
  }
}

}  // namespace

ModelTwoState& ModuleModelTwo() { return g_model_two; }
const ModelTwoCall& ModuleModelTwoCall() { return g_call; }

bool ReadAbsThreshold(double table[513], int16_t number) {
  char name[] = "absthr_0";
  if (number >= 0 && number <= 2) {
    name[7] = static_cast<char>('0' + number);
  } else {
    DebugOutput(MessageText(PsychoMessage::kThresholdTableNumber));
  }
  FILE* file = FindTable(name);
  if (file == nullptr) {
    DebugFormat(MessageText(PsychoMessage::kCheckTable), name);
    return false;
  }
  char line[kTableLineSize];
  long stated = -1;
  if (!ReadTableLine(file, line) || !ReadDecimalInteger(line, stated)) stated = -1;
  // All 513 values are needed: a short table, or a value that is not a
  // finite decimal number, is reported as a wrong table number is.
  bool whole = stated == number;
  double values[kLines];
  for (int k = 0; k < kLines && whole; ++k)
    whole = ReadTableLine(file, line) && ReadDecimalNumber(line, values[k]);
  std::fclose(file);
  if (!whole) {
    DebugFormat(MessageText(PsychoMessage::kThresholdTableError),
                name);  // the text has no line end
    return false;
  }
  std::memcpy(table, values, sizeof values);
  return true;
}

bool ModelTwoBuildTables(double rate, int16_t layer, double* bark) {
  ModelTwoState& m = g_model_two;
  if (!ObtainPersistent(m)) return false;

  // The rate rounded to whole Hz; compared as an integer, as 44100 and
  // 48000 do not fit a signed 16-bit value.
  const double rounded_rate = rate + 0.5;
  const int32_t whole = (rounded_rate > -2147483648.0 && rounded_rate < 2147483648.0)
                            ? static_cast<int32_t>(rounded_rate)
                            : 0;
  int16_t number;
  if (whole == 32000) {
    number = 0;
  } else if (whole == 44100) {
    number = 1;
  } else if (whole == 48000) {
    number = 2;
  } else {
    DebugFormat(MessageText(PsychoMessage::kSamplingFrequency),
                static_cast<int>(static_cast<int16_t>(whole)));
    return false;
  }
  m.table_number = number;
  ReadAbsThreshold(m.absthr, number);

  if (layer == 1) {
    m.pass_shift = 384;
    m.pass_kept = 576;
    m.pass_fill = 1024;
  } else {
    m.pass_shift = 576;
    m.pass_kept = 480;
    m.pass_fill = 1056;
  }
  // Hann window shifted by half a sample; 2 * 3.14159265358979 / 1024.
  for (int i = 0; i < kLength; ++i) {
    m.window[i] = 0.5 * (1.0 - std::cos((static_cast<double>(i) - 0.5) * 0.006135923151542559));
  }
  for (int i = 0; i < 2 * 2 * kLines; ++i) {
    m.r[i] = 0.0;
    m.phi_sav[i] = 0.0;
  }
  for (int i = 0; i < 2 * kLines; ++i) m.lthr[i] = kThresholdStart;

  for (int k = 0; k < kLines; ++k) {
    const double f = rate * 0.0009765625 * static_cast<double>(k);
    int j = 1;
    while (j < 26 && kBandEdgesHz[j] < f) ++j;
    bark[k] = (f - kBandEdgesHz[j - 1]) / (kBandEdgesHz[j] - kBandEdgesHz[j - 1]) +
              static_cast<double>(j - 1);
  }

  // Partitions: a new one whenever the Bark value has run more than 0.33
  // past the partition's first line.
  m.partition[0] = 0;
  m.cbval[0] = bark[0];
  double start = bark[0];
  double count = 1.0;
  for (int k = 1; k < kLines; ++k) {
    const int16_t previous = m.partition[k - 1];
    if (bark[k] - start > 0.33 && previous < kParts - 1) {
      const int16_t current = static_cast<int16_t>(previous + 1);
      m.partition[k] = current;
      m.cbval[previous] = m.cbval[previous] / count;
      m.cbval[current] = bark[k];
      start = bark[k];
      m.numlines[previous] = static_cast<int16_t>(count);
      count = 1.0;
    } else {
      m.partition[k] = previous;
      m.cbval[previous] += bark[k];
      count = count + 1.0;
    }
  }
  const int16_t top = m.partition[kLines - 1];
  m.numlines[top] = static_cast<int16_t>(count);
  m.cbval[top] = m.cbval[top] / count;
  m.partitions = static_cast<int16_t>(top + 1);
  for (int j = 0; j <= kParts; ++j) m.first_line[j] = kLines;
  for (int k = kLines - 1; k >= 0; --k) m.first_line[m.partition[k]] = static_cast<int16_t>(k);
  for (int j = 0; j < kParts; ++j) {
    int index = static_cast<int>(m.cbval[j] + 0.5);
    if (index < 0) index = 0;
    if (index > 26) index = 26;
    m.min_snr[j] = kMinSnrDb[index];
  }

  for (int i = 0; i < kParts; ++i) {
    for (int j = 0; j < kParts; ++j) {
      const double x = (m.cbval[i] - m.cbval[j]) * 1.05;
      double t = 0.0;
      if (x >= 0.5 && x <= 2.5) t = (x - 0.5) * ((x - 0.5) - 2.0) * 8.0;
      const double y = x + 0.474;
      const double v = std::sqrt(y * y + 1.0) * (-17.5) + 7.5 * y + 15.811389;
      m.s[i * kParts + j] = (v > -100.0) ? std::exp((t + v) * 0.2302585093) : 0.0;
    }
  }
#if MPEG_SIMD && defined(__SSE2__)
  // Rows in pairs (the last with a row of zeros), interleaved per column,
  // and the columns from the first to the last nonzero entry of either.
  for (int pair = 0; pair < kSpreadPairs; ++pair) {
    int first = kParts;
    int end = 0;
    for (int lane = 0; lane < 2; ++lane) {
      const int j = 2 * pair + lane;
      for (int i = 0; i < kParts; ++i) {
        const double v = (j < kParts) ? m.s[j * kParts + i] : 0.0;
        m.spread_pairs[pair][2 * i + lane] = v;
        if (v != 0.0) {
          if (i < first) first = i;
          if (i + 1 > end) end = i + 1;
        }
      }
    }
    m.spread_first[pair] = static_cast<uint8_t>(first < end ? first : 0);
    m.spread_end[pair] = static_cast<uint8_t>(first < end ? end : 0);
  }
  for (int block = 0; block < kSpreadBlocks; ++block) {
    int first = kParts;
    int end = 0;
    for (int i = 0; i < kParts; ++i) {
      for (int lane = 0; lane < 8; ++lane) {
        const int j = 8 * block + lane;
        const double v = (j < kParts) ? m.s[j * kParts + i] : 0.0;
        m.spread_blocks[block][i][lane] = v;
        if (v != 0.0) {
          if (i < first) first = i;
          if (i + 1 > end) end = i + 1;
        }
      }
    }
    m.block_first[block] = static_cast<uint8_t>(first < end ? first : 0);
    m.block_end[block] = static_cast<uint8_t>(first < end ? end : 0);
  }
#else
  for (int i = 0; i < kParts; ++i) {
    int nonzero = 0;
    for (int j = 0; j < kParts; ++j) {
      if (m.s[i * kParts + j] != 0.0) m.spread_index[i][nonzero++] = static_cast<uint8_t>(j);
    }
    m.spread_count[i] = static_cast<uint8_t>(nonzero);
  }
#endif
  for (int i = 0; i < kParts; ++i) {
    m.tmn[i] = (24.5 > m.cbval[i] + 15.5) ? 24.5 : m.cbval[i] + 15.5;
    double sum = 0.0;
    for (int j = 0; j < kParts; ++j) sum += m.s[i * kParts + j];
    m.rnorm[i] = sum;
  }
  m.built = true;
  return true;
}

void ModelTwoStartOutput() { g_model_two.built = false; }

void PsychoModel2(const int16_t* samples, int16_t* delay, int16_t channel, int16_t layer,
                  double out[32], double rate) {
  ModelTwoState& m = g_model_two;
  ModelTwoCall& b = g_call;
  if (!m.built && !ModelTwoBuildTables(rate, layer, b.fthr)) return;
  if (layer == 3) {
    DebugOutput(MessageText(PsychoMessage::kLayerThree));
    return;
  }
  if (layer != 1 && layer != 2) {
    DebugFormat(MessageText(PsychoMessage::kCodingLayer), static_cast<int>(layer));
    return;
  }

  const int passes = (layer == 1) ? 1 : 2;
  int next_sample = 0;
  for (int pass = 0; pass < passes; ++pass) {
    AssembleAndWindow(m, b, samples, next_sample, delay);
    if (!Transform(b)) return;
    NextSlot(m, channel, layer);
    Unpredictability(m, b, channel);
    Grouping(m, b);
    Spreading(m, b);
    RequiredSnr(m, b);
    Thresholds(m, b, channel, layer);
    PassSmr(b, pass);
  }
  // Layer II: the larger of the two passes.
  for (int sb = 0; sb < 32; ++sb) {
    if (layer == 2) {
      out[sb] = (b.snrtmp[0][sb] > b.snrtmp[1][sb]) ? b.snrtmp[0][sb] : b.snrtmp[1][sb];
    } else {
      out[sb] = b.snrtmp[0][sb];
    }
  }
}
