// The mixed-radix transform written out from its steps in their order:
// factor sequence, radix-4 and odd-factor passes with the rotation
// recurrence and its renormalisation, the rotation step after an odd pass,
// and the reordering: the square factor stage as listed, the square-free
// digits by a plain copy (left undone above 210, as the transform leaves
// them). One dimension only; no butterfly for a factor 2.
#pragma once

#include <cstdint>
#include <vector>

namespace reference {

// The factor sequence of length and q, the number of square factors of
// its first half.
struct Factors {
  std::vector<int32_t> f;  // f[1..m]; f[0] unused
  int32_t m = 0;
  int32_t q = 0;
};
Factors Factorize(int32_t length);

// In place, unscaled: X[k] = sum x[j] exp(sign(dir) 2 pi i jk / n), values
// |dir| positions apart. False (data untouched) for n < 2; false, and the
// data of no use, for lengths with a factor 2 in their sequence.
bool Transform(double* re, double* im, int32_t n, int16_t dir);

// Transform with dir +1, then energy and phase of every line.
bool EnergyPhase(double* re, double* im, double* energy, double* phi, int16_t n);

}  // namespace reference
