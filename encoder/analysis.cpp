#include "encoder/analysis.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if MPEG_SIMD && defined(__SSE2__)
#include <immintrin.h>
#endif

#include "common/decimal_number.h"
#include "common/named_buffer.h"
#include "common/table_file.h"
#include "common/vector_paths.h"
#include "encoder/messages.h"
#include "platform/platform.h"

namespace {

// The window table is read with 150-byte line reads (at most 149 characters).
constexpr int kWindowLineSize = 150;
constexpr int kWindowGroups = kWindowLength / 4;
// pi to these 15 digits, no more: M's entries, and so the output bits,
// depend on them.
constexpr double kPi = 3.14159265358979;
// 2^-15: full-scale 16-bit input maps to [-1, 1).
constexpr double kSampleScale = 3.0517578125e-05;
// cos((2i + 1)(16 - 48) pi / 64) = cos((2i + 1) pi / 2) = 0: the column of
// M whose entries round to zero.
constexpr int kZeroColumn = 48;

// Reads "[index]" at the first '[' at or after from: the index, and the
// position of the first '=' after the bracket. False when either is missing.
bool ParseEntry(const char* from, long& index, const char*& equals) {
  const char* bracket = std::strchr(from, '[');
  if (bracket == nullptr) return false;
  ReadDecimalInteger(bracket + 1, index);  // no digits read as 0
  equals = std::strchr(bracket + 1, '=');
  return equals != nullptr;
}

void Transpose(AnalysisBank& bank) {
  for (int i = 0; i < kSubbands; ++i)
    for (int k = 0; k < kMatrixColumns; ++k)
      bank.matrix_by_column[k][i] = bank.matrix[kMatrixColumns * i + k];
#if MPEG_SIMD && defined(__SSE2__)
  // cos((63 - 2i)(16 - k) pi / 64) = (-1)^(16 - k) cos((2i + 1)(16 - k) pi / 64);
  // used only if the rounded entries keep it exactly.
  bool mirrored = true;
  for (int i = 0; i < kSubbands / 2; ++i)
    for (int k = 0; k < kMatrixColumns; ++k) {
      const double m = bank.matrix[kMatrixColumns * i + k];
      const double partner = bank.matrix[kMatrixColumns * (kSubbands - 1 - i) + k];
      if (partner != ((k % 2 == 0) ? m : -m)) mirrored = false;
    }
  bank.matrix_mirrored = mirrored;
  bool zero = true;
  for (int i = 0; i < kSubbands; ++i)
    if (bank.matrix[kMatrixColumns * i + kZeroColumn] != 0.0) zero = false;
  bank.zero_column = zero;
#endif
}

#if MPEG_SIMD && defined(__SSE2__)
// Rows first..first+7 and their mirrors 24-first..31-first. Each product
// M[i][k] y[k] is formed once; row i adds it, row 31 - i adds it for even k
// and subtracts it for odd k, which is adding M[31 - i][k] y[k] exactly
// (the same magnitude with the sign flipped; a zero product adds nothing
// to a sum that is never -0.0). Every sum keeps its k order from 0.0.
void MirroredRows(const double (*by_column)[kSubbands], const double* y, int first, double* out) {
  __m128d lo0 = _mm_setzero_pd(), lo1 = lo0, lo2 = lo0, lo3 = lo0;
  __m128d hi0 = lo0, hi1 = lo0, hi2 = lo0, hi3 = lo0;
  for (int k = 0; k < kMatrixColumns; k += 2) {
    {
      const __m128d yk = _mm_set1_pd(y[k]);
      const double* m = by_column[k] + first;
      const __m128d p0 = _mm_mul_pd(_mm_loadu_pd(m + 0), yk);
      const __m128d p1 = _mm_mul_pd(_mm_loadu_pd(m + 2), yk);
      const __m128d p2 = _mm_mul_pd(_mm_loadu_pd(m + 4), yk);
      const __m128d p3 = _mm_mul_pd(_mm_loadu_pd(m + 6), yk);
      lo0 = _mm_add_pd(lo0, p0);
      lo1 = _mm_add_pd(lo1, p1);
      lo2 = _mm_add_pd(lo2, p2);
      lo3 = _mm_add_pd(lo3, p3);
      hi0 = _mm_add_pd(hi0, p0);
      hi1 = _mm_add_pd(hi1, p1);
      hi2 = _mm_add_pd(hi2, p2);
      hi3 = _mm_add_pd(hi3, p3);
    }
    {
      const __m128d yk = _mm_set1_pd(y[k + 1]);
      const double* m = by_column[k + 1] + first;
      const __m128d p0 = _mm_mul_pd(_mm_loadu_pd(m + 0), yk);
      const __m128d p1 = _mm_mul_pd(_mm_loadu_pd(m + 2), yk);
      const __m128d p2 = _mm_mul_pd(_mm_loadu_pd(m + 4), yk);
      const __m128d p3 = _mm_mul_pd(_mm_loadu_pd(m + 6), yk);
      lo0 = _mm_add_pd(lo0, p0);
      lo1 = _mm_add_pd(lo1, p1);
      lo2 = _mm_add_pd(lo2, p2);
      lo3 = _mm_add_pd(lo3, p3);
      hi0 = _mm_sub_pd(hi0, p0);
      hi1 = _mm_sub_pd(hi1, p1);
      hi2 = _mm_sub_pd(hi2, p2);
      hi3 = _mm_sub_pd(hi3, p3);
    }
  }
  double* low = out + first;
  _mm_storeu_pd(low + 0, lo0);
  _mm_storeu_pd(low + 2, lo1);
  _mm_storeu_pd(low + 4, lo2);
  _mm_storeu_pd(low + 6, lo3);
  // Lane 0 of hi_j is row 31 - first - 2j, lane 1 the row below it.
  double* high = out + (kSubbands - 2 - first);
  _mm_storeu_pd(high - 0, _mm_shuffle_pd(hi0, hi0, 1));
  _mm_storeu_pd(high - 2, _mm_shuffle_pd(hi1, hi1, 1));
  _mm_storeu_pd(high - 4, _mm_shuffle_pd(hi2, hi2, 1));
  _mm_storeu_pd(high - 6, _mm_shuffle_pd(hi3, hi3, 1));
}

#if defined(MPEG_HAVE_AVX_PATH)
// Column k's products added to rows 0..15 (lo) and, for even k, added to
// or, for odd k, subtracted from their mirrors (hi).
template <bool Odd>
__attribute__((target("avx"), always_inline)) inline void MirroredColumn(const double* m, double yk,
                                                                         __m256d (&lo)[4],
                                                                         __m256d (&hi)[4]) {
  const __m256d v = _mm256_set1_pd(yk);
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    const __m256d p = _mm256_mul_pd(_mm256_load_pd(m + 4 * j), v);
    lo[j] = _mm256_add_pd(lo[j], p);
    hi[j] = Odd ? _mm256_sub_pd(hi[j], p) : _mm256_add_pd(hi[j], p);
  }
}

// The same sums for rows 0..15 and their mirrors, four rows to a register:
// the multiplications and additions stay separate instructions, so every
// sum is bit for bit the one of the two-wide and the plain path. Two
// additions per row are left out where they cannot change a bit. The
// first: 0.0 + M[i][0] y[0] is the product itself unless the product is
// -0.0; M[i][0] is +-cos(pi / 4) or +-cos(3 pi / 4) and y, sums of the
// windowed 16-bit samples, is finite and never near the smallest doubles,
// so that happens only for y[0] == 0, where every row's sum starts at
// +0.0. The second: column 48 when all its entries are zero (skip_column):
// such a sum is never -0.0 (in round to nearest x + y is -0.0 only for
// -0.0 + -0.0), and s + (+-0.0) is s for every other s.
__attribute__((target("avx"))) void MirroredRowsWide(const double (*by_column)[kSubbands],
                                                     const double* y, bool skip_column,
                                                     double* out) {
  __m256d lo[4], hi[4];
  if (y[0] != 0.0) {
    const __m256d v = _mm256_set1_pd(y[0]);
    for (int j = 0; j < 4; ++j)
      lo[j] = hi[j] = _mm256_mul_pd(_mm256_load_pd(by_column[0] + 4 * j), v);
  } else {
    for (int j = 0; j < 4; ++j) lo[j] = hi[j] = _mm256_setzero_pd();
  }
  MirroredColumn<true>(by_column[1], y[1], lo, hi);
  for (int k = 2; k < kZeroColumn; k += 2) {
    MirroredColumn<false>(by_column[k], y[k], lo, hi);
    MirroredColumn<true>(by_column[k + 1], y[k + 1], lo, hi);
  }
  if (!skip_column) MirroredColumn<false>(by_column[kZeroColumn], y[kZeroColumn], lo, hi);
  MirroredColumn<true>(by_column[kZeroColumn + 1], y[kZeroColumn + 1], lo, hi);
  for (int k = kZeroColumn + 2; k < kMatrixColumns; k += 2) {
    MirroredColumn<false>(by_column[k], y[k], lo, hi);
    MirroredColumn<true>(by_column[k + 1], y[k + 1], lo, hi);
  }
  // Lane l of hi[j] is row 31 - 4j - l: reversed, rows 28 - 4j .. 31 - 4j.
  for (int j = 0; j < 4; ++j) {
    _mm256_storeu_pd(out + 4 * j, lo[j]);
    const __m256d r = _mm256_permute_pd(_mm256_permute2f128_pd(hi[j], hi[j], 1), 5);
    _mm256_storeu_pd(out + 28 - 4 * j, r);
  }
}

// windowed[i] = from[i] * c[i] for i < count (a multiple of 32), four at
// a time: the same products.
__attribute__((target("avx"))) void WindowProductsWide(const double* from, const double* c,
                                                       double* windowed, int count) {
  for (int i = 0; i < count; i += 16) {
#pragma GCC unroll 4
    for (int j = 0; j < 16; j += 4)
      _mm256_storeu_pd(windowed + i + j,
                       _mm256_mul_pd(_mm256_loadu_pd(from + i + j), _mm256_loadu_pd(c + i + j)));
  }
}

// WindowProductsWide over the whole ring and the partial sums of
// MatrixBlock in the same pass: windowed[i] = X[(o + i) mod 512] * C[i] as
// there (stored when Keep), and y[j] = 0.0 + w[j] + w[j + 64] + ... +
// w[j + 448] in that order, eight j at a time, from the products in
// registers. o is a multiple of 32, so eight neighbouring i from a
// multiple of 8 never straddle the ring's end.
template <bool Keep>
__attribute__((target("avx"))) void WindowSumsWide(const double* x, int o, const double* c,
                                                   double* windowed, double* y) {
  const int head = kWindowLength - o;
  for (int j = 0; j < kMatrixColumns; j += 8) {
    __m256d a = _mm256_setzero_pd(), b = a;
#pragma GCC unroll 8
    for (int t = 0; t < 8; ++t) {
      const int i = j + 64 * t;
      const double* from = i < head ? x + o + i : x + o + i - kWindowLength;
      const __m256d pa = _mm256_mul_pd(_mm256_loadu_pd(from), _mm256_loadu_pd(c + i));
      const __m256d pb = _mm256_mul_pd(_mm256_loadu_pd(from + 4), _mm256_loadu_pd(c + i + 4));
      if (Keep) {
        _mm256_storeu_pd(windowed + i, pa);
        _mm256_storeu_pd(windowed + i + 4, pb);
      }
      a = _mm256_add_pd(a, pa);
      b = _mm256_add_pd(b, pb);
    }
    _mm256_store_pd(y + j, a);
    _mm256_store_pd(y + j + 4, b);
  }
}

// WindowSumsWide for two rings at the same offset (the two channels of a
// block), each coefficient loaded once for both: every product and sum is
// the one of WindowSumsWide on each ring alone.
template <bool Keep>
__attribute__((target("avx"))) void WindowSumsPairWide(const double* x0, const double* x1, int o,
                                                       const double* c, double* windowed0,
                                                       double* windowed1, double* y0, double* y1) {
  const int head = kWindowLength - o;
  for (int j = 0; j < kMatrixColumns; j += 8) {
    __m256d a0 = _mm256_setzero_pd(), b0 = a0, a1 = a0, b1 = a0;
#pragma GCC unroll 8
    for (int t = 0; t < 8; ++t) {
      const int i = j + 64 * t;
      const int at = i < head ? o + i : o + i - kWindowLength;
      const __m256d ca = _mm256_loadu_pd(c + i);
      const __m256d cb = _mm256_loadu_pd(c + i + 4);
      const __m256d pa0 = _mm256_mul_pd(_mm256_load_pd(x0 + at), ca);
      const __m256d pb0 = _mm256_mul_pd(_mm256_load_pd(x0 + at + 4), cb);
      const __m256d pa1 = _mm256_mul_pd(_mm256_load_pd(x1 + at), ca);
      const __m256d pb1 = _mm256_mul_pd(_mm256_load_pd(x1 + at + 4), cb);
      if (Keep) {
        _mm256_storeu_pd(windowed0 + i, pa0);
        _mm256_storeu_pd(windowed0 + i + 4, pb0);
        _mm256_storeu_pd(windowed1 + i, pa1);
        _mm256_storeu_pd(windowed1 + i + 4, pb1);
      }
      a0 = _mm256_add_pd(a0, pa0);
      b0 = _mm256_add_pd(b0, pb0);
      a1 = _mm256_add_pd(a1, pa1);
      b1 = _mm256_add_pd(b1, pb1);
    }
    _mm256_store_pd(y0 + j, a0);
    _mm256_store_pd(y0 + j + 4, b0);
    _mm256_store_pd(y1 + j, a1);
    _mm256_store_pd(y1 + j + 4, b1);
  }
}

// StoreNewSamples in whole 32-byte stores at the addresses the window's
// loads read back, so that each load takes its values from one store.
__attribute__((target("avx"))) void StoreNewSamplesWide(double* x, int o, const int16_t* in) {
  // Words 8g + 7 down to 8g: they land at x[o + 24 - 8g] up to x[o + 31 - 8g].
  const __m128i reverse = _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
  const __m256d scale = _mm256_set1_pd(kSampleScale);
  for (int g = 0; g < 4; ++g) {
    const __m128i words =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * g)), reverse);
    const __m256d first = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(words));
    const __m256d second = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(_mm_srli_si128(words, 8)));
    _mm256_store_pd(x + o + 24 - 8 * g, _mm256_mul_pd(first, scale));
    _mm256_store_pd(x + o + 28 - 8 * g, _mm256_mul_pd(second, scale));
  }
}

#endif
#endif

}  // namespace

bool ReadAnalysisWindow(double window[kWindowLength]) {
  FILE* file = FindTable("enwindow");
  if (file == nullptr) {
    DebugOutput(MessageText(EncoderMessage::kAnalysisWindow));
    return false;
  }
  char line[kWindowLineSize] = {};
  bool complete = true;
  for (int g = 0; g < kWindowGroups && complete; ++g) {
    // At the end of the file the buffer keeps its stale text, whose index
    // then fails the check below.
    if (std::fgets(line, sizeof line, file) == nullptr) line[kWindowLineSize - 1] = '\0';
    double values[4] = {};
    const char* at = line;
    for (int e = 0; e < 4; ++e) {
      long index = 0;
      const char* equals = nullptr;
      // A value that is not a finite decimal number stops the reading as a
      // wrong index does.
      if (!ParseEntry(at, index, equals) || (e == 0 && index != 4L * g) ||
          !ReadDecimalNumber(equals + 1, values[e])) {
        complete = false;
        break;
      }
      at = equals + 1;
    }
    if (!complete) {
      DebugOutput(MessageText(EncoderMessage::kAnalysisWindowIndex));
      break;
    }
    for (int e = 0; e < 4; ++e) window[4 * g + e] = values[e];
    // The second line of each pair carries nothing the encoder reads.
    if (std::fgets(line, sizeof line, file) == nullptr) line[kWindowLineSize - 1] = '\0';
  }
  std::fclose(file);
  return complete;
}

void BuildAnalysisMatrix(double matrix[kSubbands * kMatrixColumns]) {
  const double step = kPi / 64.0;  // 0.04908738521234047
  for (int i = 0; i < kSubbands; ++i) {
    for (int k = 0; k < kMatrixColumns; ++k) {
      const int16_t phase = static_cast<int16_t>((2 * i + 1) * (16 - k));
      double scaled = std::cos(phase * step) * 1e9;
      // Rounded half away from zero to nine decimals.
      scaled = scaled >= 0.0 ? scaled + 0.5 : scaled - 0.5;
      matrix[kMatrixColumns * i + k] = std::trunc(scaled) * 1e-9;
    }
  }
}

bool PrepareAnalysis(AnalysisBank& bank) {
  if (bank.window == nullptr) {
    bank.window = static_cast<double*>(AllocBuffer(kWindowLength * sizeof(double), "window"));
    bank.window_complete = false;
  }
  if (bank.window != nullptr && !bank.window_complete) {
    std::memset(bank.window, 0, kWindowLength * sizeof(double));
    bank.window_complete = ReadAnalysisWindow(bank.window);
  }
  if (bank.history == nullptr)
    bank.history = static_cast<double*>(AllocBuffer(2 * kWindowLength * sizeof(double), "x"));
  if (bank.matrix == nullptr) {
    bank.matrix =
        static_cast<double*>(AllocBuffer(kSubbands * kMatrixColumns * sizeof(double), "filter"));
    if (bank.matrix != nullptr) {
      BuildAnalysisMatrix(bank.matrix);
      Transpose(bank);
      bank.wide_path = true;
    }
  }
  return bank.window != nullptr && bank.window_complete && bank.history != nullptr &&
         bank.matrix != nullptr;
}

void ReleaseAnalysis(AnalysisBank& bank) {
  FreeBuffer(bank.window);
  FreeBuffer(bank.history);
  FreeBuffer(bank.matrix);
  bank.window_complete = false;
}

void AnalysisStartOutput(AnalysisBank& bank) {
  if (bank.history != nullptr) std::memset(bank.history, 0, 2 * kWindowLength * sizeof(double));
  bank.history_offset[0] = 0;
  bank.history_offset[1] = 0;
  bank.samples_left = 0;
  bank.samples_left_set = false;
}

int32_t FetchSamples(AnalysisBank& bank, const uint8_t* source, int16_t* destination,
                     int32_t total_samples, int32_t requested, int32_t unread) {
  if (!bank.samples_left_set) {
    bank.samples_left = total_samples;
    bank.samples_left_set = true;
  }
  int32_t n = requested < bank.samples_left ? requested : bank.samples_left;
  if (unread < n) n = unread;
  if (n <= 0) return 0;
  std::memcpy(destination, source, static_cast<size_t>(n) * sizeof(int16_t));
  bank.samples_left -= n;
  if (n == requested) return n;
  // Short last frame: completed with silence; the output is cut off here
  // even if the host delivers more.
  std::memset(destination + n, 0, static_cast<size_t>(requested - n) * sizeof(int16_t));
  bank.samples_left = 0;
  return requested;
}

namespace {

// left[i] = words[2i], right[i] = words[2i + 1] for i < count.
void SpreadPairs(const int16_t* words, int count, int16_t* left, int16_t* right) {
  int i = 0;
#if MPEG_SIMD && defined(__SSE2__)
  // Eight pairs at a time: each 32-bit lane holds one pair, its left word
  // in the low half; both words sign-extended and packed back, which
  // cannot saturate.
  for (; i + 8 <= count; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 2 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 2 * i + 8));
    const __m128i left_a = _mm_srai_epi32(_mm_slli_epi32(a, 16), 16);
    const __m128i left_b = _mm_srai_epi32(_mm_slli_epi32(b, 16), 16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(left + i), _mm_packs_epi32(left_a, left_b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(right + i),
                     _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16)));
  }
#endif
  for (; i < count; ++i) {
    left[i] = words[2 * i];
    right[i] = words[2 * i + 1];
  }
}

}  // namespace

int32_t FetchFrame(AnalysisBank& bank, const uint8_t* source, PcmFrame& pcm_frame,
                   int32_t total_samples, int32_t unread, int16_t channels, int16_t layer) {
  int16_t words[2 * kFrameRow];
  const bool stereo = channels == 2;
  if (layer == 1) {
    // 384 new samples per channel behind a carry of the previous frame's
    // last 64, so Layer I filters 64 samples behind the input.
    const int32_t requested = stereo ? 768 : 384;
    const int32_t n = FetchSamples(bank, source, words, total_samples, requested, unread);
    if (n == 0) return 0;
    std::memcpy(pcm_frame[0], pcm_frame[0] + 384, 64 * sizeof(int16_t));
    if (stereo) {
      std::memcpy(pcm_frame[1], pcm_frame[1] + 384, 64 * sizeof(int16_t));
      SpreadPairs(words, 384, pcm_frame[0] + 64, pcm_frame[1] + 64);
    } else {
      std::memcpy(pcm_frame[0] + 64, words, 384 * sizeof(int16_t));
      std::memset(pcm_frame[1], 0, 448 * sizeof(int16_t));
    }
    return n;
  }
  const int32_t requested = stereo ? 2 * kFrameRow : kFrameRow;
  const int32_t n = FetchSamples(bank, source, words, total_samples, requested, unread);
  if (n == 0) return 0;
  if (stereo) {
    SpreadPairs(words, kFrameRow, pcm_frame[0], pcm_frame[1]);
  } else {
    std::memcpy(pcm_frame[0], words, kFrameRow * sizeof(int16_t));
    std::memset(pcm_frame[1], 0, kFrameRow * sizeof(int16_t));
  }
  return n;
}

namespace {

// Stores the 32 samples at in, scaled, at x[o + 31] down to x[o].
void StoreNewSamples(double* x, int o, const int16_t* in) {
  // Newest sample at o, the block's first sample at o + 31.
#if MPEG_SIMD && defined(__SSE2__)
  {
    // Samples i..i+7 converted exactly, scaled, and stored in falling order.
    const __m128d scale = _mm_set1_pd(kSampleScale);
    for (int i = 0; i < 32; i += 8) {
      const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16);
      const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(words, words), 16);
      const __m128d v0 = _mm_mul_pd(_mm_cvtepi32_pd(low), scale);
      const __m128d v1 = _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(low, 0xEE)), scale);
      const __m128d v2 = _mm_mul_pd(_mm_cvtepi32_pd(high), scale);
      const __m128d v3 = _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(high, 0xEE)), scale);
      // Lane order swapped: x[o + 31 - i] takes sample i.
      double* to = x + o + 31 - i;
      _mm_storeu_pd(to - 1, _mm_shuffle_pd(v0, v0, 1));
      _mm_storeu_pd(to - 3, _mm_shuffle_pd(v1, v1, 1));
      _mm_storeu_pd(to - 5, _mm_shuffle_pd(v2, v2, 1));
      _mm_storeu_pd(to - 7, _mm_shuffle_pd(v3, v3, 1));
    }
  }
#else
  for (int i = 0; i < 32; ++i) x[o + 31 - i] = in[i] * kSampleScale;
#endif
}

// The partial sums of the windowed values, and out[i] = sum over k of
// M[i][k] y[k] (MatrixBlock after its first step).
void PartialSums(const double windowed[kWindowLength], double y[kMatrixColumns]);
void MatrixFromSums(const AnalysisBank& bank, const double y[kMatrixColumns],
                    double out[kSubbands]);

}  // namespace

void WindowBlock(AnalysisBank& bank, const int16_t** position, double windowed[kWindowLength],
                 int16_t channel) {
  if (bank.window == nullptr || bank.history == nullptr) PrepareAnalysis(bank);
  if (bank.window == nullptr || bank.history == nullptr) {
    // No tables: silence rather than a read through a missing block.
    std::memset(windowed, 0, kWindowLength * sizeof(double));
    *position += 32;
    return;
  }
  double* x = bank.history + kWindowLength * channel;
  const int o = bank.history_offset[channel];
  StoreNewSamples(x, o, *position);
  *position += 32;
  // windowed[i] = X[(o + i) mod 512] * C[i], i = 0 the newest sample.
  const double* c = bank.window;
  const int head = kWindowLength - o;  // a multiple of 32, so both runs are even
#if MPEG_SIMD && defined(__SSE2__)
  const bool aligned = ((reinterpret_cast<uintptr_t>(x) | reinterpret_cast<uintptr_t>(c) |
                         reinterpret_cast<uintptr_t>(windowed)) &
                        15u) == 0;
#if defined(MPEG_HAVE_AVX_PATH)
  if (bank.wide_path && CpuHasAvx()) {
    WindowProductsWide(x + o, c, windowed, head);
    WindowProductsWide(x + o - kWindowLength + head, c + head, windowed + head, kWindowLength - head);
  } else
#endif
  if (aligned) {
    // Both runs are multiples of 32 values; four products per step.
    for (int run = 0; run < 2; ++run) {
      const double* from = run == 0 ? x + o : x + o - kWindowLength;
      const int begin = run == 0 ? 0 : head;
      const int end = run == 0 ? head : kWindowLength;
      for (int i = begin; i < end; i += 8) {
        const __m128d p0 = _mm_mul_pd(_mm_load_pd(from + i), _mm_load_pd(c + i));
        const __m128d p1 = _mm_mul_pd(_mm_load_pd(from + i + 2), _mm_load_pd(c + i + 2));
        const __m128d p2 = _mm_mul_pd(_mm_load_pd(from + i + 4), _mm_load_pd(c + i + 4));
        const __m128d p3 = _mm_mul_pd(_mm_load_pd(from + i + 6), _mm_load_pd(c + i + 6));
        _mm_store_pd(windowed + i, p0);
        _mm_store_pd(windowed + i + 2, p1);
        _mm_store_pd(windowed + i + 4, p2);
        _mm_store_pd(windowed + i + 6, p3);
      }
    }
  } else {
    for (int i = 0; i < head; i += 2)
      _mm_storeu_pd(windowed + i, _mm_mul_pd(_mm_loadu_pd(x + o + i), _mm_loadu_pd(c + i)));
    for (int i = head; i < kWindowLength; i += 2)
      _mm_storeu_pd(windowed + i,
                    _mm_mul_pd(_mm_loadu_pd(x + o + i - kWindowLength), _mm_loadu_pd(c + i)));
  }
#else
  for (int i = 0; i < head; ++i) windowed[i] = x[o + i] * c[i];
  for (int i = head; i < kWindowLength; ++i) windowed[i] = x[o + i - kWindowLength] * c[i];
#endif
  bank.history_offset[channel] = static_cast<int16_t>((o + 480) % kWindowLength);
}

void MatrixBlock(AnalysisBank& bank, const double windowed[kWindowLength], double out[kSubbands]) {
  if (bank.matrix == nullptr) PrepareAnalysis(bank);
  if (bank.matrix == nullptr) {
    for (int i = 0; i < kSubbands; ++i) out[i] = 0.0;
    return;
  }
  alignas(32) double y[kMatrixColumns];
  PartialSums(windowed, y);
  MatrixFromSums(bank, y, out);
}

void AnalyseBlock(AnalysisBank& bank, const int16_t** position, double windowed[kWindowLength],
                  int16_t channel, double out[kSubbands]) {
#if defined(MPEG_HAVE_AVX_PATH)
  if (bank.window != nullptr && bank.history != nullptr && bank.matrix != nullptr &&
      bank.wide_path && CpuHasAvx()) {
    double* x = bank.history + kWindowLength * channel;
    const int o = bank.history_offset[channel];
    StoreNewSamplesWide(x, o, *position);
    *position += 32;
    alignas(32) double y[kMatrixColumns];
    if (windowed != nullptr)
      WindowSumsWide<true>(x, o, bank.window, windowed, y);
    else
      WindowSumsWide<false>(x, o, bank.window, nullptr, y);
    bank.history_offset[channel] = static_cast<int16_t>((o + 480) % kWindowLength);
    MatrixFromSums(bank, y, out);
    return;
  }
#endif
  alignas(16) double scratch[kWindowLength];
  double* w = windowed != nullptr ? windowed : scratch;
  WindowBlock(bank, position, w, channel);
  MatrixBlock(bank, w, out);
}

void AnalyseBlockPair(AnalysisBank& bank, const int16_t* position[2], WindowedBlock* windowed,
                      double out0[kSubbands], double out1[kSubbands]) {
#if defined(MPEG_HAVE_AVX_PATH)
  if (bank.window != nullptr && bank.history != nullptr && bank.matrix != nullptr &&
      bank.wide_path && bank.history_offset[0] == bank.history_offset[1] && CpuHasAvx()) {
    double* x0 = bank.history;
    double* x1 = bank.history + kWindowLength;
    const int o = bank.history_offset[0];
    StoreNewSamplesWide(x0, o, position[0]);
    StoreNewSamplesWide(x1, o, position[1]);
    position[0] += 32;
    position[1] += 32;
    alignas(32) double y0[kMatrixColumns];
    alignas(32) double y1[kMatrixColumns];
    if (windowed != nullptr)
      WindowSumsPairWide<true>(x0, x1, o, bank.window, (*windowed)[0], (*windowed)[1], y0, y1);
    else
      WindowSumsPairWide<false>(x0, x1, o, bank.window, nullptr, nullptr, y0, y1);
    const int16_t next = static_cast<int16_t>((o + 480) % kWindowLength);
    bank.history_offset[0] = next;
    bank.history_offset[1] = next;
    MatrixFromSums(bank, y0, out0);
    MatrixFromSums(bank, y1, out1);
    return;
  }
#endif
  AnalyseBlock(bank, &position[0], windowed != nullptr ? (*windowed)[0] : nullptr, 0, out0);
  AnalyseBlock(bank, &position[1], windowed != nullptr ? (*windowed)[1] : nullptr, 1, out1);
}

namespace {

// y[j] = 0.0 + w[j] + w[j + 64] + ... + w[j + 448], in that order; the 64
// sums are independent, so pairs of them go together.
void PartialSums(const double windowed[kWindowLength], double y[kMatrixColumns]) {
#if MPEG_SIMD && defined(__SSE2__)
  if ((reinterpret_cast<uintptr_t>(windowed) & 15u) == 0) {
    for (int j = 0; j < kMatrixColumns; j += 2) {
      const double* w = windowed + j;
      __m128d sum = _mm_add_pd(_mm_setzero_pd(), _mm_load_pd(w));
      sum = _mm_add_pd(sum, _mm_load_pd(w + 64));
      sum = _mm_add_pd(sum, _mm_load_pd(w + 128));
      sum = _mm_add_pd(sum, _mm_load_pd(w + 192));
      sum = _mm_add_pd(sum, _mm_load_pd(w + 256));
      sum = _mm_add_pd(sum, _mm_load_pd(w + 320));
      sum = _mm_add_pd(sum, _mm_load_pd(w + 384));
      sum = _mm_add_pd(sum, _mm_load_pd(w + 448));
      _mm_store_pd(y + j, sum);
    }
  } else {
    for (int j = 0; j < kMatrixColumns; j += 2) {
      __m128d sum = _mm_setzero_pd();
      for (int t = 0; t < 8; ++t) sum = _mm_add_pd(sum, _mm_loadu_pd(windowed + j + 64 * t));
      _mm_store_pd(y + j, sum);
    }
  }
#else
  for (int j = 0; j < kMatrixColumns; ++j) {
    double sum = 0.0;
    for (int t = 0; t < 8; ++t) sum = sum + windowed[j + 64 * t];
    y[j] = sum;
  }
#endif
}

void MatrixFromSums(const AnalysisBank& bank, const double y[kMatrixColumns],
                    double out[kSubbands]) {
  // Each out[i] is 0.0 + M[i][0]y[0] + M[i][1]y[1] + ... in k order. The
  // 32 sums advance side by side, 16 at a time so that their accumulators
  // stay in registers; every sum keeps its own order, so the bits are those
  // of the plain loop.
#if MPEG_SIMD && defined(__SSE2__)
  if (bank.matrix_mirrored) {
#if defined(MPEG_HAVE_AVX_PATH)
    if (bank.wide_path && CpuHasAvx()) {
      MirroredRowsWide(bank.matrix_by_column, y, bank.zero_column, out);
      return;
    }
#endif
    MirroredRows(bank.matrix_by_column, y, 0, out);
    MirroredRows(bank.matrix_by_column, y, 8, out);
    return;
  }
  for (int half = 0; half < kSubbands; half += 16) {
    // Eight named accumulators: the compiler keeps them in registers.
    __m128d a0 = _mm_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    for (int k = 0; k < kMatrixColumns; ++k) {
      const __m128d yk = _mm_set1_pd(y[k]);
      const double* m = bank.matrix_by_column[k] + half;
      a0 = _mm_add_pd(a0, _mm_mul_pd(_mm_loadu_pd(m + 0), yk));
      a1 = _mm_add_pd(a1, _mm_mul_pd(_mm_loadu_pd(m + 2), yk));
      a2 = _mm_add_pd(a2, _mm_mul_pd(_mm_loadu_pd(m + 4), yk));
      a3 = _mm_add_pd(a3, _mm_mul_pd(_mm_loadu_pd(m + 6), yk));
      a4 = _mm_add_pd(a4, _mm_mul_pd(_mm_loadu_pd(m + 8), yk));
      a5 = _mm_add_pd(a5, _mm_mul_pd(_mm_loadu_pd(m + 10), yk));
      a6 = _mm_add_pd(a6, _mm_mul_pd(_mm_loadu_pd(m + 12), yk));
      a7 = _mm_add_pd(a7, _mm_mul_pd(_mm_loadu_pd(m + 14), yk));
    }
    double* o = out + half;
    _mm_storeu_pd(o + 0, a0);
    _mm_storeu_pd(o + 2, a1);
    _mm_storeu_pd(o + 4, a2);
    _mm_storeu_pd(o + 6, a3);
    _mm_storeu_pd(o + 8, a4);
    _mm_storeu_pd(o + 10, a5);
    _mm_storeu_pd(o + 12, a6);
    _mm_storeu_pd(o + 14, a7);
  }
#else
  double acc[kSubbands];
  for (int i = 0; i < kSubbands; ++i) acc[i] = 0.0;
  for (int k = 0; k < kMatrixColumns; ++k) {
    const double yk = y[k];
    const double* column = bank.matrix_by_column[k];
    for (int i = 0; i < kSubbands; ++i) acc[i] = acc[i] + column[i] * yk;
  }
  for (int i = 0; i < kSubbands; ++i) out[i] = acc[i];
#endif
}

}  // namespace
