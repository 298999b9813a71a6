// Psychoacoustic model 1: Hann-windowed power spectrum, tonal and noise
// maskers, global masking threshold on the band table's frequency points,
// minimum threshold and signal-to-mask ratio per subband.
#include "psycho/model_one.h"

#include <cerrno>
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
#include "platform/platform.h"
#include "psycho/messages.h"
#include "psycho/psycho.h"

namespace {

ModelOneState g_model_one{};

// pi as the model takes it: the printed 3.14159265358979, not M_PI.
constexpr double kPi = 3.14159265358979;
constexpr double kLevelOffset = 90.309;  // dB of a full-scale sine's line
constexpr double kEnergyFloor = 1e-20;
constexpr double kInputScale = 0.000030517578125;  // 2^-15: full scale 1.0

constexpr ModelOneLayout kLayoutI{.layer = 1,
                                  .fft_length = 512,
                                  .records = 256,
                                  .ring = 640,
                                  .new_samples = 384,
                                  .read_start = 448,
                                  .lines_per_subband = 8,
                                  .search_last = 249,
                                  .merge_last = 254,
                                  .window_step = 0.012271846303085117,
                                  .window_scale = 0.0009765625,
                                  .stages = 9};
constexpr ModelOneLayout kLayoutII{.layer = 2,
                                   .fft_length = 1024,
                                   .records = 512,
                                   .ring = 1408,
                                   .new_samples = 1152,
                                   .read_start = 1216,
                                   .lines_per_subband = 16,
                                   .search_last = 499,
                                   .merge_last = 499,
                                   .window_step = 0.006135923151542559,
                                   .window_scale = 0.00048828125,
                                   .stages = 10};

// The window's first ring - read_start points precede the new samples and
// are not overwritten by them; the rest are new samples.
constexpr bool WindowFitsRing(const ModelOneLayout& l) {
  return l.read_start <= l.ring && l.ring - l.read_start <= l.fft_length &&
         (l.ring - l.read_start) + l.new_samples <= l.ring &&
         l.fft_length - (l.ring - l.read_start) <= l.new_samples;
}
static_assert(WindowFitsRing(kLayoutI) && WindowFitsRing(kLayoutII));
// The wide transform's final pass (spans 16 or 8 down to 2) comes after the
// first stage, whose imaginary parts it would not have.
static_assert(kLayoutI.stages >= 5 && kLayoutII.stages >= 5);

// Leading decimal integer after optional white space; false (value 0, end
// at text) when no digits stand there.
bool ReadInt(const char* text, long& value, const char** end) {
  return ReadDecimalInteger(text, value, end);
}

// A finite decimal number; false for anything else.
bool ReadDouble(const char* text, double& value, const char** end) {
  return ReadDecimalNumber(text, value, end);
}

// The field after the one that ended at end: one separator character, then
// the next field (an absent field reads as the empty text).
const char* NextField(const char* end) { return (*end == '\0') ? end : end + 1; }

void RemoveFromList(PowerRecord* power, int16_t& head, int16_t prev, int16_t c) {
  power[c].kind = 0;
  power[c].level = kFloorDb;
  if (prev < 0) {
    head = power[c].next;
  } else {
    power[prev].next = power[c].next;
  }
}

// pow(10, 0.1 x), the power of level x. The floor level of empty lines and
// of every sum's start comes again and again: its power is the one pow
// call made once (at run time, so that the library computes it as for
// any other level).

inline double LevelPower(double x) {
  if (x == kFloorDb) {
    if (!g_model_one.floor_power.set) {
      volatile double floor = kFloorDb;  // computed by the library, never folded
      g_model_one.floor_power.power = std::pow(10.0, 0.1 * floor);
      g_model_one.floor_power.set = true;
    }
    return g_model_one.floor_power.power;
  }
  return std::pow(10.0, 0.1 * x);
}

// Memo of one pow(10, 0.1 x) per band-table entry: the threshold in quiet
// of an entry enters every frame's last sum with the same value.

inline double QuietPower(int i, double level) {
  uint64_t bits;
  std::memcpy(&bits, &level, sizeof bits);
  if (i < 0 || i >= kMaxTableCount) return LevelPower(level);
  if (!g_model_one.quiet_memo.valid[i] || g_model_one.quiet_memo.level_bits[i] != bits) {
    g_model_one.quiet_memo.power[i] = LevelPower(level);
    g_model_one.quiet_memo.level_bits[i] = bits;
    g_model_one.quiet_memo.valid[i] = true;
  }
  return g_model_one.quiet_memo.power[i];
}

void ClearLine(PowerRecord& r) {
  r.level = kFloorDb;
  r.kind = 0;
  r.next = kNoList;
}

// One butterfly stage of span `span` (half = span / 2) over all groups, the
// twiddle of column e at ur[e], ui[e]. The butterflies of one stage touch
// disjoint points, so neighbouring columns go together, each lane with the
// operations of the plain loop.
void ButterflyStage(double* x_r, double* x_i, const double* ur, const double* ui, int length,
                    int span) {
  const int half = span / 2;
#if MPEG_SIMD && defined(__SSE2__)
  for (int e = 0; e < half; e += 2) {
    const __m128d u_r = _mm_loadu_pd(ur + e);
    const __m128d u_i = _mm_loadu_pd(ui + e);
    for (int p = e; p < length; p += span) {
      const __m128d ar = _mm_load_pd(x_r + p), ai = _mm_load_pd(x_i + p);
      const __m128d br = _mm_load_pd(x_r + p + half), bi = _mm_load_pd(x_i + p + half);
      _mm_store_pd(x_r + p, _mm_add_pd(ar, br));
      _mm_store_pd(x_i + p, _mm_add_pd(ai, bi));
      const __m128d dr = _mm_sub_pd(ar, br);
      const __m128d di = _mm_sub_pd(ai, bi);
      _mm_store_pd(x_r + p + half, _mm_sub_pd(_mm_mul_pd(dr, u_r), _mm_mul_pd(di, u_i)));
      _mm_store_pd(x_i + p + half, _mm_add_pd(_mm_mul_pd(dr, u_i), _mm_mul_pd(di, u_r)));
    }
  }
#else
  for (int e = 0; e < half; ++e) {
    for (int p = e; p < length; p += span) {
      const double ar = x_r[p], ai = x_i[p];
      const double br = x_r[p + half], bi = x_i[p + half];
      x_r[p] = ar + br;
      x_i[p] = ai + bi;
      const double dr = ar - br;
      const double di = ai - bi;
      x_r[p + half] = dr * ur[e] - di * ui[e];
      x_i[p + half] = dr * ui[e] + di * ur[e];
    }
  }
#endif
}

// to[j] = kInputScale * from[j] and to[j] = from[j] * w[j] for j < n: the
// input's scaling and the window's products.
void ScaleInput(const int16_t* from, double* to, int n) {
  for (int j = 0; j < n; ++j) to[j] = kInputScale * static_cast<double>(from[j]);
}
void HannProducts(const double* from, const double* w, double* to, int n) {
  for (int j = 0; j < n; ++j) to[j] = from[j] * w[j];
}

// The first stage of the transform (span L, one group): the imaginary part
// is all zero there, so ai + bi, di * ui and di * ur are zeros, which
// change no value but the sign of a zero and no energy at all (it
// squares): the stage forms the other terms alone.
void FirstStage(double* x_r, double* x_i, const double* ur, const double* ui, int half) {
  for (int e = 0; e < half; ++e) {
    const double ar = x_r[e], br = x_r[e + half];
    x_r[e] = ar + br;
    x_i[e] = 0.0;
    const double dr = ar - br;
    x_r[e + half] = dr * ur[e];
    x_i[e + half] = dr * ui[e];
  }
}

// The stage of span 4 (twiddles ur[0..1], ui[0..1]) and the last stage
// (span 2, no factor) together; only the even points feed the lower half
// of the spectrum after bit reversal, so only their last sums are formed,
// point p's energy at p / 2.
void LastStages(double* x_r, double* x_i, const double* ur, const double* ui, double* energy,
                int length) {
  ButterflyStage(x_r, x_i, ur, ui, length, 4);
  for (int p = 0; p < length; p += 2) {
    const double sr = x_r[p] + x_r[p + 1];
    const double si = x_i[p] + x_i[p + 1];
    energy[p / 2] = sr * sr + si * si;
  }
}

#if defined(MPEG_HAVE_AVX_PATH)
// The wide paths below compute four independent outputs to a register,
// each with the plain loop's operations (multiplications and additions
// separate instructions).

__attribute__((target("avx"))) void ScaleInputWide(const int16_t* from, double* to, int n) {
  const __m256d scale = _mm256_set1_pd(kInputScale);
  int j = 0;
#pragma GCC unroll 4
  for (; j + 4 <= n; j += 4) {
    const __m128i v = _mm_cvtepi16_epi32(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + j)));
    _mm256_storeu_pd(to + j, _mm256_mul_pd(scale, _mm256_cvtepi32_pd(v)));
  }
  for (; j < n; ++j) to[j] = kInputScale * static_cast<double>(from[j]);
}

__attribute__((target("avx"))) void HannProductsWide(const double* from, const double* w,
                                                       double* to, int n) {
  int j = 0;
#pragma GCC unroll 4
  for (; j + 4 <= n; j += 4)
    _mm256_storeu_pd(to + j, _mm256_mul_pd(_mm256_loadu_pd(from + j), _mm256_loadu_pd(w + j)));
  for (; j < n; ++j) to[j] = from[j] * w[j];
}

// x[j] = (kInputScale * from[j]) * w[j] for j < n: the products of
// ScaleInputWide and HannProductsWide without the store of the scaled
// samples between them.
__attribute__((target("avx"))) void WindowNewWide(const int16_t* from, const double* w, double* x,
                                                  int n) {
  const __m256d scale = _mm256_set1_pd(kInputScale);
  int j = 0;
#pragma GCC unroll 4
  for (; j + 4 <= n; j += 4) {
    const __m128i v = _mm_cvtepi16_epi32(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + j)));
    const __m256d h = _mm256_mul_pd(scale, _mm256_cvtepi32_pd(v));
    _mm256_storeu_pd(x + j, _mm256_mul_pd(h, _mm256_loadu_pd(w + j)));
  }
  for (; j < n; ++j) x[j] = (kInputScale * static_cast<double>(from[j])) * w[j];
}

// The window of the transform's input into x and the new samples of a
// channel into its history ring at o, with the values and products of the
// plain loops in ModelOneFrame. The window starts `lead` points before the
// new samples (at read_start, that is o - lead, mod ring), so its first
// lead points are older history (not among the positions written now) and
// the rest are new samples, windowed straight from the input. Of the new
// samples only the last lead are ever read from the ring (by the next
// frame's window: each frame reads lead points of history), so only those
// are stored.
__attribute__((target("avx"))) void StoreAndWindowWide(const ModelOneLayout& layout,
                                                         const double* window,
                                                         const int16_t* pcm, double* history,
                                                         int o, double* x) {
  const int ring = layout.ring;
  const int lead = ring - layout.read_start;
  const int windowed = layout.fft_length - lead;  // new samples in the window
  for (int i = 0, at = layout.read_start + o - (o >= lead ? ring : 0); i < lead;) {
    const int run = (lead - i < ring - at) ? lead - i : ring - at;
    HannProductsWide(history + at, window + i, x + i, run);
    i += run;
    at = 0;
  }
  WindowNewWide(pcm, window + lead, x + lead, windowed);
  const int kept = layout.new_samples - lead;  // the first new sample read again
  int at = o + kept;
  at -= at >= ring ? ring : 0;
  for (int i = kept; i < layout.new_samples;) {
    const int run = (layout.new_samples - i < ring - at) ? layout.new_samples - i : ring - at;
    ScaleInputWide(pcm + i, history + at, run);
    i += run;
    at = 0;
  }
}

// The butterfly a, b -> a + b, (a - b) * u of four columns at once (u the
// columns' twiddles), with the operations of ButterflyStage.
struct Wide4 {
  __m256d r, i;
};
__attribute__((target("avx"))) inline void Butterfly4(Wide4& a, Wide4& b, __m256d u_r,
                                                      __m256d u_i) {
  const __m256d dr = _mm256_sub_pd(a.r, b.r);
  const __m256d di = _mm256_sub_pd(a.i, b.i);
  a.r = _mm256_add_pd(a.r, b.r);
  a.i = _mm256_add_pd(a.i, b.i);
  b.r = _mm256_sub_pd(_mm256_mul_pd(dr, u_r), _mm256_mul_pd(di, u_i));
  b.i = _mm256_add_pd(_mm256_mul_pd(dr, u_i), _mm256_mul_pd(di, u_r));
}

// Two stages in one pass: stage s (span `span`, twiddles ur/ui) and stage
// s + 1 (span / 2, twiddles vr/vi). Points e, e + q, e + 2q, e + 3q of a
// group (q = span / 4) meet only each other in the two stages, so they
// stay in registers between them; every butterfly is the one of the
// stage-by-stage loops on the same values.
//
// The first group is real: the input is, and each stage's sums a + b of
// real points stay real, so points 0..span - 1 have a zero imaginary part
// when stage s begins and points 0..q - 1 when stage s + 1 ends. There the
// butterflies leave out the terms of the zero imaginary parts: ai + bi,
// di * ui and di * ur are zeros, which change no value but the sign of a
// zero (a non-zero sum or difference with a zero is the other operand
// exactly, a product with a zero is a zero) and no energy at all (the
// energies square). The real group's imaginary parts are written as +0.
__attribute__((target("avx"))) void TwoStagesWide(double* x_r, double* x_i, const double* ur,
                                                  const double* ui, const double* vr,
                                                  const double* vi, int length, int span) {
  const int q = span / 4;
  for (int e = 0; e < q; e += 4) {
    double* pr = x_r + e;
    double* pi = x_i + e;
    const __m256d ar = _mm256_load_pd(pr), br = _mm256_load_pd(pr + q);
    const __m256d cr = _mm256_load_pd(pr + 2 * q), dr = _mm256_load_pd(pr + 3 * q);
    // Stage s: a + c and b + d real, (a - c) * u and (b - d) * u.
    const __m256d ac = _mm256_sub_pd(ar, cr);
    const __m256d bd = _mm256_sub_pd(br, dr);
    const __m256d sa = _mm256_add_pd(ar, cr);
    const __m256d sb = _mm256_add_pd(br, dr);
    Wide4 c{_mm256_mul_pd(ac, _mm256_loadu_pd(ur + e)), _mm256_mul_pd(ac, _mm256_loadu_pd(ui + e))};
    Wide4 d{_mm256_mul_pd(bd, _mm256_loadu_pd(ur + e + q)),
            _mm256_mul_pd(bd, _mm256_loadu_pd(ui + e + q))};
    const __m256d v_r = _mm256_loadu_pd(vr + e);
    const __m256d v_i = _mm256_loadu_pd(vi + e);
    // Stage s + 1: the real pair sa, sb, then c and d.
    const __m256d diff = _mm256_sub_pd(sa, sb);
    const __m256d zero = _mm256_setzero_pd();
    _mm256_store_pd(pr, _mm256_add_pd(sa, sb));
    _mm256_store_pd(pi, zero);
    _mm256_store_pd(pr + q, _mm256_mul_pd(diff, v_r));
    _mm256_store_pd(pi + q, _mm256_mul_pd(diff, v_i));
    Butterfly4(c, d, v_r, v_i);
    _mm256_store_pd(pr + 2 * q, c.r);
    _mm256_store_pd(pi + 2 * q, c.i);
    _mm256_store_pd(pr + 3 * q, d.r);
    _mm256_store_pd(pi + 3 * q, d.i);
  }
  for (int g = span; g < length; g += span) {
    for (int e = 0; e < q; e += 4) {
      double* pr = x_r + g + e;
      double* pi = x_i + g + e;
      Wide4 a{_mm256_load_pd(pr), _mm256_load_pd(pi)};
      Wide4 b{_mm256_load_pd(pr + q), _mm256_load_pd(pi + q)};
      Wide4 c{_mm256_load_pd(pr + 2 * q), _mm256_load_pd(pi + 2 * q)};
      Wide4 d{_mm256_load_pd(pr + 3 * q), _mm256_load_pd(pi + 3 * q)};
      Butterfly4(a, c, _mm256_loadu_pd(ur + e), _mm256_loadu_pd(ui + e));
      Butterfly4(b, d, _mm256_loadu_pd(ur + e + q), _mm256_loadu_pd(ui + e + q));
      const __m256d v_r = _mm256_loadu_pd(vr + e);
      const __m256d v_i = _mm256_loadu_pd(vi + e);
      Butterfly4(a, b, v_r, v_i);
      Butterfly4(c, d, v_r, v_i);
      _mm256_store_pd(pr, a.r);
      _mm256_store_pd(pi, a.i);
      _mm256_store_pd(pr + q, b.r);
      _mm256_store_pd(pi + q, b.i);
      _mm256_store_pd(pr + 2 * q, c.r);
      _mm256_store_pd(pi + 2 * q, c.i);
      _mm256_store_pd(pr + 3 * q, d.r);
      _mm256_store_pd(pi + 3 * q, d.i);
    }
  }
}

// LastStages for two groups of four points (p .. p + 7, lo = p .. p + 3,
// hi = p + 4 .. p + 7): lanes a = points p, p + 1, p + 4, p + 5 and b =
// p + 2, p + 3, p + 6, p + 7 make the span-4 butterflies; the last sums
// pair neighbouring lanes, which gives the energies of points p, p + 2,
// p + 4, p + 6 in order. Those are lines r, r + length / 4, r + length / 8
// and r + 3 length / 8 (r = rev[p], p a multiple of 8: the lines of the
// bit-reversed order), where the energies go clamped below at the floor as
// TransformToLevels takes them.
__attribute__((target("avx"))) inline void LastEnergies4(const Wide4& lo, const Wide4& hi,
                                                         __m256d u_r, __m256d u_i, double* out,
                                                         int quarter, int eighth) {
  const __m256d ar = _mm256_permute2f128_pd(lo.r, hi.r, 0x20);
  const __m256d br = _mm256_permute2f128_pd(lo.r, hi.r, 0x31);
  const __m256d ai = _mm256_permute2f128_pd(lo.i, hi.i, 0x20);
  const __m256d bi = _mm256_permute2f128_pd(lo.i, hi.i, 0x31);
  const __m256d tr = _mm256_add_pd(ar, br);
  const __m256d ti = _mm256_add_pd(ai, bi);
  const __m256d dr = _mm256_sub_pd(ar, br);
  const __m256d di = _mm256_sub_pd(ai, bi);
  const __m256d vr = _mm256_sub_pd(_mm256_mul_pd(dr, u_r), _mm256_mul_pd(di, u_i));
  const __m256d vi = _mm256_add_pd(_mm256_mul_pd(dr, u_i), _mm256_mul_pd(di, u_r));
  const __m256d sr = _mm256_hadd_pd(tr, vr);
  const __m256d si = _mm256_hadd_pd(ti, vi);
  const __m256d e = _mm256_add_pd(_mm256_mul_pd(sr, sr), _mm256_mul_pd(si, si));
  // e < floor ? floor : e
  const __m256d clamped = _mm256_max_pd(_mm256_set1_pd(kEnergyFloor), e);
  const __m128d low = _mm256_castpd256_pd128(clamped);
  const __m128d high = _mm256_extractf128_pd(clamped, 1);
  _mm_storel_pd(out, low);
  _mm_storeh_pd(out + quarter, low);
  _mm_storel_pd(out + eighth, high);
  _mm_storeh_pd(out + quarter + eighth, high);
}

// The stages from span `span` (16 or 8) down to the last in one pass over
// groups of span points, each group's points kept in registers from its
// loads to its energies: for span 16 the butterflies of TwoStagesWide's
// pass at span 16, then for both halves (for span 8 the group itself) the
// span-8 butterflies and LastEnergies4. Every butterfly is the one of the
// stage-by-stage loops on the same values. The clamped energies go to
// level in line order.
__attribute__((target("avx"))) void FinalStagesWide(const double* x_r, const double* x_i,
                                                    const double* twiddle_r,
                                                    const double* twiddle_i, const int16_t* rev,
                                                    double* level, int length, int span) {
  const int quarter = length / 4;  // rev[2], rev[4] and rev[8]
  const int eighth = length / 8;
  const int sixteenth = length / 16;
  // The twiddles of the stages of span 16, 8 and 4.
  const double* u16_r = twiddle_r + (length - 16);
  const double* u16_i = twiddle_i + (length - 16);
  const __m256d u8_r = _mm256_loadu_pd(twiddle_r + (length - 8));
  const __m256d u8_i = _mm256_loadu_pd(twiddle_i + (length - 8));
  const double* u4_r = twiddle_r + (length - 4);
  const double* u4_i = twiddle_i + (length - 4);
  const __m256d w_r = _mm256_setr_pd(u4_r[0], u4_r[1], u4_r[0], u4_r[1]);
  const __m256d w_i = _mm256_setr_pd(u4_i[0], u4_i[1], u4_i[0], u4_i[1]);
  if (span == 16) {
    const __m256d a_r = _mm256_loadu_pd(u16_r), a_i = _mm256_loadu_pd(u16_i);
    const __m256d b_r = _mm256_loadu_pd(u16_r + 4), b_i = _mm256_loadu_pd(u16_i + 4);
    for (int p = 0; p < length; p += 16) {
      Wide4 v0{_mm256_load_pd(x_r + p), _mm256_load_pd(x_i + p)};
      Wide4 v1{_mm256_load_pd(x_r + p + 4), _mm256_load_pd(x_i + p + 4)};
      Wide4 v2{_mm256_load_pd(x_r + p + 8), _mm256_load_pd(x_i + p + 8)};
      Wide4 v3{_mm256_load_pd(x_r + p + 12), _mm256_load_pd(x_i + p + 12)};
      Butterfly4(v0, v2, a_r, a_i);
      Butterfly4(v1, v3, b_r, b_i);
      Butterfly4(v0, v1, u8_r, u8_i);
      Butterfly4(v2, v3, u8_r, u8_i);
      double* out = level + rev[p];
      LastEnergies4(v0, v1, w_r, w_i, out, quarter, eighth);
      LastEnergies4(v2, v3, w_r, w_i, out + sixteenth, quarter, eighth);
    }
  } else {
    for (int p = 0; p < length; p += 8) {
      Wide4 v0{_mm256_load_pd(x_r + p), _mm256_load_pd(x_i + p)};
      Wide4 v1{_mm256_load_pd(x_r + p + 4), _mm256_load_pd(x_i + p + 4)};
      Butterfly4(v0, v1, u8_r, u8_i);
      LastEnergies4(v0, v1, w_r, w_i, level + rev[p], quarter, eighth);
    }
  }
}

// The levels of lines 0..records - 1 (records a multiple of 4) from their
// clamped energies in level (FinalStagesWide), as the plain loop in
// TransformToLevels forms them: the energy's log10, then offset + 10 times
// it. The calls run four at a time, and the records of the lines eight
// back are written while they are in flight (a record written right after
// its own call waits for that call's result).
__attribute__((target("avx"))) void LevelsWide(int records, PowerRecord* power) {
  double* level = g_model_one.scratch.level;
  const __m256d ten = _mm256_set1_pd(10.0);
  const __m256d offset = _mm256_set1_pd(kLevelOffset);
  constexpr int kLag = 8;
  for (int k = 0; k < records + kLag; k += 4) {
    if (k < records) {
      level[k] = std::log10(level[k]);
      level[k + 1] = std::log10(level[k + 1]);
      level[k + 2] = std::log10(level[k + 2]);
      level[k + 3] = std::log10(level[k + 3]);
    }
    if (k >= kLag) {
      const int j = k - kLag;
      const __m256d v =
          _mm256_add_pd(offset, _mm256_mul_pd(ten, _mm256_loadu_pd(level + j)));
      _mm256_storeu_pd(level + j, v);
      const __m128d lo = _mm256_castpd256_pd128(v);
      const __m128d hi = _mm256_extractf128_pd(v, 1);
      _mm_storel_pd(&power[j].level, lo);
      _mm_storeh_pd(&power[j + 1].level, lo);
      _mm_storel_pd(&power[j + 2].level, hi);
      _mm_storeh_pd(&power[j + 3].level, hi);
      for (int i = 0; i < 4; ++i) {
        power[j + i].kind = 0;
        power[j + i].next = kNoList;
      }
    }
  }
}
#endif

// The transform of the windowed frame in the scratch's x_r, and the level
// of each line of the lower half into power.
void TransformToLevels(const ModelOneLayout& layout, const ModelOneLayer& m, PowerRecord* power) {
  const int length = layout.fft_length;
  double (&x_r)[1024] = g_model_one.scratch.x_r;
  double (&x_i)[1024] = g_model_one.scratch.x_i;
  double (&energy)[1024] = g_model_one.scratch.energy;
  // Radix-2 decimation in frequency; the twiddle of column e of stage s
  // runs as u = u * w_s (precomputed, at twiddle_r/i[L - span + e]).
  const int last = layout.stages - 2;  // the stage of span 4
  const double* ur_last = m.twiddle_r + (length - 4);
  const double* ui_last = m.twiddle_i + (length - 4);
#if defined(MPEG_HAVE_AVX_PATH)
  if (CpuHasAvx()) {
    // Stages two at a time, then the last one or two before span 4 (so
    // that span 16 or 8 remains) with the last two in one pass.
    const int tail = last % 2 == 0 ? 2 : 1;
    int s = 0;
    for (; s + tail < last; s += 2) {
      const int span = length >> s;
      TwoStagesWide(x_r, x_i, m.twiddle_r + (length - span), m.twiddle_i + (length - span),
                    m.twiddle_r + (length - span / 2), m.twiddle_i + (length - span / 2), length,
                    span);
    }
    FinalStagesWide(x_r, x_i, m.twiddle_r, m.twiddle_i, m.rev, g_model_one.scratch.level, length,
                    length >> s);
  } else
#endif
  {
    FirstStage(x_r, x_i, m.twiddle_r, m.twiddle_i, length / 2);
    for (int s = 1; s < last; ++s) {
      const int span = length >> s;
      ButterflyStage(x_r, x_i, m.twiddle_r + (length - span), m.twiddle_i + (length - span),
                     length, span);
    }
    LastStages(x_r, x_i, ur_last, ui_last, energy, length);
  }
  // Line k of the lower half is point rev[k] (even for every such k).
#if defined(MPEG_HAVE_AVX_PATH)
  if (CpuHasAvx()) {
    LevelsWide(layout.records, power);
    return;
  }
#endif
  for (int k = 0; k < layout.records; ++k) {
    double e = energy[m.rev[k] >> 1];
    if (e < kEnergyFloor) e = kEnergyFloor;
    power[k].level = kLevelOffset + 10.0 * std::log10(e);
    g_model_one.scratch.level[k] = power[k].level;
    power[k].kind = 0;
    power[k].next = kNoList;
  }
}

// FindTonal on levels copied from the records into level (which the search
// keeps equal to the records' levels); fresh: every record was just reset
// by the transform (kind 0, in no list).
int16_t FindTonalOf(const ModelOneLayout& layout, PowerRecord* power, double* level, bool fresh);

bool ModelOneSetUp(const ModelOneLayout& layout, ModelOneLayer& m, const FrameHeader& header) {
  m.set_up = true;
  m.tables_valid = false;
  char name[16];
  FormatText(name, sizeof name, "%dcb%d", static_cast<int>(layout.layer),
             static_cast<int>(header.sampling_frequency));
  const int16_t n_cb = ReadBandBounds(name, layout, m.cbound);
  FormatText(name, sizeof name, "%dth%d", static_cast<int>(layout.layer),
             static_cast<int>(header.sampling_frequency));
  const int16_t n_ltg = ReadBandTable(name, layout, m.ltg);
  m.n_cb = n_cb < 0 ? 0 : n_cb;
  m.n_ltg = n_ltg < 0 ? 0 : n_ltg;
  if (n_cb < 0 || n_ltg < 0) return false;
  MapLinesToBands(layout, m.power, m.ltg, m.n_ltg);
  NoiseMaskerLines(m.cbound, m.n_cb, m.noise_line);
  SubbandEntries(layout, m.ltg, m.n_ltg, m.subband_first, m.subband_end);
  for (int i = 0; i < 2 * layout.ring; ++i) m.fft_buf[i] = 0.0;
  m.fft_offset[0] = 256;
  m.fft_offset[1] = 256;
  m.tables_valid = true;
  return true;
}

void ModelOneFrame(const ModelOneLayout& layout, ModelOneLayer& m, const int16_t pcm_frame[2][1152],
                   const double max_scale[2][32], double smr[2][32], const FrameInfo& info) {
  if (info.header == nullptr) return;
  if (!ModelOneLibraryTables(layout, m)) return;
  if (!m.set_up) ModelOneSetUp(layout, m, *info.header);
  if (!m.tables_valid) return;

  // Work arrays of the frame, carrying nothing from frame to frame.
  double (&spike)[2][32] = g_model_one.scratch.spike;
  const int channels = info.channels < 2 ? info.channels : 2;
  int bitrate_per_channel = 0;
  if (channels > 0) {
    bitrate_per_channel =
        BitrateKbps(info.header->layer, info.header->bitrate_index) / info.channels;
  }
  int subbands = 32;
  if (layout.layer == 2) subbands = info.sblimit < 0 ? 0 : (info.sblimit > 32 ? 32 : info.sblimit);

  const int ring = layout.ring;
  for (int ch = 0; ch < channels; ++ch) {
    double* history = m.fft_buf + ch * ring;
    const int o = m.fft_offset[ch];
    double* x_r = g_model_one.scratch.x_r;
#if defined(MPEG_HAVE_AVX_PATH)
    if (CpuHasAvx()) {
      StoreAndWindowWide(layout, m.window, pcm_frame[ch], history, o, x_r);
    } else
#endif
    {
      // history[(i + o) mod ring] for the new samples, then sample[i] =
      // history[(i + o + read_start) mod ring], each as at most two runs.
      for (int i = 0, at = o; i < layout.new_samples;) {
        const int run = (layout.new_samples - i < ring - at) ? layout.new_samples - i : ring - at;
        ScaleInput(pcm_frame[ch] + i, history + at, run);
        i += run;
        at = 0;
      }
      // The transform's input, Hann-windowed on the way (the products of
      // HannWindow).
      for (int i = 0, at = (o + layout.read_start) % ring; i < layout.fft_length;) {
        const int run = (layout.fft_length - i < ring - at) ? layout.fft_length - i : ring - at;
        HannProducts(history + at, m.window + i, x_r + i, run);
        i += run;
        at = 0;
      }
    }
    m.fft_offset[ch] = static_cast<int16_t>((o + layout.new_samples) % ring);

    if (!m.twiddles_built || layout.fft_length > 1024) continue;
    TransformToLevels(layout, m, m.power);
    SubbandPeaksOfLevels(layout, g_model_one.scratch.level, spike[ch]);
    int16_t tonal = FindTonalOf(layout, m.power, g_model_one.scratch.level, true);
    int16_t noise = FindNoiseOf(m.power, m.cbound, m.noise_line, m.n_cb);
    DecimateMaskers(m.power, m.ltg, tonal, noise);
    GlobalThreshold(m.power, m.ltg, m.n_ltg, tonal, noise, bitrate_per_channel);
    MinimumThresholdOf(m.ltg, m.n_ltg, m.subband_first, m.subband_end, smr[ch], subbands);
    SignalToMask(max_scale[ch], spike[ch], smr[ch], subbands);
  }
}

}  // namespace

ModelOneState& ModuleModelOne() { return g_model_one; }

const ModelOneLayout& ModelOneLayoutFor(int layer) { return layer == 1 ? kLayoutI : kLayoutII; }

int16_t TonalNeighbourhood(const ModelOneLayout& layout, int k) {
  if (k >= 3 && k <= 62) return 2;
  if (k >= 63 && k <= 126) return 3;
  if (layout.layer == 1) return (k >= 127 && k <= 250) ? 6 : 0;
  if (k >= 127 && k <= 254) return 6;
  if (k >= 255 && k <= 500) return 12;
  return 0;
}

double AddDb(double a, double b) {
  // The b term first, 0.1 times the level as the exponent of 10 (pow, as
  // the bits of every threshold depend on it).
  const double tb = LevelPower(b);
  const double ta = LevelPower(a);
  return 10.0 * std::log10(tb + ta);
}

bool ModelOneLibraryTables(const ModelOneLayout& layout, ModelOneLayer& m) {
  const int length = layout.fft_length;
  if (m.window == nullptr) {
    m.window = static_cast<double*>(AllocBuffer(length * sizeof(double), "window"));
    if (m.window == nullptr) return false;
    const double gain = std::sqrt(8.0 / 3.0);  // equal to pow(8/3, 0.5)
    for (int i = 0; i < length; ++i) {
      m.window[i] =
          ((1.0 - std::cos(static_cast<double>(i) * layout.window_step)) * layout.window_scale) *
          gain;
    }
  }
  if (m.w_r == nullptr || m.w_i == nullptr) {
    FreeBuffer(m.w_r);
    FreeBuffer(m.w_i);
    m.w_r = static_cast<double*>(AllocBuffer(layout.stages * sizeof(double), "w_r"));
    m.w_i = static_cast<double*>(AllocBuffer(layout.stages * sizeof(double), "w_i"));
    if (m.w_r == nullptr || m.w_i == nullptr) {
      FreeBuffer(m.w_r);
      FreeBuffer(m.w_i);
      return false;
    }
    for (int s = 0; s < layout.stages; ++s) {
      const double half = static_cast<double>(length >> (s + 1));
      m.w_r[s] = std::cos(kPi / half);
      m.w_i[s] = -std::sin(kPi / half);
    }
  }
  if (!m.twiddles_built && length <= 1024) {
    for (int s = 0; s + 1 < layout.stages; ++s) {
      const int span = length >> s;
      const double wr = m.w_r[s];
      const double wi = m.w_i[s];
      double ur = 1.0;
      double ui = 0.0;
      for (int e = 0; e < span / 2; ++e) {
        m.twiddle_r[length - span + e] = ur;
        m.twiddle_i[length - span + e] = ui;
        const double t = ur * wr - ui * wi;
        ui = ur * wi + ui * wr;
        ur = t;
      }
    }
    m.twiddles_built = true;
  }
  if (m.rev == nullptr) {
    m.rev = static_cast<int16_t*>(AllocBuffer(length * sizeof(int16_t), "rev"));
    if (m.rev == nullptr) return false;
    for (int k = 0; k < length; ++k) {
      int r = 0;
      for (int b = 0; b < layout.stages; ++b) r |= ((k >> b) & 1) << (layout.stages - 1 - b);
      m.rev[k] = static_cast<int16_t>(r);
    }
  }
  if (m.power == nullptr) {
    m.power = static_cast<PowerRecord*>(AllocBuffer(layout.records * sizeof(PowerRecord), "power"));
    if (m.power == nullptr) return false;
  }
  if (m.fft_buf == nullptr) {
    m.fft_buf = static_cast<double*>(AllocBuffer(2 * layout.ring * sizeof(double), "fft_buf"));
    if (m.fft_buf == nullptr) return false;
  }
  return true;
}

// Opens a model-1 section and reads its count line. A missing section or a
// count outside 2..kMaxTableCount sends message (formatted with the name)
// and gives null.
static FILE* OpenCountedTable(const char* name, const char* message, long& count) {
  FILE* file = FindTable(name);
  if (file != nullptr) {
    char line[kTableLineSize];
    count = 0;
    if (ReadTableLine(file, line)) ReadInt(line, count, nullptr);
    if (count >= 2 && count <= kMaxTableCount) return file;
    std::fclose(file);
  }
  DebugFormat(message, name);
  return nullptr;
}

int16_t ReadBandBounds(const char* name, const ModelOneLayout& layout, int16_t*& cbound) {
  FreeBuffer(cbound);
  long count = 0;
  FILE* file = OpenCountedTable(name, MessageText(PsychoMessage::kBoundaryTable), count);
  if (file == nullptr) return -1;
  char line[kTableLineSize];
  cbound =
      static_cast<int16_t*>(AllocBuffer(static_cast<uint32_t>(count) * sizeof(int16_t), "cbound"));
  if (cbound == nullptr) {
    std::fclose(file);
    return -1;
  }
  bool valid = true;
  for (long i = 0; i < count; ++i) {
    const char* end = line;
    long index = -1;
    long value = -1;
    bool numbers = false;
    if (ReadTableLine(file, line)) {
      numbers = ReadInt(line, index, &end) && ReadInt(NextField(end), value, nullptr);
    }
    // Boundaries index the spectrum records: rising, within 0..L/2.
    if (!numbers || index != i || value < 0 || value > layout.records ||
        (i > 0 && value < cbound[i - 1])) {
      DebugFormat(MessageText(PsychoMessage::kBoundaryIndex), static_cast<int>(i), name);
      valid = false;
      break;
    }
    cbound[i] = static_cast<int16_t>(value);
  }
  std::fclose(file);
  if (!valid) {
    FreeBuffer(cbound);
    return -1;
  }
  return static_cast<int16_t>(count);
}

int16_t ReadBandTable(const char* name, const ModelOneLayout& layout, LtgEntry*& ltg) {
  FreeBuffer(ltg);
  long count = 0;
  FILE* file = OpenCountedTable(name, MessageText(PsychoMessage::kBandTable), count);
  if (file == nullptr) return -1;
  char line[kTableLineSize];
  ltg = static_cast<LtgEntry*>(AllocBuffer(static_cast<uint32_t>(count) * sizeof(LtgEntry), "ltg"));
  if (ltg == nullptr) {
    std::fclose(file);
    return -1;
  }
  ltg[0] = LtgEntry{0, 0.0, 0.0, 0.0};
  bool valid = true;
  for (long i = 1; i < count; ++i) {
    long index = -1;
    long fft_line = -1;
    double bark = 0.0;
    double quiet = 0.0;
    bool numbers = false;
    if (ReadTableLine(file, line)) {
      const char* end = line;
      numbers = ReadInt(line, index, &end) && ReadInt(NextField(end), fft_line, &end) &&
                ReadDouble(NextField(end), bark, &end) && ReadDouble(NextField(end), quiet, &end);
    }
    // Lines index the spectrum records: rising, within 0..L/2 - 1; every
    // field a number (a value that is not a finite decimal stops the reading
    // as a wrong index does).
    if (!numbers || index != i || fft_line < ltg[i - 1].line || fft_line > layout.records - 1) {
      DebugFormat(MessageText(PsychoMessage::kBandIndex), static_cast<int>(i), name);
      valid = false;
      break;
    }
    ltg[i].line = static_cast<int16_t>(fft_line);
    ltg[i].bark = bark;
    ltg[i].quiet = quiet;
  }
  std::fclose(file);
  if (!valid) {
    FreeBuffer(ltg);
    return -1;
  }
  return static_cast<int16_t>(count);
}

void MapLinesToBands(const ModelOneLayout& layout, PowerRecord* power, const LtgEntry* ltg,
                     int16_t n_ltg) {
  for (int k = 0; k < layout.records; ++k) power[k].band = 0;
  // A line shared by two ranges ends up in the later one.
  for (int i = 1; i < n_ltg; ++i) {
    for (int j = ltg[i - 1].line; j <= ltg[i].line; ++j) power[j].band = static_cast<int16_t>(i);
  }
}

void HannWindow(const ModelOneLayout& layout, const double* window, double* sample) {
  for (int i = 0; i < layout.fft_length; ++i) sample[i] = sample[i] * window[i];
}

bool SpectrumLevels(const ModelOneLayout& layout, const ModelOneLayer& m, const double* sample,
                    PowerRecord* power) {
  const int length = layout.fft_length;
  if (!m.twiddles_built || length > 1024) return false;
  std::memcpy(g_model_one.scratch.x_r, sample, static_cast<size_t>(length) * sizeof(double));
  TransformToLevels(layout, m, power);
  return true;
}

#if defined(MPEG_HAVE_AVX_PATH)
namespace {
// SubbandPeaksOfLevels four subbands to a register, lane c for subband sb +
// c: each block of four lines of the four subbands transposed, so that
// every lane takes its subband's lines in order with the plain loop's
// comparisons (max(level, peak) is level > peak ? level : peak).
__attribute__((target("avx"))) void SubbandPeaksWide(const double* level, int lines,
                                                     double spike[32]) {
  for (int sb = 0; sb < 32; sb += 4) {
    __m256d peak = _mm256_set1_pd(kFloorDb);
    const double* base = level + lines * sb;
    for (int j = 0; j < lines; j += 4) {
      const __m256d r0 = _mm256_loadu_pd(base + j);
      const __m256d r1 = _mm256_loadu_pd(base + lines + j);
      const __m256d r2 = _mm256_loadu_pd(base + 2 * lines + j);
      const __m256d r3 = _mm256_loadu_pd(base + 3 * lines + j);
      const __m256d u0 = _mm256_unpacklo_pd(r0, r1);  // lines j and j + 2
      const __m256d u1 = _mm256_unpackhi_pd(r0, r1);  // j + 1 and j + 3
      const __m256d u2 = _mm256_unpacklo_pd(r2, r3);
      const __m256d u3 = _mm256_unpackhi_pd(r2, r3);
      peak = _mm256_max_pd(_mm256_permute2f128_pd(u0, u2, 0x20), peak);
      peak = _mm256_max_pd(_mm256_permute2f128_pd(u1, u3, 0x20), peak);
      peak = _mm256_max_pd(_mm256_permute2f128_pd(u0, u2, 0x31), peak);
      peak = _mm256_max_pd(_mm256_permute2f128_pd(u1, u3, 0x31), peak);
    }
    _mm256_storeu_pd(spike + sb, peak);
  }
}
}  // namespace
#endif

void SubbandPeaksOfLevels(const ModelOneLayout& layout, const double* level, double spike[32]) {
  const int lines = layout.lines_per_subband;
#if defined(MPEG_HAVE_AVX_PATH)
  if (CpuHasAvx() && lines % 4 == 0) {
    SubbandPeaksWide(level, lines, spike);
    return;
  }
#endif
  for (int sb = 0; sb < 32; ++sb) {
    double peak = kFloorDb;
    for (int k = lines * sb; k < lines * sb + lines; ++k) {
      if (level[k] > peak) peak = level[k];
    }
    spike[sb] = peak;
  }
}

void SubbandPeaks(const ModelOneLayout& layout, const PowerRecord* power, double spike[32]) {
  const int lines = layout.lines_per_subband;
#if MPEG_SIMD && defined(__SSE2__)
  // Two subbands side by side, each lane with the plain loop's steps:
  // max(level, peak) is level > peak ? level : peak.
  for (int sb = 0; sb < 32; sb += 2) {
    __m128d peak = _mm_set1_pd(kFloorDb);
    const PowerRecord* a = power + lines * sb;
    const PowerRecord* b = a + lines;
    for (int j = 0; j < lines; ++j)
      peak = _mm_max_pd(_mm_loadh_pd(_mm_load_sd(&a[j].level), &b[j].level), peak);
    _mm_storeu_pd(spike + sb, peak);
  }
#else
  for (int sb = 0; sb < 32; ++sb) {
    double peak = kFloorDb;
    for (int k = lines * sb; k < lines * sb + lines; ++k) {
      if (power[k].level > peak) peak = power[k].level;
    }
    spike[sb] = peak;
  }
#endif
}

namespace {

// The local maxima of level on lines 2..last (level[k] above level[k - 1]
// and not below level[k + 1]), rising, in two lists: into dropped those
// from line 3 on whose line k + 2 lies above level[k] - 7.0, the rest into
// lines; returns the count of lines, dropped_count that of dropped. A
// dropped line fails the tonal test whatever the search does before it
// reaches the line: from line 3 on the test covers line k + 2, and neither
// that line nor k itself changes before k is tested (the search changes
// lines only up to the reach of the components it has kept, all below k).
int LocalMaxima(const double* level, int last, int16_t* lines, int16_t* dropped,
                int& dropped_count) {
  int count = 0;
  int gone = 0;
  for (int k = 2; k <= last; ++k) {
    const bool peak = (level[k] > level[k - 1]) & (level[k] >= level[k + 1]);
    const bool fails = (k >= 3) & (level[k + 2] > level[k] - 7.0);
    lines[count] = static_cast<int16_t>(k);
    dropped[gone] = static_cast<int16_t>(k);
    count += peak & !fails;
    gone += peak & fails;
  }
  dropped_count = gone;
  return count;
}

#if defined(MPEG_HAVE_AVX_PATH)
// For each mask of maxima among four neighbouring lines: their offsets,
// lowest first, in the 16-bit fields of a word (the fields past the last
// maximum zero), and how many there are.
struct MaximaOffsets {
  uint64_t offsets[16];
  int8_t count[16];
};
constexpr MaximaOffsets MakeMaximaOffsets() {
  MaximaOffsets t{};
  for (unsigned bits = 0; bits < 16; ++bits) {
    int n = 0;
    for (unsigned b = 0; b < 4; ++b) {
      if ((bits >> b) & 1u) t.offsets[bits] |= static_cast<uint64_t>(b) << (16 * n++);
    }
    t.count[bits] = static_cast<int8_t>(n);
  }
  return t;
}
constexpr MaximaOffsets kMaximaOffsets = MakeMaximaOffsets();

// One step of LocalMaximaWide: lines k .. k + 3, the fails test where
// test_mask has the line's bit.
template <bool kDropped>
__attribute__((target("avx"))) inline void MaximaStep(const double* level, int k,
                                                      unsigned test_mask, int16_t* lines,
                                                      int16_t* dropped, int& count, int& gone) {
  const __m256d here = _mm256_loadu_pd(level + k);
  const __m256d above = _mm256_cmp_pd(here, _mm256_loadu_pd(level + k - 1), _CMP_GT_OQ);
  const __m256d not_below = _mm256_cmp_pd(here, _mm256_loadu_pd(level + k + 1), _CMP_GE_OQ);
  const __m256d fails = _mm256_cmp_pd(_mm256_loadu_pd(level + k + 2),
                                      _mm256_sub_pd(here, _mm256_set1_pd(7.0)), _CMP_GT_OQ);
  const unsigned peaks =
      static_cast<unsigned>(_mm256_movemask_pd(_mm256_and_pd(above, not_below)));
  const unsigned failing = static_cast<unsigned>(_mm256_movemask_pd(fails)) & test_mask;
  const unsigned kept = peaks & ~failing;
  // k in every field plus the offsets: no field carries into the next.
  const uint64_t base = static_cast<uint64_t>(k) * 0x0001000100010001u;
  const uint64_t kept_word = base + kMaximaOffsets.offsets[kept];
  std::memcpy(lines + count, &kept_word, sizeof kept_word);
  count += kMaximaOffsets.count[kept];
  if constexpr (kDropped) {
    const unsigned off = peaks & failing;
    const uint64_t off_word = base + kMaximaOffsets.offsets[off];
    std::memcpy(dropped + gone, &off_word, sizeof off_word);
    gone += kMaximaOffsets.count[off];
  }
}

// LocalMaxima four lines to a register (ordered comparisons, as the plain
// ones: false for a NaN). The lines of each four that go into a list are
// written as one word of four line numbers, whose fields past them the next
// word overwrites: each list needs room for three numbers past its last.
// Without kDropped the dropped lines are left out altogether (dropped_count
// is 0).
template <bool kDropped>
__attribute__((target("avx"))) int LocalMaximaWide(const double* level, int last, int16_t* lines,
                                                   int16_t* dropped, int& dropped_count) {
  int count = 0;
  int gone = 0;
  int k = 2;
  if (k + 3 <= last) {
    MaximaStep<kDropped>(level, k, 0xeu, lines, dropped, count, gone);  // line 2: no test
    for (k += 4; k + 3 <= last; k += 4)
      MaximaStep<kDropped>(level, k, 0xfu, lines, dropped, count, gone);
  }
  for (; k <= last; ++k) {
    const bool peak = (level[k] > level[k - 1]) & (level[k] >= level[k + 1]);
    const bool fails = (k >= 3) & (level[k + 2] > level[k] - 7.0);
    lines[count] = static_cast<int16_t>(k);
    count += peak & !fails;
    if constexpr (kDropped) {
      dropped[gone] = static_cast<int16_t>(k);
      gone += peak & fails;
    }
  }
  dropped_count = gone;
  return count;
}
#endif

#if defined(MPEG_HAVE_AVX_PATH)
// Lanes set where p[0..3] lies above lim.
__attribute__((target("avx"))) inline __m256d AboveFour(const double* p, __m256d lim) {
  return _mm256_cmp_pd(_mm256_loadu_pd(p), lim, _CMP_GT_OQ);
}

// Whether no level at distance 2..n of line k lies above limit (n > 2),
// the lines k + j and those of k - j four to a register, with one branch
// on the whole test (whose outcome real program material does not let the
// processor foresee). A test answers the same whatever order its
// comparisons take.
__attribute__((target("avx"))) bool NoneAboveFromTwoWide(const double* level, int k, int n,
                                                         double limit) {
  const __m256d lim = _mm256_set1_pd(limit);
  const double* at = level + k;
  // The neighbourhoods of the model in straight lines, the last four of a
  // side overlapping the others where the count is not a multiple of four.
  if (n == 3) {
    const __m128d lim2 = _mm256_castpd256_pd128(lim);
    const __m128d low = _mm_cmpgt_pd(_mm_loadu_pd(level + k - 3), lim2);
    const __m128d high = _mm_cmpgt_pd(_mm_loadu_pd(level + k + 2), lim2);
    return _mm_movemask_pd(_mm_or_pd(low, high)) == 0;
  }
  if (n == 6) {
    const __m256d low = _mm256_or_pd(AboveFour(at - 6, lim), AboveFour(at - 5, lim));
    const __m256d high = _mm256_or_pd(AboveFour(at + 2, lim), AboveFour(at + 3, lim));
    return _mm256_movemask_pd(_mm256_or_pd(low, high)) == 0;
  }
  if (n == 12) {
    const __m256d low = _mm256_or_pd(_mm256_or_pd(AboveFour(at - 12, lim), AboveFour(at - 8, lim)),
                                     AboveFour(at - 5, lim));
    const __m256d high = _mm256_or_pd(_mm256_or_pd(AboveFour(at + 2, lim), AboveFour(at + 6, lim)),
                                      AboveFour(at + 9, lim));
    return _mm256_movemask_pd(_mm256_or_pd(low, high)) == 0;
  }
  __m256d any = _mm256_setzero_pd();
  int j = 2;
  for (; j + 3 <= n; j += 4) {
    any = _mm256_or_pd(any, _mm256_cmp_pd(_mm256_loadu_pd(level + k + j), lim, _CMP_GT_OQ));
    any = _mm256_or_pd(any, _mm256_cmp_pd(_mm256_loadu_pd(level + k - j - 3), lim, _CMP_GT_OQ));
  }
  __m128d rest = _mm_setzero_pd();
  const __m128d lim2 = _mm_set1_pd(limit);
  for (; j <= n; ++j) {
    const __m128d pair = _mm_loadh_pd(_mm_load_sd(level + k - j), level + k + j);
    rest = _mm_or_pd(rest, _mm_cmpgt_pd(pair, lim2));
  }
  return (_mm256_movemask_pd(any) | _mm_movemask_pd(rest)) == 0;
}
#endif

// Whether no line at distance 2..n of line k lies above limit: the tonal
// test of k, on the levels as the search has left them. The vector forms
// take lines k - j and k + j side by side and branch on the nearest pair
// and then once for the rest (two-wide), or once (four-wide), in place of
// once per line.
inline bool NoneAbove(const double* level, int k, int n, double limit) {
#if MPEG_SIMD && defined(__SSE2__)
  if (n < 2) return true;
  const __m128d lim = _mm_set1_pd(limit);
  auto above = [level, k, lim](int j) {
    const __m128d pair = _mm_loadh_pd(_mm_load_sd(level + k - j), level + k + j);
    return _mm_cmpgt_pd(pair, lim);
  };
#if defined(MPEG_HAVE_AVX_PATH)
  if (n > 2 && CpuHasAvx()) return NoneAboveFromTwoWide(level, k, n, limit);
#endif
  // Most candidates fail at the nearest pair: that one branches alone.
  if (_mm_movemask_pd(above(2)) != 0) return false;
  if (n == 2) return true;
  __m128d any = _mm_setzero_pd();
  for (int j = 3; j <= n; ++j) any = _mm_or_pd(any, above(j));
  return _mm_movemask_pd(any) == 0;
#else
  for (int j = 2; j <= n; ++j) {
    if (level[k - j] > limit || level[k + j] > limit) return false;
  }
  return true;
#endif
}

}  // namespace

int16_t FindTonal(const ModelOneLayout& layout, PowerRecord* power) {
  double* level = g_model_one.scratch.level;
  for (int k = 0; k < layout.records; ++k) level[k] = power[k].level;
  return FindTonalOf(layout, power, level, false);
}

int16_t FindTonalInFreshRecords(const ModelOneLayout& layout, PowerRecord* power) {
  double* level = g_model_one.scratch.level;
  for (int k = 0; k < layout.records; ++k) level[k] = power[k].level;
  return FindTonalOf(layout, power, level, true);
}

namespace {

// The waiting merges: level = AddDb(x, AddDb(below, above)) of each, four
// side by side, each with AddDb's calls in AddDb's order.
void FormMerges(PowerRecord* power, double* level, TonalMerges& m) {
  constexpr int kSide = 4;
  for (int i = 0; i < m.count; i += kSide) {
    const int group = m.count - i < kSide ? m.count - i : kSide;
    double tb[kSide], ta[kSide], inner[kSide];
    for (int c = 0; c < group; ++c) tb[c] = LevelPower(m.above[i + c]);
    for (int c = 0; c < group; ++c) ta[c] = LevelPower(m.below[i + c]);
    for (int c = 0; c < group; ++c) inner[c] = 10.0 * std::log10(tb[c] + ta[c]);
    for (int c = 0; c < group; ++c) tb[c] = LevelPower(inner[c]);
    for (int c = 0; c < group; ++c) ta[c] = LevelPower(m.x[i + c]);
    for (int c = 0; c < group; ++c) {
      const double sum = 10.0 * std::log10(tb[c] + ta[c]);
      power[m.line[i + c]].level = sum;
      level[m.line[i + c]] = sum;
    }
  }
  m.count = 0;
}

int16_t FindTonalOf(const ModelOneLayout& layout, PowerRecord* power, double* level, bool fresh) {
  // Candidates: local maxima (of the records' levels, copied to level),
  // linked through next in rising line order. The ones that fail at the
  // line two above are left out of the list at once, as the search would
  // unlink them (every line from 3 to search_last has a neighbourhood of 2
  // or more).
  int16_t (&lines)[512] = g_model_one.scratch.maxima;
  int16_t (&dropped)[512] = g_model_one.scratch.dropped_maxima;
  int gone = 0;
#if defined(MPEG_HAVE_AVX_PATH)
  const int found =
      !CpuHasAvx() ? LocalMaxima(level, layout.search_last, lines, dropped, gone)
      : fresh      ? LocalMaximaWide<false>(level, layout.search_last, lines, dropped, gone)
                   : LocalMaximaWide<true>(level, layout.search_last, lines, dropped, gone);
#else
  const int found = LocalMaxima(level, layout.search_last, lines, dropped, gone);
#endif
  // Fresh records (just reset by the transform) are already out of every
  // list.
  if (fresh) gone = 0;
  for (int c = 0; c < gone; ++c) {
    power[dropped[c]].kind = 0;
    power[dropped[c]].next = kNoList;
  }
  // The candidates are walked in the order of lines (the list they would
  // form, linked in rising line order): a candidate the walk reaches still
  // has the fields that list would give it (nothing before it changes
  // them), and every one it passes over lies in a kept component's
  // neighbourhood and is emptied there, so each record ends as the walk of
  // the linked list leaves it.

  // A kept component's level becomes AddDb(x, AddDb(below, above)) of its
  // own level and its neighbours' (taken before they are emptied). Each is
  // a chain of four calls, so the sums wait and are formed four side by
  // side; a test that reaches a waiting component's line has the waiting
  // sums formed first (only a test with a wider neighbourhood than that
  // component's can), as do the search's end.
  TonalMerges& merges = g_model_one.scratch.merges;
  merges.count = 0;
  int16_t head = kListEnd;
  int16_t last = kListEnd;         // tonal component kept most recently
  int16_t before_last = kListEnd;  // the kept component that leads to last
  int at = 0;
  while (at < found) {
    const int16_t k = lines[at];
    const int n = TonalNeighbourhood(layout, k);
    if (merges.count > 0 && merges.line[merges.count - 1] >= k - n) {
      FormMerges(power, level, merges);
    }
    const double limit = power[k].level - 7.0;
    const bool tonal = NoneAbove(level, k, n, limit);
    if (!tonal) {
      power[k].kind = 0;
      const int16_t following = at + 1 < found ? lines[at + 1] : kListEnd;
      if (last >= 0) power[last].next = following;
      power[k].next = kNoList;
      ++at;
      continue;
    }
    if (head < 0) head = k;
    power[k].kind = kTonal;
    int beyond = at + 1;
    while (beyond < found && lines[beyond] - k <= n) ++beyond;
    power[k].next = beyond < found ? lines[beyond] : kListEnd;
    if (last >= 0 && k - last <= n) {
      // last lies within k's neighbourhood and leaves the list.
      if (before_last < 0) {
        head = k;
      } else {
        power[before_last].next = k;
      }
    } else {
      before_last = last;
    }
    if (k <= layout.merge_last) {
      if (merges.count == TonalMerges::kCapacity) FormMerges(power, level, merges);
      const int c = merges.count++;
      merges.line[c] = k;
      merges.x[c] = power[k].level;
      merges.below[c] = power[k - 1].level;
      merges.above[c] = power[k + 1].level;
    }
    for (int j = 1; j <= n; ++j) {
      ClearLine(power[k - j]);
      ClearLine(power[k + j]);
      level[k - j] = kFloorDb;
      level[k + j] = kFloorDb;
    }
    last = k;
    at = beyond;
  }
  FormMerges(power, level, merges);
  return head;
}

}  // namespace

namespace {

// The sums of the noise bands from..to - 1: sum = AddDb(level, sum) over
// each band's levels from kFloorDb. Each sum is a chain of steps that each
// wait for the last (pow, then log10), so kLanes chains step side by side,
// each in its own order; a lane whose band is done takes the next band at
// once, the bands taken from the top down (the long ones first), so that
// the long top bands do not end up stepping alone.
void NoiseSums(ModelOneScratch::NoiseBands& nb, int from, int to) {
  constexpr int kLanes = 3;
  int band[kLanes];
  int at[kLanes];
  int end[kLanes];
  double sum[kLanes];
  int next = to - 1;
  // Puts the next band with levels into lane l (the sum of an empty band
  // is kFloorDb); false when none is left.
  auto take = [&](int l) {
    for (; next >= from; --next) {
      if (nb.count[next] == 0) {
        nb.sum[next] = kFloorDb;
        continue;
      }
      band[l] = next;
      at[l] = nb.first[next];
      end[l] = at[l] + nb.count[next];
      sum[l] = kFloorDb;
      --next;
      return true;
    }
    return false;
  };
  // Lane l's band is done: its sum is stored and the lane takes the next
  // band, or the last lane moves into it.
  int lanes = 0;
  auto band_done = [&](int l) {
    nb.sum[band[l]] = sum[l];
    if (take(l)) return;
    --lanes;
    band[l] = band[lanes];
    at[l] = at[lanes];
    end[l] = end[lanes];
    sum[l] = sum[lanes];
  };
  // One step of every busy lane: the powers of the sums and the levels
  // (a taken level is never kFloorDb: LevelPower's power of it), then the
  // sums. With all lanes busy the steps run over a fixed count of lanes.
  while (lanes < kLanes && take(lanes)) ++lanes;
  while (lanes > 0) {
    double tb[kLanes], ta[kLanes];
    if (lanes == kLanes) {
#pragma GCC unroll 4
      for (int l = 0; l < kLanes; ++l) tb[l] = LevelPower(sum[l]);
#pragma GCC unroll 4
      for (int l = 0; l < kLanes; ++l) ta[l] = std::pow(10.0, 0.1 * nb.level[at[l]]);
#pragma GCC unroll 4
      for (int l = 0; l < kLanes; ++l) sum[l] = 10.0 * std::log10(tb[l] + ta[l]);
      bool ends = false;
#pragma GCC unroll 4
      for (int l = 0; l < kLanes; ++l) ends |= ++at[l] == end[l];
      if (!ends) continue;
    } else {
      for (int l = 0; l < lanes; ++l) tb[l] = LevelPower(sum[l]);
      for (int l = 0; l < lanes; ++l) ta[l] = std::pow(10.0, 0.1 * nb.level[at[l]]);
      for (int l = 0; l < lanes; ++l) sum[l] = 10.0 * std::log10(tb[l] + ta[l]);
      for (int l = 0; l < lanes; ++l) ++at[l];
    }
    // A lane that takes a new band or receives the last lane is looked at
    // again.
    for (int l = 0; l < lanes;) {
      if (at[l] < end[l]) {
        ++l;
      } else {
        band_done(l);
      }
    }
  }
}

}  // namespace

void NoiseMaskerLines(const int16_t* cbound, int16_t n_cb, int16_t* line) {
  for (int i = 0; i + 1 < n_cb; ++i) {
    const int lo = cbound[i];
    const int hi = cbound[i + 1];
    const int32_t product = static_cast<int32_t>(hi - 1) * static_cast<int32_t>(lo);
    line[i] = static_cast<int16_t>(std::sqrt(static_cast<double>(product)) + 0.5);
  }
}

int16_t FindNoise(PowerRecord* power, const int16_t* cbound, int16_t n_cb) {
  int16_t line[kMaxTableCount];
  if (n_cb > kMaxTableCount) return kListEnd;
  NoiseMaskerLines(cbound, n_cb, line);
  return FindNoiseOf(power, cbound, line, n_cb);
}

int16_t FindNoiseOf(PowerRecord* power, const int16_t* cbound, const int16_t* masker_line,
                    int16_t n_cb) {
  // Band by band in order: the band's levels are taken out of the lines and
  // its masker placed and linked; the sums wait, to be formed together (see
  // NoiseSums) and stored in band order. A band that would read a line
  // where a waiting band put its masker has the waiting sums formed and
  // stored first. Maskers lie at most on the line past their band, so that
  // line can only be the band's first.
  ModelOneScratch::NoiseBands& nb = g_model_one.scratch.noise;
  int16_t head = kListEnd;
  int16_t last = kListEnd;
  const int bands = n_cb - 1;
  int from = 0;   // the first band whose sum waits
  int top = -1;   // the highest masker line of the waiting bands
  int taken = 0;  // levels taken by the waiting bands
  auto form_sums = [&](int to) {
    NoiseSums(nb, from, to);
    for (int b = from; b < to; ++b) power[nb.line[b]].level = nb.sum[b];
    from = to;
    top = -1;
    taken = 0;
  };
  for (int i = 0; i < bands; ++i) {
    const int lo = cbound[i];
    const int hi = cbound[i + 1];
    if (top >= lo && lo < hi) form_sums(i);
    nb.first[i] = static_cast<int16_t>(taken);
    for (int j = lo; j < hi; ++j) {
      if (power[j].kind != kTonal && power[j].level != kFloorDb) {
        nb.level[taken++] = power[j].level;
        power[j].level = kFloorDb;
      }
    }
    nb.count[i] = static_cast<int16_t>(taken - nb.first[i]);
    int k = masker_line[i];
    if (power[k].kind == kTonal) ++k;
    power[k].kind = kNoise;
    power[k].next = kListEnd;
    nb.line[i] = static_cast<int16_t>(k);
    top = k > top ? k : top;
    // A masker that lands on the previous band's line (that one was moved
    // past a tonal component) has taken in its level above and is already
    // listed. Linking it again points it at itself: a later band would
    // relink it, but in the last band every later walk would never end.
    if (k == last) continue;
    if (last < 0) {
      head = static_cast<int16_t>(k);
    } else {
      power[last].next = static_cast<int16_t>(k);
    }
    last = static_cast<int16_t>(k);
  }
  form_sums(bands > 0 ? bands : 0);
  return head;
}

void DecimateMaskers(PowerRecord* power, const LtgEntry* ltg, int16_t& tonal, int16_t& noise) {
  // Components below the threshold in quiet of their band.
  int16_t prev = kListEnd;
  for (int16_t c = tonal; c >= 0;) {
    const int16_t following = power[c].next;
    if (ltg[power[c].band].quiet > power[c].level) {
      RemoveFromList(power, tonal, prev, c);
    } else {
      prev = c;
    }
    c = following;
  }
  prev = kListEnd;
  for (int16_t c = noise; c > 0;) {  // the noise walk also stops at line 0
    const int16_t following = power[c].next;
    if (ltg[power[c].band].quiet > power[c].level) {
      RemoveFromList(power, noise, prev, c);
    } else {
      prev = c;
    }
    c = following;
  }
  // Of two tonal components closer than 0.5 Bark the weaker goes; of equal
  // ones the later.
  prev = kListEnd;
  int16_t c = tonal;
  while (c >= 0) {
    const int16_t n = power[c].next;
    if (n < 0) break;
    if (ltg[power[n].band].bark - ltg[power[c].band].bark < 0.5) {
      if (power[n].level > power[c].level) {
        RemoveFromList(power, tonal, prev, c);
        c = n;
      } else {
        power[n].kind = 0;
        power[n].level = kFloorDb;
        power[c].next = power[n].next;
        prev = c;
        c = power[c].next;
      }
    } else {
      prev = c;
      c = n;
    }
  }
}

namespace {

// Masking function of the component n of level x at Bark z, seen at
// dz = bark - z Bark above it, with the masking index av: av + vf, its two
// level terms 0.4 x + 6.0 and 17.0 - 0.15 x taken from the list; for the
// maskers from..to - 1, into out.
void MaskingTerms(const ModelOneMaskers& m, int from, int to, double bark, double* out) {
  for (int n = from; n < to; ++n) {
    const double dz = bark - m.z[n];
    double vf;
    if (dz < -1.0) {
      vf = 17.0 * (dz + 1.0) - m.rise[n];
    } else if (dz < 0.0) {
      vf = m.rise[n] * dz;
    } else if (dz < 1.0) {
      vf = -17.0 * dz;
    } else {
      vf = -17.0 - (dz - 1.0) * m.fall[n];
    }
    *out++ = m.av[n] + vf;
  }
}

// The exponents 0.1 x of the masking terms x of the maskers from[l][c]..
// to[l][c] - 1 of each list l at the band-table entry c of Bark value
// bark[c], for the first `lanes` entries: chain c's terms one after the
// other in terms[c], the first list's first.
void MaskingExponents(const ModelOneMaskers (&list)[2], const int (&from)[2][4],
                      const int (&to)[2][4], const double bark[4], int lanes,
                      double (*terms)[ModelOneScratch::kChainTerms]) {
  for (int c = 0; c < lanes; ++c) {
    double* out = terms[c];
    for (int l = 0; l < 2; ++l) {
      for (int n = from[l][c]; n < to[l][c]; ++n) {
        double term;
        MaskingTerms(list[l], n, n + 1, bark[c], &term);
        *out++ = 0.1 * term;
      }
    }
  }
}

#if defined(MPEG_HAVE_AVX_PATH)
// The lanes of a where mask is set, of b elsewhere, as bits (the compiler
// turns a blend of compared values into a branch per lane).
__attribute__((target("avx"))) inline __m256d Select(__m256d mask, __m256d a, __m256d b) {
  return _mm256_or_pd(_mm256_and_pd(mask, a), _mm256_andnot_pd(mask, b));
}

// MaskingExponents four entries to a register, masker by masker over the
// entries it reaches, into the rows of the entries' terms: the lanes of
// entry i go to rows[at[l][i + 3] + n], for the maskers n of each list l
// (all of the first list before the second). All four pieces of vf are
// formed and the one the plain branches take is kept (a NaN dz takes the
// last there too). A masker's registers run down from the last entry it
// reaches, so the lowest may take up to three entries below the first:
// such a lane lands at or past the end of that entry's terms of its list,
// where a later masker's term or nothing that is read goes.
__attribute__((target("avx"))) void MaskingRowsWide(const ModelOneMaskers (&list)[2],
                                                    const int count[2],
                                                    const ModelOneScratch::MaskerPlaces& places,
                                                    double* rows) {
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d minus_one = _mm256_set1_pd(-1.0);
  const __m256d zero = _mm256_setzero_pd();
  const __m256d seventeen = _mm256_set1_pd(17.0);
  const __m256d minus_seventeen = _mm256_set1_pd(-17.0);
  const __m256d tenth = _mm256_set1_pd(0.1);
  for (int l = 0; l < 2; ++l) {
    const ModelOneMaskers& m = list[l];
    const int32_t* at = places.at[l];
    for (int n = 0; n < count[l]; ++n) {
      const int lo = places.first_reached[l][n];
      const int hi = places.first_left[l][n];
      const __m256d z = _mm256_set1_pd(m.z[n]);
      const __m256d rise = _mm256_set1_pd(m.rise[n]);
      const __m256d fall = _mm256_set1_pd(m.fall[n]);
      const __m256d av = _mm256_set1_pd(m.av[n]);
      double* out = rows + n;
      for (int i = hi - 4; i + 4 > lo; i -= 4) {
        const __m256d dz = _mm256_sub_pd(_mm256_loadu_pd(places.bark + (i + 3)), z);
        const __m256d below =
            _mm256_sub_pd(_mm256_mul_pd(seventeen, _mm256_add_pd(dz, one)), rise);
        const __m256d rising = _mm256_mul_pd(rise, dz);
        const __m256d top = _mm256_mul_pd(minus_seventeen, dz);
        const __m256d falling =
            _mm256_sub_pd(minus_seventeen, _mm256_mul_pd(_mm256_sub_pd(dz, one), fall));
        __m256d vf = falling;
        vf = Select(_mm256_cmp_pd(dz, one, _CMP_LT_OQ), top, vf);
        vf = Select(_mm256_cmp_pd(dz, zero, _CMP_LT_OQ), rising, vf);
        vf = Select(_mm256_cmp_pd(dz, minus_one, _CMP_LT_OQ), below, vf);
        const __m256d e = _mm256_mul_pd(tenth, _mm256_add_pd(av, vf));
        const __m128d low = _mm256_castpd256_pd128(e);
        const __m128d high = _mm256_extractf128_pd(e, 1);
        _mm_storel_pd(out + at[i + 3], low);
        _mm_storeh_pd(out + at[i + 4], low);
        _mm_storel_pd(out + at[i + 5], high);
        _mm_storeh_pd(out + at[i + 6], high);
      }
    }
  }
  // Upper register halves cleared before the library calls that follow: a
  // call made with them dirty slows every SSE instruction after it.
  _mm256_zeroupper();
}
#endif

// The first of the entries 1..n_ltg - 1 whose Bark value passes the test,
// or n_ltg when none does, for a test that turns true once along rising
// values and stays true: halving the entries still in question, with the
// same number of halvings for every test.
template <typename Test>
inline int FirstEntryWhere(const LtgEntry* ltg, int n_ltg, Test passes) {
  const LtgEntry* at = ltg + 1;
  int left = n_ltg - 1;
  while (left > 1) {
    const int half = left / 2;
    at += passes(at[half - 1].bark) ? 0 : half;
    left -= half;
  }
  return static_cast<int>(at - ltg) + (passes(at->bark) ? 0 : 1);
}

// pow(10, 0.1 x) without LevelPower's floor test: for the floor level the
// call gives the bits of the remembered power too.
inline double PowerOfLevel(double x) { return std::pow(10.0, 0.1 * x); }

// The global threshold of every entry by the plain walk: each entry's sum
// over all maskers of both lists, one entry after the other.
void GlobalThresholdByWalk(const ModelOneMaskers (&list)[2], const int count[2], LtgEntry* ltg,
                           int16_t n_ltg, int bitrate_per_channel) {
  for (int i = 1; i < n_ltg; ++i) {
    const double bark = ltg[i].bark;
    double t = kFloorDb;
    for (int l = 0; l < 2; ++l) {
      for (int n = 0; n < count[l]; ++n) {
        const double dz = bark - list[l].z[n];
        if (dz < -3.0 || dz >= 8.0) continue;
        double term;
        MaskingTerms(list[l], n, n + 1, bark, &term);
        t = AddDb(t, term);
      }
    }
    const double quiet = (bitrate_per_channel < 96) ? ltg[i].quiet : ltg[i].quiet - 12.0;
    ltg[i].mask = 10.0 * std::log10(LevelPower(t) + QuietPower(i, quiet));
  }
}

}  // namespace

void GlobalThreshold(const PowerRecord* power, LtgEntry* ltg, int16_t n_ltg, int16_t tonal,
                     int16_t noise, int bitrate_per_channel) {
  // The maskers of each list in walking order, with their Bark value and
  // masking index and the two level terms of the masking function (which
  // depend on the masker alone).
  ModelOneMaskers(&list)[2] = g_model_one.scratch.list;
  int count[2] = {0, 0};
  // With Bark values rising along the band table and along each list, the
  // maskers within -3..8 Bark of an entry (dz = bark - z, tested as below)
  // are one run of the list, and the run only moves forward from entry to
  // entry; the sums then visit exactly the maskers of the full walk.
  bool rising = true;
  // A list visits each record at most once; the bound only guards the array.
  ModelOneScratch::MaskerPlaces& places = g_model_one.scratch.places;
  for (int16_t c = tonal; c >= 0 && count[0] < 1024; c = power[c].next) {
    const double z = ltg[power[c].band].bark;
    const double x = power[c].level;
    const int n = count[0]++;
    places.band[0][n] = power[c].band;
    if (n > 0 && !(list[0].z[n - 1] <= z)) rising = false;
    list[0].z[n] = z;
    list[0].av[n] = x - 0.275 * z - 6.025;
    list[0].rise[n] = 0.4 * x + 6.0;
    list[0].fall[n] = 17.0 - 0.15 * x;
  }
  for (int16_t c = noise; c > 0 && count[1] < 1024; c = power[c].next) {  // stops at line 0
    const double z = ltg[power[c].band].bark;
    const double x = power[c].level;
    const int n = count[1]++;
    places.band[1][n] = power[c].band;
    if (n > 0 && !(list[1].z[n - 1] <= z)) rising = false;
    list[1].z[n] = z;
    list[1].av[n] = x - 0.175 * z - 2.025;
    list[1].rise[n] = 0.4 * x + 6.0;
    list[1].fall[n] = 17.0 - 0.15 * x;
  }
  // Whether the reach memo holds this table, tested with the order.
  MaskerReachMemo& memo = g_model_one.reach_memo;
  bool same_table = n_ltg > 0 && n_ltg <= kMaxTableCount && memo.entries == n_ltg;
  for (int i = 0; i < n_ltg && i < kMaxTableCount; ++i) {
    if (i >= 2 && !(ltg[i - 1].bark <= ltg[i].bark)) rising = false;
    uint64_t bits;
    std::memcpy(&bits, &ltg[i].bark, sizeof bits);
    same_table &= memo.bark_bits[i] == bits;
  }
  if (!rising || n_ltg > kMaxTableCount) {
    GlobalThresholdByWalk(list, count, ltg, n_ltg, bitrate_per_channel);
    return;
  }
#if defined(MPEG_HAVE_AVX_PATH)
  const bool wide = CpuHasAvx();
#endif
  // Every sum starts from the floor level, whose power is remembered.
  const double floor_power = LevelPower(kFloorDb);
  // Each entry's sum is a chain of AddDb steps whose every step waits for
  // the last (pow, then log10); the entries' chains are independent, so
  // four neighbouring entries' chains step side by side, each in its own
  // order, and the library calls of one overlap those of the others. Each
  // chain's terms are formed four maskers at a time, as the exponents of
  // their powers, into an array of the chain's own that its steps read one
  // after the other.
  constexpr int kLanes = ModelOneScratch::kChains;
  static_assert(kLanes == 4);
  double (*terms)[ModelOneScratch::kChainTerms] = g_model_one.scratch.chain_terms;
  // Each masker's first entry that it reaches (dz >= -3, as the sums test
  // it) and its first entry past its reach (dz >= 8), each found by halving
  // the table, since the test turns true once along the rising entries and
  // stays true; counted per entry. An entry's run of a list starts after
  // the maskers left behind by it and ends after those that reach it or
  // an entry below it: the counts summed along the table.
  // The places depend only on the masker's band-table entry: those of every
  // entry are found once for a table and kept.
  if (n_ltg > 1 && !same_table) {
    for (int b = 0; b < n_ltg; ++b) {
      const double z = ltg[b].bark;
      memo.first_reached[b] = static_cast<int16_t>(
          FirstEntryWhere(ltg, n_ltg, [z](double bark) { return !(bark - z < -3.0); }));
      memo.first_left[b] = static_cast<int16_t>(
          FirstEntryWhere(ltg, n_ltg, [z](double bark) { return bark - z >= 8.0; }));
      std::memcpy(&memo.bark_bits[b], &ltg[b].bark, sizeof memo.bark_bits[b]);
    }
    memo.entries = n_ltg;
  }
  for (int l = 0; l < 2; ++l) {
    for (int i = 0; i <= n_ltg; ++i) {
      places.reached[l][i] = 0;
      places.left[l][i] = 0;
    }
  }
  if (n_ltg > 1) {
    for (int l = 0; l < 2; ++l) {
      for (int n = 0; n < count[l]; ++n) {
        const int band = places.band[l][n];
        const int reached = memo.first_reached[band];
        const int left = memo.first_left[band];
        places.first_reached[l][n] = static_cast<int16_t>(reached);
        places.first_left[l][n] = static_cast<int16_t>(left);
        ++places.reached[l][reached];
        ++places.left[l][left];
      }
    }
  }
  {
    int first[2] = {0, 0};
    int end[2] = {0, 0};
    for (int i = 1; i < n_ltg; ++i) {
      for (int l = 0; l < 2; ++l) {
        first[l] += places.left[l][i];
        end[l] += places.reached[l][i];
        places.from[l][i] = static_cast<int16_t>(first[l]);
        places.to[l][i] = static_cast<int16_t>(end[l]);
      }
      places.length[i] = static_cast<int16_t>(end[0] - first[0] + end[1] - first[1]);
    }
    // Lanes past the table's end take no steps.
    for (int i = n_ltg; n_ltg > 1 && i < n_ltg + kLanes - 1; ++i) places.length[i] = 0;
  }
  // The terms of all entries at once, each masker's over the entries it
  // reaches, where the rows fit: a row holds any masker's lane, so its
  // stride is both lists' count, rounded up to whole registers.
  double* const rows = g_model_one.scratch.term_rows;
  const int stride = (count[0] + count[1] + 3) / 4 * 4 + 4;
  bool in_rows = false;
#if defined(MPEG_HAVE_AVX_PATH)
  in_rows = wide && n_ltg > 1 && (n_ltg + 3) * stride <= ModelOneScratch::kRowCapacity;
  if (in_rows) {
    for (int i = -3; i < n_ltg; ++i) {
      const bool entry = i > 0;
      const int tonal_from = entry ? places.from[0][i] : 0;
      const int tonal_terms = entry ? places.to[0][i] - tonal_from : 0;
      const int noise_from = entry ? places.from[1][i] : 0;
      places.at[0][i + 3] = (i + 3) * stride - tonal_from;
      places.at[1][i + 3] = (i + 3) * stride + tonal_terms - noise_from;
      places.bark[i + 3] = entry ? ltg[i].bark : 0.0;
    }
    MaskingRowsWide(list, count, places, rows);
  }
#endif
  for (int i0 = 1; i0 < n_ltg; i0 += kLanes) {
    const int lanes = (n_ltg - i0 < kLanes) ? n_ltg - i0 : kLanes;
    int length[kLanes];
    int shortest = 1 << 30;
    int longest = 0;
    for (int c = 0; c < kLanes; ++c) {
      length[c] = places.length[i0 + c];
      shortest = length[c] < shortest ? length[c] : shortest;
      longest = length[c] > longest ? length[c] : longest;
    }
    // Chain c's step k passes its exponent p[c][k] straight to pow.
    const double* p[kLanes];
    if (in_rows) {
      for (int c = 0; c < kLanes; ++c) p[c] = rows + (c < lanes ? (i0 + c + 3) * stride : 0);
    } else {
      double bark[kLanes];
      int from[2][kLanes], to[2][kLanes];
      for (int c = 0; c < kLanes; ++c) {
        // Lanes past the table's end repeat its last entry and are not summed.
        const int i = i0 + (c < lanes ? c : lanes - 1);
        bark[c] = ltg[i].bark;
        for (int l = 0; l < 2; ++l) {
          from[l][c] = places.from[l][i];
          to[l][c] = places.to[l][i];
        }
      }
      MaskingExponents(list, from, to, bark, lanes, terms);
      for (int c = 0; c < kLanes; ++c) p[c] = terms[c];
    }
    // t = AddDb(t, term) for each term of each chain from t = kFloorDb: the
    // steps all four chains take side by side, then the longer chains' last
    // steps.
    const double* p0 = p[0];
    const double* p1 = p[1];
    const double* p2 = p[2];
    const double* p3 = p[3];
    double t[kLanes];
    int k = 0;
    if (shortest > 0) {
      // Each chain's value in a variable of its own, stored once a step.
      double t0, t1, t2, t3;
      {
        const double b0 = std::pow(10.0, p0[0]);
        const double b1 = std::pow(10.0, p1[0]);
        const double b2 = std::pow(10.0, p2[0]);
        const double b3 = std::pow(10.0, p3[0]);
        t0 = 10.0 * std::log10(b0 + floor_power);
        t1 = 10.0 * std::log10(b1 + floor_power);
        t2 = 10.0 * std::log10(b2 + floor_power);
        t3 = 10.0 * std::log10(b3 + floor_power);
      }
      for (k = 1; k < shortest; ++k) {
        const double b0 = std::pow(10.0, p0[k]);
        const double b1 = std::pow(10.0, p1[k]);
        const double b2 = std::pow(10.0, p2[k]);
        const double b3 = std::pow(10.0, p3[k]);
        const double a0 = PowerOfLevel(t0);
        const double a1 = PowerOfLevel(t1);
        const double a2 = PowerOfLevel(t2);
        const double a3 = PowerOfLevel(t3);
        t0 = 10.0 * std::log10(b0 + a0);
        t1 = 10.0 * std::log10(b1 + a1);
        t2 = 10.0 * std::log10(b2 + a2);
        t3 = 10.0 * std::log10(b3 + a3);
      }
      t[0] = t0;
      t[1] = t1;
      t[2] = t2;
      t[3] = t3;
    } else {
      for (int c = 0; c < kLanes; ++c) t[c] = kFloorDb;
    }
    for (; k < longest; ++k) {
      for (int c = 0; c < lanes; ++c) {
        if (k >= length[c]) continue;
        const double tb = std::pow(10.0, p[c][k]);
        const double ta = (k == 0) ? floor_power : PowerOfLevel(t[c]);
        t[c] = 10.0 * std::log10(tb + ta);
      }
    }
    // AddDb(quiet, t) with the quiet term from the memo.
    for (int c = 0; c < lanes; ++c) {
      const int i = i0 + c;
      const double quiet = (bitrate_per_channel < 96) ? ltg[i].quiet : ltg[i].quiet - 12.0;
      const double tb = (length[c] == 0) ? floor_power : PowerOfLevel(t[c]);
      const double ta = QuietPower(i, quiet);
      ltg[i].mask = 10.0 * std::log10(tb + ta);
    }
  }
}

void SubbandEntries(const ModelOneLayout& layout, const LtgEntry* ltg, int16_t n_ltg,
                    int16_t first[32], int16_t end[32]) {
  const int lines = layout.lines_per_subband;
  int i = 1;  // carried from subband to subband
  for (int sb = 0; sb < 32; ++sb) {
    if (i >= n_ltg - 1) {
      first[sb] = -1;
      end[sb] = -1;
      continue;
    }
    first[sb] = static_cast<int16_t>(i);
    while (i < n_ltg && ltg[i].line / lines == sb) ++i;
    end[sb] = static_cast<int16_t>(i);
  }
}

void MinimumThreshold(const ModelOneLayout& layout, const LtgEntry* ltg, int16_t n_ltg,
                      double smr[32], int subbands) {
  int16_t first[32], end[32];
  SubbandEntries(layout, ltg, n_ltg, first, end);
  MinimumThresholdOf(ltg, n_ltg, first, end, smr, subbands);
}

void MinimumThresholdOf(const LtgEntry* ltg, int16_t n_ltg, const int16_t first[32],
                        const int16_t end[32], double smr[32], int subbands) {
  for (int sb = 0; sb < subbands; ++sb) {
    if (first[sb] < 0) {
      smr[sb] = ltg[n_ltg - 1].quiet;
      continue;
    }
    double m = ltg[first[sb]].mask;
    for (int i = first[sb]; i < end[sb]; ++i) {
      if (ltg[i].mask < m) m = ltg[i].mask;
    }
    smr[sb] = m;
  }
}

void SignalToMask(const double max_scale[32], const double spike[32], double smr[32],
                  int subbands) {
  for (int sb = 0; sb < subbands; ++sb) {
    const double t = 20.0 * std::log10(max_scale[sb] * 32768.0) - 10.0;
    const double level = spike[sb] > t ? spike[sb] : t;
    smr[sb] = level - smr[sb];
  }
}

void ModelOneStartOutput() {
  g_model_one.layer[0].set_up = false;
  g_model_one.layer[1].set_up = false;
}

void ModelOneLayerI(const int16_t pcm_frame[2][1152], const double max_scale[2][32],
                    double smr[2][32], const FrameInfo& info) {
  ModelOneFrame(kLayoutI, g_model_one.layer[0], pcm_frame, max_scale, smr, info);
}

void ModelOneLayerII(const int16_t pcm_frame[2][1152], const double max_scale[2][32],
                     double smr[2][32], const FrameInfo& info) {
  ModelOneFrame(kLayoutII, g_model_one.layer[1], pcm_frame, max_scale, smr, info);
}
