#include "encoder/bit_allocation.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#if MPEG_SIMD && defined(__SSE2__)
#include <immintrin.h>
#endif

#include "common/vector_paths.h"

namespace {

constexpr int16_t kScfCount[4] = {3, 2, 1, 2};  // scale factors sent for scfsi 0..3
constexpr int kLayerIMaxCode = 14;              // code 15 is forbidden in Layer I
constexpr uint8_t kUntouched = 0, kHasBits = 1, kClosed = 2;

// The worst pair of a frame, found as the greedy search defines it: among
// the pairs in the order subband, then channel, the first one whose ratio
// is the smallest. A tournament over the 64 pairs gives that pair after
// each step in a few comparisons instead of a scan of all pairs; closed
// pairs (and ratios that compare false, which the scan never picks) enter
// as +infinity, which no limit admits.
//
// The ratios are held as integers of the same order (the bits of the
// double, the negative ones turned round; -0.0 first made +0.0, which
// compares equal to it), so that each level of an update is a few integer
// comparisons and moves without a branch.
class WorstPair {
 public:
  void Reset() {
    for (int64_t& k : key_) k = kNone;
    for (int16_t& w : who_) w = -1;
  }
  void Set(int pair, double ratio, bool closed) { SetKey(pair, closed ? kNone : Order(ratio)); }
  // The same with the ratio already in its integer form (Order, or kNone
  // for a closed pair).
  void SetKey(int pair, int64_t key) {
    unsigned node = kLeaves + static_cast<unsigned>(pair);
    // The winner so far goes up in registers; each level reads only the
    // sibling, which this update leaves as it was.
    int16_t who = static_cast<int16_t>(pair);
    key_[node] = key;
    who_[node] = who;
    for (int level = 0; level < kLevels; ++level, node /= 2) {
      const unsigned sibling = node ^ 1u;
      const int64_t other = key_[sibling];
      const int16_t other_who = who_[sibling];
      // The right side wins only when strictly smaller: ties go to the
      // earlier pair, as in the scan. From the right (an odd node) the
      // left sibling wins at other <= key, that is other - 1 < key (no key
      // lies near the ends of the range).
      who = other - static_cast<int64_t>(node & 1u) < key ? other_who : who;
      // The winner's key is the smaller one either way (equal keys are the
      // same value). Both selections compile to conditional moves: the
      // outcome is no better than a coin toss for a branch predictor.
      key = other < key ? other : key;
      key_[node / 2] = key;
      who_[node / 2] = who;
    }
  }
  // A leaf alone; Rebuild then forms every inner node at once, as the same
  // leaves given one by one through Set would leave them.
  void SetLeaf(int pair, double ratio) {
    key_[kLeaves + pair] = Order(ratio);
    who_[kLeaves + pair] = static_cast<int16_t>(pair);
  }
  void Rebuild() {
    for (int node = kLeaves - 1; node >= 1; --node) {
      const int left = 2 * node, right = left + 1;
      const int from = key_[right] < key_[left] ? right : left;
      key_[node] = key_[from];
      who_[node] = who_[from];
    }
  }
  // The first smallest pair, or -1 when none lies strictly below limit.
  int Below(double limit) const {
    if (!(limit == limit)) return -1;
    return key_[1] < Order(limit) ? who_[1] : -1;
  }

  static constexpr int64_t kNone = 0x7FF0000000000000;  // +infinity
  // An integer that orders as the double does; NaN becomes +infinity.
  static int64_t Order(double ratio) {
    if (!(ratio == ratio)) return kNone;
    const int64_t bits = std::bit_cast<int64_t>(ratio + 0.0);
    return bits < 0 ? bits ^ INT64_MAX : bits;
  }

 private:
  static constexpr int kLeaves = 64;
  static constexpr int kLevels = 6;  // 2^kLevels leaves
  int64_t key_[2 * kLeaves];
  int16_t who_[2 * kLeaves];
};

// A pair's ratio after its next step, formed while the search goes on, as
// the step would form it: the next code's snr less the smr.
struct Ahead {
  double mnr;
  int64_t key;  // mnr for WorstPair
  void Next(double snr, double smr) {
    mnr = snr - smr;
    key = WorstPair::Order(mnr);
  }
  // The code after a: a + 1, held at top (a pair there is closed).
  static int Step(int a, int top) { return a < top ? a + 1 : top; }
};

int ChannelsOf(const FrameInfo& info, int sb) { return sb < info.js_bound ? info.channels : 1; }
bool IsJoint(const FrameInfo& info, int sb) { return info.channels == 2 && sb >= info.js_bound; }
int Clamp32(int v) { return v < 0 ? 0 : (v > kSubbands ? kSubbands : v); }

int Nbal(const FrameInfo& info, int sb) { return info.alloc->cell[sb][0].codeword_bits; }
int SampleBits(const FrameInfo& info, int sb, int code) {
  const AllocEntry& e = info.alloc->cell[sb][code];
  return 12 * e.codeword_bits * e.grouping;
}
// snr_table index of an allocation code: no allocation for code 0's class
// entry as stored, class + 1 otherwise.
double CodeSnr(const FrameInfo& info, int sb, int code) {
  const int qc = info.alloc->cell[sb][code].quant_class;
  const int at = code == 0 ? qc : qc + 1;
  return snr_table[at < 0 ? 0 : (at > 17 ? 17 : at)];
}
double StepSnr(const FrameInfo& info, int sb, int code) {
  const int at = info.alloc->cell[sb][code].quant_class + 1;
  return snr_table[at < 0 ? 0 : (at > 17 ? 17 : at)];
}

int LayerIIFixedBits(const FrameInfo& info) {
  int bits = 0;
  const int limit = Clamp32(info.sblimit);
  for (int sb = 0; sb < limit; ++sb) bits += Nbal(info, sb) * ChannelsOf(info, sb);
  return bits;
}

// Tries bounds 16, 12, 8, 4 when plain stereo does not fit.
template <class Required>
void ChooseStereoCoding(FrameInfo& info, int16_t available_bits, Required required) {
  if (info.actual_mode != 1) return;
  FrameHeader& header = *info.header;
  header.mode = 0;
  header.mode_extension = 0;
  info.js_bound = info.sblimit;
  if (available_bits >= required()) return;
  header.mode = 1;
  int16_t e = 3;
  for (; e >= 0; --e) {
    info.js_bound = js_bound(header.layer, e);
    if (available_bits >= required()) break;
  }
  header.mode_extension = e < 0 ? 0 : e;
}

}  // namespace

const double snr_table[18] = {0.00,  7.00,  11.00, 16.00, 20.84, 25.28, 31.59, 37.75, 43.84,
                              49.89, 55.93, 61.96, 67.98, 74.01, 80.03, 86.05, 92.01, 98.01};
const double snr_table_i[15] = {0.00,  7.00,  16.00, 25.28, 31.59, 37.75, 43.84, 49.89,
                                55.93, 61.96, 67.98, 74.01, 80.03, 86.05, 92.01};

int16_t RequiredBitsI(const ChannelBands& smr, const FrameInfo& info) {
  const int c = info.channels;
  const int b = info.js_bound;
  // Header and allocation fields, and the CRC word when the frame has one:
  // without it a frame that only just fits as plain stereo would come out
  // 16 bits longer than its slots.
  int bits = 4 * (40 + b * (c - 1)) + (info.header->crc_present != 0 ? 16 : 0);
  for (int sb = 0; sb < kSubbands; ++sb) {
    for (int k = 0; k < ChannelsOf(info, sb); ++k) {
      int a = 0;
      while (a < kLayerIMaxCode && snr_table_i[a] < smr[k][sb]) ++a;
      if (IsJoint(info, sb))
        while (a < kLayerIMaxCode && snr_table_i[a] < smr[1][sb]) ++a;
      if (a > 0) bits += 12 * (a + 1) + 6 * (sb < b ? 1 : c);
    }
  }
  return static_cast<int16_t>(bits);
}

int16_t SmallestFixedBits(const FrameInfo& info) {
  FrameInfo smallest = info;
  if (info.actual_mode == 1) smallest.js_bound = js_bound(info.header->layer, 0);
  const int c = smallest.channels;
  int bits = 32 + (info.header->crc_present != 0 ? 16 : 0);
  if (info.header->layer == 1)
    bits += 4 * (32 + Clamp32(smallest.js_bound) * (c - 1));
  else if (info.alloc != nullptr)
    bits += LayerIIFixedBits(smallest);
  return static_cast<int16_t>(bits);
}

int16_t RequiredBitsII(const ChannelBands& smr, const ScaleSelect& scfsi, const FrameInfo& info) {
  const int limit = Clamp32(info.sblimit);
  int bits = LayerIIFixedBits(info) + 32 + (info.header->crc_present != 0 ? 16 : 0);
  for (int sb = 0; sb < limit; ++sb) {
    const int m = (1 << Nbal(info, sb)) - 1;
    for (int k = 0; k < ChannelsOf(info, sb); ++k) {
      int a = 0;
      if (m > 1) {
        while (a < m - 1 && CodeSnr(info, sb, a) < smr[k][sb]) ++a;
        if (IsJoint(info, sb))
          while (a < m - 1 && CodeSnr(info, sb, a) < smr[1][sb]) ++a;
      }
      if (a > 0) {
        bits += SampleBits(info, sb, a);
        if (IsJoint(info, sb)) {
          bits += 4 + 6 * kScfCount[scfsi[0][sb] & 3] + 6 * kScfCount[scfsi[1][sb] & 3];
        } else {
          bits += 2 + 6 * kScfCount[scfsi[k][sb] & 3];
        }
      }
    }
  }
  return static_cast<int16_t>(bits);
}

namespace {

// Layer I's steps below a level, all at once. Each lane is a pair that
// takes steps of its own, or a joint subband (both channels step
// together); a lane's ratio at code a is snr_table_i[a] - smr, for a joint
// subband the smaller of its two channels' ratios, which is the ratio with
// the larger smr (the rounded difference falls as smr grows). The ratios of
// a lane rise with its code, so the search grants the steps in the order of
// their ratios: while every step fits, the steps granted first are exactly
// those whose ratio lies below some level, whatever the order among them.
//
// Lane k * 32 + sb is pair (k, sb); a joint subband's lane is (0, sb).
struct LanesI {
  static constexpr int kMax = 2 * kSubbands;
  alignas(32) double smr[kMax];    // -infinity where no lane is: no ratio below any level
  alignas(32) double extra[kMax];  // a lane's bits for n > 0 steps: 12 * n + extra
  alignas(32) double steps[kMax];  // steps below the level last counted
  int count = 0;                   // 32 or 64
};

// What a count of the steps below a level found; all small whole numbers.
struct BelowLevel {
  int bits;     // the bits of every lane's steps
  int growing;  // lanes with some steps but not all
};

BelowLevel StepBitsBelowPlain(LanesI& lanes, double level) {
  double total = 0.0, growing = 0.0;
  for (int l = 0; l < lanes.count; ++l) {
    double n = 0.0;
    for (int a = 0; a < kLayerIMaxCode; ++a)
      if (snr_table_i[a] - lanes.smr[l] < level) n += 1.0;
    lanes.steps[l] = n;
    if (n > 0.0) total += 12.0 * n + lanes.extra[l];
    if (n > 0.0 && n < kLayerIMaxCode) growing += 1.0;
  }
  return {static_cast<int>(total), static_cast<int>(growing)};
}

#if defined(MPEG_HAVE_AVX_PATH)
__attribute__((target("avx"))) double SumOfLanes(__m256d v) {
  const __m128d pair = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
  return _mm_cvtsd_f64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
}

__attribute__((target("avx"))) BelowLevel StepBitsBelowWide(LanesI& lanes, double level) {
  const __m256d at = _mm256_set1_pd(level);
  const __m256d zero = _mm256_setzero_pd();
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d twelve = _mm256_set1_pd(12.0);
  const __m256d all = _mm256_set1_pd(kLayerIMaxCode);
  __m256d total = zero, growing = zero;
  for (int l = 0; l < lanes.count; l += 4) {
    const __m256d smr = _mm256_load_pd(lanes.smr + l);
    __m256d n = zero;
    for (int a = 0; a < kLayerIMaxCode; ++a) {
      const __m256d ratio = _mm256_sub_pd(_mm256_set1_pd(snr_table_i[a]), smr);
      n = _mm256_add_pd(n, _mm256_and_pd(_mm256_cmp_pd(ratio, at, _CMP_LT_OQ), one));
    }
    _mm256_store_pd(lanes.steps + l, n);
    const __m256d some = _mm256_cmp_pd(n, zero, _CMP_GT_OQ);
    const __m256d bits = _mm256_add_pd(_mm256_mul_pd(n, twelve), _mm256_load_pd(lanes.extra + l));
    total = _mm256_add_pd(total, _mm256_and_pd(some, bits));
    growing = _mm256_add_pd(
        growing, _mm256_and_pd(_mm256_and_pd(some, _mm256_cmp_pd(n, all, _CMP_LT_OQ)), one));
  }
  return {static_cast<int>(SumOfLanes(total)), static_cast<int>(SumOfLanes(growing))};
}

// FirstSmallest four ratios at a time: the least of all, then the first
// ratio equal to it.
__attribute__((target("avx"))) int FirstSmallestWide(const double* ratio, int count,
                                                     double limit) {
  __m256d least = _mm256_load_pd(ratio);
  __m256d other = _mm256_load_pd(ratio + 4);
  for (int i = 8; i < count; i += 8) {
    least = _mm256_min_pd(least, _mm256_load_pd(ratio + i));
    other = _mm256_min_pd(other, _mm256_load_pd(ratio + i + 4));
  }
  least = _mm256_min_pd(least, other);
  const __m128d half = _mm_min_pd(_mm256_castpd256_pd128(least), _mm256_extractf128_pd(least, 1));
  const double smallest = _mm_cvtsd_f64(_mm_min_sd(half, _mm_unpackhi_pd(half, half)));
  if (!(smallest < limit)) return -1;
  const __m256d at = _mm256_set1_pd(smallest);
  for (int i = 0;; i += 4) {
    const int equal = _mm256_movemask_pd(_mm256_cmp_pd(_mm256_load_pd(ratio + i), at, _CMP_EQ_OQ));
    if (equal != 0) return i + std::countr_zero(static_cast<unsigned>(equal));
  }
}
#endif

BelowLevel StepBitsBelow(LanesI& lanes, double level) {
#if defined(MPEG_HAVE_AVX_PATH)
  if (CpuHasAvx()) return StepBitsBelowWide(lanes, level);
#endif
  return StepBitsBelowPlain(lanes, level);
}

// The first of count ratios (a multiple of 8, none NaN) that is the
// smallest and lies below limit, or -1: the pick of the search.
int FirstSmallest(const double* ratio, int count, double limit) {
#if defined(MPEG_HAVE_AVX_PATH)
  if (CpuHasAvx()) return FirstSmallestWide(ratio, count, limit);
#endif
  int pick = -1;
  double best = limit;
  for (int i = 0; i < count; ++i)
    if (ratio[i] < best) {
      best = ratio[i];
      pick = i;
    }
  return pick;
}

// The greedy search of DistributeBitsI on from a state: pairs, ratios, codes
// and the bits spent so far.
struct SearchI {
  double mnr[2][kSubbands];
  uint8_t state[2][kSubbands];
  int sample_bits = 0, scale_bits = 0;
};

// Grants at once every step the search would grant first, as far as a
// level found in a few counts of the steps below it, and leaves the rest to
// the search. The level stays where every step below it fits in the A
// bits, and no higher than channel 0 / subband 0's ratio at the top code
// + 1.0, the search limit once that pair is closed (while it is open, every
// pick lies below its ratio + 1.0). Only for finite, moderate smr values,
// where these rules hold (false: then nothing is granted here).
bool GrantBelowLevelI(const ChannelBands& smr, Allocation& allocation, SearchI& search, int A,
                      const FrameInfo& info) {
  const int c = info.channels;
  const int b = info.js_bound;
  if ((c != 1 && c != 2) || b < 1) return false;
  bool moderate = true;
  for (int k = 0; k < c; ++k)
    for (int sb = 0; sb < kSubbands; ++sb) moderate = moderate && std::fabs(smr[k][sb]) <= 1.0e6;
  if (!moderate) return false;
  if (A <= 0) return true;
  LanesI lanes;
  lanes.count = c * kSubbands;
  // Four partial sums for the first level (any order does: the level only
  // decides how much is granted here, never what).
  double sum_smr[4] = {0.0, 0.0, 0.0, 0.0}, sum_extra = 0.0;
  int real_lanes = 0;
  for (int k = 0; k < c; ++k)
    for (int sb = 0; sb < kSubbands; ++sb) {
      const int l = k * kSubbands + sb;
      const bool joint = sb >= b && c == 2;
      const double extra = 12.0 + 6 * (sb >= b ? c : 1);
      double x = smr[k][sb];
      if (joint) x = k == 1 ? -HUGE_VAL : (smr[0][sb] < smr[1][sb] ? smr[1][sb] : smr[0][sb]);
      lanes.smr[l] = x;
      lanes.extra[l] = extra;
      if (joint && k == 1) continue;
      sum_smr[sb & 3] += x;
      sum_extra += extra;
      ++real_lanes;
    }
  // lo: every step below it fits (its counts kept in steps_lo); hi: not
  // known to (the limit, until counted).
  constexpr int kCloseEnough = 48;  // what is left to the search, at most
  const double limit = (snr_table_i[kLayerIMaxCode] - smr[0][0]) + 1.0;
  alignas(32) double steps_lo[LanesI::kMax];
  double lo = -2.0e6, hi = limit;
  int bits_lo = 0;
  bool any = false, hi_counted = false;
  // A first level as if every lane took about 2 bits a dB above its smr
  // less 12.8 dB (the allocation codes' ratios, from code 3 on).
  const double all_smr = (sum_smr[0] + sum_smr[1]) + (sum_smr[2] + sum_smr[3]);
  double level = ((A - kCloseEnough / 2 - sum_extra) * (6.02 / 12.0) - all_smr) / real_lanes - 12.8;
  for (int round = 0; round < 6; ++round) {
    if (!(level > lo && level < hi)) {
      level = hi_counted ? lo + 0.5 * (hi - lo) : hi;
      if (!(level > lo && level <= hi)) break;
    }
    const BelowLevel below = StepBitsBelow(lanes, level);
    if (below.bits < A) {
      lo = level;
      bits_lo = below.bits;
      any = true;
      std::memcpy(steps_lo, lanes.steps, sizeof(double) * static_cast<size_t>(lanes.count));
      if (level == limit || A - bits_lo <= kCloseEnough) break;
    } else {
      hi = level;
      hi_counted = true;
    }
    // The next level from the bits a dB of the growing lanes.
    const int growing = below.growing > 0 ? below.growing : 1;
    level = level + (A - kCloseEnough / 2 - below.bits) * (6.02 / 12.0) / growing;
  }
  if (!any) return true;
  // Every pair at its count (n = 0 leaves a pair as it was: code 0, its
  // ratio at code 0, untouched).
  search.sample_bits += bits_lo;
  for (int k = 0; k < c; ++k)
    for (int sb = 0; sb < kSubbands; ++sb) {
      const int n = static_cast<int>(steps_lo[(sb >= b && c == 2 ? 0 : k) * kSubbands + sb]);
      allocation[k][sb] = static_cast<int16_t>(n);
      search.state[k][sb] = n == 0 ? kUntouched : (n >= kLayerIMaxCode ? kClosed : kHasBits);
      search.mnr[k][sb] = snr_table_i[n] - smr[k][sb];
    }
  return true;
}

// The search's remaining steps after GrantBelowLevelI, by a scan of the
// open pairs' ratios for each pick (few picks are left); it ends as soon as
// no step can fit any more, since every pick after that only closes its
// pair.
void FinishSearchI(const ChannelBands& smr, Allocation& allocation, SearchI& search, int A,
                   const FrameInfo& info) {
  const int c = info.channels;
  const int b = info.js_bound;
  double (&mnr)[2][kSubbands] = search.mnr;
  uint8_t (&state)[2][kSubbands] = search.state;
  alignas(32) double open[2 * kSubbands];  // by pair, +infinity when closed
  for (int sb = 0; sb < kSubbands; ++sb)
    for (int k = 0; k < c; ++k)
      open[sb * c + k] = state[k][sb] == kClosed ? HUGE_VAL : mnr[k][sb];
  const int pairs = c * kSubbands;
  int& sample_bits = search.sample_bits;
  int& scale_bits = search.scale_bits;
  while (sample_bits + scale_bits + 12 < A) {
    const int pick = FirstSmallest(open, pairs, mnr[0][0] + 1.0);
    if (pick < 0) break;
    const int sb = c == 2 ? pick >> 1 : pick, k = c == 2 ? pick & 1 : 0;
    int cost_samples = 12, cost_scale = 0;
    if (state[k][sb] == kUntouched) {
      cost_samples = 24;
      cost_scale = 6;
    }
    if (sb >= b) cost_scale *= c;
    if (sample_bits + scale_bits + cost_samples + cost_scale < A) {
      sample_bits += cost_samples;
      scale_bits += cost_scale;
      ++allocation[k][sb];
      state[k][sb] = allocation[k][sb] >= kLayerIMaxCode ? kClosed : kHasBits;
      mnr[k][sb] = snr_table_i[allocation[k][sb]] - smr[k][sb];
    } else {
      state[k][sb] = kClosed;
    }
    open[pick] = state[k][sb] == kClosed ? HUGE_VAL : mnr[k][sb];
    if (IsJoint(info, sb)) {
      const int other = 1 - k;
      allocation[other][sb] = allocation[k][sb];
      state[other][sb] = state[k][sb];
      mnr[other][sb] = snr_table_i[allocation[other][sb]] - smr[other][sb];
      open[sb * c + other] = state[other][sb] == kClosed ? HUGE_VAL : mnr[other][sb];
    }
  }
}

// The greedy search itself; with fast set, GrantBelowLevelI and
// FinishSearchI where they apply.
int16_t DistributeI(const ChannelBands& smr, Allocation& allocation, int16_t& available_bits,
                    const FrameInfo& info, bool fast) {
  const int c = info.channels;
  const int b = info.js_bound;
  const int A =
      available_bits - 32 - (info.header->crc_present == 1 ? 16 : 0) - 4 * (32 + b * (c - 1));
  SearchI search;
  double (&mnr)[2][kSubbands] = search.mnr;
  uint8_t (&state)[2][kSubbands] = search.state;
  for (int sb = 0; sb < kSubbands; ++sb)
    for (int k = 0; k < 2; ++k) {
      mnr[k][sb] = snr_table_i[0] - smr[k][sb];
      allocation[k][sb] = 0;
      state[k][sb] = kUntouched;
    }
  int& sample_bits = search.sample_bits;
  int& scale_bits = search.scale_bits;
  if (fast && GrantBelowLevelI(smr, allocation, search, A, info)) {
    FinishSearchI(smr, allocation, search, A, info);
  } else {
    WorstPair worst;
    worst.Reset();
    for (int sb = 0; sb < kSubbands; ++sb)
      for (int k = 0; k < c; ++k) worst.SetLeaf(sb * c + k, mnr[k][sb]);
    worst.Rebuild();
    Ahead ahead[2][kSubbands];
    for (int sb = 0; sb < kSubbands; ++sb)
      for (int k = 0; k < c; ++k) ahead[k][sb].Next(snr_table_i[1], smr[k][sb]);
    for (;;) {
      // The search limit is channel 0 / subband 0's ratio + 1.0, not infinity.
      const int pick = worst.Below(mnr[0][0] + 1.0);
      if (pick < 0) break;
      const int sb = c == 2 ? pick >> 1 : pick / c, k = c == 2 ? pick & 1 : pick % c;
      int cost_samples = 12, cost_scale = 0;
      if (state[k][sb] == kUntouched) {
        cost_samples = 24;
        cost_scale = 6;
      }
      if (sb >= b) cost_scale *= c;
      if (sample_bits + scale_bits + cost_samples + cost_scale < A) {
        sample_bits += cost_samples;
        scale_bits += cost_scale;
        ++allocation[k][sb];
        state[k][sb] = kHasBits;
        mnr[k][sb] = ahead[k][sb].mnr;
        if (allocation[k][sb] >= kLayerIMaxCode) state[k][sb] = kClosed;
        worst.SetKey(pick, state[k][sb] == kClosed ? WorstPair::kNone : ahead[k][sb].key);
        ahead[k][sb].Next(snr_table_i[Ahead::Step(allocation[k][sb], kLayerIMaxCode)],
                          smr[k][sb]);
      } else {
        state[k][sb] = kClosed;
        worst.SetKey(pick, WorstPair::kNone);
      }
      if (IsJoint(info, sb)) {
        const int other = 1 - k;
        allocation[other][sb] = allocation[k][sb];
        state[other][sb] = state[k][sb];
        mnr[other][sb] = snr_table_i[allocation[other][sb]] - smr[other][sb];
        worst.Set(sb * c + other, mnr[other][sb], state[other][sb] == kClosed);
        ahead[other][sb].Next(snr_table_i[Ahead::Step(allocation[other][sb], kLayerIMaxCode)],
                              smr[other][sb]);
      }
    }
  }
  available_bits = static_cast<int16_t>(A - sample_bits - scale_bits);
  int16_t noisy = 0;
  for (int sb = 0; sb < kSubbands; ++sb)
    for (int k = 0; k < c; ++k)
      if (mnr[k][sb] < 0.0) ++noisy;
  return noisy;
}

}  // namespace

int16_t DistributeBitsI(const ChannelBands& smr, Allocation& allocation, int16_t& available_bits,
                        const FrameInfo& info) {
  return DistributeI(smr, allocation, available_bits, info, true);
}

int16_t DistributeBitsIPlain(const ChannelBands& smr, Allocation& allocation,
                             int16_t& available_bits, const FrameInfo& info) {
  return DistributeI(smr, allocation, available_bits, info, false);
}

namespace {

// Layer II's steps below a level at once, as GrantBelowLevelI does for
// Layer I. A lane is a pair (k, sb) or a joint subband, on lane (0, sb); a
// lane's ratio at code a is its subband's snr at a (snr_table[0] at code
// 0) less its smr; its bits for n > 0 steps are the sample bits of code n
// and its selection and scale factor bits.
//
// What the lanes read of an allocation table, formed once for each table
// and sblimit (a memo compared by the table's cells).
struct TableRowsII {
  static constexpr int kCodes = 15;  // ratios at codes 0..14: the steps a pair can take
  AllocEntry cells[kSubbands][16];   // the table's cells of subbands 0..limit - 1
  int limit = -1;
  bool usable = false;  // allocation fields of 1..4 bits, rising ratios, sample bits never falling
  int fewest = 0;       // the fewest bits any step can take
  alignas(32) double snr[kCodes][kSubbands];        // +infinity from the subband's top code on
  alignas(32) double step_bits[kCodes][kSubbands];  // bits of the step from code a, a >= 1
  int first_samples[kSubbands];                     // sample bits of code 1
  int codes[kSubbands / 4];  // codes with a ratio in each four subbands, at most
};

void FormRowsII(TableRowsII& rows, const FrameInfo& info, int limit) {
  rows.limit = limit;
  std::memcpy(rows.cells, info.alloc->cell, sizeof(rows.cells[0]) * static_cast<size_t>(limit));
  rows.usable = false;
  int fewest = 1 << 30;
  for (int& n : rows.codes) n = 0;
  for (int sb = 0; sb < kSubbands; ++sb) {
    int top = 0;
    rows.first_samples[sb] = 0;
    if (sb < limit) {
      const int nbal = Nbal(info, sb);
      if (nbal < 1 || nbal > 4) return;
      top = (1 << nbal) - 1;
      rows.first_samples[sb] = SampleBits(info, sb, 1);
    }
    const int codes = top < TableRowsII::kCodes ? top : TableRowsII::kCodes;
    if (codes > rows.codes[sb / 4]) rows.codes[sb / 4] = codes;
    double last_snr = -HUGE_VAL;
    int last_bits = 0;
    for (int a = 0; a < TableRowsII::kCodes; ++a) {
      if (a >= top) {
        rows.snr[a][sb] = HUGE_VAL;
        rows.step_bits[a][sb] = 0.0;
        continue;
      }
      const double snr = a == 0 ? snr_table[0] : StepSnr(info, sb, a);
      if (!(snr > last_snr)) return;
      last_snr = snr;
      rows.snr[a][sb] = snr;
      const int bits = SampleBits(info, sb, a + 1);
      if (bits < last_bits) return;
      rows.step_bits[a][sb] = a >= 1 ? bits - last_bits : 0.0;
      if (a >= 1 && bits - last_bits < fewest) fewest = bits - last_bits;
      last_bits = bits;
    }
    // A first step takes at least a selection field and one scale factor.
    if (sb < limit && rows.first_samples[sb] + 2 + 6 < fewest) fewest = rows.first_samples[sb] + 8;
  }
  rows.fewest = fewest;
  rows.usable = true;
}

const TableRowsII& RowsII(const FrameInfo& info, int limit) {
  thread_local TableRowsII memo;
  if (memo.limit != limit ||
      std::memcmp(memo.cells, info.alloc->cell,
                  sizeof(memo.cells[0]) * static_cast<size_t>(limit)) != 0)
    FormRowsII(memo, info, limit);
  return memo;
}

struct LanesII {
  const TableRowsII* rows;
  alignas(32) double first_bits[2 * kSubbands];  // bits of a lane's first step
  alignas(32) double smr[2 * kSubbands];         // -infinity where no lane is
  alignas(32) double steps[2 * kSubbands];       // steps below the level last counted
  int count = kSubbands;                         // lanes: 32 or 64
};

// The bits of every lane's steps below level; with count set, each lane's
// step count into lanes.steps. Every sum is a small whole number.
int StepBitsBelowIIPlain(LanesII& lanes, double level, bool count) {
  const TableRowsII& rows = *lanes.rows;
  double total = 0.0;
  for (int l = 0; l < lanes.count; ++l) {
    const int sb = l % kSubbands;
    double n = 0.0;
    for (int a = 0; a < rows.codes[sb / 4]; ++a)
      if (rows.snr[a][sb] - lanes.smr[l] < level) {
        total += a == 0 ? lanes.first_bits[l] : rows.step_bits[a][sb];
        n += 1.0;
      }
    if (count) lanes.steps[l] = n;
  }
  return static_cast<int>(total);
}

#if defined(MPEG_HAVE_AVX_PATH)
// The lanes of both channels of a subband group side by side (they share
// the group's rows), so that each row is loaded once and the two sums run
// as chains of their own. Every sum is of small whole numbers, exact in any
// order, so the totals are those of the plain path.
__attribute__((target("avx"))) int StepBitsBelowIIWide(LanesII& lanes, double level,
                                                       bool count) {
  const TableRowsII& rows = *lanes.rows;
  const __m256d at = _mm256_set1_pd(level);
  const __m256d one = _mm256_set1_pd(1.0);
  const bool pairs = lanes.count == 2 * kSubbands;
  __m256d total = _mm256_setzero_pd(), total_1 = _mm256_setzero_pd();
  for (int sb = 0; sb < kSubbands; sb += 4) {
    const int codes = rows.codes[sb / 4];
    if (codes == 0) {
      if (count) {
        _mm256_store_pd(lanes.steps + sb, _mm256_setzero_pd());
        if (pairs) _mm256_store_pd(lanes.steps + kSubbands + sb, _mm256_setzero_pd());
      }
      continue;
    }
    const __m256d smr = _mm256_load_pd(lanes.smr + sb);
    const __m256d snr = _mm256_load_pd(&rows.snr[0][sb]);
    __m256d below = _mm256_cmp_pd(_mm256_sub_pd(snr, smr), at, _CMP_LT_OQ);
    __m256d bits = _mm256_and_pd(below, _mm256_load_pd(lanes.first_bits + sb));
    __m256d n = _mm256_and_pd(below, one);
    if (!pairs) {
      for (int a = 1; a < codes; ++a) {
        below =
            _mm256_cmp_pd(_mm256_sub_pd(_mm256_load_pd(&rows.snr[a][sb]), smr), at, _CMP_LT_OQ);
        bits = _mm256_add_pd(bits, _mm256_and_pd(below, _mm256_load_pd(&rows.step_bits[a][sb])));
        if (count) n = _mm256_add_pd(n, _mm256_and_pd(below, one));
      }
      if (count) _mm256_store_pd(lanes.steps + sb, n);
      total = _mm256_add_pd(total, bits);
      continue;
    }
    const __m256d smr_1 = _mm256_load_pd(lanes.smr + kSubbands + sb);
    __m256d below_1 = _mm256_cmp_pd(_mm256_sub_pd(snr, smr_1), at, _CMP_LT_OQ);
    __m256d bits_1 = _mm256_and_pd(below_1, _mm256_load_pd(lanes.first_bits + kSubbands + sb));
    __m256d n_1 = _mm256_and_pd(below_1, one);
    for (int a = 1; a < codes; ++a) {
      const __m256d row_snr = _mm256_load_pd(&rows.snr[a][sb]);
      const __m256d row_bits = _mm256_load_pd(&rows.step_bits[a][sb]);
      below = _mm256_cmp_pd(_mm256_sub_pd(row_snr, smr), at, _CMP_LT_OQ);
      below_1 = _mm256_cmp_pd(_mm256_sub_pd(row_snr, smr_1), at, _CMP_LT_OQ);
      bits = _mm256_add_pd(bits, _mm256_and_pd(below, row_bits));
      bits_1 = _mm256_add_pd(bits_1, _mm256_and_pd(below_1, row_bits));
      if (count) {
        n = _mm256_add_pd(n, _mm256_and_pd(below, one));
        n_1 = _mm256_add_pd(n_1, _mm256_and_pd(below_1, one));
      }
    }
    if (count) {
      _mm256_store_pd(lanes.steps + sb, n);
      _mm256_store_pd(lanes.steps + kSubbands + sb, n_1);
    }
    total = _mm256_add_pd(total, bits);
    total_1 = _mm256_add_pd(total_1, bits_1);
  }
  return static_cast<int>(SumOfLanes(_mm256_add_pd(total, total_1)));
}
#endif

int StepBitsBelowII(LanesII& lanes, double level, bool count) {
#if defined(MPEG_HAVE_AVX_PATH)
  if (CpuHasAvx()) return StepBitsBelowIIWide(lanes, level, count);
#endif
  return StepBitsBelowIIPlain(lanes, level, count);
}

struct SearchII {
  double mnr[2][kSubbands];
  uint8_t state[2][kSubbands];
  int sample_bits = 0, scale_bits = 0, select_bits = 0;
  int fewest = 0;  // the fewest bits any step can take
};

// The lanes of GrantBelowLevelII: each pair's smr (a joint subband's the
// larger of its two) and the bits of its first step; sum_smr and sum_first
// add up those of the real lanes in lane order. Returns the real lanes.
// Kept out of line, so that the sums stay in registers.
__attribute__((noinline)) int FormLanesII(LanesII& lanes, const ChannelBands& smr,
                                          const ScaleSelect& scfsi, const FrameInfo& info,
                                          int limit, double& sum_smr_out, double& sum_first_out) {
  const TableRowsII& rows = *lanes.rows;
  const int c = info.channels;
  double sum_smr = 0.0, sum_first = 0.0;
  int real_lanes = 0;
  for (int k = 0; k < c; ++k)
    for (int sb = 0; sb < kSubbands; ++sb) {
      const int l = k * kSubbands + sb;
      const bool joint = IsJoint(info, sb);
      if (sb >= limit || (joint && k == 1)) {
        lanes.smr[l] = -HUGE_VAL;
        lanes.first_bits[l] = 0.0;
        continue;
      }
      int first = rows.first_samples[sb];
      if (joint)
        first += 4 + 6 * kScfCount[scfsi[0][sb] & 3] + 6 * kScfCount[scfsi[1][sb] & 3];
      else
        first += 2 + 6 * kScfCount[scfsi[k][sb] & 3];
      lanes.first_bits[l] = first;
      const double x = joint ? (smr[0][sb] < smr[1][sb] ? smr[1][sb] : smr[0][sb]) : smr[k][sb];
      lanes.smr[l] = x;
      sum_smr += x;
      sum_first += first;
      ++real_lanes;
    }
  sum_smr_out = sum_smr;
  sum_first_out = sum_first;
  return real_lanes;
}

// GrantBelowLevelI for Layer II. Only where every subband's allocation
// field is 1..4 bits wide, the ratios rise with the code and the sample
// bits never fall (false otherwise, and nothing is granted); the search's
// limit 999999.0 lies above every ratio of a moderate smr.
bool GrantBelowLevelII(const ChannelBands& smr, const ScaleSelect& scfsi, Allocation& allocation,
                       SearchII& search, int A, const FrameInfo& info) {
  const int c = info.channels;
  const int limit = Clamp32(info.sblimit);
  if ((c != 1 && c != 2) || info.alloc == nullptr) return false;
  for (int k = 0; k < c; ++k)
    for (int sb = 0; sb < limit; ++sb)
      if (!(std::fabs(smr[k][sb]) <= 1.0e5)) return false;
  const TableRowsII& rows = RowsII(info, limit);
  if (!rows.usable) return false;
  search.fewest = rows.fewest;
  LanesII lanes;
  lanes.rows = &rows;
  lanes.count = c * kSubbands;
  double sum_smr = 0.0, sum_first = 0.0;
  const int real_lanes = FormLanesII(lanes, smr, scfsi, info, limit, sum_smr, sum_first);
  if (A <= 0 || real_lanes == 0) return true;
  // lo: every step below it fits; hi: not known to (the limit, until
  // counted). The next level from the last two counts, or first as if every
  // lane took 3 bits a dB above its smr.
  constexpr int kCloseEnough = 120;
  constexpr double kLimit = 999999.0;
  double lo = -2.0e5, hi = kLimit;
  int bits_lo = 0;
  bool any = false, hi_counted = false;
  double level = ((A - kCloseEnough / 2 - sum_first) / 3.0 - sum_smr) / real_lanes;
  double prev_level = 0.0;
  int prev_bits = -1;
  for (int round = 0; round < 6; ++round) {
    if (!(level > lo && level < hi)) {
      level = hi_counted ? lo + 0.5 * (hi - lo) : hi;
      if (!(level > lo && level <= hi)) break;
    }
    const int bits = StepBitsBelowII(lanes, level, false);
    if (bits < A) {
      lo = level;
      bits_lo = bits;
      any = true;
      if (level == kLimit || A - bits_lo <= kCloseEnough) break;
    } else {
      hi = level;
      hi_counted = true;
    }
    const double target = A - kCloseEnough / 2;
    double next = level + (target - bits) / (3.0 * real_lanes);
    if (prev_bits >= 0 && bits != prev_bits)
      next = level + (target - bits) * (level - prev_level) / (bits - prev_bits);
    prev_level = level;
    prev_bits = bits;
    level = next;
  }
  if (!any) return true;
  StepBitsBelowII(lanes, lo, true);
  search.sample_bits += bits_lo;
  for (int k = 0; k < c; ++k)
    for (int sb = 0; sb < limit; ++sb) {
      const bool joint = IsJoint(info, sb);
      const int n = static_cast<int>(lanes.steps[(joint ? 0 : k) * kSubbands + sb]);
      if (n == 0) continue;
      allocation[k][sb] = static_cast<int16_t>(n);
      search.state[k][sb] = n >= (1 << Nbal(info, sb)) - 1 ? kClosed : kHasBits;
      search.mnr[k][sb] = StepSnr(info, sb, n) - smr[k][sb];
    }
  return true;
}

// The search's remaining steps after GrantBelowLevelII, by a scan for each
// pick; it ends as soon as no step can fit any more.
void FinishSearchII(const ChannelBands& smr, const ScaleSelect& scfsi, Allocation& allocation,
                    SearchII& search, int A, const FrameInfo& info) {
  const int c = info.channels;
  const int limit = Clamp32(info.sblimit);
  double (&mnr)[2][kSubbands] = search.mnr;
  uint8_t (&state)[2][kSubbands] = search.state;
  alignas(32) double open[2 * kSubbands];  // by pair, +infinity when closed
  const int fewest = search.fewest;
  for (int sb = 0; sb < kSubbands; ++sb)
    for (int k = 0; k < c; ++k)
      open[sb * c + k] = sb >= limit || state[k][sb] == kClosed ? HUGE_VAL : mnr[k][sb];
  int used = search.sample_bits + search.scale_bits + search.select_bits;
  while (used + fewest < A) {
    const int pick = FirstSmallest(open, c * kSubbands, 999999.0);
    if (pick < 0) break;
    const int sb = c == 2 ? pick >> 1 : pick, k = c == 2 ? pick & 1 : 0;
    const int a = allocation[k][sb];
    const int top = (1 << Nbal(info, sb)) - 1;
    int cost_samples = SampleBits(info, sb, a + 1);
    int cost_scale = 0, cost_select = 0;
    if (state[k][sb] != kUntouched) {
      cost_samples -= SampleBits(info, sb, a);
    } else if (IsJoint(info, sb)) {
      cost_select = 4;
      cost_scale = 6 * kScfCount[scfsi[k][sb] & 3] + 6 * kScfCount[scfsi[1 - k][sb] & 3];
    } else {
      cost_select = 2;
      cost_scale = 6 * kScfCount[scfsi[k][sb] & 3];
    }
    if (used + cost_samples + cost_scale + cost_select < A) {
      used += cost_samples + cost_scale + cost_select;
      ++allocation[k][sb];
      state[k][sb] = allocation[k][sb] >= top ? kClosed : kHasBits;
      mnr[k][sb] = StepSnr(info, sb, allocation[k][sb]) - smr[k][sb];
    } else {
      state[k][sb] = kClosed;
    }
    open[pick] = state[k][sb] == kClosed ? HUGE_VAL : mnr[k][sb];
    if (IsJoint(info, sb)) {
      const int other = 1 - k;
      allocation[other][sb] = allocation[k][sb];
      state[other][sb] = state[k][sb];
      mnr[other][sb] = StepSnr(info, sb, allocation[other][sb]) - smr[other][sb];
      open[sb * c + other] = state[other][sb] == kClosed ? HUGE_VAL : mnr[other][sb];
    }
  }
  // Every pair still open would now be picked and closed in turn, which
  // changes one thing: in a joint subband at code 0, the channel picked
  // second (the larger ratio, channel 1 on a tie) takes code 0's ratio.
  for (int sb = 0; sb < limit; ++sb)
    if (IsJoint(info, sb) && state[0][sb] == kUntouched) {
      const int other = mnr[1][sb] < mnr[0][sb] ? 0 : 1;
      mnr[other][sb] = StepSnr(info, sb, 0) - smr[other][sb];
    }
  search.sample_bits = used;
  search.scale_bits = search.select_bits = 0;
}

int16_t DistributeII(const ChannelBands& smr, const ScaleSelect& scfsi, Allocation& allocation,
                     int16_t& available_bits, const FrameInfo& info, bool fast) {
  const int c = info.channels;
  const int limit = Clamp32(info.sblimit);
  const int A =
      available_bits - 32 - (info.header->crc_present == 1 ? 16 : 0) - LayerIIFixedBits(info);
  SearchII search;
  double (&mnr)[2][kSubbands] = search.mnr;
  uint8_t (&state)[2][kSubbands] = search.state;
  for (int sb = 0; sb < kSubbands; ++sb)
    for (int k = 0; k < 2; ++k) {
      mnr[k][sb] = snr_table[0] - smr[k][sb];
      allocation[k][sb] = 0;
      state[k][sb] = kUntouched;
    }
  int& sample_bits = search.sample_bits;
  int& scale_bits = search.scale_bits;
  int& select_bits = search.select_bits;
  if (fast && GrantBelowLevelII(smr, scfsi, allocation, search, A, info)) {
    FinishSearchII(smr, scfsi, allocation, search, A, info);
  } else {
    WorstPair worst;
    worst.Reset();
    for (int sb = 0; sb < limit; ++sb)
      for (int k = 0; k < c; ++k) worst.SetLeaf(sb * c + k, mnr[k][sb]);
    worst.Rebuild();
    Ahead ahead[2][kSubbands];
    for (int sb = 0; sb < limit; ++sb)
      for (int k = 0; k < c; ++k) ahead[k][sb].Next(StepSnr(info, sb, 1), smr[k][sb]);
    for (;;) {
      const int pick = worst.Below(999999.0);
      if (pick < 0) break;
      const int sb = c == 2 ? pick >> 1 : pick / c, k = c == 2 ? pick & 1 : pick % c;
      const int a = allocation[k][sb];
      const int top = (1 << Nbal(info, sb)) - 1;
      if (a >= 15) {  // no cell beyond code 15; only a damaged table gets here
        state[k][sb] = kClosed;
        worst.Set(pick, mnr[k][sb], true);
        continue;
      }
      int cost_samples = SampleBits(info, sb, a + 1);
      int cost_scale = 0, cost_select = 0;
      if (state[k][sb] != kUntouched) {
        cost_samples -= SampleBits(info, sb, a);
      } else if (IsJoint(info, sb)) {
        cost_select = 4;
        cost_scale = 6 * kScfCount[scfsi[k][sb] & 3] + 6 * kScfCount[scfsi[1 - k][sb] & 3];
      } else {
        cost_select = 2;
        cost_scale = 6 * kScfCount[scfsi[k][sb] & 3];
      }
      if (sample_bits + scale_bits + select_bits + cost_samples + cost_scale + cost_select < A) {
        sample_bits += cost_samples;
        scale_bits += cost_scale;
        select_bits += cost_select;
        ++allocation[k][sb];
        state[k][sb] = kHasBits;
        mnr[k][sb] = ahead[k][sb].mnr;
        if (allocation[k][sb] >= top) state[k][sb] = kClosed;
        worst.SetKey(pick, state[k][sb] == kClosed ? WorstPair::kNone : ahead[k][sb].key);
        ahead[k][sb].Next(StepSnr(info, sb, Ahead::Step(allocation[k][sb], 15)), smr[k][sb]);
      } else {
        state[k][sb] = kClosed;
        worst.SetKey(pick, WorstPair::kNone);
      }
      if (IsJoint(info, sb)) {
        const int other = 1 - k;
        allocation[other][sb] = allocation[k][sb];
        state[other][sb] = state[k][sb];
        mnr[other][sb] = StepSnr(info, sb, allocation[other][sb]) - smr[other][sb];
        worst.Set(sb * c + other, mnr[other][sb], state[other][sb] == kClosed);
        ahead[other][sb].Next(StepSnr(info, sb, Ahead::Step(allocation[other][sb], 15)),
                              smr[other][sb]);
      }
    }
  }
  available_bits = static_cast<int16_t>(A - sample_bits - scale_bits - select_bits);
  for (int k = 0; k < c; ++k)
    for (int sb = limit; sb < kSubbands; ++sb) allocation[k][sb] = 0;
  int16_t noisy = 0;
  for (int sb = 0; sb < limit; ++sb)
    for (int k = 0; k < c; ++k)
      if (mnr[k][sb] < 0.0) ++noisy;
  return noisy;
}

}  // namespace

int16_t DistributeBitsII(const ChannelBands& smr, const ScaleSelect& scfsi, Allocation& allocation,
                         int16_t& available_bits, const FrameInfo& info) {
  return DistributeII(smr, scfsi, allocation, available_bits, info, true);
}

int16_t DistributeBitsIIPlain(const ChannelBands& smr, const ScaleSelect& scfsi,
                              Allocation& allocation, int16_t& available_bits,
                              const FrameInfo& info) {
  return DistributeII(smr, scfsi, allocation, available_bits, info, false);
}

void MainAllocationI(const ChannelBands& smr, Allocation& allocation, int16_t& available_bits,
                     FrameInfo& info) {
  ChooseStereoCoding(info, available_bits, [&] { return RequiredBitsI(smr, info); });
  DistributeBitsI(smr, allocation, available_bits, info);
}

void MainAllocationII(const ChannelBands& smr, const ScaleSelect& scfsi, Allocation& allocation,
                      int16_t& available_bits, FrameInfo& info) {
  ChooseStereoCoding(info, available_bits, [&] { return RequiredBitsII(smr, scfsi, info); });
  DistributeBitsII(smr, scfsi, allocation, available_bits, info);
}
