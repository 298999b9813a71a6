#include "decoder/frame_parse.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/scale_factor_table.h"
#include "common/vector_paths.h"

#if MPEG_SIMD && defined(__SSE2__)
#include <immintrin.h>
#endif

const double quant_class_c[17] = {
    1.33333333333, 1.60000000000, 1.14285714286, 1.77777777777, 1.06666666666, 1.03225806452,
    1.01587301587, 1.00787401575, 1.00392156863, 1.00195694716, 1.00097751711, 1.00048851979,
    1.00024420024, 1.00012208522, 1.00006103888, 1.00003051851, 1.00001525902};
const double quant_class_d[17] = {
    0.50000000000, 0.50000000000, 0.25000000000, 0.50000000000, 0.12500000000, 0.06250000000,
    0.03125000000, 0.01562500000, 0.00781250000, 0.00390625000, 0.00195312500, 0.00097656250,
    0.00048828125, 0.00024414063, 0.00012207031, 0.00006103516, 0.00003051758};

namespace {

int16_t Bits(BitStream& stream, int count) {
  return static_cast<int16_t>(ReadBits(stream, static_cast<int16_t>(count)));
}

template <class Take>
int16_t Field(Take& take, int count) {
  return static_cast<int16_t>(take(count));
}

int Channels(const FrameInfo& info) { return info.channels == 1 ? 1 : 2; }

// The table cell an allocation code selects, or null for a code outside the
// 16 cells of a row (only a damaged data file gives an allocation field wider
// than 4 bits).
const AllocEntry* Cell(const FrameInfo& info, int sb, int code) {
  if (info.alloc == nullptr || code < 0 || code > 15) return nullptr;
  return &info.alloc->cell[sb][code];
}

// Width of the allocation field of a subband (nbal, in cell [sb][0]); a
// damaged table could give any value, and no field of the standard exceeds 4.
int AllocationWidth(const FrameInfo& info, int sb) {
  const AllocEntry* e = Cell(info, sb, 0);
  return e == nullptr ? 0 : std::clamp<int>(e->codeword_bits, 0, 16);
}

}  // namespace

int16_t CodedSubbands(const FrameInfo& info) {
  if (info.alloc == nullptr) return 0;
  return static_cast<int16_t>(std::clamp<int>(info.sblimit, 0, 32));
}

int16_t JointBound(const FrameInfo& info, int16_t limit) {
  return static_cast<int16_t>(std::clamp<int>(info.js_bound, 0, limit));
}

void ParseHeader(BitStream& stream, FrameInfo& info) {
  FrameHeader& h = *info.header;
  h.id = Bits(stream, 1);
  h.layer = static_cast<int16_t>(4 - Bits(stream, 2));
  h.crc_present = static_cast<int16_t>(Bits(stream, 1) ^ 1);
  h.bitrate_index = Bits(stream, 4);
  h.sampling_frequency = Bits(stream, 2);
  h.padding_bit = Bits(stream, 1);
  h.private_bit = Bits(stream, 1);
  h.mode = Bits(stream, 2);
  h.mode_extension = Bits(stream, 2);
  h.copyright = Bits(stream, 1);
  h.original = Bits(stream, 1);
  h.emphasis = Bits(stream, 2);
}

// ---- Layer I ----------------------------------------------------------------

void ReadAllocationI(BitStream& stream, int16_t allocation[2][32], const FrameInfo& info) {
  const int channels = Channels(info);
  const int bound = JointBound(info, 32);
  for (int sb = 0; sb < bound; ++sb)
    for (int ch = 0; ch < channels; ++ch) allocation[ch][sb] = Bits(stream, 4);
  for (int sb = bound; sb < 32; ++sb) {
    const int16_t code = Bits(stream, 4);
    for (int ch = 0; ch < channels; ++ch) allocation[ch][sb] = code;
  }
}

void ReadScalefactorsI(BitStream& stream, const int16_t allocation[2][32],
                       int16_t scf_index[2][3][32], const FrameInfo& info) {
  const int channels = Channels(info);
  for (int sb = 0; sb < 32; ++sb)
    for (int ch = 0; ch < channels; ++ch)
      scf_index[ch][0][sb] = allocation[ch][sb] != 0 ? Bits(stream, 6) : int16_t{63};
}

void ReadSampleCodesI(BitStream& stream, SampleCodeBlock& codes, const int16_t allocation[2][32],
                      const FrameInfo& info, CodeFaults* faults) {
  const int channels = Channels(info);
  const int bound = JointBound(info, 32);
  int64_t all_ones = 0;
  // Codes are allocation + 1 bits wide (2..16 bits).
  auto read = [&](int a) -> uint16_t {
    if (a == 0) return 0;
    const int width = (a & 15) + 1;
    const uint16_t code = static_cast<uint16_t>(ReadBits(stream, static_cast<int16_t>(width)));
    all_ones += code == (1u << width) - 1u;
    return code;
  };
  for (int sb = 0; sb < bound; ++sb)
    for (int ch = 0; ch < channels; ++ch) codes.code[ch][0][sb] = read(allocation[ch][sb]);
  for (int sb = bound; sb < 32; ++sb) {
    const uint16_t code = read(allocation[0][sb]);
    for (int ch = 0; ch < channels; ++ch) codes.code[ch][0][sb] = code;
  }
  if (faults != nullptr) faults->all_ones += all_ones;
}

void RequantizeI(const SampleCodeBlock& codes, FractionBlock& fraction,
                 const int16_t allocation[2][32], const FrameInfo& info) {
  const int channels = Channels(info);
  for (int sb = 0; sb < 32; ++sb) {
    for (int ch = 0; ch < channels; ++ch) {
      const int a = allocation[ch][sb] & 15;
      if (a == 0) {
        fraction.value[ch][0][sb] = 0.0;
        continue;
      }
      // 2^n / (2^n - 1) * (f + 2^(1-n)) in the standard's order of steps.
      const int n = a + 1;
      const uint32_t v = codes.code[ch][0][sb];
      const uint32_t h = 1u << (n - 1);
      double f = (v & h) != 0 ? 0.0 : -1.0;
      f = f + static_cast<double>(v & (h - 1)) / static_cast<double>(h);
      f = f + 1.0 / static_cast<double>(h);
      f = f / static_cast<double>((1u << n) - 1);
      f = f * static_cast<double>(1u << n);
      fraction.value[ch][0][sb] = f;
    }
  }
}

void RescaleI(FractionBlock& fraction, const int16_t scf_index[2][3][32], const FrameInfo& info) {
  const int channels = Channels(info);
  for (int sb = 0; sb < 32; ++sb)
    for (int ch = 0; ch < channels; ++ch)
      fraction.value[ch][0][sb] *= scale_factor_table[scf_index[ch][0][sb] & 63];
}

// ---- Layer II ---------------------------------------------------------------

namespace {

// The side information's readers, each field taken by take(bits).
template <class Take>
void TakeAllocationII(Take take, int16_t allocation[2][32], const FrameInfo& info) {
  const int channels = Channels(info);
  const int limit = CodedSubbands(info);
  const int bound = JointBound(info, static_cast<int16_t>(limit));
  for (int sb = 0; sb < bound; ++sb) {
    const int width = AllocationWidth(info, sb);
    for (int ch = 0; ch < channels; ++ch) allocation[ch][sb] = Field(take, width);
  }
  for (int sb = bound; sb < limit; ++sb) {
    const int16_t code = Field(take, AllocationWidth(info, sb));
    allocation[0][sb] = code;
    allocation[1][sb] = code;
  }
  for (int sb = limit; sb < 32; ++sb)
    for (int ch = 0; ch < channels; ++ch) allocation[ch][sb] = 0;
}

template <class Take>
void TakeScalefactorsII(Take take, int16_t scfsi[2][32], const int16_t allocation[2][32],
                        int16_t scf_index[2][3][32], const FrameInfo& info) {
  const int channels = Channels(info);
  const int limit = CodedSubbands(info);
  for (int sb = 0; sb < limit; ++sb)
    for (int ch = 0; ch < channels; ++ch)
      if (allocation[ch][sb] != 0) scfsi[ch][sb] = Field(take, 2);
  for (int sb = limit; sb < 32; ++sb)
    for (int ch = 0; ch < channels; ++ch) scfsi[ch][sb] = 0;
  for (int sb = 0; sb < limit; ++sb) {
    for (int ch = 0; ch < channels; ++ch) {
      int16_t s[3];
      if (allocation[ch][sb] == 0) {
        s[0] = s[1] = s[2] = 63;
      } else {
        switch (scfsi[ch][sb] & 3) {
          case 0:
            s[0] = Field(take, 6);
            s[1] = Field(take, 6);
            s[2] = Field(take, 6);
            break;
          case 1:
            s[0] = s[1] = Field(take, 6);
            s[2] = Field(take, 6);
            break;
          case 2:
            s[0] = s[1] = s[2] = Field(take, 6);
            break;
          default:
            s[0] = Field(take, 6);
            s[1] = s[2] = Field(take, 6);
            break;
        }
      }
      for (int p = 0; p < 3; ++p) scf_index[ch][p][sb] = s[p];
    }
  }
  for (int sb = limit; sb < 32; ++sb)
    for (int ch = 0; ch < channels; ++ch)
      for (int p = 0; p < 3; ++p) scf_index[ch][p][sb] = 63;
}

}  // namespace

// At most 16 bits per field for 32 subbands of two channels.
void ReadAllocationII(BitStream& stream, int16_t allocation[2][32], const FrameInfo& info) {
  if (ReadBitsDirect(stream, 2 * 32 * 16,
                     [&](auto take) { TakeAllocationII(take, allocation, info); }))
    return;
  TakeAllocationII([&](int bits) { return ReadBits(stream, static_cast<int16_t>(bits)); },
                   allocation, info);
}

// At most 2 + 3 x 6 bits per subband and channel.
void ReadScalefactorsII(BitStream& stream, int16_t scfsi[2][32], const int16_t allocation[2][32],
                        int16_t scf_index[2][3][32], const FrameInfo& info) {
  if (ReadBitsDirect(stream, 2 * 32 * 20, [&](auto take) {
        TakeScalefactorsII(take, scfsi, allocation, scf_index, info);
      }))
    return;
  TakeScalefactorsII([&](int bits) { return ReadBits(stream, static_cast<int16_t>(bits)); }, scfsi,
                     allocation, scf_index, info);
}

namespace {

// The codes of every grouped word of 3, 5 and 9 steps (5, 7 and 10 bits),
// as LayerIIPlan::Read::digits gives them.
struct GroupDigits {
  uint16_t three[32];
  uint16_t five[128];
  uint16_t nine[1024];
};

constexpr void FillDigits(uint16_t* table, uint32_t count, uint32_t steps) {
  for (uint32_t g = 0; g < count; ++g) {
    const uint32_t q = g / steps / steps / steps;
    table[g] = static_cast<uint16_t>(g % steps | (g / steps % steps) << 4 |
                                     (g / steps / steps % steps) << 8 | (q != 0 ? 1u : 0u) << 12);
  }
}

constexpr GroupDigits MakeGroupDigits() {
  GroupDigits d{};
  FillDigits(d.three, 32, 3);
  FillDigits(d.five, 128, 5);
  FillDigits(d.nine, 1024, 9);
  return d;
}

constexpr GroupDigits kGroupDigits = MakeGroupDigits();

// ceil(2^32 / steps), the step counts of the standard's classes from a
// table made at compile time.
constexpr uint64_t ReciprocalOf(uint32_t steps) {
  return ((uint64_t{1} << 32) + steps - 1) / steps;
}

uint64_t Reciprocal(uint16_t steps) {
  static constexpr uint16_t kSteps[17] = {3,   5,    7,    9,    15,   31,    63,    127,  255,
                                          511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};
  static constexpr uint64_t kReciprocals[17] = {
      ReciprocalOf(3),    ReciprocalOf(5),    ReciprocalOf(7),     ReciprocalOf(9),
      ReciprocalOf(15),   ReciprocalOf(31),   ReciprocalOf(63),    ReciprocalOf(127),
      ReciprocalOf(255),  ReciprocalOf(511),  ReciprocalOf(1023),  ReciprocalOf(2047),
      ReciprocalOf(4095), ReciprocalOf(8191), ReciprocalOf(16383), ReciprocalOf(32767),
      ReciprocalOf(65535)};
  // A class of 2^n - 1 steps (n >= 4) stands at index n.
  const int at = steps < 15 ? (steps == 3   ? 0
                               : steps == 5 ? 1
                               : steps == 7 ? 2
                               : steps == 9 ? 3
                                            : -1)
                            : std::bit_width(static_cast<unsigned>(steps));
  if (at >= 0 && at < 17 && kSteps[at] == steps) return kReciprocals[at];
  return ReciprocalOf(steps);
}

const uint16_t* DigitsOf(int steps, int width) {
  if (steps == 3 && width == 5) return kGroupDigits.three;
  if (steps == 5 && width == 7) return kGroupDigits.five;
  if (steps == 9 && width == 10) return kGroupDigits.nine;
  return nullptr;
}

}  // namespace

void PlanLayerII(const int16_t allocation[2][32], const FrameInfo& info, LayerIIPlan& plan) {
  plan.channels = static_cast<int16_t>(Channels(info));
  plan.limit = CodedSubbands(info);
  plan.bound = JointBound(info, plan.limit);
  plan.granule_bits = 0;
  plan.wide_path = true;
  std::memset(plan.lanes, 0, sizeof plan.lanes);
  for (int sb = 0; sb < plan.limit; ++sb) {
    for (int ch = 0; ch < plan.channels; ++ch) {
      LayerIIPlan::Entry& p = plan.entry[ch][sb];
      p = LayerIIPlan::Entry{};
      const int a = allocation[ch][sb];
      const AllocEntry* e = a != 0 ? Cell(info, sb, a) : nullptr;
      // An empty cell (step_count 0) is selectable only through a damaged
      // data file; its ungrouping would divide by zero, so it yields zeros.
      if (e == nullptr || e->step_count <= 0) continue;
      p.read = true;
      p.width = static_cast<int16_t>(std::clamp<int>(e->codeword_bits, 0, 16));
      p.grouped = e->grouping != 3;
      if (ch == 0 || sb < plan.bound) plan.granule_bits += p.grouped ? p.width : 3 * p.width;
      p.steps = static_cast<uint16_t>(e->step_count);
      p.reciprocal = Reciprocal(p.steps);
      // The code width of the value comes from the step count: the least
      // x >= 1 with 2^x >= steps, at most 16.
      const int x =
          e->step_count > 1
              ? std::min(
                    16, static_cast<int>(std::bit_width(static_cast<unsigned>(e->step_count) - 1u)))
              : 0;
      const int q = e->quant_class;
      // x stays 0 for an empty cell or one step, and a class outside the
      // table (only from a damaged data file) has no coefficients: no value.
      if (x == 0 || q < 0 || q > 16) continue;
      p.value = true;
      p.h = 1u << (x - 1);
      // Dividing by the power of two h is exact, as is multiplying by 1 / h.
      p.inverse_h = 1.0 / static_cast<double>(p.h);
      p.c = quant_class_c[q];
      p.d = quant_class_d[q];
      LayerIIPlan::Lanes& l = plan.lanes[ch];
      l.c[sb] = p.c;
      l.d[sb] = p.d;
      l.inverse_h[sb] = p.inverse_h;
      l.mask[sb] = static_cast<int32_t>(2 * p.h - 1);
      l.h[sb] = static_cast<int32_t>(p.h);
      l.keep[sb] = ~uint64_t{0};
    }
  }
  plan.read_count = 0;
  for (int sb = 0; sb < plan.limit; ++sb) {
    const int read_channels = sb < plan.bound ? plan.channels : 1;
    for (int ch = 0; ch < read_channels; ++ch) {
      const LayerIIPlan::Entry& p = plan.entry[ch][sb];
      if (!p.read) continue;
      LayerIIPlan::Read& r = plan.reads[plan.read_count++];
      r.form = p.grouped ? LayerIIPlan::kGrouped
                         : (3 * p.width <= 16 ? LayerIIPlan::kPacked : LayerIIPlan::kSeparate);
      r.width = static_cast<uint8_t>(p.width);
      r.at = static_cast<uint16_t>(ch * 96 + sb);
      r.mask = static_cast<uint16_t>((1u << p.width) - 1u);
      r.steps = p.steps;
      r.reciprocal = p.reciprocal;
      r.digits = p.grouped ? DigitsOf(p.steps, p.width) : nullptr;
    }
  }
}

namespace {

// Splits a grouped codeword into its three codes, by the number of steps
// (2.4.3.3.4). The quotient of a 16-bit g by steps is
// (g x ceil(2^32 / steps)) >> 32 exactly, as both are below 2^16. Returns
// 1 when a remainder of the word is left beyond three samples.
inline int SplitGrouped(uint32_t g, const LayerIIPlan::Read& r, uint16_t* out) {
  const uint32_t steps = r.steps;
  for (int s = 0; s < 3; ++s) {
    const uint32_t q = static_cast<uint32_t>((static_cast<uint64_t>(g) * r.reciprocal) >> 32);
    out[32 * s] = static_cast<uint16_t>(g - q * steps);
    g = q;
  }
  return g != 0;
}

// The end of a granule's codes: above the joint bound channel 1 has
// channel 0's codes, and the faults found are counted.
inline void FinishSampleCodes(SampleCodeBlock& codes, const LayerIIPlan& plan, int64_t all_ones,
                              int64_t grouped, CodeFaults* faults) {
  if (plan.channels == 2)
    for (int sb = plan.bound; sb < plan.limit; ++sb)
      for (int s = 0; s < 3; ++s) codes.code[1][s][sb] = codes.code[0][s][sb];
  if (faults != nullptr) {
    faults->all_ones += all_ones;
    faults->grouped += grouped;
  }
}

// The codes of one granule, each codeword taken by take(bits) in the
// plan's reading order, with the codes the syntax does not allow counted.
// Codes that are not read are 0, and above the joint bound channel 1 has
// channel 0's codes.
template <class Take>
inline void TakeSampleCodesII(SampleCodeBlock& codes, const LayerIIPlan& plan, Take take,
                              CodeFaults* faults) {
  int64_t all_ones = 0, grouped = 0;
  uint16_t* code = &codes.code[0][0][0];
  std::memset(code, 0, static_cast<size_t>(plan.channels) * sizeof codes.code[0]);
  for (int n = 0; n < plan.read_count; ++n) {
    const LayerIIPlan::Read& r = plan.reads[n];
    uint16_t* out = code + r.at;
    if (r.form == LayerIIPlan::kPacked) {
      // Three short codes in one read of the same bits, first code highest.
      const uint32_t v = take(3 * r.width);
      out[0] = static_cast<uint16_t>((v >> (2 * r.width)) & r.mask);
      out[32] = static_cast<uint16_t>((v >> r.width) & r.mask);
      out[64] = static_cast<uint16_t>(v & r.mask);
      all_ones += (out[0] == r.mask) + (out[32] == r.mask) + (out[64] == r.mask);
    } else if (r.form == LayerIIPlan::kSeparate) {
      out[0] = static_cast<uint16_t>(take(r.width));
      out[32] = static_cast<uint16_t>(take(r.width));
      out[64] = static_cast<uint16_t>(take(r.width));
      all_ones += (out[0] == r.mask) + (out[32] == r.mask) + (out[64] == r.mask);
    } else {
      // One codeword for the triple, split by the number of steps.
      grouped += SplitGrouped(static_cast<uint16_t>(take(r.width)), r, out);
    }
  }
  FinishSampleCodes(codes, plan, all_ones, grouped, faults);
}

// The same codes, with every codeword in bytes from top (the current byte
// at top[7], the buffer running downwards) on, position bits into the
// current byte: each codeword, or the three codes of an ungrouped triple
// together (at most 48 bits, which split as three reads of their width
// would give them), comes from one 64-bit load, and the usual groupings
// from their table.
void TakeSampleCodesDirect(const uint8_t* top, int position, SampleCodeBlock& codes,
                           const LayerIIPlan& plan, CodeFaults* faults) {
  int64_t all_ones = 0, grouped = 0;
  uint16_t* code = &codes.code[0][0][0];
  std::memset(code, 0, static_cast<size_t>(plan.channels) * sizeof codes.code[0]);
  for (int n = 0; n < plan.read_count; ++n) {
    const LayerIIPlan::Read& r = plan.reads[n];
    uint16_t* out = code + r.at;
    uint64_t word;
    std::memcpy(&word, top - (position >> 3), 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    word <<= position & 7;
    if (r.form != LayerIIPlan::kGrouped) {
      const int w = r.width;
      position += 3 * w;
      if (w == 0) {
        all_ones += 3;  // three empty codes, each all of its (no) bits
        continue;
      }
      const uint64_t v = word >> (64 - 3 * w);
      out[0] = static_cast<uint16_t>((v >> (2 * w)) & r.mask);
      out[32] = static_cast<uint16_t>((v >> w) & r.mask);
      out[64] = static_cast<uint16_t>(v & r.mask);
      all_ones += (out[0] == r.mask) + (out[32] == r.mask) + (out[64] == r.mask);
      continue;
    }
    const int w = r.width;
    position += w;
    if (w == 0) continue;  // the codes stay 0
    const uint32_t g = static_cast<uint32_t>(word >> (64 - w));
    if (r.digits != nullptr) {
      const uint32_t d = r.digits[g];
      out[0] = static_cast<uint16_t>(d & 15);
      out[32] = static_cast<uint16_t>((d >> 4) & 15);
      out[64] = static_cast<uint16_t>((d >> 8) & 15);
      grouped += d >> 12;
      continue;
    }
    grouped += SplitGrouped(g, r, out);
  }
  FinishSampleCodes(codes, plan, all_ones, grouped, faults);
}

}  // namespace

void ReadSampleCodesII(BitStream& stream, SampleCodeBlock& codes, const LayerIIPlan& plan,
                       CodeFaults* faults) {
  // When all bits of the granule lie in bytes the reader steps onto without
  // a refill or the end of the data (and at least eight bytes above index
  // 0), they are taken straight from the buffer and the stream is moved on
  // once, to where reading them one by one would leave it.
  const int current = stream.byte_index;
  const int used = 8 - stream.bits_left;
  const int through = used + plan.granule_bits;
  const int lowest = std::max<int>({stream.end_index, kBitStreamKeptBytes, 7});
  if (plan.granule_bits > 0 && BitStreamUsable(stream) && current - (through - 1) / 8 >= lowest) {
    TakeSampleCodesDirect(stream.buffer + current - 7, used, codes, plan, faults);
    stream.total_bits += static_cast<uint64_t>(plan.granule_bits);
    stream.byte_index = static_cast<int16_t>(current - (through - 1) / 8);
    stream.bits_left = static_cast<int16_t>(8 * ((through + 7) / 8) - through);
    return;
  }
  TakeSampleCodesII(
      codes, plan, [&](int bits) { return ReadBits(stream, static_cast<int16_t>(bits)); }, faults);
}

#if defined(MPEG_HAVE_AVX_PATH)
namespace {

// The two-wide pass below four subbands at a time: the same operations on
// each value, the integer steps still two-wide.
__attribute__((target("avx"))) void RequantizeRescaleWide(const SampleCodeBlock& codes,
                                                          const LayerIIPlan& plan,
                                                          const PartScales& scales, int q,
                                                          FractionBlock& fraction) {
  for (int ch = 0; ch < plan.channels; ++ch) {
    const LayerIIPlan::Lanes& l = plan.lanes[ch];
    const double* part_scale = scales.scale[ch][q];
    for (int sb = 0; sb < 32; sb += 4) {
      const __m256d scale = _mm256_load_pd(part_scale + sb);
      const __m256d c = _mm256_loadu_pd(l.c + sb);
      const __m256d d = _mm256_loadu_pd(l.d + sb);
      const __m256d inverse_h = _mm256_loadu_pd(l.inverse_h + sb);
      const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l.mask + sb));
      const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l.h + sb));
      const __m256d keep = _mm256_loadu_pd(reinterpret_cast<const double*>(l.keep + sb));
      for (int s = 0; s < 3; ++s) {
        const __m128i code = _mm_unpacklo_epi16(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&codes.code[ch][s][sb])),
            _mm_setzero_si128());
        const __m128i v = _mm_sub_epi32(_mm_and_si128(code, mask), h);
        const __m256d f = _mm256_mul_pd(_mm256_cvtepi32_pd(v), inverse_h);
        const __m256d requantized = _mm256_mul_pd(c, _mm256_add_pd(f, d));
        _mm256_storeu_pd(&fraction.value[ch][s][sb],
                         _mm256_and_pd(_mm256_mul_pd(requantized, scale), keep));
      }
    }
  }
}

}  // namespace
#endif

void LookUpScalesII(const int16_t scf_index[2][3][32], int16_t channels, PartScales& scales) {
  for (int ch = 0; ch < (channels == 1 ? 1 : 2); ++ch)
    for (int p = 0; p < 3; ++p)
      for (int sb = 0; sb < 32; ++sb)
        scales.scale[ch][p][sb] = scale_factor_table[scf_index[ch][p][sb] & 63];
}

void RequantizeRescaleII(const SampleCodeBlock& codes, const LayerIIPlan& plan,
                         const int16_t scf_index[2][3][32], int16_t part, FractionBlock& fraction) {
  PartScales scales;
  LookUpScalesII(scf_index, plan.channels, scales);
  RequantizeRescaleII(codes, plan, scales, part, fraction);
}

void RequantizeRescaleII(const SampleCodeBlock& codes, const LayerIIPlan& plan,
                         const PartScales& scales, int16_t part, FractionBlock& fraction) {
  const int q = std::clamp<int>(part, 0, 2);
#if defined(MPEG_HAVE_AVX_PATH)
  if (plan.wide_path && CpuHasAvx()) {
    RequantizeRescaleWide(codes, plan, scales, q, fraction);
    return;
  }
#endif
#if MPEG_SIMD && defined(__SSE2__)
  // Two subbands at a time over all 32, with the same operations on each
  // value; where the codes give no value (and above the coded subbands) the
  // constants are zeros and the keep mask leaves +0.0.
  for (int ch = 0; ch < plan.channels; ++ch) {
    const LayerIIPlan::Lanes& l = plan.lanes[ch];
    const double* part_scale = scales.scale[ch][q];
    for (int sb = 0; sb < 32; sb += 2) {
      const __m128d scale = _mm_load_pd(part_scale + sb);
      const __m128d c = _mm_load_pd(l.c + sb);
      const __m128d d = _mm_load_pd(l.d + sb);
      const __m128d inverse_h = _mm_load_pd(l.inverse_h + sb);
      const __m128i mask = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(l.mask + sb));
      const __m128i h = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(l.h + sb));
      const __m128d keep = _mm_load_pd(reinterpret_cast<const double*>(l.keep + sb));
      for (int s = 0; s < 3; ++s) {
        uint32_t pair;
        std::memcpy(&pair, &codes.code[ch][s][sb], sizeof pair);
        const __m128i code = _mm_unpacklo_epi16(_mm_cvtsi32_si128(static_cast<int>(pair)),
                                                _mm_setzero_si128());
        const __m128i v = _mm_sub_epi32(_mm_and_si128(code, mask), h);
        const __m128d f = _mm_mul_pd(_mm_cvtepi32_pd(v), inverse_h);
        const __m128d requantized = _mm_mul_pd(c, _mm_add_pd(f, d));
        _mm_storeu_pd(&fraction.value[ch][s][sb], _mm_and_pd(_mm_mul_pd(requantized, scale), keep));
      }
    }
  }
#else
  for (int sb = 0; sb < plan.limit; ++sb) {
    for (int ch = 0; ch < plan.channels; ++ch) {
      const LayerIIPlan::Entry& p = plan.entry[ch][sb];
      if (!p.value) {
        for (int s = 0; s < 3; ++s) fraction.value[ch][s][sb] = 0.0;
        continue;
      }
      const double scale = scales.scale[ch][q][sb];
      for (int s = 0; s < 3; ++s) {
        // (top bit inverted into the sign) + (the other bits) / h, that is
        // ((code AND (2h - 1)) - h) / h: every step is exact, so this is the
        // same value without a branch on the sign.
        const int32_t v = static_cast<int32_t>(codes.code[ch][s][sb] & (2 * p.h - 1));
        const double f = static_cast<double>(v - static_cast<int32_t>(p.h)) * p.inverse_h;
        // Rounded after each operation, as the two steps apart.
        const double requantized = p.c * (f + p.d);
        fraction.value[ch][s][sb] = requantized * scale;
      }
    }
  }
  for (int sb = plan.limit; sb < 32; ++sb)
    for (int s = 0; s < 3; ++s)
      for (int ch = 0; ch < plan.channels; ++ch) fraction.value[ch][s][sb] = 0.0;
#endif
}

void ReadSampleCodesII(BitStream& stream, SampleCodeBlock& codes, const int16_t allocation[2][32],
                       const FrameInfo& info) {
  LayerIIPlan plan;
  PlanLayerII(allocation, info, plan);
  ReadSampleCodesII(stream, codes, plan);
}

