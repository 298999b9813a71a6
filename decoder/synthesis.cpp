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
#include "common/vector_paths.h"
#include "decoder/messages.h"
#include "platform/platform.h"

namespace {

constexpr double kPi = 3.14159265358979;
constexpr int kWindowGroups = 128;  // lines of four coefficients
constexpr int kWindowLineSize = 150;

// Place of row i in a column of the matrix: rows 0..15 and 33..48, the
// ones a symmetric matrix needs, first and side by side (slots 0..31, in
// whole cache lines), then rows 16..32 and 49..63.
constexpr int MatrixSlot(int i) { return i < 16 ? i : i <= 32 ? i + 16 : i <= 48 ? i - 17 : i; }

// True when rows 32 - i are the exact negations of rows i (i = 0..16) and
// rows 48 + d equal rows 48 - d (d = 1..15), as the cosines are.
bool MatrixSymmetric(const double* nn) {
  for (int k = 0; k < 32; ++k) {
    const double* column = nn + k * 64;
    for (int i = 0; i <= 16; ++i)
      if (column[MatrixSlot(32 - i)] != -column[MatrixSlot(i)]) return false;
    for (int d = 1; d < 16; ++d)
      if (column[MatrixSlot(48 + d)] != column[MatrixSlot(48 - d)]) return false;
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
      nn[k * 64 + MatrixSlot(i)] = 1e-9 * std::trunc(x);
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
    DebugOutput(MessageText(DecoderMessage::kSynthesisWindow));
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
      DebugOutput(MessageText(DecoderMessage::kSynthesisWindowIndex));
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
      DebugOutput(MessageText(DecoderMessage::kSynthesisWindowIndex));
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
  return bank.nn[k * 64 + MatrixSlot(i)];
}

namespace {

// Rows 32 - i of a symmetric matrix are the negated rows i (i = 0..16, so
// row 16 is zero) and rows 48 + d equal rows 48 - d (d = 1..15): only rows
// 0..15 and 33..48 need sums of their own. A sum of negated products in the
// same order is the negated sum, so the other rows are copies. Row 16 sums
// only zero products of finite values, which is +0.0.
[[maybe_unused]] void MirrorRows(double* v) {
  v[16] = 0.0;
  for (int i = 17; i <= 32; ++i) v[i] = -v[32 - i];
  for (int d = 1; d < 16; ++d) v[48 + d] = v[48 - d];
}

// Plain sums of rows first .. first + count - 1 over the listed columns, in
// rising k; the vector paths give these bits.
[[maybe_unused]] void MatrixRowsPlain(const double* nn, const double* s, uint32_t columns, int first,
                     int count, double* v) {
  for (int i = first; i < first + count; ++i) {
    double sum = 0.0;
    for (uint32_t left = columns; left != 0; left &= left - 1) {
      const int k = std::countr_zero(left);
      sum = sum + nn[k * 64 + MatrixSlot(i)] * s[k];
    }
    v[i] = sum;
  }
}

// Window sums of samples jb .. jb + count - 1, m rising in each, times 32768
// (a power of two: exact).
[[maybe_unused]] void WindowSumsPlain(const double* ring, const double* win, int offset, int jb, int count,
                     double* y) {
  for (int j = jb; j < jb + count; ++j) {
    double sum = 0.0;
    for (int m = 0; m < 16; ++m)
      sum = sum + ring[((32 * m + 64 * ((m + 1) / 2) + offset) & 1023) + j] * win[32 * m + j];
    y[j] = sum * 32768.0;
  }
}

// Bit k set for each subband value that is not 0.0 (a NaN is not); finite
// is cleared when any value is infinite or NaN.
inline uint32_t NonZeroColumns(const double* s, bool& finite) {
#if MPEG_SIMD && defined(__SSE2__)
  const __m128d zero = _mm_setzero_pd();
  const __m128d largest = _mm_set1_pd(1.7976931348623157e308);
  const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  uint32_t columns = 0;
  int bounded = 0x3;
  for (int k = 0; k < 32; k += 2) {
    const __m128d v = _mm_loadu_pd(s + k);
    columns |= static_cast<uint32_t>(_mm_movemask_pd(_mm_cmpneq_pd(v, zero))) << k;
    bounded &= _mm_movemask_pd(_mm_cmple_pd(_mm_and_pd(v, magnitude), largest));
  }
  finite = bounded == 0x3;
  return columns;
#else
  uint32_t columns = 0;
  for (int k = 0; k < 32; ++k) {
    const double a = std::fabs(s[k]);
    if (a != 0.0) columns |= 1u << k;
    if (!(a <= 1.7976931348623157e308)) finite = false;
  }
  return columns;
#endif
}

#if MPEG_SIMD && defined(__SSE2__)
// An empty step that v passes through in a register. Placed after each
// round of products it keeps the rounds in the source's order: without it
// the compiler forms each sum as one expression and computes the sums one
// after another, each waiting on its own additions, and it reloads a shared
// coefficient for every product instead of keeping it.
inline void InRegister(__m128d& v) { asm("" : "+x"(v)); }
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx"))) inline void InRegister(__m256d& v) { asm("" : "+x"(v)); }
#endif

// The sums of the rows in slots first .. first + 2P - 1 of the matrix over
// the non-zero subband values, two rows to a register; every row adds its
// terms in rising k, as the plain sum does.
template <int P>
inline void MatrixRows(const double* nn, const double* s, uint32_t columns, int first,
                       __m128d* acc) {
#pragma GCC unroll 16
  for (int p = 0; p < P; ++p) acc[p] = _mm_setzero_pd();
  for (uint32_t left = columns; left != 0; left &= left - 1) {
    const int k = std::countr_zero(left);
    const __m128d sv = _mm_set1_pd(s[k]);
    const double* column = nn + k * 64 + first;
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p)
      acc[p] = _mm_add_pd(acc[p], _mm_mul_pd(_mm_loadu_pd(column + 2 * p), sv));
  }
}

// Rows 0..15 and 33..48, the copies made in the registers. V[0..31] is
// stored in the aligned pairs the window reads back at once (a load that
// meets parts of two stores would wait for them).
inline void MatrixSymmetric2(const double* nn, const double* s, uint32_t columns, double* v) {
  const __m128d sign = _mm_set1_pd(-0.0);
  __m128d acc[8];
  __m128d negated[9];
  MatrixRows<8>(nn, s, columns, 0, acc);
  for (int p = 0; p < 8; ++p) {
    _mm_storeu_pd(v + 2 * p, acc[p]);
    negated[p] = _mm_xor_pd(acc[p], sign);
  }
  // V[16 + 2q] = -row (16 - 2q), V[17 + 2q] = -row (15 - 2q); row 16 is +0.0.
  negated[8] = _mm_setzero_pd();
  for (int q = 0; q < 8; ++q)
    _mm_storeu_pd(v + 16 + 2 * q, _mm_shuffle_pd(negated[8 - q], negated[7 - q], 2));
  _mm_store_sd(v + 32, negated[0]);
  MatrixRows<8>(nn, s, columns, MatrixSlot(33), acc);
  for (int p = 0; p < 8; ++p) {
    _mm_storeu_pd(v + 33 + 2 * p, acc[p]);
    _mm_storeu_pd(v + 62 - 2 * p, _mm_shuffle_pd(acc[p], acc[p], 1));
  }
}

// All 64 rows, summed in slot order and then put in row order.
inline void MatrixAll2(const double* nn, const double* s, uint32_t columns, double* v) {
  __m128d acc[8];
  double slots[64];
  for (int first = 0; first < 64; first += 16) {
    MatrixRows<8>(nn, s, columns, first, acc);
    for (int p = 0; p < 8; ++p) _mm_storeu_pd(slots + first + 2 * p, acc[p]);
  }
  for (int i = 0; i < 64; ++i) v[i] = slots[MatrixSlot(i)];
}

// Samples jb .. jb + 15 of the window sums, m rising in each, times 32768.
inline void WindowSums2(const double* ring, const double* win, int offset, int jb, double* y) {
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
#pragma GCC unroll 16
    for (int p = 0; p < 8; ++p) InRegister(acc[p]);
  }
  const __m128d scale = _mm_set1_pd(32768.0);
#pragma GCC unroll 16
  for (int p = 0; p < 8; ++p) _mm_storeu_pd(y + jb + 2 * p, _mm_mul_pd(acc[p], scale));
}

// All 32 values inside (-32769, 32768), the usual case: truncated two at a
// time into out. A NaN fails both comparisons; false leaves out to the
// exact limiting.
inline bool ConvertInside2(const double* y, int16_t* out) {
  const __m128d high = _mm_set1_pd(32768.0);
  const __m128d low = _mm_set1_pd(-32769.0);
  int inside = 0x3;
  for (int j = 0; j < 32; j += 2) {
    const __m128d v2 = _mm_loadu_pd(y + j);
    inside &= _mm_movemask_pd(_mm_and_pd(_mm_cmplt_pd(v2, high), _mm_cmpgt_pd(v2, low)));
  }
  if (inside != 0x3) return false;
  for (int j = 0; j < 32; j += 8) {
    const __m128i a = _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_loadu_pd(y + j)),
                                         _mm_cvttpd_epi32(_mm_loadu_pd(y + j + 2)));
    const __m128i b = _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_loadu_pd(y + j + 4)),
                                         _mm_cvttpd_epi32(_mm_loadu_pd(y + j + 6)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_packs_epi32(a, b));
  }
  return true;
}

#if defined(MPEG_HAVE_AVX_PATH)
// The same sums four rows (or samples) to a register. Multiplications and
// additions stay separate instructions, so every sum is bit for bit the
// one of the two-wide and the plain path; only the width differs.
template <int P>
__attribute__((target("avx"))) inline void MatrixRowsWide(const double* nn, const double* s,
                                                          uint32_t columns, int first,
                                                          int second, __m256d* acc) {
#pragma GCC unroll 16
  for (int p = 0; p < 2 * P; ++p) acc[p] = _mm256_setzero_pd();
  for (uint32_t left = columns; left != 0; left &= left - 1) {
    const int k = std::countr_zero(left);
    const __m256d sv = _mm256_set1_pd(s[k]);
    const double* column = nn + k * 64;
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p) {
      acc[p] = _mm256_add_pd(acc[p], _mm256_mul_pd(_mm256_loadu_pd(column + first + 4 * p), sv));
      acc[P + p] =
          _mm256_add_pd(acc[P + p], _mm256_mul_pd(_mm256_loadu_pd(column + second + 4 * p), sv));
    }
  }
}

__attribute__((target("avx"))) inline __m256d Reverse4(__m256d a) {
  return _mm256_permute_pd(_mm256_permute2f128_pd(a, a, 1), 5);
}

// (x3, y0, y1, y2): four values starting one lane into the pair x, y.
__attribute__((target("avx"))) inline __m256d ShiftIn(__m256d x, __m256d y) {
  return _mm256_shuffle_pd(_mm256_permute2f128_pd(x, y, 0x21), y, 5);
}

// Rows 0..15 and 33..48 in one pass, the copies made in the registers. V[0..31]
// is stored in the aligned quadruples the window reads back at once (a load
// that meets parts of two stores would wait for them).
__attribute__((target("avx"))) void MatrixSymmetricWide(const double* nn, const double* s,
                                                        uint32_t columns, double* v) {
  __m256d acc[8];
  MatrixRowsWide<4>(nn, s, columns, 0, MatrixSlot(33), acc);
  const __m256d sign = _mm256_set1_pd(-0.0);
  // n[p] = -(rows 4p + 3, 4p + 2, 4p + 1, 4p): the values of V[29 - 4p .. 32 - 4p].
  __m256d n[4];
#pragma GCC unroll 4
  for (int p = 0; p < 4; ++p) {
    _mm256_storeu_pd(v + 4 * p, acc[p]);
    n[p] = Reverse4(_mm256_xor_pd(acc[p], sign));
  }
  // V[16] = +0.0 (row 16), V[17..32] = n[3], n[2], n[1], n[0].
  _mm256_storeu_pd(v + 16, ShiftIn(_mm256_setzero_pd(), n[3]));
  _mm256_storeu_pd(v + 20, ShiftIn(n[3], n[2]));
  _mm256_storeu_pd(v + 24, ShiftIn(n[2], n[1]));
  _mm256_storeu_pd(v + 28, ShiftIn(n[1], n[0]));
  // V[32..47] = -row 0, rows 33..47; V[48..63] = rows 48 down to 33.
  _mm256_storeu_pd(v + 32, ShiftIn(n[0], acc[4]));
  _mm256_storeu_pd(v + 36, ShiftIn(acc[4], acc[5]));
  _mm256_storeu_pd(v + 40, ShiftIn(acc[5], acc[6]));
  _mm256_storeu_pd(v + 44, ShiftIn(acc[6], acc[7]));
#pragma GCC unroll 4
  for (int p = 0; p < 4; ++p) _mm256_storeu_pd(v + 60 - 4 * p, Reverse4(acc[4 + p]));
}

// All 64 rows, summed in slot order and then put in row order.
__attribute__((target("avx"))) void MatrixAllWide(const double* nn, const double* s,
                                                  uint32_t columns, double* v) {
  __m256d acc[8];
  double slots[64];
  for (int first = 0; first < 64; first += 32) {
    MatrixRowsWide<4>(nn, s, columns, first, first + 16, acc);
    for (int p = 0; p < 8; ++p) _mm256_storeu_pd(slots + first + 4 * p, acc[p]);
  }
  for (int i = 0; i < 64; ++i) v[i] = slots[MatrixSlot(i)];
}

// The 32 window sums times 32768 into y; when all are inside (-32769,
// 32768) also truncated into out (true).
__attribute__((target("avx"))) bool WindowWide(const double* ring, const double* win, int offset,
                                               double* y, int16_t* out) {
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
#pragma GCC unroll 16
    for (int p = 0; p < 8; ++p) InRegister(acc[p]);
  }
  const __m256d scale = _mm256_set1_pd(32768.0);
  const __m256d high = _mm256_set1_pd(32768.0);
  const __m256d low = _mm256_set1_pd(-32769.0);
  __m256d inside = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
#pragma GCC unroll 16
  for (int p = 0; p < 8; ++p) {
    acc[p] = _mm256_mul_pd(acc[p], scale);
    _mm256_storeu_pd(y + 4 * p, acc[p]);
    inside = _mm256_and_pd(inside, _mm256_and_pd(_mm256_cmp_pd(acc[p], high, _CMP_LT_OQ),
                                                 _mm256_cmp_pd(acc[p], low, _CMP_GT_OQ)));
  }
  if (_mm256_movemask_pd(inside) != 0xF) return false;
#pragma GCC unroll 16
  for (int p = 0; p < 8; p += 2)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * p),
                     _mm_packs_epi32(_mm256_cvttpd_epi32(acc[p]), _mm256_cvttpd_epi32(acc[p + 1])));
  return true;
}

// NonZeroColumns four values to a register.
__attribute__((target("avx"))) uint32_t NonZeroColumnsWide(const double* s, bool& finite) {
  const __m256d zero = _mm256_setzero_pd();
  const __m256d largest = _mm256_set1_pd(1.7976931348623157e308);
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  uint32_t columns = 0;
  __m256d bounded = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
#pragma GCC unroll 8
  for (int k = 0; k < 32; k += 4) {
    const __m256d v = _mm256_loadu_pd(s + k);
    columns |= static_cast<uint32_t>(_mm256_movemask_pd(_mm256_cmp_pd(v, zero, _CMP_NEQ_UQ))) << k;
    bounded = _mm256_and_pd(bounded, _mm256_cmp_pd(_mm256_and_pd(v, magnitude), largest, _CMP_LE_OQ));
  }
  finite = _mm256_movemask_pd(bounded) == 0xF;
  return columns;
}

// Truncates the four values of each of a[0..3], all inside (-32769, 32768),
// into out[0..15].
__attribute__((target("avx"))) inline void Truncate16(const __m256d* a, int16_t* out) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_packs_epi32(_mm256_cvttpd_epi32(a[0]), _mm256_cvttpd_epi32(a[1])));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8),
                   _mm_packs_epi32(_mm256_cvttpd_epi32(a[2]), _mm256_cvttpd_epi32(a[3])));
}

// The sixteen sums times 32768 of a[0..3] into out[0..15], limited one by
// one unless all are inside (-32769, 32768); returns how many were limited.
__attribute__((target("avx"))) inline int32_t Limit16(const __m256d* a, int16_t* out) {
  const __m256d high = _mm256_set1_pd(32768.0);
  const __m256d low = _mm256_set1_pd(-32769.0);
  __m256d inside =
      _mm256_and_pd(_mm256_cmp_pd(a[0], high, _CMP_LT_OQ), _mm256_cmp_pd(a[0], low, _CMP_GT_OQ));
#pragma GCC unroll 4
  for (int p = 1; p < 4; ++p)
    inside = _mm256_and_pd(inside, _mm256_and_pd(_mm256_cmp_pd(a[p], high, _CMP_LT_OQ),
                                                 _mm256_cmp_pd(a[p], low, _CMP_GT_OQ)));
  if (_mm256_movemask_pd(inside) == 0xF) {
    Truncate16(a, out);
    return 0;
  }
  double y[16];
#pragma GCC unroll 4
  for (int p = 0; p < 4; ++p) _mm256_storeu_pd(y + 4 * p, a[p]);
  int32_t clip_count = 0;
  for (int j = 0; j < 16; ++j) out[j] = LimitPcmSample(y[j], clip_count);
  return clip_count;
}

// The window sums of both channels, which share every coefficient load:
// 16 samples of each at a time, m rising in each sum as in WindowWide, then
// times 32768 and limited into out0 and out1. Returns how many samples had
// to be limited.
__attribute__((target("avx"))) int32_t WindowWidePair(const double* ring0, const double* ring1,
                                                      const double* win, int offset, int16_t* out0,
                                                      int16_t* out1) {
  const __m256d scale = _mm256_set1_pd(32768.0);
  int32_t clip_count = 0;
  for (int half = 0; half < 32; half += 16) {
    __m256d a0[4], a1[4];
#pragma GCC unroll 4
    for (int p = 0; p < 4; ++p) a0[p] = a1[p] = _mm256_setzero_pd();
#pragma GCC unroll 16
    for (int m = 0; m < 16; ++m) {
      const int at = ((32 * m + 64 * ((m + 1) / 2) + offset) & 1023) + half;
      const double* dm = win + 32 * m + half;
#pragma GCC unroll 4
      for (int p = 0; p < 4; ++p) {
        __m256d d = _mm256_loadu_pd(dm + 4 * p);
        InRegister(d);
        a0[p] = _mm256_add_pd(a0[p], _mm256_mul_pd(_mm256_loadu_pd(ring0 + at + 4 * p), d));
        a1[p] = _mm256_add_pd(a1[p], _mm256_mul_pd(_mm256_loadu_pd(ring1 + at + 4 * p), d));
      }
#pragma GCC unroll 4
      for (int p = 0; p < 4; ++p) {
        InRegister(a0[p]);
        InRegister(a1[p]);
      }
    }
#pragma GCC unroll 4
    for (int p = 0; p < 4; ++p) {
      a0[p] = _mm256_mul_pd(a0[p], scale);
      a1[p] = _mm256_mul_pd(a1[p], scale);
    }
    clip_count += Limit16(a0, out0 + half);
    clip_count += Limit16(a1, out1 + half);
  }
  return clip_count;
}
#endif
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
  // way), so those columns are passed over. A value that is not finite
  // makes every row a sum of its own.
  bool finite = true;
  const uint32_t columns = NonZeroColumns(subband, finite);
  const bool mirrored = bank.matrix_symmetric && finite;
  double* v = ring + offset;
#if defined(MPEG_HAVE_AVX_PATH)
  const bool wide = bank.wide_path && CpuHasAvx();
#endif

  // Windowing: sample j = sum over m (rising) of
  // V[(j + 32m + 64 floor((m + 1) / 2) + offset) AND 1023] D[j + 32m].
  // For one m the 32 ring positions are consecutive and inside the ring,
  // because the start is a multiple of 32. y holds the sums times 32768.
  double y[32];
#if defined(MPEG_HAVE_AVX_PATH)
  if (wide) {
    if (mirrored)
      MatrixSymmetricWide(bank.nn, subband, columns, v);
    else
      MatrixAllWide(bank.nn, subband, columns, v);
    if (WindowWide(ring, bank.win, offset, y, out)) return 0;
  } else
#endif
  {
#if MPEG_SIMD && defined(__SSE2__)
    if (mirrored)
      MatrixSymmetric2(bank.nn, subband, columns, v);
    else
      MatrixAll2(bank.nn, subband, columns, v);
    WindowSums2(ring, bank.win, offset, 0, y);
    WindowSums2(ring, bank.win, offset, 16, y);
    if (ConvertInside2(y, out)) return 0;
#else
    if (mirrored) {
      MatrixRowsPlain(bank.nn, subband, columns, 0, 16, v);
      MatrixRowsPlain(bank.nn, subband, columns, 33, 16, v);
      MirrorRows(v);
    } else {
      MatrixRowsPlain(bank.nn, subband, columns, 0, 64, v);
    }
    WindowSumsPlain(ring, bank.win, offset, 0, 32, y);
#endif
  }
  int32_t clip_count = 0;
  for (int j = 0; j < 32; ++j) out[j] = LimitPcmSample(y[j], clip_count);
  return clip_count;
}

int32_t PolyphaseSynthesisStereo(SynthesisBank& bank, const double subband0[32],
                                 const double subband1[32], int16_t out0[32], int16_t out1[32]) {
#if defined(MPEG_HAVE_AVX_PATH)
  if (bank.bb != nullptr && bank.nn != nullptr && bank.win != nullptr && bank.wide_path &&
      CpuHasAvx()) {
    bank.synthesis_offset = static_cast<int16_t>((bank.synthesis_offset - 64) & 1023);
    const int offset = bank.synthesis_offset & 1023 & ~63;
    const double* subband[2] = {subband0, subband1};
    for (int c = 0; c < 2; ++c) {
      bool finite = true;
      const uint32_t columns = NonZeroColumnsWide(subband[c], finite);
      double* v = bank.bb + kSynthesisRingLength * c + offset;
      if (bank.matrix_symmetric && finite)
        MatrixSymmetricWide(bank.nn, subband[c], columns, v);
      else
        MatrixAllWide(bank.nn, subband[c], columns, v);
    }
    return WindowWidePair(bank.bb, bank.bb + kSynthesisRingLength, bank.win, offset, out0, out1);
  }
#endif
  return PolyphaseSynthesis(bank, subband0, 0, out0) + PolyphaseSynthesis(bank, subband1, 1, out1);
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
#if MPEG_SIMD && defined(__SSE2__)
  if (channels == 2 && stage.staged_count + g * 64 <= kStagingSamples && g > 0) {
    // The granule fits behind the staged samples: interleaved straight into
    // the staging buffer and into granule.
    int16_t* staged = stage.pcm_staging + stage.staged_count;
    for (int p = 0; p < g; ++p)
      for (int j = 0; j < 32; j += 8) {
        const __m128i left =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(&pcm.sample[0][p][j]));
        const __m128i right =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(&pcm.sample[1][p][j]));
        const __m128i low = _mm_unpacklo_epi16(left, right);
        const __m128i high = _mm_unpackhi_epi16(left, right);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(granule + count), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(granule + count + 8), high);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(staged + count), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(staged + count + 8), high);
        count += 16;
      }
    stage.staged_count += count;
    return;
  }
  if (channels == 2) {
    // Eight samples of each channel become sixteen interleaved ones.
    for (int p = 0; p < g; ++p)
      for (int j = 0; j < 32; j += 8) {
        const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&pcm.sample[0][p][j]));
        const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&pcm.sample[1][p][j]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(granule + count), _mm_unpacklo_epi16(left, right));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(granule + count + 8), _mm_unpackhi_epi16(left, right));
        count += 16;
      }
  } else
#endif
  {
    for (int p = 0; p < g; ++p)
      for (int j = 0; j < 32; ++j)
        for (int c = 0; c < channels; ++c) granule[count++] = pcm.sample[c][p][j];
  }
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
