// CRC-16 of the protected bits of Layer I and II frames.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/crc.h"
#include "common/named_buffer.h"
#include "common/table_file.h"
#include "support/test_support.h"

namespace {

// The register after feeding bits one at a time from 0xFFFF.
uint16_t CrcOfBits(const std::vector<int>& bits) {
  uint16_t crc = 0xFFFF;
  for (int bit : bits) CrcUpdate(static_cast<uint16_t>(bit), 1, crc);
  return crc;
}

// Pushes the low width bits of value, most significant first, so value 5 with width 4 adds 0, 1,
// 0, 1. A width of 0 adds nothing, which the random test relies on.
void Append(std::vector<int>& bits, int value, int width) {
  for (int i = width - 1; i >= 0; --i) bits.push_back((value >> i) & 1);
}

// Every expected sequence starts with these nine fields, 16 bits in all, in this order. The layer
// is not among them, so header_.layer has no effect on the expected value.
std::vector<int> HeaderBits(const FrameHeader& h) {
  std::vector<int> bits;
  Append(bits, h.bitrate_index, 4);
  Append(bits, h.sampling_frequency, 2);
  Append(bits, h.padding_bit, 1);
  Append(bits, h.private_bit, 1);
  Append(bits, h.mode, 2);
  Append(bits, h.mode_extension, 2);
  Append(bits, h.copyright, 1);
  Append(bits, h.original, 1);
  Append(bits, h.emphasis, 2);
  return bits;
}

TEST(CrcUpdate, MatchesTheCatalogueCheckValue) {
  // CRC-16 with polynomial 0x8005, initial 0xFFFF, no reflection: the check
  // value of "123456789" is 0xAEE7.
  uint16_t crc = 0xFFFF;
  for (const char* p = "123456789"; *p != '\0'; ++p) CrcUpdate(static_cast<uint8_t>(*p), 8, crc);
  EXPECT_EQ(crc, 0xAEE7);
}

TEST(CrcUpdate, ZeroBitsLeaveTheRegister) {
  uint16_t crc = 0x1234;
  CrcUpdate(0xFFFF, 0, crc);
  EXPECT_EQ(crc, 0x1234);
}

TEST(CrcUpdate, OnlyTheLowBitsCount) {
  uint16_t a = 0xFFFF, b = 0xFFFF;
  CrcUpdate(0x0005, 4, a);
  CrcUpdate(0xFFF5, 4, b);
  EXPECT_EQ(a, b);
}

// info_ points at header_, so a test that edits header_ changes what the CRC functions see without
// rebuilding info_. GoogleTest builds a new fixture object for each test, so such edits do not
// carry over.
class LayerCrc : public ::testing::Test {
 protected:
  FrameHeader header_{1, 1, 1, 9, 1, 0, 0, 3, 0, 0, 1, 0};
  FrameInfo info_{&header_, 3, nullptr, -1, 1, 32, 32};
  int16_t allocation_[2][32] = {};
  int16_t scfsi_[2][32] = {};
};

TEST_F(LayerCrc, LayerISingleChannelFeedsThirtyTwoCodes) {
  std::vector<int> bits = HeaderBits(header_);
  for (int sb = 0; sb < 32; ++sb) {
    allocation_[0][sb] = static_cast<int16_t>((sb * 5) & 15);
    allocation_[1][sb] = 9;  // second channel is not coded
    Append(bits, allocation_[0][sb], 4);
  }
  // The expected value starts from 0xFFFF, so the match below needs LayerICrc to set the register
  // itself instead of continuing from the 0 passed in.
  uint16_t crc = 0;
  LayerICrc(info_, allocation_, crc);
  EXPECT_EQ(crc, CrcOfBits(bits));
}

TEST_F(LayerCrc, LayerIJointStereoFeedsBothChannelsBelowTheBound) {
  header_.mode = 1;
  header_.mode_extension = 1;
  info_.channels = 2;
  info_.js_bound = 8;
  std::vector<int> bits = HeaderBits(header_);
  for (int sb = 0; sb < 32; ++sb) {
    allocation_[0][sb] = static_cast<int16_t>(sb & 15);
    allocation_[1][sb] = static_cast<int16_t>((15 - sb) & 15);
  }
  for (int sb = 0; sb < 32; ++sb) {
    Append(bits, allocation_[0][sb], 4);
    if (sb < 8) Append(bits, allocation_[1][sb], 4);
  }
  // Sixteen header bits, two four-bit codes in subbands 0 to 7 and one in each of the other 24
  // give 16 + 4 * 40 = 176.
  ASSERT_EQ(bits.size(), 16u + 4 * (8 * 2 + 24));
  uint16_t crc = 0;
  LayerICrc(info_, allocation_, crc);
  EXPECT_EQ(crc, CrcOfBits(bits));
}

TEST_F(LayerCrc, HeaderRepeatsAndPaddingChangesTheWord) {
  uint16_t first = 0, second = 0, padded = 0;
  LayerICrc(info_, allocation_, first);
  LayerICrc(info_, allocation_, second);
  header_.padding_bit = 1;
  LayerICrc(info_, allocation_, padded);
  EXPECT_EQ(first, second);
  EXPECT_NE(first, padded);
}

class LayerIICrcTest : public LayerCrc {
 protected:
  // A failed ASSERT here skips the test body, but GoogleTest still runs TearDown, with table_
  // still null if the first check was the one that failed. The 27 returned for table 0 is the
  // subband count put into info_ below.
  void SetUp() override {
    ASSERT_EQ(LoadTableIndex(test_support::SourceDataFile().c_str()), 0);
    table_ = static_cast<AllocTable*>(AllocBuffer(sizeof(AllocTable), "alloc"));
    ASSERT_EQ(LoadAllocTable(0, table_), 27);
    header_.layer = 2;
    header_.mode = 0;
    info_ = FrameInfo{&header_, 0, table_, 0, 2, 27, 27};
  }
  void TearDown() override { FreeBuffer(table_); }
  AllocTable* table_ = nullptr;
};

TEST_F(LayerIICrcTest, AllocationsByNbalThenSelectionInformation) {
  std::vector<int> bits = HeaderBits(header_);
  for (int sb = 0; sb < 27; ++sb) {
    int nbal = table_->cell[sb][0].codeword_bits;
    for (int ch = 0; ch < 2; ++ch) {
      // Every third subband of a channel gets code 0, and the remainder keeps the others within
      // nbal bits. The remainder can be 0 too: with a width of 4, subband 16 of channel 0 gives 16
      // % 16.
      allocation_[ch][sb] =
          static_cast<int16_t>((sb + ch) % 3 == 0 ? 0 : (sb + 2 * ch) % (1 << nbal));
      scfsi_[ch][sb] = static_cast<int16_t>((sb + ch) & 3);
      Append(bits, allocation_[ch][sb], nbal);
    }
  }
  // The selection bits follow all the allocation codes, so this cannot be merged into the loop
  // above. Testing the stored code covers zeros from either branch of the expression there.
  for (int sb = 0; sb < 27; ++sb) {
    for (int ch = 0; ch < 2; ++ch) {
      if (allocation_[ch][sb] != 0) Append(bits, scfsi_[ch][sb], 2);
    }
  }
  uint16_t crc = 0;
  LayerIICrc(info_, allocation_, scfsi_, crc);
  EXPECT_EQ(crc, CrcOfBits(bits));
}

TEST_F(LayerIICrcTest, NoCodedSubbandFeedsNoSelectionBits) {
  std::vector<int> bits = HeaderBits(header_);
  for (int sb = 0; sb < 27; ++sb) Append(bits, 0, 2 * table_->cell[sb][0].codeword_bits);
  uint16_t plain = 0, with_scfsi = 0;
  LayerIICrc(info_, allocation_, scfsi_, plain);
  for (auto& row : scfsi_)
    for (auto& v : row) v = 3;
  LayerIICrc(info_, allocation_, scfsi_, with_scfsi);
  EXPECT_EQ(plain, CrcOfBits(bits));
  EXPECT_EQ(with_scfsi, plain);
}

TEST_F(LayerIICrcTest, MissingTableFeedsTheHeaderOnly) {
  info_.sblimit = -1;
  info_.js_bound = -1;
  uint16_t crc = 0;
  LayerIICrc(info_, allocation_, scfsi_, crc);
  EXPECT_EQ(crc, CrcOfBits(HeaderBits(header_)));
}

// Random frames against the bit-by-bit register, with field widths from 0
// to 20 (above 16 the value's bits are led by zeros), so that fields of
// every length meet the byte steps at every offset.
TEST_F(LayerIICrcTest, RandomFieldsMatchTheBitByBitRegister) {
  std::mt19937 rng(11);
  AllocTable wide{};
  for (int round = 0; round < 200; ++round) {
    header_.bitrate_index = static_cast<int16_t>(rng() % 16);
    header_.padding_bit = static_cast<int16_t>(rng() % 2);
    header_.mode = static_cast<int16_t>(rng() % 4);
    // Initialisers in braces are evaluated left to right, so the fixed seed yields the same frames
    // on each run. The last two are drawn independently from 0 to 32, so the joint-stereo bound
    // may lie above, at or below the subband limit.
    info_ = FrameInfo{&header_,
                      0,
                      &wide,
                      0,
                      static_cast<int16_t>(1 + rng() % 2),
                      static_cast<int16_t>(rng() % 33),
                      static_cast<int16_t>(rng() % 33)};
    std::vector<int> bits = HeaderBits(header_);
    for (int sb = 0; sb < 32; ++sb) {
      wide.cell[sb][0].codeword_bits = static_cast<int16_t>(rng() % 21);
      for (int ch = 0; ch < 2; ++ch) {
        allocation_[ch][sb] = static_cast<int16_t>(rng() % 3 == 0 ? 0 : rng() & 0xFFFF);
        scfsi_[ch][sb] = static_cast<int16_t>(rng() & 0xFFFF);
      }
    }
    const int channels = info_.channels;
    for (int sb = 0; sb < info_.sblimit; ++sb)
      for (int ch = 0; ch < (sb < info_.js_bound ? channels : 1); ++ch) {
        const int width = wide.cell[sb][0].codeword_bits;
        // A width of 18 gives two zeros and then the 16 stored bits. A code of 0xFFFF is held as
        // -1 in int16_t, so the leading bits have to be zeros, not copies of the sign.
        if (width > 16) Append(bits, 0, width - 16);
        Append(bits, static_cast<uint16_t>(allocation_[ch][sb]), width > 16 ? 16 : width);
      }
    // Both channels are visited even from js_bound up, where the second channel's code was not
    // fed: its own stored code still decides whether its two selection bits follow.
    for (int sb = 0; sb < info_.sblimit; ++sb)
      for (int ch = 0; ch < channels; ++ch)
        if (allocation_[ch][sb] != 0) Append(bits, scfsi_[ch][sb], 2);
    uint16_t crc = 0;
    LayerIICrc(info_, allocation_, scfsi_, crc);
    ASSERT_EQ(crc, CrcOfBits(bits)) << "round " << round;
    uint16_t crc_i = 0;
    // The same data serves Layer I, which takes the low four bits of each code and runs over all
    // 32 subbands, whatever sblimit and the table widths say.
    LayerICrc(info_, allocation_, crc_i);
    std::vector<int> bits_i = HeaderBits(header_);
    for (int sb = 0; sb < 32; ++sb)
      for (int ch = 0; ch < (sb < info_.js_bound ? channels : 1); ++ch)
        Append(bits_i, allocation_[ch][sb], 4);
    ASSERT_EQ(crc_i, CrcOfBits(bits_i)) << "round " << round;
  }
}

}  // namespace
