// Bit allocation: the stereo / joint stereo choice, the greedy distribution
// and its invariants (never more bits than the frame has, the code limits,
// ties to the lower subband and channel 0).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "common/table_file.h"
#include "encoder/bit_allocation.h"
#include "support/test_support.h"

namespace {

// Number of 6-bit scale factors sent for each scfsi value. With scfsi 0 a channel pays 2 + 3 * 6 =
// 20 bits in a subband, with scfsi 2 it pays 2 + 6 = 8.
constexpr int16_t kScfCount[4] = {3, 2, 1, 2};

// Supplies the Layer II table 0, zeroed ratio and allocation arrays, and two independent bit
// counters. Tests obtain a FrameInfo from Info, let the allocator change it together with the
// header, and then compare the counters with the bits the allocator reports as left.
class AllocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LoadTableIndex(test_support::SourceDataFile().c_str()), 0);
    ASSERT_EQ(LoadAllocTable(0, &table), 27);
    std::memset(smr, 0, sizeof smr);
    std::memset(scfsi, 0, sizeof scfsi);
    std::memset(allocation, 0, sizeof allocation);
  }
  FrameInfo Info(int16_t layer, int16_t channels, int16_t mode) {
    // The returned FrameInfo points at this one shared header, and each call clears it. A test
    // therefore sets crc_present after calling Info, and an older FrameInfo sees the new header as
    // well.
    header = FrameHeader{};
    header.layer = layer;
    header.mode = mode;
    FrameInfo info{};
    info.header = &header;
    info.actual_mode = mode;
    info.channels = channels;
    info.sblimit = layer == 1 ? 32 : 27;
    info.alloc = layer == 1 ? nullptr : &table;
    info.table_number = layer == 1 ? -1 : 0;
    // With the bound at the subband limit no subband is shared. Tests lower it to make a joint
    // frame, or leave that to the main allocation functions.
    info.js_bound = info.sblimit;
    return info;
  }
  // Bits the frame writer sends for the allocation, counted independently.
  int FrameBitsI(const FrameInfo& info) const {
    int bits = 32 + 16 * header.crc_present;
    for (int sb = 0; sb < 32; ++sb) {
      // From js_bound upwards both channels share one allocation field and one set of samples, but
      // each still sends its own scale factor, which is why the two loops below have different
      // limits.
      const int channels = sb < info.js_bound ? info.channels : 1;
      bits += 4 * channels;
      for (int k = 0; k < info.channels; ++k)
        if (allocation[k][sb] != 0) bits += 6;
      // Code a means samples of a + 1 bits, 12 per subband: code 1 costs 24 bits and each further
      // code 12 more.
      for (int k = 0; k < channels; ++k)
        if (allocation[k][sb] != 0) bits += 12 * (allocation[k][sb] + 1);
    }
    return bits;
  }
  int FrameBitsII(const FrameInfo& info) const {
    int bits = 32 + 16 * header.crc_present;
    for (int sb = 0; sb < info.sblimit; ++sb) {
      const int channels = sb < info.js_bound ? info.channels : 1;
      // Entry 0 of a subband does not describe a quantiser; its codeword_bits is the width of the
      // allocation field.
      bits += table.cell[sb][0].codeword_bits * channels;
      for (int k = 0; k < info.channels; ++k)
        if (allocation[k][sb] != 0) bits += 2 + 6 * kScfCount[scfsi[k][sb]];
      for (int k = 0; k < channels; ++k) {
        const AllocEntry& e = table.cell[sb][allocation[k][sb]];
        // A subband carries 12 groups of three samples. grouping is the number of codewords per
        // group, so a grouped 5-bit codeword costs 12 * 5 * 1 = 60 bits. Code 0 has to be left out
        // because its entry holds the field width.
        if (allocation[k][sb] != 0) bits += 12 * e.codeword_bits * e.grouping;
      }
    }
    return bits;
  }

  AllocTable table{};
  FrameHeader header{};
  // These three arrays have no initialiser and rely on SetUp to clear them. Allocation results
  // stay in place from one call to the next within a test.
  ChannelBands smr;
  ScaleSelect scfsi;
  Allocation allocation;
};

TEST_F(AllocationTest, QuietFrameNeedsOnlyFixedFieldsAndStaysStereo) {
  for (auto& row : smr)
    for (double& v : row) v = -3.0;
  FrameInfo info = Info(1, 2, 1);
  int16_t available = 1000;
  MainAllocationI(smr, allocation, available, info);
  EXPECT_EQ(header.mode, 0);
  EXPECT_EQ(info.js_bound, 32);
  info.js_bound = 32;
  // 32 header bits and 64 allocation fields of 4 bits make 288.
  EXPECT_EQ(RequiredBitsI(smr, info), 4 * (40 + 32));
  FrameInfo info2 = Info(2, 2, 1);
  header.crc_present = 1;
  EXPECT_EQ(RequiredBitsI(smr, info), 4 * (40 + 32) + 16);  // the CRC word counts
  int16_t available2 = 3000;
  info2.js_bound = 27;
  std::memset(allocation, 0, sizeof allocation);
  const int fixed = FrameBitsII(info2);  // header, CRC and allocation fields
  EXPECT_EQ(RequiredBitsII(smr, scfsi, info2), fixed);
  MainAllocationII(smr, scfsi, allocation, available2, info2);
  EXPECT_EQ(header.mode, 0);
  EXPECT_EQ(info2.js_bound, 27);
}

TEST_F(AllocationTest, JointStereoFallsBackToExtensionZero) {
  for (auto& row : smr)
    for (double& v : row) v = 150.0;
  FrameInfo info = Info(2, 2, 1);
  int16_t available = 2000;
  MainAllocationII(smr, scfsi, allocation, available, info);
  EXPECT_EQ(header.mode, 1);
  EXPECT_EQ(header.mode_extension, 0);
  // The bound is 4 * (mode_extension + 1), so extension 0 means that sharing starts at subband 4.
  EXPECT_EQ(info.js_bound, 4);
  EXPECT_GE(available, 1);  // steps were refused
  EXPECT_EQ(FrameBitsII(info) + available, 2000);
  FrameInfo info1 = Info(1, 2, 1);
  int16_t available1 = 800;
  MainAllocationI(smr, allocation, available1, info1);
  EXPECT_EQ(header.mode, 1);
  EXPECT_EQ(header.mode_extension, 0);
  EXPECT_EQ(info1.js_bound, 4);
  EXPECT_EQ(FrameBitsI(info1) + available1, 800);
  for (int sb = 4; sb < 32; ++sb) EXPECT_EQ(allocation[0][sb], allocation[1][sb]);
}

TEST_F(AllocationTest, JointStereoTakesTheLargestBoundThatFits) {
  std::mt19937 random(3);
  for (auto& row : smr)
    for (double& v : row) v = static_cast<double>(random() % 40);
  FrameInfo info = Info(2, 2, 1);
  info.js_bound = 27;
  // Cleared so that a mode of 1 after the allocation must have been set by it. Info has left the
  // permission for joint coding in actual_mode.
  header.mode = 0;
  const int16_t stereo = RequiredBitsII(smr, scfsi, info);
  info.js_bound = 12;
  const int16_t bound12 = RequiredBitsII(smr, scfsi, info);
  info.js_bound = 16;
  const int16_t bound16 = RequiredBitsII(smr, scfsi, info);
  // The strict order is needed for the midpoint below: equal demands would leave no frame size
  // that separates the two bounds.
  ASSERT_LT(bound12, bound16);
  ASSERT_LT(bound16, stereo);
  // Halfway between the two demands, bound 12 fits and bound 16 does not, so the expected
  // extension is 12 / 4 - 1 = 2.
  int16_t available = static_cast<int16_t>(bound12 + (bound16 - bound12) / 2);
  MainAllocationII(smr, scfsi, allocation, available, info);
  EXPECT_EQ(header.mode, 1);
  EXPECT_EQ(header.mode_extension, 2);
  EXPECT_EQ(info.js_bound, 12);
}

struct InvariantCase {
  int16_t layer;
  int16_t channels;
  int16_t mode;
  int16_t crc;
  int16_t available;
};

class AllocationInvariants : public AllocationTest,
                             public ::testing::WithParamInterface<InvariantCase> {};

// Random ratios over many frames: the bits used plus the bits left are the
// frame, nothing is negative, and the codes stay within their fields.
TEST_P(AllocationInvariants, BitsAddUpAndCodesStayInRange) {
  const InvariantCase& c = GetParam();
  // The seed depends only on the case, so a failing frame can be reproduced.
  std::mt19937 random(static_cast<unsigned>(c.available * 7 + c.layer));
  std::uniform_real_distribution<double> ratio(-20.0, 60.0);
  for (int frame = 0; frame < 200; ++frame) {
    for (auto& row : smr)
      for (double& v : row) v = ratio(random);
    for (auto& row : scfsi)
      for (int16_t& v : row) v = static_cast<int16_t>(random() % 4);
    FrameInfo info = Info(c.layer, c.channels, c.mode);
    // Has to follow Info, which clears the header.
    header.crc_present = c.crc;
    int16_t available = c.available;
    if (c.layer == 1)
      MainAllocationI(smr, allocation, available, info);
    else
      MainAllocationII(smr, scfsi, allocation, available, info);
    ASSERT_GE(available, 0);
    if (c.layer == 1) {
      // available now holds the remainder, so bits used plus bits left must give the original
      // frame size. A wrong charge for any field or step breaks this sum.
      ASSERT_EQ(FrameBitsI(info) + available, c.available);
      for (int k = 0; k < 2; ++k)
        for (int sb = 0; sb < 32; ++sb) ASSERT_LE(allocation[k][sb], 14);
    } else {
      ASSERT_EQ(FrameBitsII(info) + available, c.available);
      for (int k = 0; k < c.channels; ++k)
        for (int sb = 0; sb < 32; ++sb) {
          // Table 0 codes 27 subbands, and codes above that have no field in the frame.
          if (sb >= 27) {
            ASSERT_EQ(allocation[k][sb], 0);
          } else {
            // A field of n bits holds codes up to 2^n - 1, for example 15 with 4 bits.
            ASSERT_LT(allocation[k][sb], 1 << table.cell[sb][0].codeword_bits);
          }
        }
    }
    if (c.channels == 2) {
      // The bound is read back from info because the main allocation may have lowered it.
      for (int sb = info.js_bound; sb < info.sblimit; ++sb) {
        ASSERT_EQ(allocation[0][sb], allocation[1][sb]);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, AllocationInvariants,
    ::testing::Values(InvariantCase{1, 1, 3, 0, 1248}, InvariantCase{1, 2, 0, 1, 4160},
                      InvariantCase{1, 2, 1, 0, 1024}, InvariantCase{2, 1, 3, 0, 3344},
                      InvariantCase{2, 2, 0, 1, 5224}, InvariantCase{2, 2, 1, 0, 3000},
                      InvariantCase{2, 2, 1, 1, 12536},
                      // 32 kbit/s at 44.1 kHz, unpadded and padded: plain
                      // stereo with its CRC word would be 304 bits.
                      InvariantCase{1, 2, 1, 1, 288}, InvariantCase{1, 2, 1, 1, 320}));

// Layer I joint stereo at 32 kbit/s and 44.1 kHz with CRC, silent: the
// fixed fields of plain stereo (32 + 16 + 256 bits) do not fit the 288-bit
// frame, so the frame is coded jointly with the largest bound that fits.
TEST_F(AllocationTest, CrcWordDecidesAgainstPlainStereoThatWouldNotFit) {
  for (auto& row : smr)
    for (double& v : row) v = -10.0;
  FrameInfo info = Info(1, 2, 1);
  header.crc_present = 1;
  int16_t available = 288;
  MainAllocationI(smr, allocation, available, info);
  EXPECT_EQ(header.mode, 1);
  // Bound 16 needs 32 + 16 + 4 * (32 + 16) = 240 bits and fits into 288, while plain stereo needs
  // 304.
  EXPECT_EQ(header.mode_extension, 3);
  EXPECT_EQ(info.js_bound, 16);
  EXPECT_GE(available, 0);
  EXPECT_EQ(FrameBitsI(info) + available, 288);
  // Info clears crc_present, which brings plain stereo down to 32 + 256 = 288 bits. A demand equal
  // to the frame size is accepted, and nothing is left over.
  info = Info(1, 2, 1);  // without the word plain stereo fits exactly
  available = 288;
  MainAllocationI(smr, allocation, available, info);
  EXPECT_EQ(header.mode, 0);
  EXPECT_EQ(available, 0);
}

TEST_F(AllocationTest, LayerOneTiesGoToLowerSubbandThenChannelZero) {
  for (auto& row : smr)
    for (double& v : row) v = 10.0;
  FrameInfo info = Info(1, 2, 0);
  // Room for two first steps (30 bits each) with one bit to spare.
  int16_t available = static_cast<int16_t>(32 + 4 * 64 + 61);
  DistributeBitsI(smr, allocation, available, info);
  EXPECT_EQ(allocation[0][0], 1);
  EXPECT_EQ(allocation[1][0], 1);
  for (int sb = 1; sb < 32; ++sb) {
    EXPECT_EQ(allocation[0][sb], 0);
    EXPECT_EQ(allocation[1][sb], 0);
  }
  EXPECT_EQ(available, 1);
}

TEST_F(AllocationTest, LayerTwoTiesGoToLowerSubbandThenChannelZero) {
  for (auto& row : smr)
    for (double& v : row) v = 10.0;
  FrameInfo info = Info(2, 2, 0);
  const int fixed = FrameBitsII(info);
  // First step of subband 0: 2 scfsi + 18 scale factor bits + 12 x 5 bits.
  int16_t available = static_cast<int16_t>(fixed + 80 + 80 + 1);
  DistributeBitsII(smr, scfsi, allocation, available, info);
  EXPECT_EQ(allocation[0][0], 1);
  EXPECT_EQ(allocation[1][0], 1);
  for (int sb = 1; sb < 32; ++sb) EXPECT_EQ(allocation[0][sb] + allocation[1][sb], 0);
  EXPECT_EQ(available, 1);
}

TEST_F(AllocationTest, LayerOneLimitFollowsChannelZeroSubbandZero) {
  for (auto& row : smr)
    for (double& v : row) v = 5.0;
  smr[0][0] = 100.0;  // closes at code 14 with ratio 92.01 - 100
  FrameInfo info = Info(1, 1, 3);
  int16_t available = 12000;
  DistributeBitsI(smr, allocation, available, info);
  EXPECT_EQ(allocation[0][0], 14);
  // The search looks only for ratios below that of channel 0, subband 0, plus 1. Once that pair
  // closes at about -7.99 the limit is -6.99, and the others, waiting at -5, are not below it
  // although thousands of bits remain.
  for (int sb = 1; sb < 32; ++sb) EXPECT_EQ(allocation[0][sb], 0) << sb;
  // Header, 32 allocation fields, the first step with its scale factor, and 13 further steps of 12
  // bits that lead from code 1 to code 14.
  EXPECT_EQ(available, 12000 - 32 - 128 - 24 - 6 - 13 * 12);
}

TEST_F(AllocationTest, LayerOneNeverCodeFifteenAndRequiredStopsAt14) {
  for (auto& row : smr)
    for (double& v : row) v = 500.0;
  FrameInfo info = Info(1, 1, 3);
  int16_t available = 30000;
  DistributeBitsI(smr, allocation, available, info);
  // The 4-bit field could hold 15, but the search closes a pair at 14. The frame is large enough
  // for every subband to get there, needing 6112 of the 30000 bits.
  for (int sb = 0; sb < 32; ++sb) EXPECT_EQ(allocation[0][sb], 14);
  EXPECT_EQ(RequiredBitsI(smr, info), 160 + 32 * (12 * 15 + 6));
}

TEST_F(AllocationTest, LayerTwoRequiredNeverPicksTheTopCode) {
  for (auto& row : smr)
    for (double& v : row) v = 500.0;
  FrameInfo info = Info(2, 1, 3);
  int expected = 32;
  for (int sb = 0; sb < 27; ++sb) {
    const int nbal = table.cell[sb][0].codeword_bits;
    // The estimate goes up to the code below the largest the field can hold, for example 14 with a
    // 4-bit field, even when the ratio is still not met.
    const AllocEntry& e = table.cell[sb][(1 << nbal) - 2];
    expected += nbal + 12 * e.codeword_bits * e.grouping + 2 + 18;
  }
  EXPECT_EQ(RequiredBitsII(smr, scfsi, info), expected);
}

}  // namespace

namespace {

// The greedy loop exactly as the standard's encoder describes it: a scan of
// every pair for the first strictly smallest ratio. The fast search must
// give the same allocation and remainder, ties and odd ratios included.
int16_t ScanI(const ChannelBands& smr, Allocation& allocation, int16_t available,
              const FrameInfo& info) {
  const int c = info.channels, b = info.js_bound;
  // Bits left for scale factors and samples. Stereo has 32 + b allocation fields: 64 with b = 32
  // and 36 with b = 4. Mono has 32 whatever b is.
  const int A = available - 32 - (info.header->crc_present == 1 ? 16 : 0) - 4 * (32 + b * (c - 1));
  double mnr[2][32];
  int state[2][32];
  for (int sb = 0; sb < 32; ++sb)
    for (int k = 0; k < 2; ++k) {
      mnr[k][sb] = snr_table_i[0] - smr[k][sb];
      allocation[k][sb] = 0;
      // State 0 is a pair without bits, 1 a pair that has some, 2 a closed pair that the search
      // skips.
      state[k][sb] = 0;
    }
  int bits = 0;
  for (;;) {
    // The limit follows pair (0, 0) even after it has closed. If its ratio is NaN every comparison
    // fails, and the search ends at once.
    double best = mnr[0][0] + 1.0;
    int psb = -1, pk = 0;
    for (int sb = 0; sb < 32; ++sb)
      for (int k = 0; k < c; ++k)
        if (state[k][sb] != 2 && mnr[k][sb] < best) {
          best = mnr[k][sb];
          psb = sb;
          pk = k;
        }
    if (psb < 0) break;
    // The first step goes straight to 2-bit samples, 12 * 2 = 24 bits, and brings the 6-bit scale
    // factor. Later steps add one bit to each of the 12 samples.
    int cost = state[pk][psb] == 0 ? 24 : 12;
    int scf = state[pk][psb] == 0 ? 6 : 0;
    // A shared subband sends its samples once but a scale factor for each channel.
    if (psb >= b) scf *= c;
    if (bits + cost + scf < A) {
      bits += cost + scf;
      ++allocation[pk][psb];
      state[pk][psb] = allocation[pk][psb] >= 14 ? 2 : 1;
      mnr[pk][psb] = snr_table_i[allocation[pk][psb]] - smr[pk][psb];
    } else {
      // A refused pair can be closed for good: the bits used only grow, so a step that does not
      // fit now will not fit later.
      state[pk][psb] = 2;
    }
    // In a shared subband both channels hold the same code and state, but each ratio is computed
    // from the channel's own smr, so either channel can be the one that asks for the next step.
    if (c == 2 && psb >= b) {
      allocation[1 - pk][psb] = allocation[pk][psb];
      state[1 - pk][psb] = state[pk][psb];
      mnr[1 - pk][psb] = snr_table_i[allocation[1 - pk][psb]] - smr[1 - pk][psb];
    }
  }
  return static_cast<int16_t>(A - bits);
}

int16_t ScanII(const ChannelBands& smr, const ScaleSelect& scfsi, Allocation& allocation,
               int16_t available, const FrameInfo& info) {
  const AllocTable& t = *info.alloc;
  const int c = info.channels, b = info.js_bound, limit = info.sblimit;
  int fixed = 32 + (info.header->crc_present == 1 ? 16 : 0);
  for (int sb = 0; sb < limit; ++sb) fixed += t.cell[sb][0].codeword_bits * (sb < b ? c : 1);
  const int A = available - fixed;
  double mnr[2][32];
  int state[2][32];
  for (int sb = 0; sb < 32; ++sb)
    for (int k = 0; k < 2; ++k) {
      mnr[k][sb] = snr_table[0] - smr[k][sb];
      allocation[k][sb] = 0;
      state[k][sb] = 0;
    }
  // Sample bits of a whole subband at code a. It must not be asked about code 0, whose entry holds
  // the field width; the state test further down sees to that.
  auto bits_of = [&](int sb, int a) {
    return 12 * t.cell[sb][a].codeword_bits * t.cell[sb][a].grouping;
  };
  int used = 0;
  for (;;) {
    // Layer II starts from a fixed limit, not from the ratio of pair (0, 0), so the search
    // normally runs until every pair is closed.
    double best = 999999.0;
    int psb = -1, pk = 0;
    for (int sb = 0; sb < limit; ++sb)
      for (int k = 0; k < c; ++k)
        if (state[k][sb] != 2 && mnr[k][sb] < best) {
          best = mnr[k][sb];
          psb = sb;
          pk = k;
        }
    if (psb < 0) break;
    const int a = allocation[pk][psb];
    int cost = bits_of(psb, a + 1);
    // A pair that already has bits pays just the difference between the two codes, since its scfsi
    // and scale factors were charged with the first step.
    if (state[pk][psb] != 0) {
      cost -= bits_of(psb, a);
    } else if (c == 2 && psb >= b) {
      // The first step in a shared subband pays for both channels: 2 * 2 scfsi bits and both sets
      // of scale factors. With scfsi 0 and 2 that is 4 + 18 + 6 = 28 bits on top of the samples.
      cost += 4 + 6 * kScfCount[scfsi[pk][psb]] + 6 * kScfCount[scfsi[1 - pk][psb]];
    } else {
      cost += 2 + 6 * kScfCount[scfsi[pk][psb]];
    }
    if (used + cost < A) {
      used += cost;
      ++allocation[pk][psb];
      state[pk][psb] = allocation[pk][psb] >= (1 << t.cell[psb][0].codeword_bits) - 1 ? 2 : 1;
      // Ratios are looked up by quantiser class, not by code, because the same code can mean
      // different quantisers in different subbands. The + 1 skips entry 0, which stands for no
      // bits at all.
      mnr[pk][psb] = snr_table[t.cell[psb][allocation[pk][psb]].quant_class + 1] - smr[pk][psb];
    } else {
      state[pk][psb] = 2;
    }
    if (c == 2 && psb >= b) {
      const int o = 1 - pk;
      allocation[o][psb] = allocation[pk][psb];
      state[o][psb] = state[pk][psb];
      mnr[o][psb] = snr_table[t.cell[psb][allocation[o][psb]].quant_class + 1] - smr[o][psb];
    }
  }
  return static_cast<int16_t>(A - used);
}

// The parameter is a seed for the random frames, not a frame property.
class AllocationAgainstScan : public AllocationTest, public ::testing::WithParamInterface<int> {};

TEST_P(AllocationAgainstScan, LayerTwoMatchesTheScanWithTies) {
  std::mt19937 random(static_cast<unsigned>(GetParam()) + 100);
  // So few values, with 7.0 listed twice, make equal ratios common, and the order in which ties
  // are settled then shows in the codes.
  const double values[] = {-5.0, 0.0, 3.0, 7.0, 7.0, 11.0, 16.0, 25.0, 60.0};
  for (int frame = 0; frame < 200; ++frame) {
    for (auto& row : smr)
      for (double& v : row) v = values[random() % 9];
    // The NaN stays within the 27 coded subbands, where the search has to pass over it.
    if (frame % 5 == 0) smr[random() % 2][random() % 27] = std::nan("");
    for (auto& row : scfsi)
      for (int16_t& v : row) v = static_cast<int16_t>(random() % 4);
    const int16_t channels = frame % 3 == 0 ? 1 : 2;
    FrameInfo info = Info(2, channels, channels == 1 ? 3 : 0);
    // Odd stereo frames get one of the bounds 4, 8, 12 or 16; the others keep the full bound and
    // share nothing.
    if (channels == 2 && frame % 2) info.js_bound = static_cast<int16_t>(4 * (1 + random() % 4));
    header.crc_present = static_cast<int16_t>(frame % 2);
    const int16_t frame_bits = static_cast<int16_t>(800 + random() % 9000);
    Allocation expected;
    const int16_t expected_left = ScanII(smr, scfsi, expected, frame_bits, info);
    int16_t available = frame_bits;
    DistributeBitsII(smr, scfsi, allocation, available, info);
    ASSERT_EQ(available, expected_left) << frame;
    // Row 1 is compared only for stereo frames, as a mono frame does not use it.
    for (int k = 0; k < channels; ++k)
      for (int sb = 0; sb < 32; ++sb) ASSERT_EQ(allocation[k][sb], expected[k][sb]) << frame;
  }
}

TEST_P(AllocationAgainstScan, LayerOneMatchesTheScanWithTies) {
  std::mt19937 random(static_cast<unsigned>(GetParam()));
  // Few distinct values, so that many ratios tie; one NaN now and then.
  const double values[] = {-5.0, 0.0, -0.0, 3.0, 7.0, 7.0, 12.5, 20.0, 40.0};
  for (int frame = 0; frame < 300; ++frame) {
    for (auto& row : smr)
      for (double& v : row) v = values[random() % 9];
    // This may hit channel 0, subband 0, whose ratio sets the search limit in Layer I, so the
    // early end of the search is compared too.
    if (frame % 7 == 0) smr[random() % 2][random() % 32] = std::nan("");
    const int16_t channels = frame % 3 == 0 ? 1 : 2;
    FrameInfo info = Info(1, channels, channels == 1 ? 3 : 0);
    if (channels == 2 && frame % 2) info.js_bound = static_cast<int16_t>(4 * (1 + random() % 4));
    const int16_t frame_bits = static_cast<int16_t>(400 + random() % 4000);
    Allocation expected;
    const int16_t expected_left = ScanI(smr, expected, frame_bits, info);
    int16_t available = frame_bits;
    DistributeBitsI(smr, allocation, available, info);
    ASSERT_EQ(available, expected_left) << frame;
    for (int k = 0; k < channels; ++k)
      for (int sb = 0; sb < 32; ++sb) ASSERT_EQ(allocation[k][sb], expected[k][sb]) << frame;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, AllocationAgainstScan, ::testing::Values(1, 2, 3));

}  // namespace

namespace {

struct SmallestCase {
  int16_t layer;
  int16_t channels;
  int16_t mode;
  int16_t crc;
  int16_t expected;  // header + CRC + allocation fields at the smallest bound
};

class SmallestFrame : public AllocationTest, public ::testing::WithParamInterface<SmallestCase> {};

TEST_P(SmallestFrame, HeaderCrcAndAllocationFieldsAtTheSmallestBound) {
  const SmallestCase& c = GetParam();
  // Info leaves js_bound at the subband limit even for joint stereo. The expected joint sums count
  // 4 unshared subbands, so SmallestFixedBits has to go by the mode, not by this field.
  FrameInfo info = Info(c.layer, c.channels, c.mode);
  header.crc_present = c.crc;
  EXPECT_EQ(SmallestFixedBits(info), c.expected);
}

// Table 0 (alloc_0, sblimit 27): nbal 4 in subbands 0-10, 3 in 11-22, 2 in 23-26.
INSTANTIATE_TEST_SUITE_P(
    Modes, SmallestFrame,
    ::testing::Values(SmallestCase{1, 2, 0, 0, 32 + 256}, SmallestCase{1, 2, 0, 1, 48 + 256},
                      SmallestCase{1, 2, 1, 1, 48 + 4 * (32 + 4)},
                      SmallestCase{1, 1, 3, 1, 48 + 128},
                      SmallestCase{2, 2, 0, 0, 32 + 2 * (11 * 4 + 12 * 3 + 4 * 2)},
                      SmallestCase{2, 2, 1, 1, 48 + 2 * 4 * 4 + 7 * 4 + 12 * 3 + 4 * 2},
                      SmallestCase{2, 1, 3, 1, 48 + 11 * 4 + 12 * 3 + 4 * 2}));

}  // namespace

namespace {

// The shortcuts of DistributeBitsI and DistributeBitsII (the steps below a
// level at once, the scan for the last picks, the end once nothing fits)
// against the plain step-by-step searches: every code, the bits left and
// the count of noisy pairs, over frames of one kind of ratios each.
enum class Ratios {
  kSpread,      // program-like: every value different
  kFewValues,   // many ties between pairs
  kTiesAtZero,  // 0.0 and -0.0 among equal values
  kAllZero,
  // Needs a first ratio large enough to drive pair (0, 0) to its last code early; Fill provides
  // it.
  kLoudLowest,  // Layer I: channel 0 / subband 0 closes first, so its limit ends the search
  kOneOdd,      // one NaN or infinity: the plain search throughout
  kHuge,        // up to beyond the range the shortcuts take
  kOddTable,    // Layer II: a table whose ratios or widths the shortcuts do not take
};

struct SearchCase {
  // Becomes the last part of the test name, so it must be unique within the suite and made of
  // characters that gtest allows there.
  const char* name;
  int16_t layer;
  Ratios ratios;
  // Both ends are included. The size is cast to int16_t, so max_bits must not exceed 32767.
  int min_bits, max_bits;  // frame size
};

class SearchShortcuts : public AllocationTest, public ::testing::WithParamInterface<SearchCase> {
 protected:
  void Fill(std::mt19937& random, Ratios kind) {
    std::uniform_real_distribution<double> spread(-40.0, 70.0);
    const double few[] = {-5.0, 0.0, 3.0, 7.0, 7.0, 12.5, 20.0, 40.0};
    const double odd[] = {std::nan(""), HUGE_VAL, -HUGE_VAL};
    for (auto& row : smr)
      for (double& v : row) {
        switch (kind) {
          case Ratios::kFewValues: v = few[random() % 8]; break;
          case Ratios::kTiesAtZero: v = random() % 2 ? 0.0 : (random() % 2 ? -0.0 : 16.0); break;
          case Ratios::kAllZero: v = 0.0; break;
          // Scales by a power of ten from 10^5 to 10^18, so one frame mixes magnitudes that differ
          // by many orders.
          case Ratios::kHuge: v = spread(random) * std::pow(10.0, random() % 14 + 5); break;
          default: v = spread(random); break;
        }
      }
    if (kind == Ratios::kLoudLowest) {
      // Places the ratio between 75 and 130, around the 92.01 reached at code 14.
      smr[0][0] = 95.0 + spread(random) * 0.5;
      // A first ratio exactly at the search limit, which stays out.
      if (random() % 2) smr[random() % 2][1 + random() % 31] = -(snr_table_i[14] - smr[0][0] + 1.0);
    }
    if (kind == Ratios::kOneOdd) smr[random() % 2][random() % 32] = odd[random() % 3];
    for (auto& row : scfsi)
      for (int16_t& v : row) v = static_cast<int16_t>(random() % 4);
  }
  // One of the four Layer II tables, for kOddTable with a few subbands'
  // fields widened to 5 bits, their top code's codewords cut to 1 bit or
  // their classes in reverse.
  void PickTable(std::mt19937& random, FrameInfo& info, bool odd) {
    const int16_t number = static_cast<int16_t>(random() % 4);
    // Loads a fresh copy for every frame, so changes made for an earlier one do not pile up.
    // info.alloc points at this member and sees the new content.
    table = AllocTable{};
    info.sblimit = LoadAllocTable(number, &table);
    // A fatal assertion ends only this helper; the calling test would carry on with the frame.
    ASSERT_GT(info.sblimit, 0);
    info.table_number = number;
    // The bound was chosen before the table was known and may lie above its subband limit, for
    // example 16 with a table of fewer subbands.
    info.js_bound = std::min(info.js_bound, info.sblimit);
    if (!odd) return;
    for (int n = 0; n < 4; ++n) {
      const int sb = static_cast<int>(random() % static_cast<unsigned>(info.sblimit));
      AllocEntry* cells = table.cell[sb];
      const unsigned how = random() % 3;
      if (how == 0) {
        cells[0].codeword_bits = 5;
      } else if (how == 1) {
        // Fewer sample bits at the top code than below it.
        cells[(1 << cells[0].codeword_bits) - 1].codeword_bits = 1;
      } else {
        // The classes of codes 1..top - 1 in reverse: ratios that fall with the code.
        const int top = (1 << cells[0].codeword_bits) - 1;
        // With a 4-bit field top is 15, and the swaps run 1 with 14, 2 with 13, up to 7 with 8.
        // The widths stay where they are, so a costlier code can now have a worse ratio.
        for (int a = 1, b = top - 1; a < b; ++a, --b) std::swap(cells[a].quant_class, cells[b].quant_class);
      }
    }
  }
};

TEST_P(SearchShortcuts, MatchThePlainSearch) {
  const SearchCase& c = GetParam();
  std::mt19937 random(static_cast<unsigned>(c.min_bits + c.max_bits + 7 * c.layer));
  for (int frame = 0; frame < 400; ++frame) {
    Fill(random, c.ratios);
    const int16_t channels = frame % 4 == 0 ? 1 : 2;
    FrameInfo info = Info(c.layer, channels, channels == 1 ? 3 : 0);
    // An odd frame number is not a multiple of 4, so half of all frames are stereo with a bound
    // between 4 and 16.
    if (channels == 2 && frame % 2) info.js_bound = static_cast<int16_t>(4 * (1 + random() % 4));
    // Follows Info because it replaces the subband limit and trims the bound that were set there.
    if (c.layer == 2) PickTable(random, info, c.ratios == Ratios::kOddTable);
    header.crc_present = static_cast<int16_t>(frame % 3 == 0);
    const int16_t frame_bits =
        static_cast<int16_t>(c.min_bits + random() % (c.max_bits - c.min_bits + 1));
    Allocation expected;
    // Both counts go in as the frame size and come back as the bits left, so each search needs its
    // own copy.
    int16_t expected_left = frame_bits, available = frame_bits;
    int16_t expected_noisy, noisy;
    if (c.layer == 1) {
      expected_noisy = DistributeBitsIPlain(smr, expected, expected_left, info);
      noisy = DistributeBitsI(smr, allocation, available, info);
    } else {
      expected_noisy = DistributeBitsIIPlain(smr, scfsi, expected, expected_left, info);
      noisy = DistributeBitsII(smr, scfsi, allocation, available, info);
    }
    ASSERT_EQ(available, expected_left) << frame;
    // The return value is compared as well, since a shortcut could reach the right codes and still
    // miscount the noisy pairs.
    ASSERT_EQ(noisy, expected_noisy) << frame;
    for (int k = 0; k < channels; ++k)
      for (int sb = 0; sb < 32; ++sb) ASSERT_EQ(allocation[k][sb], expected[k][sb]) << frame;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, SearchShortcuts,
    ::testing::Values(SearchCase{"OneSpreadSmall", 1, Ratios::kSpread, 200, 1200},
                      SearchCase{"OneSpreadProgram", 1, Ratios::kSpread, 2000, 5400},
                      SearchCase{"OneSpreadRoomy", 1, Ratios::kSpread, 8000, 20000},
                      SearchCase{"OneFewValues", 1, Ratios::kFewValues, 300, 9000},
                      SearchCase{"OneTiesAtZero", 1, Ratios::kTiesAtZero, 300, 9000},
                      SearchCase{"OneAllZero", 1, Ratios::kAllZero, 200, 9000},
                      SearchCase{"OneLoudLowest", 1, Ratios::kLoudLowest, 1000, 12000},
                      SearchCase{"OneOneOdd", 1, Ratios::kOneOdd, 300, 6000},
                      SearchCase{"OneHuge", 1, Ratios::kHuge, 300, 6000},
                      SearchCase{"TwoSpreadSmall", 2, Ratios::kSpread, 300, 2000},
                      SearchCase{"TwoSpreadProgram", 2, Ratios::kSpread, 2000, 9000},
                      SearchCase{"TwoSpreadRoomy", 2, Ratios::kSpread, 12000, 30000},
                      SearchCase{"TwoFewValues", 2, Ratios::kFewValues, 500, 12000},
                      SearchCase{"TwoTiesAtZero", 2, Ratios::kTiesAtZero, 500, 12000},
                      SearchCase{"TwoAllZero", 2, Ratios::kAllZero, 300, 12000},
                      SearchCase{"TwoOneOdd", 2, Ratios::kOneOdd, 500, 9000},
                      SearchCase{"TwoHuge", 2, Ratios::kHuge, 500, 9000},
                      SearchCase{"TwoOddTable", 2, Ratios::kOddTable, 500, 12000}),
    [](const ::testing::TestParamInfo<SearchCase>& p) { return std::string(p.param.name); });

}  // namespace
