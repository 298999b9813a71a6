#include "decoder/synthesis.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if MPEG_SIMD && defined(__SSE2__)
#include <immintrin.h>
#endif

#include "common/decimal_number.h"
#include "common/named_buffer.h"
#include "common/table_file.h"
#include "platform/platform.h"

namespace {

constexpr double kPi = 3.14159265358979;
constexpr int kWindowGroups = 128;  // lines of four coefficients
constexpr int kWindowLineSize = 150;

// True when rows 32 - i are the exact negations of rows i (i = 0..16) and
// rows 48 + d equal rows 48 - d (d = 1..15), as the cosines are.
bool MatrixSymmetric(const double* nn) {
  for (int k = 0; k < 32; ++k) {
    const double* column = nn + k * 64;
    for (int i = 0; i <= 16; ++i)
      if (column[32 - i] != -column[i]) return false;
    for (int d = 1; d < 16; ++d)
      if (column[48 + d] != column[48 - d]) return false;
  }
  return true;
}

void FillMatrix(double* nn) {
  for (int i = 0; i < 64; ++i) {
    const double a = i * (kPi / 64) + kPi / 4;  // (16 + i) pi / 64
    for (int k = 0; k < 32; ++k) {
      double x = std::cos(a * (2 * k + 1)) * 1e9;
      x = x >= 0.0 ? x + 0.5 : x - 0.5;
      // Nine decimals, halves away from zero.
      nn[k * 64 + i] = 1e-9 * std::trunc(x);
    }
  }
}

// Reads a decimal integer after optional blanks; 0 when none stands there.
long ReadIndex(const char* text) {
  long value = 0;
  ReadDecimalInteger(text, value);
  return value;
}

// Writes samples as little-endian 16-bit values.
void CopyPcm(uint8_t* out, const int16_t* samples, int count) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, samples, static_cast<size_t>(count) * 2);
  } else {
    for (int i = 0; i < count; ++i) {
      const uint16_t v = static_cast<uint16_t>(samples[i]);
      out[2 * i] = static_cast<uint8_t>(v & 0xFF);
      out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
  }
}

}  // namespace

// The tests stand on the double so that no out-of-range or NaN value
// reaches an integer conversion.
int16_t LimitPcmSample(double y, int32_t& clip_count) {
  if (y >= 32768.0) {
    ++clip_count;
    return 32767;
  }
  if (y <= -32769.0) {
    ++clip_count;
    return -32768;
  }
  if (std::isnan(y)) {
    ++clip_count;
    return 0;
  }
  return static_cast<int16_t>(static_cast<int32_t>(y));
}

int ReadSynthesisWindow(double* window) {
  for (int i = 0; i < kWindowLength; ++i) window[i] = 0.0;
  FILE* file = FindTable("dewindow");
  if (file == nullptr) {
    DebugOutput("Please check synthesis window table 'dewindow'\n");
    return 0;
  }
  char line[kWindowLineSize] = {0};
  int group = 0;
  for (; group < kWindowGroups; ++group) {
    // At the end of the file the buffer keeps the last line read, whose
    // index then differs from the one expected.
    (void)std::fgets(line, kWindowLineSize, file);
    const char* bracket = std::strchr(line, '[');
    if (bracket == nullptr || ReadIndex(bracket + 1) != 4 * group) {
      DebugOutput("Check index in synthesis window table\n");
      break;
    }
    double values[4] = {0.0, 0.0, 0.0, 0.0};
    const char* from = bracket;
    bool whole = true;
    for (int e = 0; e < 4 && whole; ++e) {
      if (e > 0) {
        bracket = std::strchr(from, '[');
        if (bracket == nullptr) {
          whole = false;
          break;
        }
        from = bracket;
      }
      // An entry without its value, or a value that is not a finite
      // decimal number, stops the reading as a wrong index does.
      const char* equals = std::strchr(from, '=');
      whole = equals != nullptr && ReadDecimalNumber(equals + 1, values[e]);
      if (whole) from = equals + 1;
    }
    if (!whole) {
      DebugOutput("Check index in synthesis window table\n");
      break;
    }
    for (int e = 0; e < 4; ++e) window[4 * group + e] = values[e];
    // The second line of each pair is not used.
    (void)std::fgets(line, kWindowLineSize, file);
  }
  std::fclose(file);
  return group;
}

bool PrepareSynthesis(SynthesisBank& bank) {
  bool made = false;
  if (bank.bb == nullptr) {
    bank.bb = static_cast<double*>(AllocBuffer(2 * kSynthesisRingLength * sizeof(double), "BB"));
    made = true;
  }
  if (bank.nn == nullptr) {
    bank.nn = static_cast<double*>(AllocBuffer(64 * 32 * sizeof(double), "NN"));
    if (bank.nn != nullptr) {
      FillMatrix(bank.nn);
      bank.matrix_symmetric = MatrixSymmetric(bank.nn);
    }
  }
  if (bank.win == nullptr) {
    bank.win = static_cast<double*>(AllocBuffer(kWindowLength * sizeof(double), "WIN"));
    bank.window_complete = false;
  }
  if (bank.win != nullptr && !bank.window_complete)
    bank.window_complete = ReadSynthesisWindow(bank.win) == kWindowGroups;
  if (made) {
    bank.synthesis_offset = 64;
    bank.wide_path = true;
  }
  return bank.bb != nullptr && bank.nn != nullptr && bank.win != nullptr && bank.window_complete;
}

void ResetSynthesisHistory(SynthesisBank& bank) {
  if (bank.bb != nullptr)
    for (int i = 0; i < 2 * kSynthesisRingLength; ++i) bank.bb[i] = 0.0;
  bank.synthesis_offset = 64;
}

double SynthesisMatrixEntry(const SynthesisBank& bank, int i, int k) {
  return bank.nn[k * 64 + i];
}

namespace {

#if MPEG_SIMD && defined(__SSE2__)
// The sums of rows first .. first + 2P - 1 of the matrix over the non-zero
// subband values, two rows to a register; every row adds its terms in
// rising k, as the scalar sum would.
template <int P>
inline void MatrixRows(const double* nn, const double* s, const int* ks, int nk, int first,
                       double* v) {
  __m128d acc[P];
#pragma GCC unroll 16
  for (int p = 0; p < P; ++p) acc[p] = _mm_setzero_pd();
  for (int t = 0; t < nk; ++t) {
    const int k = ks[t];
    const __m128d sv = _mm_set1_pd(s[k]);
    const double* column = nn + k * 64 + first;
  #pragma GCC unroll 16
  for (int p = 0; p < P; ++p)
      acc[p] = _mm_add_pd(acc[p], _mm_mul_pd(_mm_loadu_pd(column + 2 * p), sv));
  }
#pragma GCC unroll 16
  for (int p = 0; p < P; ++p) _mm_storeu_pd(v + first + 2 * p, acc[p]);
}

// Samples jb .. jb + 15 of the window sums, m rising in each.
inline void WindowSums(const double* ring, const double* win, int offset, int jb, double* sum) {
  __m128d acc[8];
#pragma GCC unroll 16
  for (int p = 0; p < 8; ++p) acc[p] = _mm_setzero_pd();
#pragma GCC unroll 16
  for (int m = 0; m < 16; ++m) {
    const double* vm = ring + ((32 * m + 64 * ((m + 1) / 2) + offset) & 1023) + jb;
    const double* dm = win + 32 * m + jb;
  #pragma GCC unroll 16
  for (int p = 0; p < 8; ++p)
      acc[p] = _mm_add_pd(acc[p], _mm_mul_pd(_mm_loadu_pd(vm + 2 * p), _mm_loadu_pd(dm + 2 * p)));
  }
#pragma GCC unroll 16
  for (int p = 0; p < 8; ++p) _mm_storeu_pd(sum + jb + 2 * p, acc[p]);
}

#if defined(__x86_64__) || defined(__i386__)
#define MPEG_HAVE_AVX_PATH 1
// The same sums four rows (or samples) to a register. Multiplications and
// additions stay separate instructions, so every sum is bit for bit the
// one of the two-wide path; only the width differs.
template <int P>
__attribute__((target("avx"))) void MatrixRowsWide(const double* nn, const double* s,
                                                   const int* ks, int nk, int first, double* v) {
  __m256d acc[P];
#pragma GCC unroll 16
  for (int p = 0; p < P; ++p) acc[p] = _mm256_setzero_pd();
  for (int t = 0; t < nk; ++t) {
    const int k = ks[t];
    const __m256d sv = _mm256_set1_pd(s[k]);
    const double* column = nn + k * 64 + first;
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p)
      acc[p] = _mm256_add_pd(acc[p], _mm256_mul_pd(_mm256_loadu_pd(column + 4 * p), sv));
  }
#pragma GCC unroll 16
  for (int p = 0; p < P; ++p) _mm256_storeu_pd(v + first + 4 * p, acc[p]);
}

__attribute__((target("avx"))) void WindowSumsWide(const double* ring, const double* win,
                                                   int offset, double* sum) {
  __m256d acc[8];
#pragma GCC unroll 16
  for (int p = 0; p < 8; ++p) acc[p] = _mm256_setzero_pd();
#pragma GCC unroll 16
  for (int m = 0; m < 16; ++m) {
    const double* vm = ring + ((32 * m + 64 * ((m + 1) / 2) + offset) & 1023);
    const double* dm = win + 32 * m;
#pragma GCC unroll 16
    for (int p = 0; p < 8; ++p)
      acc[p] = _mm256_add_pd(acc[p],
                             _mm256_mul_pd(_mm256_loadu_pd(vm + 4 * p), _mm256_loadu_pd(dm + 4 * p)));
  }
#pragma GCC unroll 16
  for (int p = 0; p < 8; ++p) _mm256_storeu_pd(sum + 4 * p, acc[p]);
}

bool CpuHasAvx() {
  static const bool has = __builtin_cpu_supports("avx");
  return has;
}
#endif
#else
template <int P>
inline void MatrixRows(const double* nn, const double* s, const int* ks, int nk, int first,
                       double* v) {
  for (int i = first; i < first + 2 * P; ++i) v[i] = 0.0;
  for (int t = 0; t < nk; ++t) {
    const double* column = nn + ks[t] * 64;
    for (int i = first; i < first + 2 * P; ++i) v[i] = v[i] + column[i] * s[ks[t]];
  }
}

inline void WindowSums(const double* ring, const double* win, int offset, int jb, double* sum) {
  for (int j = jb; j < jb + 16; ++j) sum[j] = 0.0;
  for (int m = 0; m < 16; ++m) {
    const double* vm = ring + ((32 * m + 64 * ((m + 1) / 2) + offset) & 1023);
    const double* dm = win + 32 * m;
    for (int j = jb; j < jb + 16; ++j) sum[j] = sum[j] + vm[j] * dm[j];
  }
}
#endif

}  // namespace

int32_t PolyphaseSynthesis(SynthesisBank& bank, const double subband[32], int channel,
                           int16_t out[32]) {
  if (bank.bb == nullptr || bank.nn == nullptr || bank.win == nullptr) PrepareSynthesis(bank);
  if (bank.bb == nullptr || bank.nn == nullptr || bank.win == nullptr) {
    for (int j = 0; j < 32; ++j) out[j] = 0;
    return 0;
  }
  const int c = channel == 1 ? 1 : 0;
  if (c == 0) bank.synthesis_offset = static_cast<int16_t>((bank.synthesis_offset - 64) & 1023);
  const int offset = bank.synthesis_offset & 1023 & ~63;
  double* ring = bank.bb + kSynthesisRingLength * c;

  // Matrixing: V[offset + i] = sum over k (rising) of NN[i][k] s[k]. The 64
  // sums are independent and run side by side, each in its own order. A
  // subband value of 0.0 adds only a zero term, which can change no more
  // than the sign of a zero sum (and a zero sum gives the sample 0 either
  // way), so those columns are passed over.
  int ks[32];
  int nk = 0;
  for (int k = 0; k < 32; ++k) {
    ks[nk] = k;
    nk += subband[k] != 0.0 ? 1 : 0;
  }
  double* v = ring + offset;
#if defined(MPEG_HAVE_AVX_PATH)
  const bool wide = bank.wide_path && CpuHasAvx();
#else
  const bool wide = false;
#endif
  if (wide) {
#if defined(MPEG_HAVE_AVX_PATH)
    if (bank.matrix_symmetric) {
      MatrixRowsWide<5>(bank.nn, subband, ks, nk, 0, v);
      MatrixRowsWide<5>(bank.nn, subband, ks, nk, 32, v);
      for (int i = 18; i < 32; ++i) v[i] = -v[32 - i];
      for (int d = 2; d < 16; ++d) v[48 + d] = v[48 - d];
    } else {
      for (int first = 0; first < 64; first += 32) MatrixRowsWide<8>(bank.nn, subband, ks, nk, first, v);
    }
#endif
  } else if (bank.matrix_symmetric) {
    // Rows 32 - i are the negated rows i, and rows 48 + d equal rows 48 - d:
    // a sum of negated products in the same order is the negated sum, so
    // those rows are copied instead of summed.
    MatrixRows<9>(bank.nn, subband, ks, nk, 0, v);
    MatrixRows<9>(bank.nn, subband, ks, nk, 32, v);
    for (int i = 18; i < 32; ++i) v[i] = -v[32 - i];
    for (int d = 2; d < 16; ++d) v[48 + d] = v[48 - d];
  } else {
    for (int first = 0; first < 64; first += 16) MatrixRows<8>(bank.nn, subband, ks, nk, first, v);
  }

  // Windowing: sample j = sum over m (rising) of
  // V[(j + 32m + 64 floor((m + 1) / 2) + offset) AND 1023] D[j + 32m].
  // For one m the 32 ring positions are consecutive and inside the ring,
  // because the start is a multiple of 32.
  double sum[32];
  if (wide) {
#if defined(MPEG_HAVE_AVX_PATH)
    WindowSumsWide(ring, bank.win, offset, sum);
#endif
  } else {
    WindowSums(ring, bank.win, offset, 0, sum);
    WindowSums(ring, bank.win, offset, 16, sum);
  }
  int32_t clip_count = 0;
  double y[32];
  for (int j = 0; j < 32; ++j) y[j] = sum[j] * 32768.0;
#if MPEG_SIMD && defined(__SSE2__)
  // All 32 inside (-32769, 32768), the usual case: truncate two at a time.
  // A NaN fails both comparisons and takes the exact path below.
  const __m128d high = _mm_set1_pd(32768.0);
  const __m128d low = _mm_set1_pd(-32769.0);
  int inside = 0x3;
  for (int j = 0; j < 32; j += 2) {
    const __m128d v2 = _mm_loadu_pd(y + j);
    inside &= _mm_movemask_pd(_mm_and_pd(_mm_cmplt_pd(v2, high), _mm_cmpgt_pd(v2, low)));
  }
  if (inside == 0x3) {
    for (int j = 0; j < 32; j += 8) {
      const __m128i a = _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_loadu_pd(y + j)),
                                           _mm_cvttpd_epi32(_mm_loadu_pd(y + j + 2)));
      const __m128i b = _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_loadu_pd(y + j + 4)),
                                           _mm_cvttpd_epi32(_mm_loadu_pd(y + j + 6)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_packs_epi32(a, b));
    }
    return 0;
  }
#endif
  for (int j = 0; j < 32; ++j) out[j] = LimitPcmSample(y[j], clip_count);
  return clip_count;
}

void StageSamples(const PcmSampleBlock& pcm, int16_t slots, const FrameInfo& info, bool flush,
                  uint8_t* queue, int32_t& frame_bytes, PcmStage& stage, int16_t* keep) {
  if (flush) {
    CopyPcm(queue + frame_bytes, stage.pcm_staging, stage.staged_count);
    frame_bytes += 2 * stage.staged_count;
    stage.staged_count = 0;
    return;
  }
  const int channels = info.channels == 1 ? 1 : 2;
  const int g = slots < 0 ? 0 : (slots > 3 ? 3 : slots);
  // The granule in output order: slot, position, channel.
  int16_t local[3 * 32 * 2];
  int16_t* granule = keep != nullptr ? keep : local;
  int count = 0;
  for (int p = 0; p < g; ++p)
    for (int j = 0; j < 32; ++j)
      for (int c = 0; c < channels; ++c) granule[count++] = pcm.sample[c][p][j];
  // A full staging buffer moves to the queue when the next sample arrives.
  for (int at = 0; at < count;) {
    if (stage.staged_count >= kStagingSamples) {
      CopyPcm(queue + frame_bytes, stage.pcm_staging, kStagingSamples);
      frame_bytes += 2 * kStagingSamples;
      stage.staged_count = 0;
    }
    const int n = std::min(count - at, kStagingSamples - stage.staged_count);
    std::memcpy(stage.pcm_staging + stage.staged_count, granule + at, static_cast<size_t>(n) * 2);
    stage.staged_count += n;
    at += n;
  }
}
