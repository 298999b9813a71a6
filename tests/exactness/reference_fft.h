// The mixed-radix transform written out from its steps in their order:
// factor sequence, radix-4 and odd-factor passes with the rotation
// recurrence and its renormalisation, the rotation step after an odd pass,
// and the first (square factor) stage of the reordering. One dimension
// only; lengths whose reordering needs the square-free stage are refused.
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
// |dir| positions apart. False (data untouched) for n < 2 and for lengths
// that need the square-free reordering stage.
bool Transform(double* re, double* im, int32_t n, int16_t dir);

// Transform with dir +1, then energy and phase of every line.
bool EnergyPhase(double* re, double* im, double* energy, double* phi, int16_t n);

}  // namespace reference
