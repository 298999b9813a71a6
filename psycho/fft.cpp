// Singleton's mixed-radix FFT (R. C. Singleton, "An algorithm for computing
// the mixed radix fast Fourier transform", 1969): radix-4 passes, odd-factor
// passes (3 to 23) with their rotation step, radix-2 passes for a factor 2
// the factorisation leaves, and the two-stage digit reversal. Positions
// count from 1 as in the published procedure: position p is element p - 1.
#include "psycho/fft.h"

#include <cmath>
#include <cstdint>

#if MPEG_SIMD && defined(__SSE2__)
#include <emmintrin.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#endif

#include "common/vector_paths.h"
#include "platform/platform.h"
#include "psycho/messages.h"

namespace {

FftState g_fft{};

// State of one transform; built afresh by every call.
struct Transform {
  int32_t s;        // stride between complex values
  int32_t dir;      // sign of the exponent
  double rad;       // full turn, +-2 pi
  int32_t total;    // T = s * count
  int32_t span0;    // S0 = s * span
  int32_t span;     // S, current span
  int32_t spacing;  // c = S0 / length
  double theta;     // c * 0.5 * rad
  double sigma;     // sine of the pass's angle step
  double gamma;     // versine of the pass's angle step
  int32_t p;        // current position
  int32_t m;        // number of factors
  int32_t q;        // number of square factors in the first half
  int32_t factor;   // i, the number of the current factor
  bool done;
};

constexpr double kFullTurn = 6.283185307179586;  // the double nearest 2 pi

// The largest prime factor the odd-factor tables and temporaries hold.
constexpr int32_t kMaxPrime = 23;
// Square-free products above this have no room in perm.
constexpr int32_t kMaxSquareFree = 210;

// True when every prime factor of n (n >= 2) is at most 23.
bool SmallPrimeFactors(int32_t n) {
  for (int32_t prime : {2, 3, 5, 7, 11, 13, 17, 19, 23})
    while (n % prime == 0) n /= prime;
  return n == 1;
}

// Factor sequence: the square factors (4 for each 16, j for each odd j^2),
// the central factor, the square-free factors, then the square factors
// again in reverse order. factors[] holds at most 21 (index 1..21, and
// m + 1 may be written); lengths whose prime factors are at most 23 have
// fewer than that.
void FftFactorize(Transform& t, FftWork& w, int32_t length) {
  constexpr int32_t kMaxFactors = 21;
  int32_t k = length;
  int32_t m = 0;
  while (k % 16 == 0 && m < kMaxFactors) {
    w.factors[++m] = 4;
    k /= 16;
  }
  for (int32_t j = 3; j * j <= k; j += 2) {
    while (k % (j * j) == 0 && m < kMaxFactors) {
      w.factors[++m] = j;
      k /= j * j;
    }
  }
  int32_t q = m;
  if (k <= 4) {
    w.factors[m + 1] = k;
    if (k != 1) ++m;
  } else {
    if (k % 4 == 0 && m < kMaxFactors) {
      w.factors[++m] = 2;
      k /= 4;
      q = m;
    }
    for (int32_t j = 2; j <= k && m < kMaxFactors; j = (j == 2) ? 3 : j + 2) {
      if (k % j == 0) {
        w.factors[++m] = j;
        k /= j;
      }
    }
  }
  for (int32_t j = q; j >= 1 && m < kMaxFactors; --j) w.factors[++m] = w.factors[j];
  t.q = q;
  t.m = m;
}

// Rotation of the twiddle factors by the pass's angle step, renormalised
// onto the unit circle; the products for the second and third outputs.
inline void Rotate(double gamma, double sigma, double& cos1, double& sin1, double& cos2,
                   double& sin2, double& cos3, double& sin3) {
  const double tc = cos1 - (gamma * cos1 + sigma * sin1);
  sin1 = (sigma * cos1 - gamma * sin1) + sin1;
  const double g = (1.0 / (tc * tc + sin1 * sin1) + 1.0) * 0.5;
  sin1 = g * sin1;
  cos1 = g * tc;
  cos2 = cos1 * cos1 - sin1 * sin1;
  sin2 = cos1 * sin1 * 2.0;
  cos3 = cos2 * cos1 - sin2 * sin1;
  sin3 = cos2 * sin1 + sin2 * cos1;
}

// Angle step of a pass over span positions: gamma = 2 sin^2(sigma0),
// sigma = sin(2 sigma0), sigma0 = theta / span.
inline void AngleStep(Transform& t) {
  const double sigma0 = t.theta / static_cast<double>(t.span);
  const double sn = std::sin(sigma0);
  t.gamma = 2.0 * sn * sn;
  t.sigma = std::sin(2.0 * sigma0);
}

void FftRadix4Pass(Transform& t, double* re, double* im) {
  const int32_t s1 = t.span;
  t.span = s1 / 4;
  const int32_t span = t.span;
  const int32_t total = t.total;
  const int32_t c = t.spacing;
  int32_t p = t.p;
  double cos1, sin1, cos2 = 0.0, sin2 = 0.0, cos3 = 0.0, sin3 = 0.0;
  do {
    cos1 = 1.0;
    sin1 = 0.0;
    do {
      do {
        const int32_t p1 = p + span;
        const int32_t p2 = p1 + span;
        const int32_t p3 = p2 + span;
        const double x0r = re[p - 1], x0i = im[p - 1];
        const double x1r = re[p1 - 1], x1i = im[p1 - 1];
        const double x2r = re[p2 - 1], x2i = im[p2 - 1];
        const double x3r = re[p3 - 1], x3i = im[p3 - 1];
        const double a0r = x0r + x2r, a0i = x0i + x2i;
        const double a1r = x0r - x2r, a1i = x0i - x2i;
        const double b0r = x1r + x3r, b0i = x1i + x3i;
        const double b1r = x1r - x3r, b1i = x1i - x3i;
        re[p - 1] = a0r + b0r;
        im[p - 1] = a0i + b0i;
        const double y2r = a0r - b0r, y2i = a0i - b0i;
        double y1r, y1i, y3r, y3i;
        if (t.dir >= 0) {  // y1 = a1 + i b1, y3 = a1 - i b1
          y1r = a1r - b1i;
          y1i = a1i + b1r;
          y3r = a1r + b1i;
          y3i = a1i - b1r;
        } else {  // y1 = a1 - i b1, y3 = a1 + i b1
          y1r = a1r + b1i;
          y1i = a1i - b1r;
          y3r = a1r - b1i;
          y3i = a1i + b1r;
        }
        if (sin1 == 0.0) {
          re[p1 - 1] = y1r;
          im[p1 - 1] = y1i;
          re[p2 - 1] = y2r;
          im[p2 - 1] = y2i;
          re[p3 - 1] = y3r;
          im[p3 - 1] = y3i;
        } else {
          re[p1 - 1] = y1r * cos1 - y1i * sin1;
          im[p1 - 1] = y1r * sin1 + y1i * cos1;
          re[p2 - 1] = y2r * cos2 - y2i * sin2;
          im[p2 - 1] = y2r * sin2 + y2i * cos2;
          re[p3 - 1] = y3r * cos3 - y3i * sin3;
          im[p3 - 1] = y3r * sin3 + y3i * cos3;
        }
        p = p3 + span;
      } while (p <= total);
      Rotate(t.gamma, t.sigma, cos1, sin1, cos2, sin2, cos3, sin3);
      p = p - total + c;
    } while (p <= span);
    p = p - span + t.s;
  } while (p <= c);
  t.p = p;
  if (span == c) t.done = true;
}

// Radix-2 pass, for a factor 2 of the sequence (lengths with a single
// factor 2, such as 2, 8, 32 or 12): the butterfly x0 + x1, (x0 - x1) w^j
// with the twiddle w^j advanced by the same renormalised rotation as the
// radix-4 pass, in the same loop over twiddle positions.
void FftRadix2Pass(Transform& t, double* re, double* im) {
  const int32_t s1 = t.span;
  t.span = s1 / 2;
  const int32_t span = t.span;
  const int32_t total = t.total;
  const int32_t c = t.spacing;
  int32_t p = t.p;
  double cos1, sin1, unused2 = 0.0, unused3 = 0.0, unused4 = 0.0, unused5 = 0.0;
  do {
    cos1 = 1.0;
    sin1 = 0.0;
    do {
      do {
        const int32_t p1 = p + span;
        const double x0r = re[p - 1], x0i = im[p - 1];
        const double x1r = re[p1 - 1], x1i = im[p1 - 1];
        re[p - 1] = x0r + x1r;
        im[p - 1] = x0i + x1i;
        const double yr = x0r - x1r, yi = x0i - x1i;
        if (sin1 == 0.0) {
          re[p1 - 1] = yr;
          im[p1 - 1] = yi;
        } else {
          re[p1 - 1] = yr * cos1 - yi * sin1;
          im[p1 - 1] = yr * sin1 + yi * cos1;
        }
        p = p1 + span;
      } while (p <= total);
      Rotate(t.gamma, t.sigma, cos1, sin1, unused2, unused3, unused4, unused5);
      p = p - total + c;
    } while (p <= span);
    p = p - span + t.s;
  } while (p <= c);
  t.p = p;
  if (span == c) t.done = true;
}

// Odd-factor pass, factor k (3 to 23): the tables cos(j a), sin(j a) for
// a = rad / k (made again only when k changes), the butterfly of k values
// over the pairs of values l and k - l, then, unless this was the last
// factor, the rotation step that applies the twiddles of the pass.
void FftOddPass(Transform& t, FftWork& w, double* re, double* im, int32_t k) {
  FftState& f = g_fft;
  const int32_t s1 = t.span;
  t.span = s1 / k;
  const int32_t span = t.span;
  if (k != f.odd_factor) {
    f.odd_factor = k;
    const double a = t.rad / static_cast<double>(k);
    const double ca = std::cos(a);
    const double sa = std::sin(a);
    f.odd_cos[k] = 1.0;
    f.odd_sin[k] = 0.0;
    int32_t j = 1;
    int32_t r = k;
    do {
      f.odd_cos[j] = f.odd_cos[r] * ca + f.odd_sin[r] * sa;
      f.odd_sin[j] = f.odd_cos[r] * sa - f.odd_sin[r] * ca;
      r = r - 1;
      f.odd_cos[r] = f.odd_cos[j];
      f.odd_sin[r] = -f.odd_sin[j];
      j = j + 1;
    } while (j < r);
  }
  const int32_t half = (k - 1) / 2;
  const int32_t last = t.total - t.s;  // T'
  int32_t p = 1;
  for (;;) {
    const double ur = re[p - 1], ui = im[p - 1];
    double sum_r = ur, sum_i = ui;
    for (int32_t l = 1; l <= half; ++l) {
      const int32_t a = p + l * span;
      const int32_t b = p + (k - l) * span;
      w.tmp_re[2 * l - 2] = re[a - 1] + re[b - 1];  // entry 2l of the procedure
      w.tmp_im[2 * l - 2] = im[a - 1] + im[b - 1];
      w.tmp_re[2 * l - 1] = re[a - 1] - re[b - 1];  // entry 2l + 1
      w.tmp_im[2 * l - 1] = im[a - 1] - im[b - 1];
      sum_r = sum_r + w.tmp_re[2 * l - 2];
      sum_i = sum_i + w.tmp_im[2 * l - 2];
    }
    re[p - 1] = sum_r;
    im[p - 1] = sum_i;
    for (int32_t j = 1; j <= half; ++j) {
      double pr = ur, qi = ui, u = 0.0, v = 0.0;
      int32_t jl = 0;
      for (int32_t l = 1; l <= half; ++l) {
        jl = jl + j;
        if (jl > k) jl = jl - k;
        pr = pr + w.tmp_re[2 * l - 2] * f.odd_cos[jl];
        qi = qi + w.tmp_im[2 * l - 2] * f.odd_cos[jl];
        u = u + w.tmp_re[2 * l - 1] * f.odd_sin[jl];
        v = v + w.tmp_im[2 * l - 1] * f.odd_sin[jl];
      }
      re[p + j * span - 1] = pr - v;
      im[p + j * span - 1] = qi + u;
      re[p + (k - j) * span - 1] = pr + v;
      im[p + (k - j) * span - 1] = qi - u;
    }
    p = p + s1;
    if (p <= last) continue;
    p = p - last;
    if (p <= span) continue;
    break;
  }
  if (t.factor == t.m) {
    t.done = true;
    return;
  }
  // Rotation step: the values of twiddle position j of each butterfly
  // group are multiplied by the running factor, which the base rotation
  // advances; the base rotation advances by the pass's angle step,
  // renormalised.
  const int32_t c = t.spacing;
  const int32_t total = t.total;
  double bcos, bsin, fcos, fsin;
  p = c + 1;
  do {
    fcos = 1.0 - t.gamma;
    bsin = t.sigma;
    do {
      bcos = fcos;
      fsin = bsin;
      p = p + span;
      do {
        do {
          const double r = re[p - 1], i = im[p - 1];
          re[p - 1] = fcos * r - fsin * i;
          im[p - 1] = fsin * r + fcos * i;
          p = p + s1;
        } while (p <= total);
        const double tt = bsin * fsin;
        fsin = bsin * fcos + bcos * fsin;
        fcos = bcos * fcos - tt;
        p = p - total + span;
      } while (p <= s1);
      fcos = bcos - (t.gamma * bcos + t.sigma * bsin);
      bsin = bsin + (t.sigma * bcos - t.gamma * bsin);
      const double g = (1.0 / (fcos * fcos + bsin * bsin) + 1.0) * 0.5;
      bsin = g * bsin;
      fcos = g * fcos;
      p = p - s1 + c;
    } while (p <= span);
    p = p - span + c + t.s;
  } while (p <= 2 * c);
}

void SwapAt(double* re, double* im, int32_t a, int32_t b) {
  const double r = re[a - 1];
  re[a - 1] = re[b - 1];
  re[b - 1] = r;
  const double i = im[a - 1];
  im[a - 1] = im[b - 1];
  im[b - 1] = i;
}

// Digit reversal, first stage (square factors), along one line of n values
// spaced stride positions apart from position 1 (re and im point at the
// line's first value): exchanges the outer digits pairwise. Returns the
// spacing of the square-free part's blocks (K), or stride when there are
// no square factors.
int32_t PermuteSquares(const Transform& t, FftWork& w, double* re, double* im, int32_t stride,
                       int32_t n) {
  int32_t* perm = w.perm;
  const int32_t* factors = w.factors;
  const int32_t s0 = stride * n;
  perm[1] = s0;
  if (t.q == 0) return stride;
  int32_t k = 2 * t.q + 1;
  if (t.m < k) k = 2 * t.q;
  perm[k + 1] = stride;
  int32_t j = 1;
  do {
    perm[j + 1] = perm[j] / factors[j];
    perm[k] = perm[k + 1] * factors[j];
    ++j;
    --k;
  } while (j < k);
  const int32_t k3 = perm[k + 1];
  const int32_t span = perm[2];
  int32_t p = stride + 1;
  int32_t p2 = span + 1;
  j = 1;
  // Steps 4.1 to 4.4; 4.4 repeats from its own start (with the p < p2 test).
  enum { kSwap, kCarry, kAdvance, kEnd } step = kSwap;
  while (step != kEnd) {
    switch (step) {
      case kSwap:
        do {
          SwapAt(re, im, p, p2);
          p += stride;
          p2 += span;
        } while (p2 < s0);
        step = kCarry;
        break;
      case kCarry:
        do {
          p2 -= perm[j];
          ++j;
          p2 += perm[j + 1];
        } while (p2 > perm[j]);
        j = 1;
        step = kAdvance;
        break;
      case kAdvance:
        if (p < p2) {
          step = kSwap;
          break;
        }
        p += stride;
        p2 += span;
        if (p2 < s0) break;  // step 4.4 again
        step = (p < s0) ? kCarry : kEnd;
        break;
      case kEnd:
        break;
    }
  }
  return k3;
}

// Digit reversal, second stage (square-free factors), along the same line:
// the square-free part's P digits (radices factors[q + 1..m - q], their
// running products in factors[q + 1..] as the caller left them) are
// reversed. perm[1..P - 1] (stored from perm[0]) holds for each block its
// source block, negated once its cycle is marked; each cycle of length
// above one moves in runs of at most 23 values: the run is saved in
// tmp_re and tmp_im, the rest of the cycle shifts, the run is written into
// the place freed. Blocks are block positions long; the square-free part
// of each outer group spans group = P * block positions.
void PermuteSquareFree(FftWork& w, double* re, double* im, int32_t q, int32_t stride, int32_t n,
                       int32_t block) {
  const int32_t* products = w.factors + q;  // products[i]: radices i..t multiplied, [1] = P
  const int32_t product = products[1];
  const int32_t last = product - 1;
  int32_t* source = w.perm;  // source[b - 1] for block b = 1..P - 1
  // Block b holds digits e1..et (e1 the most significant, radix r1); after
  // the passes it holds the value of block sum e_i r1...r(i-1).
  for (int32_t b = 1; b <= last; ++b) {
    int32_t reversed = 0;
    int32_t weight = 1;
    for (int32_t i = 1; products[i] > 1; ++i) {
      const int32_t digit = (b % products[i]) / products[i + 1];
      reversed += digit * weight;
      weight *= products[i] / products[i + 1];
    }
    source[reversed - 1] = b;  // block reversed takes the value of block b
  }
  const int32_t values = block / stride;  // complex values in one block
  const int32_t group = product * block;
  const int32_t s0 = stride * n;
  for (int32_t b = 1; b <= last; ++b) {
    if (source[b - 1] < 0) continue;
    if (source[b - 1] == b) {
      source[b - 1] = -b;
      continue;
    }
    // Mark the cycle b <- source(b) <- ...
    int32_t at = b;
    do {
      const int32_t from = source[at - 1];
      source[at - 1] = -from;
      at = from;
    } while (at != b);
    for (int32_t base = 0; base < s0; base += group) {
      for (int32_t run = 0; run < values; run += kMaxPrime) {
        const int32_t length = (values - run < kMaxPrime) ? values - run : kMaxPrime;
        auto element = [&](int32_t blk, int32_t v) {
          return base + blk * block + (run + v) * stride;
        };
        for (int32_t v = 0; v < length; ++v) {
          w.tmp_re[v] = re[element(b, v)];
          w.tmp_im[v] = im[element(b, v)];
        }
        int32_t to = b;
        for (;;) {
          const int32_t from = -source[to - 1];
          if (from == b) break;
          for (int32_t v = 0; v < length; ++v) {
            re[element(to, v)] = re[element(from, v)];
            im[element(to, v)] = im[element(from, v)];
          }
          to = from;
        }
        for (int32_t v = 0; v < length; ++v) {
          re[element(to, v)] = w.tmp_re[v];
          im[element(to, v)] = w.tmp_im[v];
        }
      }
    }
  }
}

// The reordering of the whole transform: both stages along every line of
// the dimension (one line in the one-dimensional form; in the form of
// several dimensions one per position of the other dimensions). False when
// the square-free product exceeds the room of perm: the message, and only
// the first stage done.
bool FftPermute(Transform& t, FftWork& w, double* re, double* im) {
  const int32_t n = t.span0 / t.spacing;  // length
  const int32_t stride = t.spacing;       // c: positions between values of a line
  bool second = 2 * t.q + 1 < t.m;
  int32_t q = t.q;
  if (second) {
    // Running products of the square-free factors: factors[q + 1] becomes
    // their product.
    w.factors[t.m - q + 1] = 1;
    for (int32_t j = t.m - q; j >= q + 1; --j) w.factors[j] = w.factors[j] * w.factors[j + 1];
    if (w.factors[q + 1] - 1 > kMaxSquareFree - 1) {
      DebugOutput(MessageText(PsychoMessage::kFactorLimit));
      second = false;
    }
  }
  int32_t block = stride;
  for (int32_t outer = 0; outer < t.total; outer += t.span0) {
    for (int32_t inner = 0; inner < stride; inner += t.s) {
      double* line_re = re + outer + inner;
      double* line_im = im + outer + inner;
      block = PermuteSquares(t, w, line_re, line_im, stride, n);
      if (second) PermuteSquareFree(w, line_re, line_im, q, stride, n, block);
    }
  }
  t.spacing = block;
  return second || !(2 * t.q + 1 < t.m);
}

void StartTransform(Transform& t, FftWork& w, int32_t stride, int16_t dir, int32_t count,
                    int32_t span, int32_t length) {
  t.s = stride;
  t.dir = dir;
  t.rad = dir < 0 ? -kFullTurn : kFullTurn;
  t.total = stride * count;
  t.span0 = stride * span;
  t.span = t.span0;
  t.spacing = t.span0 / length;
  t.theta = static_cast<double>(t.spacing) * 0.5 * t.rad;
  FftFactorize(t, w, length);
}

// Output position of the value at position p of the last pass: the
// digit reversal of 1024 = 4^5 points reverses the five base-4 digits.
int32_t ReversedDigits(int32_t p) {
  int32_t k = 0;
  for (int d = 0; d < 5; ++d) {
    k = 4 * k + (p & 3);
    p >>= 2;
  }
  return k;
}

// The last pass (span 1) with the digit reversal, in place. The butterfly
// of positions 4g .. 4g + 3 sends its output d to position
// 256 d + reversed(g), where reversed reverses the four base-4 digits of g;
// for g = g0 + 64 t (g0 < 64, t = 0..3) that is 256 d + 4 q + t with
// q = g0's three digits reversed. So the butterflies g0 + 64 t, t = 0..3,
// read 256 t + 4 g0 + d and write 256 d + 4 q + t: the group of q reads
// what the group of g0 writes and the other way round, and the two go
// together. Each output is the plain pass's a0 + b0, a1 -+ i b1, a0 - b0.
#if MPEG_SIMD && defined(__SSE2__)
// Four values x[4 g + d] of the butterflies g = g0 + 64 t, t = t0, t0 + 1:
// v[d] holds (x of t0, x of t0 + 1) at d.
inline void LoadQuarterPairs(const double* x, int32_t g0, int32_t t0, __m128d v[4]) {
  const double* a = x + 256 * t0 + 4 * g0;
  const __m128d a01 = _mm_loadu_pd(a), a23 = _mm_loadu_pd(a + 2);
  const __m128d b01 = _mm_loadu_pd(a + 256), b23 = _mm_loadu_pd(a + 258);
  v[0] = _mm_unpacklo_pd(a01, b01);
  v[1] = _mm_unpackhi_pd(a01, b01);
  v[2] = _mm_unpacklo_pd(a23, b23);
  v[3] = _mm_unpackhi_pd(a23, b23);
}

// Outputs d of the butterflies g0 + 64 t for t = t0, t0 + 1, in
// out_re[d], out_im[d].
inline void LastButterflies(const double* re, const double* im, int32_t g0, int32_t t0,
                            __m128d out_re[4], __m128d out_im[4]) {
  __m128d xr[4], xi[4];
  LoadQuarterPairs(re, g0, t0, xr);
  LoadQuarterPairs(im, g0, t0, xi);
  const __m128d a0r = _mm_add_pd(xr[0], xr[2]), a0i = _mm_add_pd(xi[0], xi[2]);
  const __m128d a1r = _mm_sub_pd(xr[0], xr[2]), a1i = _mm_sub_pd(xi[0], xi[2]);
  const __m128d b0r = _mm_add_pd(xr[1], xr[3]), b0i = _mm_add_pd(xi[1], xi[3]);
  const __m128d b1r = _mm_sub_pd(xr[1], xr[3]), b1i = _mm_sub_pd(xi[1], xi[3]);
  out_re[0] = _mm_add_pd(a0r, b0r);
  out_im[0] = _mm_add_pd(a0i, b0i);
  out_re[1] = _mm_sub_pd(a1r, b1i);
  out_im[1] = _mm_add_pd(a1i, b1r);
  out_re[2] = _mm_sub_pd(a0r, b0r);
  out_im[2] = _mm_sub_pd(a0i, b0i);
  out_re[3] = _mm_add_pd(a1r, b1i);
  out_im[3] = _mm_sub_pd(a1i, b1r);
}

// All outputs of the group g0: [t pair][d].
struct LastGroup {
  __m128d re[2][4];
  __m128d im[2][4];
};

inline void ComputeLastGroup(const double* re, const double* im, int32_t g0, LastGroup& out) {
  LastButterflies(re, im, g0, 0, out.re[0], out.im[0]);
  LastButterflies(re, im, g0, 2, out.re[1], out.im[1]);
}

inline void StoreLastGroup(double* re, double* im, int32_t q, const LastGroup& out) {
  for (int h = 0; h < 2; ++h) {
    for (int d = 0; d < 4; ++d) {
      _mm_storeu_pd(re + 256 * d + 4 * q + 2 * h, out.re[h][d]);
      _mm_storeu_pd(im + 256 * d + 4 * q + 2 * h, out.im[h][d]);
    }
  }
}

void LastPassReordered(const FftPlan& plan, double* re, double* im) {
  for (int32_t g0 = 0; g0 < 64; ++g0) {
    const int32_t q = plan.reversed_group[g0];
    if (q < g0) continue;  // done with its partner
    LastGroup first;
    ComputeLastGroup(re, im, g0, first);
    if (q != g0) {
      LastGroup second;
      ComputeLastGroup(re, im, q, second);
      StoreLastGroup(re, im, g0, second);
    }
    StoreLastGroup(re, im, q, first);
  }
}

// Four-wide forms of the same operations, chosen at run time.
#if defined(MPEG_HAVE_AVX_PATH)

// x[256 t + 4 g0 + d], t = 0..3, as v[d] = (t = 0, 1, 2, 3).
__attribute__((target("avx"))) inline void LoadQuarters(const double* x, int32_t g0, __m256d v[4]) {
  const double* a = x + 4 * g0;
  const __m256d r0 = _mm256_loadu_pd(a), r1 = _mm256_loadu_pd(a + 256);
  const __m256d r2 = _mm256_loadu_pd(a + 512), r3 = _mm256_loadu_pd(a + 768);
  const __m256d lo01 = _mm256_unpacklo_pd(r0, r1), hi01 = _mm256_unpackhi_pd(r0, r1);
  const __m256d lo23 = _mm256_unpacklo_pd(r2, r3), hi23 = _mm256_unpackhi_pd(r2, r3);
  v[0] = _mm256_permute2f128_pd(lo01, lo23, 0x20);
  v[1] = _mm256_permute2f128_pd(hi01, hi23, 0x20);
  v[2] = _mm256_permute2f128_pd(lo01, lo23, 0x31);
  v[3] = _mm256_permute2f128_pd(hi01, hi23, 0x31);
}

struct LastGroupWide {
  __m256d re[4];
  __m256d im[4];
};

__attribute__((target("avx"))) inline void ComputeLastGroupWide(const double* re, const double* im,
                                                                int32_t g0, LastGroupWide& out) {
  __m256d xr[4], xi[4];
  LoadQuarters(re, g0, xr);
  LoadQuarters(im, g0, xi);
  const __m256d a0r = _mm256_add_pd(xr[0], xr[2]), a0i = _mm256_add_pd(xi[0], xi[2]);
  const __m256d a1r = _mm256_sub_pd(xr[0], xr[2]), a1i = _mm256_sub_pd(xi[0], xi[2]);
  const __m256d b0r = _mm256_add_pd(xr[1], xr[3]), b0i = _mm256_add_pd(xi[1], xi[3]);
  const __m256d b1r = _mm256_sub_pd(xr[1], xr[3]), b1i = _mm256_sub_pd(xi[1], xi[3]);
  out.re[0] = _mm256_add_pd(a0r, b0r);
  out.im[0] = _mm256_add_pd(a0i, b0i);
  out.re[1] = _mm256_sub_pd(a1r, b1i);
  out.im[1] = _mm256_add_pd(a1i, b1r);
  out.re[2] = _mm256_sub_pd(a0r, b0r);
  out.im[2] = _mm256_sub_pd(a0i, b0i);
  out.re[3] = _mm256_add_pd(a1r, b1i);
  out.im[3] = _mm256_sub_pd(a1i, b1r);
}

__attribute__((target("avx"))) inline void StoreLastGroupWide(double* re, double* im, int32_t q,
                                                              const LastGroupWide& out) {
  for (int d = 0; d < 4; ++d) {
    _mm256_storeu_pd(re + 256 * d + 4 * q, out.re[d]);
    _mm256_storeu_pd(im + 256 * d + 4 * q, out.im[d]);
  }
}

// One four-wide radix-4 butterfly at p (twiddle positions j .. j + 3 of
// the pass at `at`); kFirst: j = 0, whose lane 0 goes unrotated.
template <bool kFirst>
__attribute__((target("avx"))) inline void Radix4Wide(const FftPlan& plan, int at, int32_t j,
                                                      int32_t p, int32_t span, double* re,
                                                      double* im) {
  const int32_t p1 = p + span, p2 = p1 + span, p3 = p2 + span;
  const __m256d x0r = _mm256_loadu_pd(re + p), x0i = _mm256_loadu_pd(im + p);
  const __m256d x1r = _mm256_loadu_pd(re + p1), x1i = _mm256_loadu_pd(im + p1);
  const __m256d x2r = _mm256_loadu_pd(re + p2), x2i = _mm256_loadu_pd(im + p2);
  const __m256d x3r = _mm256_loadu_pd(re + p3), x3i = _mm256_loadu_pd(im + p3);
  const __m256d a0r = _mm256_add_pd(x0r, x2r), a0i = _mm256_add_pd(x0i, x2i);
  const __m256d a1r = _mm256_sub_pd(x0r, x2r), a1i = _mm256_sub_pd(x0i, x2i);
  const __m256d b0r = _mm256_add_pd(x1r, x3r), b0i = _mm256_add_pd(x1i, x3i);
  const __m256d b1r = _mm256_sub_pd(x1r, x3r), b1i = _mm256_sub_pd(x1i, x3i);
  _mm256_storeu_pd(re + p, _mm256_add_pd(a0r, b0r));
  _mm256_storeu_pd(im + p, _mm256_add_pd(a0i, b0i));
  const __m256d y2r = _mm256_sub_pd(a0r, b0r), y2i = _mm256_sub_pd(a0i, b0i);
  const __m256d y1r = _mm256_sub_pd(a1r, b1i), y1i = _mm256_add_pd(a1i, b1r);
  const __m256d y3r = _mm256_add_pd(a1r, b1i), y3i = _mm256_sub_pd(a1i, b1r);
  // The factors are read here, after the stores above, so they take no
  // registers across the butterfly.
  const __m256d c1 = _mm256_loadu_pd(plan.cos1 + at + j);
  const __m256d s1 = _mm256_loadu_pd(plan.sin1 + at + j);
  __m256d o1r = _mm256_sub_pd(_mm256_mul_pd(y1r, c1), _mm256_mul_pd(y1i, s1));
  __m256d o1i = _mm256_add_pd(_mm256_mul_pd(y1r, s1), _mm256_mul_pd(y1i, c1));
  const __m256d c2 = _mm256_loadu_pd(plan.cos2 + at + j);
  const __m256d s2 = _mm256_loadu_pd(plan.sin2 + at + j);
  __m256d o2r = _mm256_sub_pd(_mm256_mul_pd(y2r, c2), _mm256_mul_pd(y2i, s2));
  __m256d o2i = _mm256_add_pd(_mm256_mul_pd(y2r, s2), _mm256_mul_pd(y2i, c2));
  const __m256d c3 = _mm256_loadu_pd(plan.cos3 + at + j);
  const __m256d s3 = _mm256_loadu_pd(plan.sin3 + at + j);
  __m256d o3r = _mm256_sub_pd(_mm256_mul_pd(y3r, c3), _mm256_mul_pd(y3i, s3));
  __m256d o3i = _mm256_add_pd(_mm256_mul_pd(y3r, s3), _mm256_mul_pd(y3i, c3));
  if (kFirst) {  // the first butterfly's outputs go unrotated
    o1r = _mm256_blend_pd(o1r, y1r, 1);
    o1i = _mm256_blend_pd(o1i, y1i, 1);
    o2r = _mm256_blend_pd(o2r, y2r, 1);
    o2i = _mm256_blend_pd(o2i, y2i, 1);
    o3r = _mm256_blend_pd(o3r, y3r, 1);
    o3i = _mm256_blend_pd(o3i, y3i, 1);
  }
  _mm256_storeu_pd(re + p1, o1r);
  _mm256_storeu_pd(im + p1, o1i);
  _mm256_storeu_pd(re + p2, o2r);
  _mm256_storeu_pd(im + p2, o2i);
  _mm256_storeu_pd(re + p3, o3r);
  _mm256_storeu_pd(im + p3, o3i);
}

// The radix-4 passes four twiddle positions at a time, then the last pass
// with the reordering; each lane has the operations of the plain passes.
__attribute__((target("avx"))) void PlannedTransformWide(const FftPlan& plan, double* re,
                                                         double* im) {
  int at = 0;
  for (int32_t span = kPlanLength / 4; span > 1; span /= 4) {
    const int32_t step = 4 * span;
    for (int32_t p = 0; p < kPlanLength; p += step) Radix4Wide<true>(plan, at, 0, p, span, re, im);
    for (int32_t j = 4; j < span; j += 4) {
      for (int32_t p = j; p < kPlanLength; p += step)
        Radix4Wide<false>(plan, at, j, p, span, re, im);
    }
    at += span;
  }
  for (int32_t g0 = 0; g0 < 64; ++g0) {
    const int32_t q = plan.reversed_group[g0];
    if (q < g0) continue;
    LastGroupWide first;
    ComputeLastGroupWide(re, im, g0, first);
    if (q != g0) {
      LastGroupWide second;
      ComputeLastGroupWide(re, im, q, second);
      StoreLastGroupWide(re, im, g0, second);
    }
    StoreLastGroupWide(re, im, q, first);
  }
}
#endif
#endif

// Runs the general procedure's twiddle recurrence for 1024 points, stride 1
// and the positive exponent, recording the factors each butterfly uses, and
// its digit reversal on the positions themselves. The plan is usable when
// the first butterfly of each pass alone is unrotated and the reordering
// is the reversal of the five base-4 digits.
void BuildPlan(FftPlan& plan) {
  plan.built = true;
  plan.usable = false;
  Transform t{};
  FftWork w{};
  StartTransform(t, w, 1, 1, kPlanLength, kPlanLength, kPlanLength);
  bool usable = true;
  int at = 0;
  int32_t i = 0;
  while (!t.done && i < t.m) {
    AngleStep(t);
    ++i;
    t.span /= 4;
    const int32_t span = t.span;
    if (at + span > kPlanTwiddles) return;
    double cos1 = 1.0, sin1 = 0.0, cos2 = 0.0, sin2 = 0.0, cos3 = 0.0, sin3 = 0.0;
    for (int32_t j = 0; j < span; ++j) {
      plan.cos1[at + j] = cos1;
      plan.sin1[at + j] = sin1;
      plan.cos2[at + j] = cos2;
      plan.sin2[at + j] = sin2;
      plan.cos3[at + j] = cos3;
      plan.sin3[at + j] = sin3;
      // The planned passes take the unrotated form for j = 0 only.
      if ((sin1 == 0.0) != (j == 0)) usable = false;
      Rotate(t.gamma, t.sigma, cos1, sin1, cos2, sin2, cos3, sin3);
    }
    at += span;
    if (span == t.spacing) t.done = true;
  }
  if (at != kPlanTwiddles || i != 5) return;
  double(&position)[kPlanLength] = g_fft.plan_position;
  double(&unused)[kPlanLength] = g_fft.plan_unused;
  for (int k = 0; k < kPlanLength; ++k) {
    position[k] = static_cast<double>(k);
    unused[k] = 0.0;
  }
  FftPermute(t, w, position, unused);
  for (int k = 0; k < kPlanLength; ++k) {
    plan.order[k] = static_cast<int16_t>(position[k]);
    if (plan.order[k] != ReversedDigits(k)) usable = false;
  }
  for (int g = 0; g < 64; ++g)
    plan.reversed_group[g] = static_cast<int8_t>(ReversedDigits(4 * g) / 4);
  plan.usable = usable;
}

// The radix-4 passes of the general procedure for the planned case, with
// the factors from the plan. Butterflies of one pass touch disjoint
// positions, so their order is free; two (four with AVX) neighbouring
// twiddle positions go together, each lane with the scalar operations of
// FftRadix4Pass.
void PlannedTransform(const FftPlan& plan, double* re, double* im) {
#if defined(MPEG_HAVE_AVX_PATH)
  if (!plan.two_wide && CpuHasAvx()) {
    PlannedTransformWide(plan, re, im);
    return;
  }
#endif
  int at = 0;
  for (int32_t span = kPlanLength / 4; span > 1; span /= 4) {
    const int32_t step = 4 * span;
#if MPEG_SIMD && defined(__SSE2__)
    for (int32_t j = 0; j < span; j += 2) {
      const __m128d c1 = _mm_loadu_pd(plan.cos1 + at + j), s1 = _mm_loadu_pd(plan.sin1 + at + j);
      const __m128d c2 = _mm_loadu_pd(plan.cos2 + at + j), s2 = _mm_loadu_pd(plan.sin2 + at + j);
      const __m128d c3 = _mm_loadu_pd(plan.cos3 + at + j), s3 = _mm_loadu_pd(plan.sin3 + at + j);
      for (int32_t p = j; p < kPlanLength; p += step) {
        const int32_t p1 = p + span, p2 = p1 + span, p3 = p2 + span;
        const __m128d x0r = _mm_loadu_pd(re + p), x0i = _mm_loadu_pd(im + p);
        const __m128d x1r = _mm_loadu_pd(re + p1), x1i = _mm_loadu_pd(im + p1);
        const __m128d x2r = _mm_loadu_pd(re + p2), x2i = _mm_loadu_pd(im + p2);
        const __m128d x3r = _mm_loadu_pd(re + p3), x3i = _mm_loadu_pd(im + p3);
        const __m128d a0r = _mm_add_pd(x0r, x2r), a0i = _mm_add_pd(x0i, x2i);
        const __m128d a1r = _mm_sub_pd(x0r, x2r), a1i = _mm_sub_pd(x0i, x2i);
        const __m128d b0r = _mm_add_pd(x1r, x3r), b0i = _mm_add_pd(x1i, x3i);
        const __m128d b1r = _mm_sub_pd(x1r, x3r), b1i = _mm_sub_pd(x1i, x3i);
        _mm_storeu_pd(re + p, _mm_add_pd(a0r, b0r));
        _mm_storeu_pd(im + p, _mm_add_pd(a0i, b0i));
        const __m128d y2r = _mm_sub_pd(a0r, b0r), y2i = _mm_sub_pd(a0i, b0i);
        const __m128d y1r = _mm_sub_pd(a1r, b1i), y1i = _mm_add_pd(a1i, b1r);
        const __m128d y3r = _mm_add_pd(a1r, b1i), y3i = _mm_sub_pd(a1i, b1r);
        __m128d o1r = _mm_sub_pd(_mm_mul_pd(y1r, c1), _mm_mul_pd(y1i, s1));
        __m128d o1i = _mm_add_pd(_mm_mul_pd(y1r, s1), _mm_mul_pd(y1i, c1));
        __m128d o2r = _mm_sub_pd(_mm_mul_pd(y2r, c2), _mm_mul_pd(y2i, s2));
        __m128d o2i = _mm_add_pd(_mm_mul_pd(y2r, s2), _mm_mul_pd(y2i, c2));
        __m128d o3r = _mm_sub_pd(_mm_mul_pd(y3r, c3), _mm_mul_pd(y3i, s3));
        __m128d o3i = _mm_add_pd(_mm_mul_pd(y3r, s3), _mm_mul_pd(y3i, c3));
        if (j == 0) {  // the first butterfly's outputs go unrotated
          o1r = _mm_move_sd(o1r, y1r);
          o1i = _mm_move_sd(o1i, y1i);
          o2r = _mm_move_sd(o2r, y2r);
          o2i = _mm_move_sd(o2i, y2i);
          o3r = _mm_move_sd(o3r, y3r);
          o3i = _mm_move_sd(o3i, y3i);
        }
        _mm_storeu_pd(re + p1, o1r);
        _mm_storeu_pd(im + p1, o1i);
        _mm_storeu_pd(re + p2, o2r);
        _mm_storeu_pd(im + p2, o2i);
        _mm_storeu_pd(re + p3, o3r);
        _mm_storeu_pd(im + p3, o3i);
      }
    }
#else
    for (int32_t j = 0; j < span; ++j) {
      const double c1 = plan.cos1[at + j], s1 = plan.sin1[at + j];
      const double c2 = plan.cos2[at + j], s2 = plan.sin2[at + j];
      const double c3 = plan.cos3[at + j], s3 = plan.sin3[at + j];
      for (int32_t p = j; p < kPlanLength; p += step) {
        const int32_t p1 = p + span, p2 = p1 + span, p3 = p2 + span;
        const double a0r = re[p] + re[p2], a0i = im[p] + im[p2];
        const double a1r = re[p] - re[p2], a1i = im[p] - im[p2];
        const double b0r = re[p1] + re[p3], b0i = im[p1] + im[p3];
        const double b1r = re[p1] - re[p3], b1i = im[p1] - im[p3];
        re[p] = a0r + b0r;
        im[p] = a0i + b0i;
        const double y2r = a0r - b0r, y2i = a0i - b0i;
        const double y1r = a1r - b1i, y1i = a1i + b1r;
        const double y3r = a1r + b1i, y3i = a1i - b1r;
        if (j == 0) {
          re[p1] = y1r;
          im[p1] = y1i;
          re[p2] = y2r;
          im[p2] = y2i;
          re[p3] = y3r;
          im[p3] = y3i;
        } else {
          re[p1] = y1r * c1 - y1i * s1;
          im[p1] = y1r * s1 + y1i * c1;
          re[p2] = y2r * c2 - y2i * s2;
          im[p2] = y2r * s2 + y2i * c2;
          re[p3] = y3r * c3 - y3i * s3;
          im[p3] = y3r * s3 + y3i * c3;
        }
      }
    }
#endif
    at += span;
  }
#if MPEG_SIMD && defined(__SSE2__)
  LastPassReordered(plan, re, im);
#else
  // Last pass, span 1: every butterfly is the unrotated first one. Its
  // outputs go to a side copy, from which the digit reversal (the same
  // moves as FftPermute) gathers them back.
  double from_re[kPlanLength];
  double from_im[kPlanLength];
  for (int32_t p = 0; p < kPlanLength; p += 4) {
    const double a0r = re[p] + re[p + 2], a0i = im[p] + im[p + 2];
    const double a1r = re[p] - re[p + 2], a1i = im[p] - im[p + 2];
    const double b0r = re[p + 1] + re[p + 3], b0i = im[p + 1] + im[p + 3];
    const double b1r = re[p + 1] - re[p + 3], b1i = im[p + 1] - im[p + 3];
    from_re[p] = a0r + b0r;
    from_im[p] = a0i + b0i;
    from_re[p + 1] = a1r - b1i;
    from_im[p + 1] = a1i + b1r;
    from_re[p + 2] = a0r - b0r;
    from_im[p + 2] = a0i - b0i;
    from_re[p + 3] = a1r + b1i;
    from_im[p + 3] = a1i - b1r;
  }
  for (int k = 0; k < kPlanLength; ++k) {
    re[k] = from_re[plan.order[k]];
    im[k] = from_im[plan.order[k]];
  }
#endif
}

bool ObtainWork() {
  if (g_fft.work != nullptr) return true;
  const uint16_t handle = GlobalBlockAlloc(kGlobalMoveable, sizeof(FftWork));
  if (handle == 0) return false;
  void* block = GlobalBlockLock(handle);
  if (block == nullptr) {
    GlobalBlockFree(handle);
    return false;
  }
  g_fft.work_handle = handle;
  g_fft.work = static_cast<FftWork*>(block);
  return true;
}

}  // namespace

FftState& ModuleFftState() { return g_fft; }

bool MixedRadixFft(double* re, double* im, int32_t count, int32_t length, int32_t span,
                   int16_t dir) {
  if (length < 2) return true;
  if (dir == 0 || span < length || span % length != 0 || count < span || count % span != 0)
    return false;
  if (!SmallPrimeFactors(length)) return false;
  const int32_t stride = dir < 0 ? -static_cast<int32_t>(dir) : dir;
  // Positions run a few spans past the total: kept well inside 32 bits.
  if (static_cast<int64_t>(stride) * count > INT32_MAX / 4) return false;
  if (!ObtainWork()) return false;
  FftWork& w = *g_fft.work;

  if (length == kPlanLength && count == kPlanLength && stride == 1 && dir > 0) {
    FftPlan& plan = g_fft.plan;
    if (!plan.built) BuildPlan(plan);
    if (plan.usable) {
      PlannedTransform(plan, re, im);
      return true;
    }
  }

  Transform t{};
  StartTransform(t, w, stride, dir, count, span, length);
  g_fft.odd_factor = 0;
  t.factor = 0;
  while (!t.done && t.factor < t.m) {
    AngleStep(t);
    t.p = 1;
    ++t.factor;
    const int32_t f = w.factors[t.factor];
    if (f == 4) {
      FftRadix4Pass(t, re, im);
    } else if (f == 2) {
      FftRadix2Pass(t, re, im);
    } else {
      FftOddPass(t, w, re, im, f);
    }
  }
  FftPermute(t, w, re, im);
  return true;
}

bool FftEnergyPhaseLines(double* re, double* im, double* energy, double* phi, int16_t n,
                         int16_t lines) {
  if (!MixedRadixFft(re, im, n, n, n, 1)) return false;
  for (int32_t k = 0; k < lines && k < n; ++k) {
    const double e = im[k] * im[k] + re[k] * re[k];
    energy[k] = e;
    if (e > 0.0005) {
      phi[k] = -std::atan2(im[k], re[k]);
    } else {
      phi[k] = 0.0;
      energy[k] = 0.0005;
    }
  }
  return true;
}

bool FftEnergyPhase(double* re, double* im, double* energy, double* phi, int16_t n) {
  return FftEnergyPhaseLines(re, im, energy, phi, n, n);
}

void FftReleaseWork() {
  if (g_fft.work_handle != 0) {
    GlobalBlockUnlock(g_fft.work_handle);
    GlobalBlockFree(g_fft.work_handle);
  }
  g_fft.work_handle = 0;
  g_fft.work = nullptr;
}
