#include "encoder/scale_factors.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if MPEG_SIMD && defined(__SSE2__)
#include <immintrin.h>
#endif

#include "common/scale_factor_table.h"
#include "common/vector_paths.h"

namespace {

// Which scale factor each part uses, one hex digit per part, by the classes
// of the differences s0 - s1 (row) and s1 - s2 (column).
constexpr uint16_t kTransmissionPattern[5][5] = {{0x123, 0x122, 0x122, 0x133, 0x123},
                                                 {0x113, 0x111, 0x111, 0x444, 0x113},
                                                 {0x111, 0x111, 0x111, 0x333, 0x113},
                                                 {0x222, 0x222, 0x222, 0x333, 0x123},
                                                 {0x123, 0x122, 0x122, 0x133, 0x123}};

// 0 for d <= -3, 1 for -3 < d < 0, 2 for 0, 3 for 0 < d < 3, 4 for d >= 3.
int DifferenceClass(int16_t d) {
  return static_cast<int>(d > -3) + static_cast<int>(d >= 0) + static_cast<int>(d > 0) +
         static_cast<int>(d >= 3);
}

// What each pattern of kTransmissionPattern does, as scfsi (bits 0-1) and,
// for parts 0, 1 and 2 (bits 2-3, 4-5, 6-7), which value the part takes:
// 0 s0, 1 s1, 2 s2, 3 the smaller of s0 and s2.
constexpr uint8_t Action(uint16_t pattern) {
  switch (pattern) {
    case 0x123:
      return 0 | 0 << 2 | 1 << 4 | 2 << 6;  // three scale factors sent
    case 0x122:
      return 3 | 0 << 2 | 1 << 4 | 1 << 6;  // s2 := s1
    case 0x133:
      return 3 | 0 << 2 | 2 << 4 | 2 << 6;  // s1 := s2
    case 0x113:
      return 1 | 0 << 2 | 0 << 4 | 2 << 6;  // s1 := s0
    case 0x111:
      return 2 | 0 << 2 | 0 << 4 | 0 << 6;
    case 0x222:
      return 2 | 1 << 2 | 1 << 4 | 1 << 6;
    case 0x333:
      return 2 | 2 << 2 | 2 << 4 | 2 << 6;
    default:
      return 2 | 3 << 2 | 3 << 4 | 3 << 6;  // 0x444: all take the larger scale
  }
}

struct PatternActions {
  uint8_t by_class[5][5];
};

constexpr PatternActions MakeActions() {
  PatternActions actions{};
  for (int a = 0; a < 5; ++a)
    for (int b = 0; b < 5; ++b) actions.by_class[a][b] = Action(kTransmissionPattern[a][b]);
  return actions;
}

constexpr PatternActions kPatternActions = MakeActions();

// The largest n in 0..62 with peak <= scale_factor_table[n], or 0 when there
// is none (a peak above 2.0, or NaN): the index a scan down from 62 stops
// at. Entry n is 2^(1 - n/3) to 14 decimals and the table falls strictly.
// A peak f 2^e (1 <= f < 2) between the last entry and 2.0 has -20 <= e <= 1;
// entry -3e - 1 (about 2^(e + 4/3)) is not below it and entry -3e + 4 (about
// 2^(e - 1/3)) is, so the index is -3e - 1 plus the number of entries
// -3e .. -3e + 3 not below the peak.
uint16_t IndexOfPeak(double peak) {
  if (!(peak <= scale_factor_table[0])) return 0;
  if (peak <= scale_factor_table[62]) return 62;
  uint64_t bits = 0;
  std::memcpy(&bits, &peak, sizeof bits);
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF) - 1023;
  const int first = exponent >= 0 ? 0 : -3 * exponent - 1;
  int n = first;
  for (int j = 1; j <= 4; ++j) {
    // Entry 62 is below the peak here, so it also stands for any beyond.
    const int candidate = first + j < 62 ? first + j : 62;
    n += peak <= scale_factor_table[candidate] ? 1 : 0;
  }
  return static_cast<uint16_t>(n);
}

// IndexOfPeak by a table of the peak's exponent and top three fraction
// bits: an eighth of an octave holds at most one table entry (entries are a
// third of an octave apart), so the index is the bucket's index at its top
// end, or one more where the peak is not above the next entry. Buckets from
// 2^-21 up to 4: every peak below falls on 62, as at 2^-21, every peak
// above (and infinity and NaN) on 0, as just below 4.
constexpr int kFirstBucket = (1023 - 21) << 3;
constexpr int kBuckets = ((1023 + 2) << 3) - kFirstBucket;

struct PeakBuckets {
  uint8_t index[kBuckets];
  double next[63];  // entry n + 1; for 62 a value no magnitude is at or below
  double bucket_next[kBuckets];  // next[index[b]]: the bucket's one comparison
};

PeakBuckets MakePeakBuckets() {
  PeakBuckets buckets{};
  for (int b = 0; b < kBuckets; ++b) {
    // The largest double of the bucket.
    const uint64_t top = (static_cast<uint64_t>(kFirstBucket + b + 1) << 49) - 1;
    double peak = 0.0;
    std::memcpy(&peak, &top, sizeof peak);
    buckets.index[b] = static_cast<uint8_t>(IndexOfPeak(peak));
  }
  for (int n = 0; n < 62; ++n) buckets.next[n] = scale_factor_table[n + 1];
  buckets.next[62] = -1.0;
  for (int b = 0; b < kBuckets; ++b) buckets.bucket_next[b] = buckets.next[buckets.index[b]];
  return buckets;
}

const PeakBuckets& ThePeakBuckets() {
  static const PeakBuckets buckets = MakePeakBuckets();
  return buckets;
}

// The index of a magnitude in bucket b: the bucket's entry, or the one
// after it when the magnitude is at or below that entry's successor.
inline uint16_t IndexInBucket(const PeakBuckets& buckets, int b, double peak) {
  return static_cast<uint16_t>(buckets.index[b] + (peak <= buckets.bucket_next[b] ? 1 : 0));
}

// IndexOfPeak(peak) for a magnitude (the sign bit clear).
inline uint16_t BucketIndex(const PeakBuckets& buckets, double peak) {
  uint64_t bits = 0;
  std::memcpy(&bits, &peak, sizeof bits);
  int b = static_cast<int>(bits >> 49) - kFirstBucket;
  b = b < 0 ? 0 : (b >= kBuckets ? kBuckets - 1 : b);
  return IndexInBucket(buckets, b, peak);
}

#if defined(MPEG_HAVE_AVX_PATH)
// The peaks of all 32 subbands, four to a register, by the rule of
// PartIndices, and each peak's bucket as BucketIndex clamps it.
__attribute__((target("avx"))) void PeaksWide(const double (&samples)[kBlocks][kSubbands],
                                              double* peak, int32_t* bucket) {
  const __m256d sign = _mm256_set1_pd(-0.0);
  __m256d m[8];
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) m[r] = _mm256_andnot_pd(sign, _mm256_loadu_pd(&samples[0][4 * r]));
  for (int s = 1; s < kBlocks; ++s)
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r)
      m[r] = _mm256_max_pd(_mm256_andnot_pd(sign, _mm256_loadu_pd(&samples[s][4 * r])), m[r]);
  const __m128i first = _mm_set1_epi32(kFirstBucket);
  const __m128i last = _mm_set1_epi32(kBuckets - 1);
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    _mm256_store_pd(peak + 4 * r, m[r]);
    // bits >> 49 of each magnitude (at most 15 bits, so the low halves
    // of the 64-bit lanes hold them), less the first bucket, clamped.
    const __m256i bits = _mm256_castpd_si256(m[r]);
    const __m128i low = _mm_srli_epi64(_mm256_castsi256_si128(bits), 49);
    const __m128i high = _mm_srli_epi64(_mm256_extractf128_si256(bits, 1), 49);
    const __m128i b = _mm_castps_si128(
        _mm_shuffle_ps(_mm_castsi128_ps(low), _mm_castsi128_ps(high), _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_store_si128(reinterpret_cast<__m128i*>(bucket + 4 * r),
                    _mm_min_epi32(_mm_max_epi32(_mm_sub_epi32(b, first), _mm_setzero_si128()), last));
  }
}
#endif

// index[sb] for sb < count from the largest magnitude of each subband's 12
// samples, the subbands side by side.
void PartIndices(const double (&samples)[kBlocks][kSubbands], int count, uint16_t* index) {
  alignas(32) double peak[kSubbands];
  const PeakBuckets& buckets = ThePeakBuckets();
#if defined(MPEG_HAVE_AVX_PATH)
  if (CpuHasAvx()) {
    // All 32 rows are there (subbands past count hold zeros or unread
    // values), so the peaks are found for all and used up to count;
    // BucketIndex with the bucket found beside the peak and the bucket's
    // comparison value read at once.
    alignas(16) int32_t bucket[kSubbands];
    PeaksWide(samples, peak, bucket);
    for (int i = 0; i < count; ++i) index[i] = IndexInBucket(buckets, bucket[i], peak[i]);
    return;
  }
#endif
  int sb = 0;
#if MPEG_SIMD && defined(__SSE2__)
  // max(v, m) is v > m ? v : m lane by lane, the scalar rule below; the
  // magnitudes are the samples with the sign bit cleared, as fabs gives.
  // Sixteen subbands at a time in registers, block by block, so that the
  // eight pairs' maxima overlap; the pairs left over through memory.
  const __m128d sign = _mm_set1_pd(-0.0);
  for (; sb + 16 <= count; sb += 16) {
    __m128d m[8];
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) m[r] = _mm_andnot_pd(sign, _mm_loadu_pd(&samples[0][sb + 2 * r]));
    for (int s = 1; s < kBlocks; ++s)
#pragma GCC unroll 8
      for (int r = 0; r < 8; ++r)
        m[r] = _mm_max_pd(_mm_andnot_pd(sign, _mm_loadu_pd(&samples[s][sb + 2 * r])), m[r]);
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) _mm_store_pd(peak + sb + 2 * r, m[r]);
  }
  const int pairs = count & ~1;
  for (int i = sb; i < pairs; i += 2)
    _mm_store_pd(peak + i, _mm_andnot_pd(sign, _mm_loadu_pd(&samples[0][i])));
  for (int s = 1; s < kBlocks; ++s)
    for (int i = sb; i < pairs; i += 2)
      _mm_store_pd(peak + i, _mm_max_pd(_mm_andnot_pd(sign, _mm_loadu_pd(&samples[s][i])),
                                        _mm_load_pd(peak + i)));
  if (sb < pairs) sb = pairs;
#endif
  for (; sb < count; ++sb) {
    double m = std::fabs(samples[0][sb]);
    for (int s = 1; s < kBlocks; ++s) {
      const double v = std::fabs(samples[s][sb]);
      if (v > m) m = v;
    }
    peak[sb] = m;
  }
  for (int i = 0; i < count; ++i) index[i] = BucketIndex(buckets, peak[i]);
}

}  // namespace

uint16_t ScaleFactorIndex(const double (&samples)[kBlocks][kSubbands], int subband) {
  double m = std::fabs(samples[0][subband]);
  for (int s = 1; s < kBlocks; ++s) {
    const double v = std::fabs(samples[s][subband]);
    if (v > m) m = v;
  }
  return BucketIndex(ThePeakBuckets(), m);
}

void ComputeScaleFactorsI(const double (*samples)[kParts][kBlocks][kSubbands],
                          uint16_t (*index)[kParts][kSubbands], int16_t rows) {
  for (int ch = 0; ch < rows; ++ch) PartIndices(samples[ch][0], kSubbands, index[ch][0]);
}

void ComputeScaleFactorsII(const double (*samples)[kParts][kBlocks][kSubbands],
                           uint16_t (*index)[kParts][kSubbands], int16_t rows, int16_t sblimit) {
  const int limit = sblimit < 0 ? 0 : (sblimit > kSubbands ? kSubbands : sblimit);
  for (int ch = 0; ch < rows; ++ch)
    for (int p = 0; p < kParts; ++p) {
      PartIndices(samples[ch][p], limit, index[ch][p]);
      for (int sb = limit; sb < kSubbands; ++sb) index[ch][p][sb] = 63;
    }
}

namespace {

// mid[i] = (left[i] + right[i]) * 0.5 for i < count, two at a time where
// the vector path is built (the same addition and multiplication).
void MidRow(const double* left, const double* right, double* mid, int count) {
  int i = 0;
#if MPEG_SIMD && defined(__SSE2__)
  const __m128d half = _mm_set1_pd(0.5);
  for (; i + 2 <= count; i += 2)
    _mm_storeu_pd(mid + i,
                  _mm_mul_pd(_mm_add_pd(_mm_loadu_pd(left + i), _mm_loadu_pd(right + i)), half));
#endif
  for (; i < count; ++i) mid[i] = (left[i] + right[i]) * 0.5;
}

}  // namespace

void CombineStereoI(const SubbandSamples& sb_sample, JointSamples& j_sample) {
  // The 12 blocks of part 0 lie one after another.
  MidRow(&sb_sample[0][0][0][0], &sb_sample[1][0][0][0], &j_sample[0][0][0], kBlocks * kSubbands);
}

void CombineStereoII(const SubbandSamples& sb_sample, JointSamples& j_sample, int16_t sblimit) {
  const int limit = sblimit < 0 ? 0 : (sblimit > kSubbands ? kSubbands : sblimit);
  for (int p = 0; p < kParts; ++p)
    for (int s = 0; s < kBlocks; ++s)
      MidRow(sb_sample[0][p][s], sb_sample[1][p][s], j_sample[p][s], limit);
}

void MaxScaleValuesI(const ScaleIndex& scf_index, const FrameInfo& info, ChannelBands& max_scale) {
  for (int ch = 0; ch < info.channels; ++ch)
    for (int sb = 0; sb < kSubbands; ++sb)
      max_scale[ch][sb] = scale_factor_table[scf_index[ch][0][sb] & 63];
}

void MaxScaleValuesII(const ScaleIndex& scf_index, const FrameInfo& info, ChannelBands& max_scale) {
  const int limit = info.sblimit < 0 ? 0 : (info.sblimit > kSubbands ? kSubbands : info.sblimit);
  for (int ch = 0; ch < info.channels; ++ch)
    for (int sb = 0; sb < limit; ++sb) {
      uint16_t smallest = scf_index[ch][0][sb];
      if (scf_index[ch][1][sb] < smallest) smallest = scf_index[ch][1][sb];
      if (scf_index[ch][2][sb] < smallest) smallest = scf_index[ch][2][sb];
      max_scale[ch][sb] = scale_factor_table[smallest & 63];
    }
  // Both rows, also in mono: model 1 reads them as "no signal".
  for (int sb = limit; sb < kSubbands; ++sb) {
    max_scale[0][sb] = 1e-20;
    max_scale[1][sb] = 1e-20;
  }
}

void SelectScfsiPlain(ScaleIndex& scf_index, ScaleSelect& scfsi, const FrameInfo& info) {
  const int limit = info.sblimit < 0 ? 0 : (info.sblimit > kSubbands ? kSubbands : info.sblimit);
  for (int ch = 0; ch < info.channels; ++ch)
    for (int sb = 0; sb < limit; ++sb) {
      uint16_t& s0 = scf_index[ch][0][sb];
      uint16_t& s1 = scf_index[ch][1][sb];
      uint16_t& s2 = scf_index[ch][2][sb];
      const int16_t d1 = static_cast<int16_t>(s0 - s1);
      const int16_t d2 = static_cast<int16_t>(s1 - s2);
      // The pattern's action without a branch: the four values a part can
      // take side by side in one word, and each part's choice among them.
      const uint16_t smaller = s0 < s2 ? s0 : s2;
      const uint64_t values =
          uint64_t{s0} | uint64_t{s1} << 16 | uint64_t{s2} << 32 | uint64_t{smaller} << 48;
      const uint8_t action = kPatternActions.by_class[DifferenceClass(d1)][DifferenceClass(d2)];
      scfsi[ch][sb] = static_cast<int16_t>(action & 3);
      s0 = static_cast<uint16_t>(values >> (16 * ((action >> 2) & 3)));
      s1 = static_cast<uint16_t>(values >> (16 * ((action >> 4) & 3)));
      s2 = static_cast<uint16_t>(values >> (16 * (action >> 6)));
    }
}

namespace {

#if defined(MPEG_HAVE_AVX_PATH)
// kPatternActions by 5 * class(d1) + class(d2), 0..24, in two rows of 16
// for byte shuffles.
struct ActionRows {
  alignas(16) uint8_t row[2][16];
};

constexpr ActionRows MakeActionRows() {
  ActionRows rows{};
  for (int i = 0; i < 25; ++i) rows.row[i / 16][i % 16] = kPatternActions.by_class[i / 5][i % 5];
  return rows;
}

constexpr ActionRows kActionRows = MakeActionRows();

// DifferenceClass of eight 16-bit differences: the four tests' all-ones
// lanes summed, negated.
__attribute__((target("avx"))) inline __m128i ClassesOf(__m128i d) {
  const __m128i sum = _mm_add_epi16(
      _mm_add_epi16(_mm_cmpgt_epi16(d, _mm_set1_epi16(-3)), _mm_cmpgt_epi16(d, _mm_set1_epi16(-1))),
      _mm_add_epi16(_mm_cmpgt_epi16(d, _mm_setzero_si128()), _mm_cmpgt_epi16(d, _mm_set1_epi16(2))));
  return _mm_sub_epi16(_mm_setzero_si128(), sum);
}

// where ? a : b, lane by lane, by bit masks.
__attribute__((target("avx"))) inline __m128i Pick(__m128i where, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(where, a), _mm_andnot_si128(where, b));
}

// Lanes whose bit of action is set.
__attribute__((target("avx"))) inline __m128i BitSet(__m128i action, int bit) {
  const __m128i m = _mm_set1_epi16(static_cast<int16_t>(1 << bit));
  return _mm_cmpeq_epi16(_mm_and_si128(action, m), m);
}

// SelectScfsiPlain's selection for subbands 0..limit-1 of one channel, eight
// at a time: the same classes, the same table entry and each part's value
// the entry names (the smaller of s0 and s2 as unsigned 16-bit values);
// lanes from limit on keep their indices and scfsi.
__attribute__((target("avx"))) void SelectScfsiWide(uint16_t* s0_row, uint16_t* s1_row,
                                                    uint16_t* s2_row, int16_t* scfsi_row,
                                                    int limit) {
  const __m128i lane = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
  const __m128i low_row = _mm_load_si128(reinterpret_cast<const __m128i*>(kActionRows.row[0]));
  const __m128i high_row = _mm_load_si128(reinterpret_cast<const __m128i*>(kActionRows.row[1]));
  for (int sb = 0; sb < limit; sb += 8) {
    __m128i* at0 = reinterpret_cast<__m128i*>(s0_row + sb);
    __m128i* at1 = reinterpret_cast<__m128i*>(s1_row + sb);
    __m128i* at2 = reinterpret_cast<__m128i*>(s2_row + sb);
    __m128i* at_scfsi = reinterpret_cast<__m128i*>(scfsi_row + sb);
    const __m128i s0 = _mm_loadu_si128(at0);
    const __m128i s1 = _mm_loadu_si128(at1);
    const __m128i s2 = _mm_loadu_si128(at2);
    const __m128i c1 = ClassesOf(_mm_sub_epi16(s0, s1));
    const __m128i c2 = ClassesOf(_mm_sub_epi16(s1, s2));
    const __m128i index = _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(c1, 2), c1), c2);
    // The entry as a byte: row 0 for indices 0..15, row 1 for 16..24 (an
    // index below 16 less 16 has its top bit set and shuffles to 0).
    const __m128i index8 = _mm_packus_epi16(index, index);
    const __m128i high = _mm_cmpgt_epi8(index8, _mm_set1_epi8(15));
    const __m128i entry8 =
        _mm_or_si128(_mm_andnot_si128(high, _mm_shuffle_epi8(low_row, index8)),
                     _mm_shuffle_epi8(high_row, _mm_sub_epi8(index8, _mm_set1_epi8(16))));
    const __m128i action = _mm_unpacklo_epi8(entry8, _mm_setzero_si128());
    // s0 - (s0 -sat s2) is the smaller as unsigned values.
    const __m128i smaller = _mm_sub_epi16(s0, _mm_subs_epu16(s0, s2));
    // A part's choice: bit 0 picks s1 over s0 or the smaller over s2, bit
    // 1 the second pair.
    auto part = [&](int bit) {
      const __m128i odd = BitSet(action, bit);
      return Pick(BitSet(action, bit + 1), Pick(odd, smaller, s2), Pick(odd, s1, s0));
    };
    const __m128i inside = _mm_cmplt_epi16(lane, _mm_set1_epi16(static_cast<int16_t>(limit - sb)));
    const __m128i n0 = part(2), n1 = part(4), n2 = part(6);
    const __m128i select = _mm_and_si128(action, _mm_set1_epi16(3));
    _mm_storeu_si128(at_scfsi, Pick(inside, select, _mm_loadu_si128(at_scfsi)));
    _mm_storeu_si128(at0, Pick(inside, n0, s0));
    _mm_storeu_si128(at1, Pick(inside, n1, s1));
    _mm_storeu_si128(at2, Pick(inside, n2, s2));
  }
}
#endif

}  // namespace

void SelectScfsi(ScaleIndex& scf_index, ScaleSelect& scfsi, const FrameInfo& info) {
#if defined(MPEG_HAVE_AVX_PATH)
  if (CpuHasAvx() && info.channels <= 2) {
    // Rows of 32 subbands: a group of eight from below the limit stays
    // inside its row.
    const int limit =
        info.sblimit < 0 ? 0 : (info.sblimit > kSubbands ? kSubbands : info.sblimit);
    for (int ch = 0; ch < info.channels; ++ch)
      SelectScfsiWide(scf_index[ch][0], scf_index[ch][1], scf_index[ch][2], scfsi[ch], limit);
    return;
  }
#endif
  SelectScfsiPlain(scf_index, scfsi, info);
}
