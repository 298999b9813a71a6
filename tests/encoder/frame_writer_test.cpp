// Quantiser codes at their boundaries and the bit layout of whole frames.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/bit_stream.h"
#include "common/scale_factor_table.h"
#include "common/table_file.h"
#include "encoder/frame_writer.h"
#include "support/test_support.h"

namespace {

using test_support::DebugCapture;
using test_support::TempDir;

struct CodeCase {
  double d;
  double a;
  double b;
  int32_t half_range;
  uint16_t code;
};

class QuantiserCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(QuantiserCode, MatchesTheWorkedValues) {
  const CodeCase& c = GetParam();
  // d is formed as sample / scale; with scale 1.0 it is the sample itself.
  EXPECT_EQ(QuantiseSample(c.d, 1.0, c.a, c.b, c.half_range), c.code);
}

INSTANTIATE_TEST_SUITE_P(Boundaries, QuantiserCode,
                         ::testing::Values(
                             // Layer I code 1 (3 steps): the worked examples.
                             CodeCase{0.0, quant_a_i[1], quant_b_i[1], 2, 1},
                             CodeCase{0.9, quant_a_i[1], quant_b_i[1], 2, 2},
                             CodeCase{-0.9, quant_a_i[1], quant_b_i[1], 2, 0},
                             // Layer II 3 steps; d = 1.0 reaches code 3.
                             CodeCase{1.0, quant_a[0], quant_b[0], 2, 3},
                             CodeCase{-1.0, quant_a[0], quant_b[0], 2, 0},
                             // x exactly 0 takes the upper half.
                             CodeCase{0.25 / 0.75, quant_a[0], quant_b[0], 2, 2},
                             // 5 steps: codes 0..4.
                             CodeCase{0.999, quant_a[1], quant_b[1], 4, 4},
                             CodeCase{-0.999, quant_a[1], quant_b[1], 4, 0},
                             CodeCase{0.0, quant_a[1], quant_b[1], 4, 2},
                             // 65535 steps: with the printed nine-decimal pair d = 1.0 gives 65534
                             // (the exact fractions would give 65535).
                             CodeCase{1.0, quant_a[16], quant_b[16], 32768, 65534},
                             CodeCase{-1.0, quant_a[16], quant_b[16], 32768, 0},
                             CodeCase{0.0, quant_a[16], quant_b[16], 32768, 32767}));

TEST(QuantiserTables, LayerOneHasItsOwnPair) {
  EXPECT_EQ(quant_a_i[1], quant_a[0]);
  EXPECT_EQ(quant_a_i[2], quant_a[2]);
  for (int a = 3; a <= 14; ++a) {
    EXPECT_EQ(quant_a_i[a], quant_a[a + 1]);
    EXPECT_EQ(quant_b_i[a], quant_b[a + 1]);
  }
  EXPECT_EQ(quant_a[10], 0.999023438);  // printed, not 1023/1024
  EXPECT_EQ(quant_b[14], -0.000061035);
}

// MSB-first reader over a finished stream file.
class BitReader {
 public:
  explicit BitReader(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}
  unsigned Get(int n) {
    unsigned v = 0;
    for (int i = 0; i < n; ++i) {
      const size_t byte = position_ / 8;
      const int bit = byte < bytes_.size() ? (bytes_[byte] >> (7 - position_ % 8)) & 1 : 0;
      v = (v << 1) | static_cast<unsigned>(bit);
      ++position_;
    }
    return v;
  }
  size_t position() const { return position_; }
  size_t size_bits() const { return 8 * bytes_.size(); }

 private:
  std::vector<unsigned char> bytes_;
  size_t position_ = 0;
};

class FrameLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LoadTableIndex(test_support::SourceDataFile().c_str()), 0);
    ASSERT_EQ(LoadAllocTable(1, &table), 30);
    header = FrameHeader{1, 2, 0, 10, 0, 0, 0, 0, 0, 0, 1, 0};
    info = FrameInfo{};
    info.header = &header;
    info.alloc = &table;
    info.table_number = 1;
    info.channels = 2;
    info.sblimit = 30;
    info.js_bound = 30;
    std::memset(allocation, 0, sizeof allocation);
    std::memset(scfsi, 0, sizeof scfsi);
    std::memset(scf_index, 0, sizeof scf_index);
    std::memset(j_scf_index, 0, sizeof j_scf_index);
    std::memset(sb_sample, 0, sizeof sb_sample);
    std::memset(j_sample, 0, sizeof j_sample);
    std::memset(codes, 0, sizeof codes);
  }
  std::vector<unsigned char> Finish(BitStream& stream) {
    BitStreamFinish(stream);
    return test_support::ReadFileBytes(path);
  }

  TempDir dir;
  std::string path = dir.file("frame.mp2");
  AllocTable table{};
  FrameHeader header{};
  FrameInfo info{};
  Allocation allocation;
  ScaleSelect scfsi;
  ScaleIndex scf_index;
  JointScaleIndex j_scf_index;
  SubbandSamples sb_sample;
  JointSamples j_sample;
  SubbandCodes codes;
};

TEST_F(FrameLayout, HeaderOfTheDefaultStereoFrame) {
  BitStream stream{};
  BitStreamCreate(stream, path.c_str(), 4096);
  WriteHeader(stream, info);
  const auto bytes = Finish(stream);
  ASSERT_EQ(bytes.size(), 5u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFD);
  EXPECT_EQ(bytes[2], 0xA0);
  EXPECT_EQ(bytes[3], 0x04);
}

TEST_F(FrameLayout, LayerOneHeaderWithCrcAndFlags) {
  header = FrameHeader{1, 1, 1, 14, 2, 1, 0, 3, 0, 1, 0, 3};
  BitStream stream{};
  BitStreamCreate(stream, path.c_str(), 4096);
  WriteHeader(stream, info);
  WriteCrcWord(stream, 0xBEEF);
  BitReader r(Finish(stream));
  EXPECT_EQ(r.Get(12), 0xFFFu);
  EXPECT_EQ(r.Get(1), 1u);  // id
  EXPECT_EQ(r.Get(2), 3u);  // Layer I
  EXPECT_EQ(r.Get(1), 0u);  // protected
  EXPECT_EQ(r.Get(4), 14u);
  EXPECT_EQ(r.Get(2), 2u);
  EXPECT_EQ(r.Get(1), 1u);  // padding
  EXPECT_EQ(r.Get(1), 0u);
  EXPECT_EQ(r.Get(2), 3u);
  EXPECT_EQ(r.Get(2), 0u);
  EXPECT_EQ(r.Get(1), 1u);
  EXPECT_EQ(r.Get(1), 0u);
  EXPECT_EQ(r.Get(2), 3u);
  EXPECT_EQ(r.Get(16), 0xBEEFu);
}

// A Layer II stereo frame with a joint tail: allocation fields per channel
// below the bound and one above, scfsi then scale factors of both channels,
// then samples granule by granule, grouped where the class groups.
TEST_F(FrameLayout, LayerTwoFieldOrder) {
  header.mode = 1;
  header.mode_extension = 0;
  info.js_bound = 4;
  allocation[0][0] = 1;  // 3 steps, grouped in 5 bits
  allocation[1][0] = 3;  // 15 steps (table 1 subband 0: code 3), three 4-bit codes
  allocation[0][5] = 2;  // joint subband: copied to channel 1
  allocation[1][5] = 2;
  scfsi[0][0] = 2;
  scfsi[1][0] = 1;
  scfsi[0][5] = 3;
  scfsi[1][5] = 0;
  for (int p = 0; p < 3; ++p) {
    scf_index[0][p][0] = 20;
    scf_index[1][p][0] = static_cast<uint16_t>(p == 2 ? 22 : 25);
    scf_index[0][p][5] = static_cast<uint16_t>(p == 0 ? 40 : 41);
    scf_index[1][p][5] = static_cast<uint16_t>(50 + p);
    j_scf_index[p][5] = 10;
    for (int s = 0; s < 12; ++s) {
      sb_sample[0][p][s][0] = 0.0;  // code 1 in every block
      sb_sample[1][p][s][0] = scale_factor_table[25] * 0.99;
      j_sample[p][s][5] = -scale_factor_table[10];
    }
  }
  QuantiseII(scf_index, sb_sample, j_scf_index, j_sample, allocation, codes, info);
  BitStream stream{};
  BitStreamCreate(stream, path.c_str(), 4096);
  WriteHeader(stream, info);
  WriteAllocationII(stream, allocation, info);
  WriteScaleFactorsII(stream, allocation, scfsi, scf_index, info);
  WriteSamplesII(stream, codes, allocation, info);
  const uint32_t bits = BitsTransferred(stream);
  BitReader r(Finish(stream));
  r.Get(32);
  for (int sb = 0; sb < 30; ++sb) {
    const int nbal = table.cell[sb][0].codeword_bits;
    for (int k = 0; k < (sb < 4 ? 2 : 1); ++k) EXPECT_EQ(r.Get(nbal), unsigned(allocation[k][sb]));
  }
  EXPECT_EQ(r.Get(2), 2u);  // scfsi: sb 0 ch 0, ch 1, sb 5 ch 0, ch 1
  EXPECT_EQ(r.Get(2), 1u);
  EXPECT_EQ(r.Get(2), 3u);
  EXPECT_EQ(r.Get(2), 0u);
  EXPECT_EQ(r.Get(6), 20u);  // scfsi 2: part 0
  EXPECT_EQ(r.Get(6), 25u);  // scfsi 1: parts 0 and 2
  EXPECT_EQ(r.Get(6), 22u);
  EXPECT_EQ(r.Get(6), 40u);  // scfsi 3: parts 0 and 2
  EXPECT_EQ(r.Get(6), 41u);
  EXPECT_EQ(r.Get(6), 50u);  // scfsi 0: all three
  EXPECT_EQ(r.Get(6), 51u);
  EXPECT_EQ(r.Get(6), 52u);
  const AllocEntry& e0 = table.cell[0][1];
  const AllocEntry& e1 = table.cell[0][3];
  const AllocEntry& e5 = table.cell[5][2];
  ASSERT_NE(e0.grouping, 3);
  ASSERT_EQ(e1.grouping, 3);
  const unsigned joint_code = codes[0][0][0][5];
  EXPECT_EQ(joint_code, 0u);  // -1.0 at the bottom of the range
  for (int part = 0; part < 3; ++part)
    for (int g = 0; g < 4; ++g) {
      EXPECT_EQ(r.Get(e0.codeword_bits), (1u * 3 + 1) * 3 + 1);  // three codes 1, grouped
      const unsigned c1 = codes[1][part][3 * g][0];
      EXPECT_EQ(c1, part == 2 ? 11u : 14u);  // 0.99 of its scale, or 0.495 in part 2
      for (int j = 0; j < 3; ++j) EXPECT_EQ(r.Get(e1.codeword_bits), c1);
      if (e5.grouping == 3) {
        for (int j = 0; j < 3; ++j) EXPECT_EQ(r.Get(e5.codeword_bits), joint_code);
      } else {
        EXPECT_EQ(r.Get(e5.codeword_bits), 0u);
      }
    }
  EXPECT_EQ(r.position(), bits);
  ASSERT_NE(bits % 8, 0u);
  EXPECT_EQ(r.size_bits(), (bits + 7) / 8 * 8);  // the partial last byte is written out
}

TEST_F(FrameLayout, FiveStepGranuleIsOneGroupedWord) {
  info.channels = 1;
  header.mode = 3;
  allocation[0][2] = 1;
  // Table 1 subband 2 code 1 is 3 steps; use a table cell of 5 steps instead.
  table.cell[2][1] = AllocEntry{5, 7, 1, 1};
  codes[0][0][0][2] = 4;
  codes[0][0][1][2] = 0;
  codes[0][0][2][2] = 1;
  BitStream stream{};
  BitStreamCreate(stream, path.c_str(), 4096);
  WriteSamplesII(stream, codes, allocation, info);
  BitReader r(Finish(stream));
  EXPECT_EQ(r.Get(7), 29u);  // (1 * 5 + 0) * 5 + 4
}

TEST_F(FrameLayout, OverscaledSampleIsReportedAndStillCoded) {
  info.channels = 1;
  header.mode = 3;
  allocation[0][3] = 1;
  scf_index[0][1][3] = 20;
  sb_sample[0][1][7][3] = scale_factor_table[20] * 1.5;
  sb_sample[0][1][8][3] = scale_factor_table[20];  // exactly 1.0: not reported
  DebugCapture capture;
  QuantiseII(scf_index, sb_sample, j_scf_index, j_sample, allocation, codes, info);
  EXPECT_EQ(capture.text(), "Not scaled properly 0 1 7 3\n");
  EXPECT_EQ(codes[0][1][8][3], 3);
  for (int s = 0; s < 12; ++s)
    for (int sb = 30; sb < 32; ++sb) EXPECT_EQ(codes[0][2][s][sb], 0);
}

TEST_F(FrameLayout, LayerOneJointFrameUsesMidSamplesAndBothScaleFactors) {
  header = FrameHeader{1, 1, 0, 14, 0, 0, 0, 1, 1, 0, 1, 0};
  info.sblimit = 32;
  info.alloc = nullptr;
  info.js_bound = 8;
  allocation[0][10] = 3;
  allocation[1][10] = 3;
  scf_index[0][0][10] = 7;
  scf_index[1][0][10] = 9;
  j_scf_index[0][10] = 4;
  for (int s = 0; s < 12; ++s) j_sample[0][s][10] = scale_factor_table[4] * 0.5;
  QuantiseI(scf_index, sb_sample, j_scf_index, j_sample, allocation, codes, info);
  BitStream stream{};
  BitStreamCreate(stream, path.c_str(), 4096);
  WriteHeader(stream, info);
  WriteAllocationI(stream, allocation, info);
  WriteScaleFactorsI(stream, scf_index, allocation, info);
  WriteSamplesI(stream, codes, allocation, info);
  const uint32_t bits = BitsTransferred(stream);
  EXPECT_EQ(bits, 32u + 4 * (8 * 2 + 24) + 12 + 12 * 4);
  BitReader r(Finish(stream));
  r.Get(32);
  for (int sb = 0; sb < 32; ++sb)
    for (int k = 0; k < (sb < 8 ? 2 : 1); ++k) EXPECT_EQ(r.Get(4), unsigned(allocation[k][sb]));
  EXPECT_EQ(r.Get(6), 7u);
  EXPECT_EQ(r.Get(6), 9u);
  // 0.5 with 15 steps: x = 0.9375 * 0.5 - 0.0625, code 8 + trunc(8x) = 11.
  for (int s = 0; s < 12; ++s) EXPECT_EQ(r.Get(4), 11u);
}

}  // namespace
