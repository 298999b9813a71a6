/*
 * Computes a complex Fourier transform of mixed radix in place and, from it, the energy and phase
 * of each line. Transform has Factorize split the length, then runs a pass per factor, Radix4 for
 * 4 and OddPass for odd ones; each pass divides the span S in Run by its factor, and the last one
 * sets done. The passes leave the values in digit-reversed order, so PermuteSquares and then
 * PermuteSquareFree put them in place. EnergyPhase reads the result from the same arrays. No step
 * divides by the length.
 */
#include "exactness/reference_fft.h"

#include <cmath>

namespace reference {

// Square factors go in front, the square-free rest in the middle and the squares again in reverse,
// a symmetry that lets PermuteSquares work by pair exchanges. 1024 gives 4, 4, 4, 4, 4 with q = 2,
// and 45 gives 3, 5, 3 with q = 1. Entries count from 1, and length must be positive.
Factors Factorize(int32_t length) {
  Factors r;
  r.f.assign(32, 0);
  int32_t k = length;
  int32_t m = 0;
  while (k % 16 == 0) {
    r.f[++m] = 4;
    k = k / 16;
  }
  int32_t j = 3;
  for (;;) {
    while (k % (j * j) == 0) {
      r.f[++m] = j;
      k = k / (j * j);
    }
    j = j + 2;
    if (j * j > k) break;
  }
  int32_t q = m;
  if (k <= 4) {
    r.f[m + 1] = k;
    if (k != 1) m = m + 1;
  } else {
    if (k % 4 == 0) {
      r.f[++m] = 2;
      k = k / 4;
      q = m;
    }
    for (j = 2; j <= k; j = (j == 2) ? 3 : j + 2) {
      if (k % j == 0) {
        r.f[++m] = j;
        k = k / j;
      }
    }
  }
  for (j = q; j >= 1; --j) r.f[++m] = r.f[j];
  r.m = m;
  r.q = q;
  return r;
}

namespace {

// Positions count from 1: position p is element p - 1.
struct Run {
  double* re;
  double* im;
  int32_t s, T, S0, S, Tp, c;
  double rad, theta, sigma, gamma;
  int32_t p, i, m, q;
  bool done;
  int16_t dir;
  double cos_table[24], sin_table[24];
  int32_t cached;
  double tmp_re[24], tmp_im[24];
};

double& Re(Run& t, int32_t p) { return t.re[p - 1]; }
double& Im(Run& t, int32_t p) { return t.im[p - 1]; }

void Radix4(Run& t) {
  const int32_t S1 = t.S;
  t.S = S1 / 4;
  double cos1, sin1, cos2 = 0.0, sin2 = 0.0, cos3 = 0.0, sin3 = 0.0;
step1:
  cos1 = 1.0;
  sin1 = 0.0;
step2 : {
  const int32_t p = t.p, p1 = p + t.S, p2 = p1 + t.S, p3 = p2 + t.S;
  const double a0r = Re(t, p) + Re(t, p2), a0i = Im(t, p) + Im(t, p2);
  const double a1r = Re(t, p) - Re(t, p2), a1i = Im(t, p) - Im(t, p2);
  const double b0r = Re(t, p1) + Re(t, p3), b0i = Im(t, p1) + Im(t, p3);
  const double b1r = Re(t, p1) - Re(t, p3), b1i = Im(t, p1) - Im(t, p3);
  Re(t, p) = a0r + b0r;
  Im(t, p) = a0i + b0i;
  const double y2r = a0r - b0r, y2i = a0i - b0i;
  double y1r, y1i, y3r, y3i;
  if (t.dir >= 0) {
    y1r = a1r - b1i;
    y1i = a1i + b1r;
    y3r = a1r + b1i;
    y3i = a1i - b1r;
  } else {
    y1r = a1r + b1i;
    y1i = a1i - b1r;
    y3r = a1r - b1i;
    y3i = a1i + b1r;
  }
  // The first group of a pass needs no rotation, and the branch is required: cos2 and cos3 are
  // still 0.0 in the first round and would wipe out the outputs at p2 and p3.
  if (sin1 == 0.0) {
    Re(t, p1) = y1r;
    Im(t, p1) = y1i;
    Re(t, p2) = y2r;
    Im(t, p2) = y2i;
    Re(t, p3) = y3r;
    Im(t, p3) = y3i;
  } else {
    Re(t, p1) = y1r * cos1 - y1i * sin1;
    Im(t, p1) = y1r * sin1 + y1i * cos1;
    Re(t, p2) = y2r * cos2 - y2i * sin2;
    Im(t, p2) = y2r * sin2 + y2i * cos2;
    Re(t, p3) = y3r * cos3 - y3i * sin3;
    Im(t, p3) = y3r * sin3 + y3i * cos3;
  }
  t.p = p3 + t.S;
  if (t.p <= t.T) goto step2;
}
  {
    // Turns the twiddle by the pass's angle; tc keeps the new cosine apart because the sine still
    // needs the old one. g pulls the length back towards 1 so that rounding errors do not build
    // up: for a squared length of 1 + e it is about 1 - e / 2.
    const double tc = cos1 - (t.gamma * cos1 + t.sigma * sin1);
    sin1 = (t.sigma * cos1 - t.gamma * sin1) + sin1;
    const double g = (1.0 / (tc * tc + sin1 * sin1) + 1.0) * 0.5;
    sin1 = g * sin1;
    cos1 = g * tc;
    cos2 = cos1 * cos1 - sin1 * sin1;
    sin2 = cos1 * sin1 * 2.0;
    cos3 = cos2 * cos1 - sin2 * sin1;
    sin3 = cos2 * sin1 + sin2 * cos1;
  }
  t.p = t.p - t.T + t.c;
  if (t.p <= t.S) goto step2;
  t.p = t.p - t.S + t.s;
  if (t.p <= t.c) goto step1;
  if (t.S == t.c) t.done = true;
}

void OddPass(Run& t, int32_t k) {
  const int32_t S1 = t.S;
  t.S = S1 / k;
  if (k != t.cached) {
    t.cached = k;
    const double a = t.rad / k;
    const double C = std::cos(a), D = std::sin(a);
    t.cos_table[k] = 1.0;
    t.sin_table[k] = 0.0;
    // Fills the tables from both ends: entry j follows from entry r, and entry k - j mirrors it
    // with the sine negated. For k = 5 the order is 1, 4, 2, 3.
    int32_t j = 1, r = k;
    do {
      t.cos_table[j] = t.cos_table[r] * C + t.sin_table[r] * D;
      t.sin_table[j] = t.cos_table[r] * D - t.sin_table[r] * C;
      r = r - 1;
      t.cos_table[r] = t.cos_table[j];
      t.sin_table[r] = -t.sin_table[j];
      j = j + 1;
    } while (j < r);
  }
  const int32_t half = (k - 1) / 2;
  for (;;) {
    const int32_t p = t.p;
    const double ur = Re(t, p), ui = Im(t, p);
    double sum_r = ur, sum_i = ui;
    for (int32_t l = 1; l <= half; ++l) {
      const int32_t a = p + l * t.S, b = p + (k - l) * t.S;
      t.tmp_re[2 * l] = Re(t, a) + Re(t, b);
      t.tmp_im[2 * l] = Im(t, a) + Im(t, b);
      t.tmp_re[2 * l + 1] = Re(t, a) - Re(t, b);
      t.tmp_im[2 * l + 1] = Im(t, a) - Im(t, b);
      sum_r = sum_r + t.tmp_re[2 * l];
      sum_i = sum_i + t.tmp_im[2 * l];
    }
    Re(t, p) = sum_r;
    Im(t, p) = sum_i;
    for (int32_t j = 1; j <= half; ++j) {
      double P = ur, Q = ui, U = 0.0, V = 0.0;
      int32_t jl = 0;
      for (int32_t l = 1; l <= half; ++l) {
        // Keeps j * l within 1..k as the table index: k = 7 and j = 3 give 3, 6, 2.
        jl = jl + j;
        if (jl > k) jl = jl - k;
        P = P + t.tmp_re[2 * l] * t.cos_table[jl];
        Q = Q + t.tmp_im[2 * l] * t.cos_table[jl];
        U = U + t.tmp_re[2 * l + 1] * t.sin_table[jl];
        V = V + t.tmp_im[2 * l + 1] * t.sin_table[jl];
      }
      Re(t, p + j * t.S) = P - V;
      Im(t, p + j * t.S) = Q + U;
      Re(t, p + (k - j) * t.S) = P + V;
      Im(t, p + (k - j) * t.S) = Q - U;
    }
    t.p = p + S1;
    if (t.p <= t.Tp) continue;
    t.p = t.p - t.Tp;
    if (t.p <= t.S) continue;
    break;
  }
  if (t.i == t.m) {
    t.done = true;
    return;
  }
  double bcos, bsin, fcos, fsin;
  // Offset 0 needs no rotation, so this starts at the second offset. Column j at offset o is
  // turned by j * o steps of the pass's angle: rot4 runs over the groups, and fcos and fsin gain
  // one more base rotation per column.
  t.p = t.c + 1;
rot2:
  fcos = 1.0 - t.gamma;
  bsin = t.sigma;
rot3:
  bcos = fcos;
  fsin = bsin;
  t.p = t.p + t.S;
rot4 : {
  const double r = Re(t, t.p), i = Im(t, t.p);
  Re(t, t.p) = fcos * r - fsin * i;
  Im(t, t.p) = fsin * r + fcos * i;
  t.p = t.p + S1;
  if (t.p <= t.T) goto rot4;
}
  {
    const double tt = bsin * fsin;
    fsin = bsin * fcos + bcos * fsin;
    fcos = bcos * fcos - tt;
  }
  t.p = t.p - t.T + t.S;
  if (t.p <= S1) goto rot4;
  fcos = bcos - (t.gamma * bcos + t.sigma * bsin);
  bsin = bsin + (t.sigma * bcos - t.gamma * bsin);
  {
    const double g = (1.0 / (fcos * fcos + bsin * bsin) + 1.0) * 0.5;
    bsin = g * bsin;
    fcos = g * fcos;
  }
  t.p = t.p - S1 + t.c;
  if (t.p <= t.S) goto rot3;
  t.p = t.p - t.S + t.c + t.s;
  if (t.p <= 2 * t.c) goto rot2;
}

void SwapValues(Run& t, int32_t a, int32_t b) {
  const double r = Re(t, a), i = Im(t, a);
  Re(t, a) = Re(t, b);
  Im(t, a) = Im(t, b);
  Re(t, b) = r;
  Im(t, b) = i;
}

// Exchanges pairs while p counts up and p2 counts with reversed digits; s2 carries into the next
// digit. For 1024 values at step 1, value 1 changes places with 256, 2 with 512, 3 with 768 and 4
// with 64. The test p < p2 keeps a pair from being swapped back.
void PermuteSquares(Run& t, const Factors& fx) {
  std::vector<int32_t> perm(256, 0);
  perm[1] = t.S0;
  if (t.q == 0) return;
  int32_t k = 2 * t.q + 1;
  if (t.m < k) k = 2 * t.q;
  perm[k + 1] = t.c;
  for (int32_t j = 1; j < k; ++j, --k) {
    perm[j + 1] = perm[j] / fx.f[j];
    perm[k] = perm[k + 1] * fx.f[j];
  }
  const int32_t K = perm[k + 1];
  const int32_t S = perm[2];
  int32_t p = t.c + 1, p2 = S + 1, j = 1;
s1:
  SwapValues(t, p, p2);
  p = p + t.s;
  p2 = p2 + S;
  if (p2 < t.S0) goto s1;
s2:
  p2 = p2 - perm[j];
  j = j + 1;
  p2 = p2 + perm[j + 1];
  if (p2 > perm[j]) goto s2;
  j = 1;
s4:
  if (p < p2) goto s1;
  p = p + t.s;
  p2 = p2 + S;
  if (p2 < t.S0) goto s4;
  if (p < t.S0) goto s2;
  t.c = K;
}

// Second stage: the square-free digits r1..rt (factors q + 1..m - q) of
// every group reversed, by a plain copy. Block b (digits e1..et, e1 the
// most significant) goes to block e1 + e2 r1 + e3 r1 r2 + ...; a block is
// the A values (A the product of the square factors) of one square-free
// position. Products above 210 are left as the first stage leaves them.
void PermuteSquareFree(Run& t, const Factors& fx, int32_t n) {
  const int32_t t_count = fx.m - 2 * fx.q;
  int32_t A = 1;
  for (int32_t j = 1; j <= fx.q; ++j) A *= fx.f[j];
  int32_t P = 1;
  for (int32_t j = fx.q + 1; j <= fx.q + t_count; ++j) P *= fx.f[j];
  if (P > 210) return;
  std::vector<double> copy_re(static_cast<size_t>(P) * A), copy_im(copy_re.size());
  for (int32_t group = 0; group < n / (P * A); ++group) {
    const int32_t first = group * P * A;  // value index of the group's first value
    for (int32_t v = 0; v < P * A; ++v) {
      copy_re[v] = Re(t, (first + v) * t.s + 1);
      copy_im[v] = Im(t, (first + v) * t.s + 1);
    }
    for (int32_t b = 0; b < P; ++b) {
      int32_t rest = b, target = 0, weight = 1, below = P;
      // With digits 3 and 5, block 8 splits into 1 and 3 and goes to 1 + 3 * 3 = 10.
      for (int32_t i = 1; i <= t_count; ++i) {
        const int32_t r = fx.f[fx.q + i];
        below /= r;
        const int32_t digit = rest / below;
        rest %= below;
        target += digit * weight;
        weight *= r;
      }
      for (int32_t v = 0; v < A; ++v) {
        Re(t, (first + target * A + v) * t.s + 1) = copy_re[b * A + v];
        Im(t, (first + target * A + v) * t.s + 1) = copy_im[b * A + v];
      }
    }
  }
}

}  // namespace

bool Transform(double* re, double* im, int32_t n, int16_t dir) {
  if (n < 2) return false;
  const Factors fx = Factorize(n);
  Run t{};
  t.re = re;
  t.im = im;
  t.dir = dir;
  // dir carries two things: its sign is the sign of the exponent, its size the distance between
  // successive values.
  t.s = dir;
  t.rad = 6.283185307179586;
  if (dir < 0) {
    t.s = -dir;
    t.rad = -6.283185307179586;
  }
  t.T = t.s * n;
  t.S0 = t.s * n;
  t.S = t.S0;
  t.Tp = t.T - t.s;
  t.c = t.S0 / n;
  t.theta = t.c * 0.5 * t.rad;
  t.i = 0;
  t.cached = 0;
  t.done = false;
  t.m = fx.m;
  t.q = fx.q;
  while (!t.done) {
    // Must use S before the pass divides it: the angle 2 * sigma0 is 2 pi / 1024 in the first pass
    // over 1024 values.
    const double sigma0 = t.theta / t.S;
    t.gamma = 2.0 * std::sin(sigma0) * std::sin(sigma0);
    t.sigma = std::sin(2.0 * sigma0);
    t.p = 1;
    t.i = t.i + 1;
    const int32_t factor = fx.f[t.i];
    if (factor == 4) {
      Radix4(t);
    } else if (factor % 2 == 1) {
      OddPass(t, factor);
    } else {
      // A length of 512 gets here after two radix-4 passes, so re and im may be partly transformed
      // when the result is false.
      return false;  // a factor 2: no butterfly here
    }
  }
  PermuteSquares(t, fx);
  if (2 * fx.q + 1 < fx.m) PermuteSquareFree(t, fx, n);
  return true;
}

bool EnergyPhase(double* re, double* im, double* energy, double* phi, int16_t n) {
  if (!Transform(re, im, n, 1)) return false;
  for (int k = 0; k < n; ++k) {
    const double e = im[k] * im[k] + re[k] * re[k];
    energy[k] = e;
    if (e > 0.0005) {
      // The transform has a positive exponent here, so for real input the minus sign gives the
      // phase of the usual negative-exponent form.
      phi[k] = -std::atan2(im[k], re[k]);
    } else {
      phi[k] = 0.0;
      energy[k] = 0.0005;
    }
  }
  return true;
}

}  // namespace reference
