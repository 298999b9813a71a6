#include "encoder/frame_writer.h"

#include <bit>
#include <cmath>

#if MPEG_SIMD && defined(__SSE2__)
#include <immintrin.h>
#endif

#include "common/scale_factor_table.h"
#include "common/vector_paths.h"
#include "encoder/bit_packer.h"
#include "encoder/messages.h"
#include "platform/platform.h"

namespace {

int ChannelsOf(const FrameInfo& info, int sb) { return sb < info.js_bound ? info.channels : 1; }
bool IsJoint(const FrameInfo& info, int sb) { return info.channels == 2 && sb >= info.js_bound; }
int Limit(const FrameInfo& info) {
  return info.sblimit < 0 ? 0 : (info.sblimit > kSubbands ? kSubbands : info.sblimit);
}

// Smallest n in 1..16 with 2^n >= steps: the code width of a step count.
int CodeBits(int steps) {
  if (steps <= 2) return 1;
  const int n = std::bit_width(static_cast<unsigned>(steps - 1));  // 2^n >= steps > 2^(n-1)
  return n < 16 ? n : 16;
}

}  // namespace

// Standard's printed coefficients (nine decimals where it rounds), not the
// exact fractions: the codes at the boundaries follow these digits.
const double quant_a[17] = {0.75,        0.625,       0.875,       0.5625,     0.9375,
                            0.96875,     0.984375,    0.9921875,   0.99609375, 0.998046875,
                            0.999023438, 0.999511719, 0.999755859, 0.99987793, 0.999938965,
                            0.999969482, 0.999984741};
const double quant_b[17] = {-0.25,        -0.375,       -0.125,       -0.4375,     -0.0625,
                            -0.03125,     -0.015625,    -0.0078125,   -0.00390625, -0.001953125,
                            -0.000976563, -0.000488281, -0.000244141, -0.00012207, -0.000061035,
                            -0.000030518, -0.000015259};
// Layer I: code 1 uses class 0, code 2 class 2, code a >= 3 class a + 1.
const double quant_a_i[15] = {0.0,         0.75,        0.875,      0.9375,      0.96875,
                              0.984375,    0.9921875,   0.99609375, 0.998046875, 0.999023438,
                              0.999511719, 0.999755859, 0.99987793, 0.999938965, 0.999969482};
const double quant_b_i[15] = {0.0,          -0.25,        -0.125,      -0.0625,      -0.03125,
                              -0.015625,    -0.0078125,   -0.00390625, -0.001953125, -0.000976563,
                              -0.000488281, -0.000244141, -0.00012207, -0.000061035, -0.000030518};

namespace {

// Calls body with a writer of (value, count) fields. Where every count is
// 1..16 (plain_widths) and the fields, at most max_bits, stay clear of the
// buffer's edge, they go through a packer run kept in registers; else
// through Put, which takes any count as WriteBits does.
template <class Body>
void WriteFields(BitStream& stream, int max_bits, bool plain_widths, Body body) {
  BitPacker out(stream);
  if (plain_widths && out.Room(max_bits)) {
    BitPacker::Run run = out.Begin();
    body([&run](uint32_t value, int count) { run.PutBits(value & ((1u << count) - 1u), count); });
    out.End(run);
    return;
  }
  body([&out](uint32_t value, int count) { out.Put(value, count); });
}

}  // namespace

void WriteHeader(BitStream& stream, const FrameInfo& info) {
  const FrameHeader& h = *info.header;
  // The fields as one 32-bit word, each masked to its width.
  const auto field = [](int value, int bits) {
    return static_cast<uint32_t>(static_cast<uint16_t>(value)) & ((1u << bits) - 1u);
  };
  const uint32_t word = 0xFFFu << 20 | field(h.id & 1, 1) << 19 | field(4 - h.layer, 2) << 17 |
                        field(h.crc_present == 0 ? 1 : 0, 1) << 16 |  // 0 means a CRC follows
                        field(h.bitrate_index, 4) << 12 | field(h.sampling_frequency, 2) << 10 |
                        field(h.padding_bit & 1, 1) << 9 | field(h.private_bit & 1, 1) << 8 |
                        field(h.mode, 2) << 6 | field(h.mode_extension, 2) << 4 |
                        field(h.copyright & 1, 1) << 3 | field(h.original & 1, 1) << 2 |
                        field(h.emphasis, 2);
  BitPacker out(stream);
  if (out.Room(32)) {
    BitPacker::Run run = out.Begin();
    run.PutBits(word, 32);
    out.End(run);
    return;
  }
  out.Put(word >> 16, 16);
  out.Put(word & 0xFFFFu, 16);
}

void WriteCrcWord(BitStream& stream, uint16_t crc_word) { WriteBits(stream, crc_word, 16); }

void WriteAllocationI(BitStream& stream, const Allocation& allocation, const FrameInfo& info) {
  WriteFields(stream, 4 * 2 * kSubbands, true, [&](auto put) {
    for (int sb = 0; sb < kSubbands; ++sb)
      for (int k = 0; k < ChannelsOf(info, sb); ++k)
        put(static_cast<uint16_t>(allocation[k][sb]), 4);
  });
}

void WriteScaleFactorsI(BitStream& stream, const ScaleIndex& scf_index,
                        const Allocation& allocation, const FrameInfo& info) {
  WriteFields(stream, 6 * 2 * kSubbands, info.channels <= 2, [&](auto put) {
    for (int sb = 0; sb < kSubbands; ++sb)
      for (int k = 0; k < info.channels; ++k)
        if (allocation[k][sb] != 0) put(scf_index[k][0][sb], 6);
  });
}

void WriteAllocationII(BitStream& stream, const Allocation& allocation, const FrameInfo& info) {
  const int limit = Limit(info);
  bool plain_widths = true;
  for (int sb = 0; sb < limit; ++sb) {
    const int bits = info.alloc->cell[sb][0].codeword_bits;
    plain_widths = plain_widths && bits >= 1 && bits <= 16;
  }
  BitPacker out(stream);
  if (plain_widths && out.Room(16 * 2 * kSubbands)) {
    // The fields joined into words of up to 48 bits, one write each; the
    // widths are the table's, so the joins are the same every frame.
    BitPacker::Run run = out.Begin();
    BitPacker::Words words{run};
    for (int sb = 0; sb < limit; ++sb) {
      const int bits = info.alloc->cell[sb][0].codeword_bits;
      const uint64_t mask = (uint64_t{1} << bits) - 1u;
      for (int k = 0; k < ChannelsOf(info, sb); ++k)
        words.Add(static_cast<uint16_t>(allocation[k][sb]) & mask, bits);
    }
    words.Flush();
    out.End(run);
    return;
  }
  for (int sb = 0; sb < limit; ++sb)
    for (int k = 0; k < ChannelsOf(info, sb); ++k)
      out.Put(static_cast<uint16_t>(allocation[k][sb]), info.alloc->cell[sb][0].codeword_bits);
}

void WriteScaleFactorsII(BitStream& stream, const Allocation& allocation, const ScaleSelect& scfsi,
                         const ScaleIndex& scf_index, const FrameInfo& info) {
  const int limit = Limit(info);
  BitPacker out(stream);
  if (info.channels <= 2 && out.Room((2 + 18) * 2 * kSubbands)) {
    BitPacker::Run run = out.Begin();
    // The selection fields joined into words.
    BitPacker::Words words{run};
    for (int sb = 0; sb < limit; ++sb)
      for (int k = 0; k < info.channels; ++k)
        if (allocation[k][sb] != 0) words.Add(static_cast<uint16_t>(scfsi[k][sb]) & 3u, 2);
    words.Flush();
    // A pair's scale factors as one field of 6, 12 or 18 bits, chosen
    // without a branch: 0 sends all three, 2 part 0's, any other value
    // parts 0 and 2 (for 3, part 2 holds the shared value).
    uint64_t joined = 0;
    int width = 0;
    int pairs = 0;
    for (int sb = 0; sb < limit; ++sb)
      for (int k = 0; k < info.channels; ++k) {
        if (allocation[k][sb] == 0) continue;
        const int16_t select = scfsi[k][sb];
        const uint64_t s0 = scf_index[k][0][sb] & 63u;
        const uint64_t s1 = scf_index[k][1][sb] & 63u;
        const uint64_t s2 = scf_index[k][2][sb] & 63u;
        const uint64_t all = s0 << 12 | s1 << 6 | s2;
        const uint64_t outer = s0 << 6 | s2;
        const uint64_t bits = select == 0 ? all : (select == 2 ? s0 : outer);
        const int count = select == 0 ? 18 : (select == 2 ? 6 : 12);
        // Two pairs to a write: at most 36 bits.
        joined = joined << count | bits;
        width += count;
        if (++pairs == 2) {
          run.PutBits(joined, width);
          joined = 0;
          width = 0;
          pairs = 0;
        }
      }
    if (width > 0) run.PutBits(joined, width);
    out.End(run);
    return;
  }
  for (int sb = 0; sb < limit; ++sb)
    for (int k = 0; k < info.channels; ++k)
      if (allocation[k][sb] != 0) out.Put(static_cast<uint16_t>(scfsi[k][sb]), 2);
  for (int sb = 0; sb < limit; ++sb)
    for (int k = 0; k < info.channels; ++k) {
      if (allocation[k][sb] == 0) continue;
      switch (scfsi[k][sb]) {
        case 0:
          out.Put(scf_index[k][0][sb], 6);
          out.Put(scf_index[k][1][sb], 6);
          out.Put(scf_index[k][2][sb], 6);
          break;
        case 2:
          out.Put(scf_index[k][0][sb], 6);
          break;
        default:  // 1 and 3: parts 0 and 2 (for 3, part 2 holds the shared value)
          out.Put(scf_index[k][0][sb], 6);
          out.Put(scf_index[k][2][sb], 6);
          break;
      }
    }
}

uint16_t QuantiseSample(double sample, double scale, double a, double b, int32_t half_range) {
  return QuantiseRatio(sample / scale, a, b, half_range);
}

uint16_t QuantiseRatio(double d, double a, double b, int32_t half_range) {
  const double ad = a * d;  // two roundings: a fused multiply-add moves boundary codes
  const double x = ad + b;
  if (x >= 0.0) return static_cast<uint16_t>(half_range + static_cast<int32_t>(half_range * x));
  return static_cast<uint16_t>(static_cast<int32_t>(half_range * (x + 1.0)));
}

void QuantiseIPlain(const ScaleIndex& scf_index, const SubbandSamples& sb_sample,
                    const JointScaleIndex& j_scf_index, const JointSamples& j_sample,
                    const Allocation& allocation, SubbandCodes& subband, const FrameInfo& info) {
  // Each coded (subband, channel) pair with its source column, scale factor
  // and quantiser, fixed for the frame; then the blocks in order.
  struct Coded {
    const double* samples;  // block s at samples[s * kSubbands]
    double scale, a, b;
    int32_t half_range;
    int16_t sb, k;
  };
  Coded coded[2 * kSubbands];
  int count = 0;
  for (int sb = 0; sb < kSubbands; ++sb)
    for (int k = 0; k < ChannelsOf(info, sb); ++k) {
      const int a = allocation[k][sb];
      if (a <= 0 || a > 14) continue;
      const bool joint = IsJoint(info, sb);
      Coded& c = coded[count++];
      c.samples = joint ? &j_sample[0][0][sb] : &sb_sample[k][0][0][sb];
      c.scale = scale_factor_table[(joint ? j_scf_index[0][sb] : scf_index[k][0][sb]) & 63];
      c.a = quant_a_i[a];
      c.b = quant_b_i[a];
      c.half_range = int32_t{1} << a;
      c.sb = static_cast<int16_t>(sb);
      c.k = static_cast<int16_t>(k);
    }
  for (int s = 0; s < kBlocks; ++s)
    for (int n = 0; n < count; ++n) {
      const Coded& c = coded[n];
      subband[c.k][0][s][c.sb] =
          QuantiseSample(c.samples[s * kSubbands], c.scale, c.a, c.b, c.half_range);
    }
}

void QuantiseIIPlain(const ScaleIndex& scf_index, const SubbandSamples& sb_sample,
                     const JointScaleIndex& j_scf_index, const JointSamples& j_sample,
                     const Allocation& allocation, SubbandCodes& subband, const FrameInfo& info) {
  const int limit = Limit(info);
  // The quantiser of each coded channel and subband, fixed for the frame.
  struct Quantiser {
    double a, b;
    int32_t half_range;  // 2^(n-1) for an n-bit code
    bool coded;
  };
  Quantiser q[2][kSubbands];
  for (int sb = 0; sb < limit; ++sb)
    for (int k = 0; k < ChannelsOf(info, sb); ++k) {
      const int a = allocation[k][sb];
      q[k][sb].coded = a > 0 && a <= 15;
      if (!q[k][sb].coded) continue;
      const AllocEntry& e = info.alloc->cell[sb][a];
      const int qc = e.quant_class < 0 ? 0 : (e.quant_class > 16 ? 16 : e.quant_class);
      q[k][sb].a = quant_a[qc];
      q[k][sb].b = quant_b[qc];
      q[k][sb].half_range = int32_t{1} << (CodeBits(e.step_count) - 1);
    }
  // The coded (subband, channel) pairs in the order the loops visit them,
  // each with its source row and scale factor per part.
  struct Coded {
    const double*
        samples;  // [part][block] at samples[part * kBlocks * kSubbands + block * kSubbands]
    double scale[kParts];
    const Quantiser* quantiser;
    int16_t sb;
    int16_t k;
  };
  Coded coded[2 * kSubbands];
  int count = 0;
  for (int sb = 0; sb < limit; ++sb)
    for (int k = 0; k < ChannelsOf(info, sb); ++k) {
      if (!q[k][sb].coded) continue;
      const bool joint = IsJoint(info, sb);
      Coded& c = coded[count++];
      c.samples = joint ? &j_sample[0][0][sb] : &sb_sample[k][0][0][sb];
      for (int p = 0; p < kParts; ++p)
        c.scale[p] = scale_factor_table[(joint ? j_scf_index[p][sb] : scf_index[k][p][sb]) & 63];
      c.quantiser = &q[k][sb];
      c.sb = static_cast<int16_t>(sb);
      c.k = static_cast<int16_t>(k);
    }
  for (int p = 0; p < kParts; ++p)
    for (int s = 0; s < kBlocks; ++s)
      for (int n = 0; n < count; ++n) {
        const Coded& c = coded[n];
        const double d = c.samples[(p * kBlocks + s) * kSubbands] / c.scale[p];
        if (std::fabs(d) > 1.0) DebugFormat(MessageText(EncoderMessage::kNotScaled), c.k, p, s, c.sb);
        const Quantiser& qq = *c.quantiser;
        subband[c.k][p][s][c.sb] = QuantiseRatio(d, qq.a, qq.b, qq.half_range);
      }
  for (int k = 0; k < info.channels; ++k)
    for (int p = 0; p < kParts; ++p)
      for (int s = 0; s < kBlocks; ++s)
        for (int sb = limit; sb < kSubbands; ++sb) subband[k][p][s][sb] = 0;
}

namespace {

#if defined(MPEG_HAVE_AVX_PATH)
// One channel's quantisers by subband, read four subbands at a time. An
// uncoded lane is computed with harmless values; its code is left as it was
// or, past the coded subbands, cleared to 0.
struct WideLanes {
  alignas(32) double scale[kParts][kSubbands];
  alignas(32) double a[kSubbands];
  alignas(32) double b[kSubbands];
  alignas(32) double h[kSubbands];        // half_range as a double
  alignas(32) int64_t coded[kSubbands];   // all ones where the lane is coded
  alignas(32) int64_t joint[kSubbands];   // all ones where the lane reads the mid signal
  alignas(16) int32_t hi[kSubbands];      // half_range
  alignas(16) uint16_t keep[kSubbands];   // 0xFFFF where the code stays as it was
  alignas(16) uint16_t take[kSubbands];   // 0xFFFF where the fresh code is stored
  uint8_t group[kSubbands / 4];           // kOwn | kMid | kMerge | kCleared
};
constexpr uint8_t kOwn = 1, kMid = 2, kMerge = 4, kCleared = 8;

// Lane sb uncoded (its code kept, or with clear set cleared), or coded with
// its quantiser, source row and the scale factors of parts 0..parts-1; the
// lane's group learns what it reads and writes.
void UncodedLane(WideLanes& lanes, int sb, int parts, bool clear) {
  for (int p = 0; p < parts; ++p) lanes.scale[p][sb] = 1.0;
  lanes.a[sb] = lanes.b[sb] = lanes.h[sb] = 0.0;
  lanes.hi[sb] = 0;
  lanes.keep[sb] = clear ? 0 : 0xFFFF;
  lanes.take[sb] = 0;
  lanes.coded[sb] = 0;
  lanes.joint[sb] = 0;
  lanes.group[sb / 4] |= clear ? kMerge | kCleared : kMerge;
}
void CodedLane(WideLanes& lanes, int sb, bool joint, double a, double b, int32_t half_range) {
  lanes.a[sb] = a;
  lanes.b[sb] = b;
  lanes.hi[sb] = half_range;
  lanes.h[sb] = half_range;
  lanes.keep[sb] = 0;
  lanes.take[sb] = 0xFFFF;
  lanes.coded[sb] = -1;
  lanes.joint[sb] = joint ? -1 : 0;
  lanes.group[sb / 4] |= joint ? kMid : kOwn;
}

// The codes of part rows 0..parts-1 of the four lanes from l on: for each
// sample d = sample / scale, then QuantiseRatio's steps (a * d, + b, the
// test x >= 0, half_range * x or half_range * (x + 1.0), truncation, and
// half_range added for x >= 0), each lane with the plain path's
// operations; the quantiser stays in registers for all the rows. Source
// picks the rows read (kOwn, kMid or both, lane by lane); with merge, codes
// not taken are kept or cleared. Returns over with the lanes where a coded
// lane had |d| > 1 set.
//
// half_range * x is formed as half_range * (x + 0.0): x + 0.0 is x but for
// the sign of a zero, and the truncation of either zero is 0. The largest
// |d| of each lane is kept by a maximum that passes over NaN (the larger
// of |d| and the maximum so far, where a NaN |d| never is), as a NaN d
// never counts as beyond its scale factor.
template <int kSource, bool kMergeCodes>
__attribute__((target("avx"))) inline __m256d QuantiseGroupWide(const WideLanes& lanes, int l,
                                                                const double* own,
                                                                const double* mid,
                                                                uint16_t* codes, int parts,
                                                                __m256d over) {
  const __m256d zero = _mm256_setzero_pd();
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d sign = _mm256_set1_pd(-0.0);
  // The low 16 bits of each 32-bit code, four codes in the low 8 bytes.
  const __m128i low16 = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256d a = _mm256_load_pd(&lanes.a[l]);
  const __m256d b = _mm256_load_pd(&lanes.b[l]);
  const __m256d h = _mm256_load_pd(&lanes.h[l]);
  const __m256d joint = _mm256_load_pd(reinterpret_cast<const double*>(&lanes.joint[l]));
  const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(&lanes.hi[l]));
  const __m128i keep = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&lanes.keep[l]));
  const __m128i take = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&lanes.take[l]));
  __m256d largest = zero;
  for (int p = 0; p < parts; ++p) {
    const __m256d scale = _mm256_load_pd(&lanes.scale[p][l]);
#pragma GCC unroll 4
    for (int s = 0; s < kBlocks; ++s) {
      const int at = (p * kBlocks + s) * kSubbands + l;
      __m256d x;
      if constexpr (kSource == kOwn)
        x = _mm256_loadu_pd(own + at);
      else if constexpr (kSource == kMid)
        x = _mm256_loadu_pd(mid + at);
      else
        x = _mm256_or_pd(_mm256_andnot_pd(joint, _mm256_loadu_pd(own + at)),
                         _mm256_and_pd(joint, _mm256_loadu_pd(mid + at)));
      const __m256d d = _mm256_div_pd(x, scale);
      largest = _mm256_max_pd(_mm256_andnot_pd(sign, d), largest);
      const __m256d ad = _mm256_mul_pd(a, d);
      const __m256d xq = _mm256_add_pd(ad, b);
      // Lanes where x >= 0 does not hold (NaN included).
      const __m256d neg = _mm256_cmp_pd(xq, zero, _CMP_NGE_UQ);
      const __m128i t =
          _mm256_cvttpd_epi32(_mm256_mul_pd(h, _mm256_add_pd(xq, _mm256_and_pd(neg, one))));
      // The 64-bit lanes of neg narrowed to 32-bit lanes.
      const __m128i neg32 = _mm_castps_si128(
          _mm_shuffle_ps(_mm_castpd_ps(_mm256_castpd256_pd128(neg)),
                         _mm_castpd_ps(_mm256_extractf128_pd(neg, 1)), _MM_SHUFFLE(2, 0, 2, 0)));
      const __m128i code = _mm_add_epi32(t, _mm_andnot_si128(neg32, hi));
      __m128i fresh = _mm_shuffle_epi8(code, low16);
      if constexpr (kMergeCodes) {
        const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(codes + at));
        fresh = _mm_or_si128(_mm_and_si128(keep, old), _mm_and_si128(take, fresh));
      }
      _mm_storel_epi64(reinterpret_cast<__m128i*>(codes + at), fresh);
    }
  }
  const __m256d coded = _mm256_load_pd(reinterpret_cast<const double*>(&lanes.coded[l]));
  return _mm256_or_pd(over, _mm256_and_pd(_mm256_cmp_pd(largest, one, _CMP_GT_OQ), coded));
}

// The codes of part rows 0..parts-1 of one channel, a group of four lanes
// at a time; groups with nothing coded are left as they are, or only their
// cleared codes set to 0. Returns true when a coded lane had |d| > 1.
__attribute__((target("avx"))) bool QuantiseRowsWide(const WideLanes& lanes, const double* own,
                                                     const double* mid, uint16_t* codes,
                                                     int parts) {
  __m256d over = _mm256_setzero_pd();
  for (int g = 0; g < kSubbands / 4; ++g) {
    const int l = 4 * g;
    const uint8_t kind = lanes.group[g];
    switch (kind & ~kCleared) {
      case kOwn:
        over = QuantiseGroupWide<kOwn, false>(lanes, l, own, mid, codes, parts, over);
        break;
      case kMid:
        over = QuantiseGroupWide<kMid, false>(lanes, l, own, mid, codes, parts, over);
        break;
      case kOwn | kMid:
        over = QuantiseGroupWide<kOwn | kMid, false>(lanes, l, own, mid, codes, parts, over);
        break;
      case kOwn | kMerge:
        over = QuantiseGroupWide<kOwn, true>(lanes, l, own, mid, codes, parts, over);
        break;
      case kMid | kMerge:
        over = QuantiseGroupWide<kMid, true>(lanes, l, own, mid, codes, parts, over);
        break;
      case kOwn | kMid | kMerge:
        over = QuantiseGroupWide<kOwn | kMid, true>(lanes, l, own, mid, codes, parts, over);
        break;
      default:  // nothing coded
        if (kind & kCleared) {
          const __m128i keep = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&lanes.keep[l]));
          for (int r = 0; r < parts * kBlocks; ++r) {
            uint16_t* at = codes + r * kSubbands + l;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(at),
                             _mm_and_si128(keep, _mm_loadl_epi64(reinterpret_cast<__m128i*>(at))));
          }
        }
        break;
    }
  }
  return _mm256_movemask_pd(over) != 0;
}
#endif

}  // namespace

void QuantiseI(const ScaleIndex& scf_index, const SubbandSamples& sb_sample,
               const JointScaleIndex& j_scf_index, const JointSamples& j_sample,
               const Allocation& allocation, SubbandCodes& subband, const FrameInfo& info) {
#if defined(MPEG_HAVE_AVX_PATH)
  if (CpuHasAvx()) {
    const int channels = info.channels < 1 ? 1 : (info.channels > 2 ? 2 : info.channels);
    for (int k = 0; k < channels; ++k) {
      WideLanes lanes;
      for (uint8_t& g : lanes.group) g = 0;
      for (int sb = 0; sb < kSubbands; ++sb) {
        const int a = allocation[k][sb];
        if (k >= ChannelsOf(info, sb) || a <= 0 || a > 14) {
          UncodedLane(lanes, sb, 1, false);
          continue;
        }
        const bool joint = IsJoint(info, sb);
        lanes.scale[0][sb] =
            scale_factor_table[(joint ? j_scf_index[0][sb] : scf_index[k][0][sb]) & 63];
        CodedLane(lanes, sb, joint, quant_a_i[a], quant_b_i[a], int32_t{1} << a);
      }
      QuantiseRowsWide(lanes, &sb_sample[k][0][0][0], &j_sample[0][0][0], &subband[k][0][0][0], 1);
    }
    return;
  }
#endif
  QuantiseIPlain(scf_index, sb_sample, j_scf_index, j_sample, allocation, subband, info);
}

void QuantiseII(const ScaleIndex& scf_index, const SubbandSamples& sb_sample,
                const JointScaleIndex& j_scf_index, const JointSamples& j_sample,
                const Allocation& allocation, SubbandCodes& subband, const FrameInfo& info) {
#if defined(MPEG_HAVE_AVX_PATH)
  if (CpuHasAvx()) {
    const int limit = Limit(info);
    const int channels = info.channels < 1 ? 1 : (info.channels > 2 ? 2 : info.channels);
    bool over = false;
    for (int k = 0; k < channels; ++k) {
      // The codes past the limit are cleared in every channel the frame has.
      const bool clear = k < info.channels;
      WideLanes lanes;
      for (uint8_t& g : lanes.group) g = 0;
      for (int sb = 0; sb < kSubbands; ++sb) {
        const int a = allocation[k][sb];
        if (sb >= limit || k >= ChannelsOf(info, sb) || a <= 0 || a > 15) {
          UncodedLane(lanes, sb, kParts, clear && sb >= limit);
          continue;
        }
        const AllocEntry& e = info.alloc->cell[sb][a];
        const int qc = e.quant_class < 0 ? 0 : (e.quant_class > 16 ? 16 : e.quant_class);
        const bool joint = IsJoint(info, sb);
        for (int p = 0; p < kParts; ++p)
          lanes.scale[p][sb] =
              scale_factor_table[(joint ? j_scf_index[p][sb] : scf_index[k][p][sb]) & 63];
        CodedLane(lanes, sb, joint, quant_a[qc], quant_b[qc],
                  int32_t{1} << (CodeBits(e.step_count) - 1));
      }
      over |= QuantiseRowsWide(lanes, &sb_sample[k][0][0][0], &j_sample[0][0][0],
                               &subband[k][0][0][0], kParts);
    }
    if (!over) return;
    // A sample beyond its scale factor is reported in the plain path's
    // order, which also gives every code again.
  }
#endif
  QuantiseIIPlain(scf_index, sb_sample, j_scf_index, j_sample, allocation, subband, info);
}

void WriteSamplesI(BitStream& stream, const SubbandCodes& subband, const Allocation& allocation,
                   const FrameInfo& info) {
  // The coded (subband, channel) pairs in stream order, each with its
  // width and its place in the words of up to 48 bits that a block's codes
  // are joined into (the first code of a word highest); the widths repeat
  // from block to block, so the words do too.
  struct Piece {
    uint16_t at;  // the code's index in a block's codes of both channels
    uint16_t mask;
    int16_t bits;
    int16_t shift;
  };
  struct Word {
    int16_t end;  // pieces up to here
    int16_t width;
  };
  Piece pieces[2 * kSubbands];
  Word words[2 * kSubbands];
  int count = 0, word_count = 0;
  int block_bits = 0, width = 0, first = 0;
  bool plain_widths = true;  // all 1..16
  // Places the pieces first..count-1 in a word of width bits.
  auto close_word = [&]() {
    for (int i = first, left = width; i < count; ++i) {
      left -= pieces[i].bits;
      pieces[i].shift = static_cast<int16_t>(left);
    }
    words[word_count++] = {static_cast<int16_t>(count), static_cast<int16_t>(width)};
    first = count;
    width = 0;
  };
  for (int sb = 0; sb < kSubbands; ++sb)
    for (int k = 0; k < ChannelsOf(info, sb); ++k)
      if (allocation[k][sb] != 0) {
        const int bits = allocation[k][sb] + 1;
        plain_widths = plain_widths && bits >= 1 && bits <= 16;
        block_bits += bits;
        if (plain_widths && width + bits > 48) close_word();
        pieces[count++] = {static_cast<uint16_t>(k * (kParts * kBlocks * kSubbands) + sb),
                           static_cast<uint16_t>(plain_widths ? (1u << bits) - 1u : 0u),
                           static_cast<int16_t>(bits), 0};
        width += bits;
      }
  if (plain_widths && width > 0) close_word();
  BitPacker out(stream);
  for (int s = 0; s < kBlocks; ++s) {
    const uint16_t* block = &subband[0][0][s][0];
    if (plain_widths && out.Room(block_bits)) {
      BitPacker::Run run = out.Begin();
      int n = 0;
      for (int w = 0; w < word_count; ++w) {
        uint64_t word = 0;
        for (; n < words[w].end; ++n) {
          const Piece& p = pieces[n];
          word |= static_cast<uint64_t>(block[p.at] & p.mask) << p.shift;
        }
        run.PutBits(word, words[w].width);
      }
      out.End(run);
      continue;
    }
    for (int n = 0; n < count; ++n) out.Put(block[pieces[n].at], pieces[n].bits);
  }
}

void WriteSamplesII(BitStream& stream, const SubbandCodes& subband, const Allocation& allocation,
                    const FrameInfo& info) {
  const int limit = Limit(info);
  // The coded (subband, channel) pairs in stream order with their codes'
  // layout: three codes, or one word of three grouped values.
  struct Coded {
    int16_t sb, k, bits;
    uint16_t steps;
    bool grouped;
  };
  Coded coded[2 * kSubbands];
  int count = 0;
  int granule_bits = 0;
  bool plain_widths = true;  // all 1..16
  for (int sb = 0; sb < limit; ++sb)
    for (int k = 0; k < ChannelsOf(info, sb); ++k) {
      const int a = allocation[k][sb];
      if (a == 0) continue;
      const AllocEntry& e = info.alloc->cell[sb][a & 15];
      plain_widths = plain_widths && e.codeword_bits >= 1 && e.codeword_bits <= 16;
      granule_bits += e.grouping != 3 ? e.codeword_bits : 3 * e.codeword_bits;
      coded[count++] = {static_cast<int16_t>(sb), static_cast<int16_t>(k), e.codeword_bits,
                        e.step_count, e.grouping != 3};
    }
  // Each pair's place in a granule's codes and its widths, worked out once
  // a frame, so that the granule loop reads its codes without forming an
  // index from the channel and subband.
  struct Piece {
    uint32_t at;  // the pair's first code in a granule's codes of both channels
    uint32_t steps;
    uint32_t bits;    // of one code
    uint32_t n_bits;  // of the pair in a granule: one grouped word or three codes
    uint64_t mask;    // of one code
    bool grouped;
  };
  Piece pieces[2 * kSubbands];
  for (int n = 0; plain_widths && n < count; ++n) {
    const Coded& c = coded[n];
    pieces[n] = {static_cast<uint32_t>(c.k * (kParts * kBlocks * kSubbands) + c.sb),
                 c.steps,
                 static_cast<uint32_t>(c.bits),
                 static_cast<uint32_t>(c.grouped ? c.bits : 3 * c.bits),
                 (uint64_t{1} << c.bits) - 1u,
                 c.grouped};
  }
  BitPacker out(stream);
  // Granule codes of a pair: three codes, or one grouped word.
  const auto pair_bits = [](const Piece& c, const uint16_t* granule) {
    const uint64_t q0 = granule[c.at];
    const uint64_t q1 = granule[c.at + kSubbands];
    const uint64_t q2 = granule[c.at + 2 * kSubbands];
    const uint64_t mask = c.mask;
    if (!c.grouped) return (((q0 & mask) << c.bits | (q1 & mask)) << c.bits) | (q2 & mask);
    const uint16_t steps = static_cast<uint16_t>(c.steps);
    const uint16_t word = static_cast<uint16_t>(
        static_cast<uint16_t>(static_cast<uint16_t>(q2 * steps) + q1) * steps + q0);
    return word & mask;
  };
  for (int p = 0; p < kParts; ++p)
    for (int g = 0; g < 4; ++g) {
      if (plain_widths && g % 2 == 0 && out.Room(2 * granule_bits)) {
        // Two granules at once: their widths, and so their joins, are the
        // same, so each pair's layout is read once for both; the second
        // granule's words wait until the first's are written.
        BitPacker::Run run = out.Begin();
        uint64_t joined = 0, joined_next = 0;
        uint64_t later[3 * 2 * kSubbands];
        int later_width[3 * 2 * kSubbands];
        int waiting = 0;
        int width = 0;
        const uint16_t* granule = &subband[0][p][3 * g][0];
        const uint16_t* next = &subband[0][p][3 * g + 3][0];
        for (int n = 0; n < count; ++n) {
          const Piece& c = pieces[n];
          const uint64_t bits = pair_bits(c, granule);
          const uint64_t bits_next = pair_bits(c, next);
          const int n_bits = static_cast<int>(c.n_bits);
          if (width + n_bits > 48) {
            run.PutBits(joined, width);
            later[waiting] = joined_next;
            later_width[waiting++] = width;
            joined = joined_next = 0;
            width = 0;
          }
          joined = (joined << n_bits) | bits;
          joined_next = (joined_next << n_bits) | bits_next;
          width += n_bits;
        }
        if (width > 0) {
          run.PutBits(joined, width);
          later[waiting] = joined_next;
          later_width[waiting++] = width;
        }
        for (int i = 0; i < waiting; ++i) run.PutBits(later[i], later_width[i]);
        out.End(run);
        ++g;
        continue;
      }
      if (plain_widths && out.Room(granule_bits)) {
        // Each pair's bits (an ungrouped triple's three codes, or one
        // grouped word) joined into words of up to 48 bits, one write each;
        // the widths repeat from granule to granule, so the joins do too.
        BitPacker::Run run = out.Begin();
        BitPacker::Words words{run};
        const uint16_t* granule = &subband[0][p][3 * g][0];
        for (int n = 0; n < count; ++n)
          words.Add(pair_bits(pieces[n], granule), static_cast<int>(pieces[n].n_bits));
        words.Flush();
        out.End(run);
        continue;
      }
      for (int n = 0; n < count; ++n) {
        const Coded& c = coded[n];
        const uint16_t q0 = subband[c.k][p][3 * g][c.sb];
        const uint16_t q1 = subband[c.k][p][3 * g + 1][c.sb];
        const uint16_t q2 = subband[c.k][p][3 * g + 2][c.sb];
        if (!c.grouped) {
          out.Put(q0, c.bits);
          out.Put(q1, c.bits);
          out.Put(q2, c.bits);
        } else {
          const uint16_t steps = c.steps;
          const uint16_t word = static_cast<uint16_t>(
              static_cast<uint16_t>(static_cast<uint16_t>(q2 * steps) + q1) * steps + q0);
          out.Put(word, c.bits);
        }
      }
    }
}
