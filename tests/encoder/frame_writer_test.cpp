// Quantiser codes at their boundaries and the bit layout of whole frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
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
  // All four allocation tables, for frames of every table.
  void LoadAllTables() {
    for (int t = 0; t < 4; ++t) limits[t] = LoadAllocTable(t, &tables[t]);
  }
  // The shape of a frame of the random-frame tests: table frame % 4, mono
  // every fifth frame, a joint-stereo bound every third.
  void ShapeFrame(int frame, std::mt19937& random) {
    const int t = frame % 4;
    info.alloc = &tables[t];
    info.sblimit = static_cast<int16_t>(limits[t]);
    info.channels = frame % 5 == 0 ? 1 : 2;
    info.js_bound = static_cast<int16_t>(frame % 3 == 0 ? 4 * (1 + random() % 4) : 32);
  }
  AllocTable tables[4]{};
  int limits[4] = {};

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

// Layer I's sample codes, joined into words, against the same codes one by
// one through WriteBits: random allocations of every width, codes with
// stray bits above their width, stereo, joint stereo and mono, and frames
// at every bit offset, so that flushes fall inside the frames' codes.
TEST_F(FrameLayout, LayerOneSamplesMatchCodesOneByOne) {
  std::mt19937 random(5);
  const std::string plain_path = dir.file("plain.mp1");
  BitStream joined{}, plain{};
  BitStreamCreate(joined, path.c_str(), 4096);
  BitStreamCreate(plain, plain_path.c_str(), 4096);
  header.layer = 1;
  info.alloc = nullptr;
  info.sblimit = 32;
  for (int frame = 0; frame < 300; ++frame) {
    info.channels = frame % 5 == 0 ? 1 : 2;
    info.js_bound = static_cast<int16_t>(frame % 3 == 0 ? 4 * (1 + random() % 4) : 32);
    for (int k = 0; k < 2; ++k)
      for (int sb = 0; sb < 32; ++sb)
        allocation[k][sb] = static_cast<int16_t>(random() % 3 == 0 ? 0 : random() % 15);
    for (auto& channel : codes)
      for (auto& block : channel[0])
        for (uint16_t& code : block) code = static_cast<uint16_t>(random());
    const int16_t skew = static_cast<int16_t>(1 + random() % 16);
    WriteBits(joined, static_cast<uint16_t>(frame), skew);
    WriteBits(plain, static_cast<uint16_t>(frame), skew);
    WriteSamplesI(joined, codes, allocation, info);
    for (int s = 0; s < 12; ++s)
      for (int sb = 0; sb < 32; ++sb)
        for (int k = 0; k < (sb < info.js_bound ? info.channels : 1); ++k) {
          const int bits = allocation[k][sb] + 1;
          if (allocation[k][sb] != 0)
            WriteBits(plain, static_cast<uint16_t>(codes[k][0][s][sb] & ((1u << bits) - 1u)),
                      static_cast<int16_t>(bits));
        }
    ASSERT_EQ(BitsTransferred(joined), BitsTransferred(plain)) << frame;
  }
  BitStreamFinish(plain);
  EXPECT_EQ(Finish(joined), test_support::ReadFileBytes(plain_path));
}

// Layer II's sample codes, joined into words, against the same codes one by
// one through WriteBits: random allocations in every table (grouped and
// ungrouped cells of every width), codes with stray bits above their width,
// stereo, joint stereo and mono, and frames at every bit offset, so that
// flushes fall inside the frames' codes.
TEST_F(FrameLayout, LayerTwoSamplesMatchCodesOneByOne) {
  std::mt19937 random(7);
  const std::string plain_path = dir.file("plain.mp2");
  BitStream joined{}, plain{};
  BitStreamCreate(joined, path.c_str(), 4096);
  BitStreamCreate(plain, plain_path.c_str(), 4096);
  LoadAllTables();
  for (int frame = 0; frame < 400; ++frame) {
    const int t = frame % 4;
    ShapeFrame(frame, random);
    for (int k = 0; k < 2; ++k)
      for (int sb = 0; sb < 32; ++sb) {
        const int codes_in_cell = 1 << tables[t].cell[sb][0].codeword_bits;
        allocation[k][sb] = static_cast<int16_t>(
            random() % 4 == 0 ? 0 : random() % (codes_in_cell < 16 ? codes_in_cell : 16));
      }
    for (auto& channel : codes)
      for (auto& part : channel)
        for (auto& block : part)
          for (uint16_t& code : block) code = static_cast<uint16_t>(random());
    const int16_t skew = static_cast<int16_t>(1 + random() % 16);
    WriteBits(joined, static_cast<uint16_t>(frame), skew);
    WriteBits(plain, static_cast<uint16_t>(frame), skew);
    WriteSamplesII(joined, codes, allocation, info);
    for (int p = 0; p < 3; ++p)
      for (int g = 0; g < 4; ++g)
        for (int sb = 0; sb < info.sblimit; ++sb)
          for (int k = 0; k < (sb < info.js_bound ? info.channels : 1); ++k) {
            const int a = allocation[k][sb];
            if (a == 0) continue;
            const AllocEntry& e = tables[t].cell[sb][a];
            const unsigned mask = (1u << e.codeword_bits) - 1u;
            const uint16_t* q = &codes[k][p][3 * g][sb];
            if (e.grouping == 3) {
              for (int j = 0; j < 3; ++j)
                WriteBits(plain, static_cast<uint16_t>(q[32 * j] & mask), e.codeword_bits);
            } else {
              const unsigned word = (q[64] * e.step_count + q[32]) * e.step_count + q[0];
              WriteBits(plain, static_cast<uint16_t>(word & mask), e.codeword_bits);
            }
          }
    ASSERT_EQ(BitsTransferred(joined), BitsTransferred(plain)) << frame;
  }
  BitStreamFinish(plain);
  EXPECT_EQ(Finish(joined), test_support::ReadFileBytes(plain_path));
}

// A Layer II frame's header, allocation fields, selection fields and scale
// factors, joined into words, against the same fields one by one through
// WriteBits: every table, random header fields and allocations, every
// scfsi and values outside 0..3, indices with stray bits above their six,
// stereo, joint stereo and mono, and frames at every bit offset, so that
// flushes fall inside the fields.
TEST_F(FrameLayout, LayerTwoSideInformationMatchesFieldsOneByOne) {
  std::mt19937 random(11);
  const std::string plain_path = dir.file("plain_side.mp2");
  BitStream joined{}, plain{};
  BitStreamCreate(joined, path.c_str(), 4096);
  BitStreamCreate(plain, plain_path.c_str(), 4096);
  LoadAllTables();
  for (int frame = 0; frame < 600; ++frame) {
    const int t = frame % 4;
    ShapeFrame(frame, random);
    int16_t* fields[] = {&header.id,        &header.layer,       &header.crc_present,
                         &header.bitrate_index, &header.sampling_frequency, &header.padding_bit,
                         &header.private_bit, &header.mode,       &header.mode_extension,
                         &header.copyright, &header.original,    &header.emphasis};
    for (int16_t* f : fields) *f = static_cast<int16_t>(random() % 40 - 8);
    for (int k = 0; k < 2; ++k)
      for (int sb = 0; sb < 32; ++sb) {
        allocation[k][sb] = static_cast<int16_t>(random() % 3 == 0 ? 0 : random() % 20);
        scfsi[k][sb] = static_cast<int16_t>(random() % 8 == 0 ? random() % 9 - 3 : random() % 4);
        for (int p = 0; p < 3; ++p) scf_index[k][p][sb] = static_cast<uint16_t>(random());
      }
    const int16_t skew = static_cast<int16_t>(1 + random() % 16);
    WriteBits(joined, static_cast<uint16_t>(frame), skew);
    WriteBits(plain, static_cast<uint16_t>(frame), skew);
    WriteHeader(joined, info);
    WriteAllocationII(joined, allocation, info);
    WriteScaleFactorsII(joined, allocation, scfsi, scf_index, info);
    const auto put = [&plain](int value, int bits) {
      WriteBits(plain, static_cast<uint16_t>(static_cast<unsigned>(value) & ((1u << bits) - 1u)),
                static_cast<int16_t>(bits));
    };
    put(0xFFF, 12);
    put(header.id & 1, 1);
    put(4 - header.layer, 2);
    put(header.crc_present == 0 ? 1 : 0, 1);
    put(header.bitrate_index, 4);
    put(header.sampling_frequency, 2);
    put(header.padding_bit & 1, 1);
    put(header.private_bit & 1, 1);
    put(header.mode, 2);
    put(header.mode_extension, 2);
    put(header.copyright & 1, 1);
    put(header.original & 1, 1);
    put(header.emphasis, 2);
    for (int sb = 0; sb < info.sblimit; ++sb)
      for (int k = 0; k < (sb < info.js_bound ? info.channels : 1); ++k)
        put(allocation[k][sb], tables[t].cell[sb][0].codeword_bits);
    for (int sb = 0; sb < info.sblimit; ++sb)
      for (int k = 0; k < info.channels; ++k)
        if (allocation[k][sb] != 0) put(scfsi[k][sb], 2);
    for (int sb = 0; sb < info.sblimit; ++sb)
      for (int k = 0; k < info.channels; ++k) {
        if (allocation[k][sb] == 0) continue;
        put(scf_index[k][0][sb], 6);
        if (scfsi[k][sb] == 0) put(scf_index[k][1][sb], 6);
        if (scfsi[k][sb] != 2) put(scf_index[k][2][sb], 6);
      }
    ASSERT_EQ(BitsTransferred(joined), BitsTransferred(plain)) << frame;
  }
  BitStreamFinish(plain);
  EXPECT_EQ(Finish(joined), test_support::ReadFileBytes(plain_path));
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

// The quantisers against their plain paths on random frames: every code of
// the array (uncoded ones keep a marker, those past the limit are cleared),
// stereo, joint stereo at each bound and mono, a limit inside a group of
// four subbands and one below a whole group, samples across the whole
// range, exactly at +-1 and 0, at the code boundaries and one step of
// rounding off them, and NaN.
class QuantiserPaths : public FrameLayout, public ::testing::WithParamInterface<int> {
 protected:
  double Sample(std::mt19937& rng, double scale, double a, double b, int32_t half_range) {
    switch (rng() % 8) {
      case 0:
        return 0.0;
      case 1:
        return (rng() % 2 ? 1.0 : -1.0) * scale;
      case 2: {
        // d with a * d + b at a boundary j / half_range - 1 or j / half_range.
        const int32_t j = static_cast<int32_t>(rng() % static_cast<uint32_t>(2 * half_range + 1));
        const double x = static_cast<double>(j) / half_range - 1.0;
        const double d = (x - b) / a;
        const int nudge = static_cast<int>(rng() % 3) - 1;
        return nudge == 0 ? d * scale : std::nextafter(d * scale, nudge * 1e300);
      }
      case 3:
        return std::nan("");
      default:
        return (2.0 * (rng() / 4294967296.0) - 1.0) * scale;
    }
  }
  // Half of them multiples of 3, whose scale factors are powers of two:
  // there the boundary samples give exactly the d they were made from.
  static uint16_t ScaleIndexOf(std::mt19937& rng) {
    return static_cast<uint16_t>(rng() % 2 ? 3 * (rng() % 21) : rng() % 63);
  }
  void Fill(std::mt19937& rng, int layer) {
    for (int k = 0; k < 2; ++k)
      for (int sb = 0; sb < 32; ++sb) {
        allocation[k][sb] =
            static_cast<int16_t>(rng() % 4 == 0 ? 0 : rng() % (layer == 1 ? 15 : 16));
        for (int p = 0; p < 3; ++p) scf_index[k][p][sb] = ScaleIndexOf(rng);
      }
    for (int p = 0; p < 3; ++p)
      for (int sb = 0; sb < 32; ++sb) j_scf_index[p][sb] = ScaleIndexOf(rng);
    // The quantiser of a lane picks the boundaries; any pair serves for the others.
    auto pair = [&](int sb, int k, double& a, double& b, int32_t& h) {
      const int code = allocation[k][sb];
      if (layer == 1 || code == 0) {
        const int c = code < 1 || code > 14 ? 1 : code;
        a = quant_a_i[c], b = quant_b_i[c], h = int32_t{1} << c;
        return;
      }
      const AllocEntry& e = table.cell[sb][code];
      a = quant_a[e.quant_class], b = quant_b[e.quant_class];
      int n = 1;
      while ((1 << n) < e.step_count) ++n;
      h = int32_t{1} << (n - 1);
    };
    for (int p = 0; p < 3; ++p)
      for (int s = 0; s < 12; ++s)
        for (int sb = 0; sb < 32; ++sb) {
          double a, b;
          int32_t h;
          for (int k = 0; k < 2; ++k) {
            pair(sb, k, a, b, h);
            sb_sample[k][p][s][sb] = Sample(rng, scale_factor_table[scf_index[k][p][sb]], a, b, h);
          }
          pair(sb, 0, a, b, h);
          j_sample[p][s][sb] = Sample(rng, scale_factor_table[j_scf_index[p][sb]], a, b, h);
        }
  }
};

TEST_P(QuantiserPaths, WideCodesEqualPlainCodes) {
  std::mt19937 rng(static_cast<unsigned>(GetParam()));
  for (int round = 0; round < 60; ++round) {
    const int layer = 1 + round % 2;
    const int shape = (round / 2) % 5;  // stereo, joint at 4 / 12 / 16, mono
    info.channels = shape == 4 ? 1 : 2;
    info.sblimit = layer == 1 ? 32 : (round < 40 ? 30 : 27);
    info.alloc = layer == 1 ? nullptr : &table;
    info.js_bound = shape == 0 || shape == 4 ? info.sblimit : (shape == 1 ? 4 : 4 * shape + 4);
    Fill(rng, layer);
    // From round 40 on every sample lies within its scale factor (boundary
    // samples above are brought back to it), so that the wide path's codes
    // stand unless one sample is put beyond it below.
    if (round >= 40)
      for (int p = 0; p < 3; ++p)
        for (int s = 0; s < 12; ++s)
          for (int sb = 0; sb < 32; ++sb) {
            const int part = layer == 1 ? 0 : p;
            for (int k = 0; k < 2; ++k) {
              const double scale = scale_factor_table[scf_index[k][part][sb]];
              double& x = sb_sample[k][p][s][sb];
              if (std::fabs(x) > scale) x = std::copysign(scale, x);
            }
            const double scale = scale_factor_table[j_scf_index[part][sb]];
            double& x = j_sample[p][s][sb];
            if (std::fabs(x) > scale) x = std::copysign(scale, x);
          }
    if (round % 10 >= 8) {  // one sample beyond its scale factor
      const int k = 0, p = round % 3, s = static_cast<int>(rng() % 12), sb = 2;
      allocation[k][sb] = 3;
      sb_sample[k][p][s][sb] = 1.25 * scale_factor_table[scf_index[k][layer == 1 ? 0 : p][sb]];
    }
    SubbandCodes wide, plain;
    std::memset(wide, 0xA5, sizeof wide);
    std::memset(plain, 0xA5, sizeof plain);
    DebugCapture capture;
    if (layer == 1)
      QuantiseI(scf_index, sb_sample, j_scf_index, j_sample, allocation, wide, info);
    else
      QuantiseII(scf_index, sb_sample, j_scf_index, j_sample, allocation, wide, info);
    const std::string wide_text = capture.text();
    capture.clear();
    if (layer == 1)
      QuantiseIPlain(scf_index, sb_sample, j_scf_index, j_sample, allocation, plain, info);
    else
      QuantiseIIPlain(scf_index, sb_sample, j_scf_index, j_sample, allocation, plain, info);
    EXPECT_EQ(capture.text(), wide_text) << "round " << round;
    ASSERT_EQ(std::memcmp(wide, plain, sizeof wide), 0) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, QuantiserPaths, ::testing::Values(1, 2, 3));
