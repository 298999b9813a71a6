// Frame parsing: header fields, side information of both layers, Layer II
// ungrouping, requantisation and rescaling, and frames of damaged tables.
#include <gtest/gtest.h>

#include <bit>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/bit_stream.h"
#include "common/table_file.h"
#include "common/scale_factor_table.h"
#include "decoder/frame_parse.h"
#include "decoder/layer2_two_steps.h"
#include "support/test_support.h"

namespace {

using test_support::TempDir;

// Bits written through the common writer, then read back by the parser.
class BitSource {
 public:
  // Only queues the field; nothing reaches the file until Open.
  void Put(uint32_t value, int count) { fields_.emplace_back(value, count); }
  // Writes the fields (and a tail of zero bytes) and opens them for reading.
  BitStream& Open() {
    // The writer is separate from in_ and is finished before the file is opened for reading, so
    // the parser sees every queued bit. Each value passes through 16 bits, so a field can carry no
    // more than that.
    BitStream out{};
    BitStreamCreate(out, path_.c_str(), 4096);
    for (auto [value, count] : fields_) WriteBits(out, static_cast<uint16_t>(value), static_cast<int16_t>(count));
    // These zeros let a parser read on past the queued fields, as the reserved-layer test does,
    // and get zero bits.
    for (int i = 0; i < 64; ++i) WriteBits(out, 0, 8);
    BitStreamFinish(out);
    BitStreamOpen(in_, path_.c_str(), 4096);
    return in_;
  }
  // The destructor body runs before the members are destroyed, so the stream is closed while dir_
  // still exists.
  ~BitSource() { BitStreamClose(in_); }

 private:
  // Must stay declared ahead of path_, whose initialiser calls dir_.file; members are initialised
  // in declaration order.
  TempDir dir_;
  std::string path_ = dir_.file("bits.bin");
  std::vector<std::pair<uint32_t, int>> fields_;
  // Open returns a reference to this member, so the BitSource has to outlive every use of the
  // stream.
  BitStream in_{};
};

// A frame description ready for the parsing functions, without going through a header. info points
// at the header and table in the same object, so a copy would still point into the original. Table
// cells start as zeros, and a test fills only those it needs.
struct FrameSetup {
  FrameHeader header{};
  AllocTable table{};
  FrameInfo info{};
  FrameSetup(int layer, int channels, int sblimit, int js) {
    header.layer = static_cast<int16_t>(layer);
    // Mode 3 is single channel and 0 is plain stereo. Joint coding is set through js_bound alone:
    // a bound equal to sblimit leaves no shared subbands.
    header.mode = channels == 1 ? 3 : 0;
    info.header = &header;
    info.channels = static_cast<int16_t>(channels);
    info.sblimit = static_cast<int16_t>(sblimit);
    info.js_bound = static_cast<int16_t>(js);
    info.alloc = layer == 2 ? &table : nullptr;
    info.table_number = layer == 2 ? 0 : -1;
  }
};

TEST(ParseHeader, ReadsTheTwentyBitsInOrder) {
  BitSource bits;
  // id 1, layer code 2 (Layer II), protection 0 (CRC), bitrate 11, sf 1,
  // padding 1, private 0, mode 1, extension 2, copyright 1, original 0, emphasis 3.
  bits.Put(1, 1);
  // The widths add up to 20 bits. No sync word is queued, so ParseHeader begins at the id bit.
  bits.Put(2, 2);
  bits.Put(0, 1);
  bits.Put(11, 4);
  bits.Put(1, 2);
  bits.Put(1, 1);
  bits.Put(0, 1);
  bits.Put(1, 2);
  bits.Put(2, 2);
  bits.Put(1, 1);
  bits.Put(0, 1);
  bits.Put(3, 2);
  FrameHeader h{};
  FrameInfo info{};
  info.header = &h;
  ParseHeader(bits.Open(), info);
  EXPECT_EQ(h.id, 1);
  EXPECT_EQ(h.layer, 2);
  // The protection bit is stored inverted: the 0 in the stream means that a CRC is present.
  EXPECT_EQ(h.crc_present, 1);
  EXPECT_EQ(h.bitrate_index, 11);
  EXPECT_EQ(h.sampling_frequency, 1);
  EXPECT_EQ(h.padding_bit, 1);
  EXPECT_EQ(h.private_bit, 0);
  EXPECT_EQ(h.mode, 1);
  EXPECT_EQ(h.mode_extension, 2);
  EXPECT_EQ(h.copyright, 1);
  EXPECT_EQ(h.original, 0);
  EXPECT_EQ(h.emphasis, 3);
}

TEST(ParseHeader, ReservedLayerCodeReadsAsFour) {
  BitSource bits;
  // Only four bits are queued; the remaining header fields are read from the zero tail.
  bits.Put(0, 1);
  bits.Put(0, 2);
  bits.Put(1, 1);
  FrameHeader h{};
  FrameInfo info{};
  info.header = &h;
  ParseHeader(bits.Open(), info);
  EXPECT_EQ(h.id, 0);
  // The layer is 4 minus the two-bit code: code 2 gave Layer II above, and the reserved code 0
  // gives 4, which is no layer.
  EXPECT_EQ(h.layer, 4);
  EXPECT_EQ(h.crc_present, 0);
}

// ---- Requantisation ----------------------------------------------------------

struct LayerICase {
  int allocation;
  uint16_t code;
  double expected;
};
class RequantizeLayerI : public ::testing::TestWithParam<LayerICase> {};

TEST_P(RequantizeLayerI, FollowsTheStandardsFormula) {
  const LayerICase c = GetParam();
  FrameSetup f(1, 1, 32, 32);
  SampleCodeBlock codes{};
  FractionBlock fraction{};
  int16_t allocation[2][32] = {};
  // Only subband 5 gets bits. Its neighbour 4 keeps allocation 0 and must come out as exact zero.
  allocation[0][5] = static_cast<int16_t>(c.allocation);
  codes.code[0][0][5] = c.code;
  RequantizeI(codes, fraction, allocation, f.info);
  EXPECT_DOUBLE_EQ(fraction.value[0][0][5], c.expected);
  EXPECT_EQ(fraction.value[0][0][4], 0.0);
}

// 2^n / (2^n - 1) * (s + 2^(1-n)) with s the code read as a two's complement
// fraction whose sign bit is inverted.
double LayerIFormula(int n, uint32_t v) {
  // Worked for n = 4: code 0111 has a clear top bit, so s = -1 + 7/8 = -1/8, and adding 2^-3 gives
  // 0. Code 1000 gives s = 0 and the result 16/15 * 1/8, the two literal cases in the list below.
  const double h = std::ldexp(1.0, n - 1);
  const double s = ((v >> (n - 1)) & 1 ? 0.0 : -1.0) + (v & ((1u << (n - 1)) - 1)) / h;
  return std::ldexp(1.0, n) / (std::ldexp(1.0, n) - 1) * (s + std::ldexp(1.0, 1 - n));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, RequantizeLayerI,
    ::testing::Values(LayerICase{3, 0b0111, 0.0}, LayerICase{3, 0b1000, 0.125 * 16.0 / 15.0},
                      LayerICase{1, 0b00, LayerIFormula(2, 0)}, LayerICase{1, 0b11, LayerIFormula(2, 3)},
                      LayerICase{7, 200, LayerIFormula(8, 200)},
                      LayerICase{14, 0x7FFF, LayerIFormula(15, 0x7FFF)},
                      LayerICase{15, 0xFFFF, LayerIFormula(16, 0xFFFF)}));

TEST(RequantizeLayerII, GroupedCodewordOfThreeSteps) {
  FrameSetup f(2, 1, 1, 1);
  // A cell reads steps, codeword bits, grouping, class. The cell at code 0 holds the width of the
  // allocation field in place of a codeword size.
  f.table.cell[0][0] = {0, 2, 0, 0};  // nbal 2
  f.table.cell[0][1] = {3, 5, 1, 0};  // 3 steps, grouped in 5 bits, class 0
  BitSource bits;
  // 26 = 2 + 3*2 + 9*2, so all three samples have code 2.
  bits.Put(26, 5);
  int16_t allocation[2][32] = {};
  allocation[0][0] = 1;
  SampleCodeBlock codes{};
  FractionBlock fraction{};
  ReadSampleCodesII(bits.Open(), codes, allocation, f.info);
  EXPECT_EQ(codes.code[0][0][0], 2);
  EXPECT_EQ(codes.code[0][1][0], 2);
  EXPECT_EQ(codes.code[0][2][0], 2);
  RequantizeII(codes, allocation, fraction, f.info);
  // Code 2 is binary 10 in two bits; with the top bit inverted its fraction is 0, leaving C * D =
  // 1.33333333333 * 0.5. The printed constant is used, not 4/3, so the comparison can be exact.
  for (int s = 0; s < 3; ++s) EXPECT_EQ(fraction.value[0][s][0], 1.33333333333 * 0.5);
  EXPECT_DOUBLE_EQ(fraction.value[0][0][0], 0.666666666665);
}

TEST(RequantizeLayerII, UngroupsLowestDigitFirst) {
  FrameSetup f(2, 1, 1, 1);
  f.table.cell[0][1] = {9, 10, 1, 3};
  BitSource bits;
  // The word is 604. Taking it apart: 604 % 9 = 1, then 67 % 9 = 4, then 7. Three different digits
  // would expose a reversed order, which equal ones cannot.
  bits.Put(1 + 9 * 4 + 81 * 7, 10);  // samples 1, 4, 7
  int16_t allocation[2][32] = {};
  allocation[0][0] = 1;
  SampleCodeBlock codes{};
  ReadSampleCodesII(bits.Open(), codes, allocation, f.info);
  EXPECT_EQ(codes.code[0][0][0], 1);
  EXPECT_EQ(codes.code[0][1][0], 4);
  EXPECT_EQ(codes.code[0][2][0], 7);
  FractionBlock fraction{};
  RequantizeII(codes, allocation, fraction, f.info);
  // Width 4 bits for 9 steps: code 7 = 0111 -> -1 + 7/8.
  EXPECT_EQ(fraction.value[0][2][0], 1.77777777777 * ((-1.0 + 7.0 / 8.0) + 0.5));
}

TEST(RequantizeLayerII, UngroupedCodesUseTheirOwnWidth) {
  FrameSetup f(2, 1, 1, 1);
  // Grouping 3 means three separate codewords, here of four bits each, so the codes go to the
  // samples without any division.
  f.table.cell[0][2] = {15, 4, 3, 4};
  BitSource bits;
  // The largest code of 15 steps is 14, yet 0xF takes the same formula: 7/8 + 1/8 = 1, scaled to
  // 1.06666666666.
  bits.Put(0xF, 4);
  bits.Put(0x0, 4);
  bits.Put(0x8, 4);
  int16_t allocation[2][32] = {};
  allocation[0][0] = 2;
  SampleCodeBlock codes{};
  FractionBlock fraction{};
  ReadSampleCodesII(bits.Open(), codes, allocation, f.info);
  RequantizeII(codes, allocation, fraction, f.info);
  EXPECT_EQ(fraction.value[0][0][0], 1.06666666666 * ((0.0 + 7.0 / 8.0) + 0.125));
  EXPECT_EQ(fraction.value[0][1][0], 1.06666666666 * (-1.0 + 0.125));
  EXPECT_EQ(fraction.value[0][2][0], 1.06666666666 * (0.0 + 0.125));
}

// The C and D tables are the printed columns of the classes of quantisation.
TEST(QuantClassTables, MatchThePrintedTable) {
  std::ifstream in(std::string(MPEG_SOURCE_DIR) + "/data/tables/quant_classes.tsv");
  ASSERT_TRUE(in.good());
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    // rfind with start position 0 can only match at the front of the line, so this is a prefix
    // test that skips the column heading.
    if (line.empty() || line[0] == '#' || line.rfind("quant_class", 0) == 0) continue;
    std::istringstream fields(line);
    int q = 0, steps = 0;
    double c = 0, d = 0;
    fields >> q >> steps >> c >> d;
    // These two are asserted because q indexes the C and D arrays right after.
    ASSERT_GE(q, 0);
    ASSERT_LT(q, 17);
    EXPECT_EQ(quant_class_c[q], c) << q;
    EXPECT_EQ(quant_class_d[q], d) << q;
    ++rows;
  }
  // Without the row count, a table that had lost rows would pass on the rows left.
  EXPECT_EQ(rows, 17);
}

// ---- Side information ----------------------------------------------------------

TEST(LayerISideInfo, JointStereoSharesAllocationAndCodesAboveTheBound) {
  // With the bound at 8, subbands 0 to 7 carry an allocation per channel and 8 to 31 carry one for
  // both. Two channels below the bound get different values, so that a swap of channels would
  // show.
  FrameSetup f(1, 2, 32, 8);
  BitSource bits;
  for (int sb = 0; sb < 8; ++sb) {
    bits.Put(2, 4);
    bits.Put(3, 4);
  }
  for (int sb = 8; sb < 32; ++sb) bits.Put(sb == 20 ? 4 : 0, 4);
  // Scale factors for every non-zero allocation, subband by subband, channel 0 first.
  for (int sb = 0; sb < 8; ++sb) {
    bits.Put(10, 6);
    bits.Put(11, 6);
  }
  // Sharing covers allocation and sample codes only: subband 20 still sends a scale factor for
  // each channel.
  bits.Put(20, 6);
  bits.Put(21, 6);
  // One granule: codes of 3 and 4 bits below the bound, one 5-bit code at 20.
  for (int sb = 0; sb < 8; ++sb) {
    // Allocations 2 and 3 mean codes of 3 and 4 bits; allocation 4 in subband 20 means 5 bits,
    // sent once.
    bits.Put(5, 3);
    bits.Put(9, 4);
  }
  bits.Put(17, 5);
  BitStream& in = bits.Open();
  int16_t allocation[2][32] = {};
  int16_t scf[2][3][32] = {};
  SampleCodeBlock codes{};
  // The order follows the stream, and the allocation has to come first: it decides which scale
  // factors and codes are present and how wide the codes are.
  ReadAllocationI(in, allocation, f.info);
  ReadScalefactorsI(in, allocation, scf, f.info);
  ReadSampleCodesI(in, codes, allocation, f.info);
  EXPECT_EQ(allocation[0][3], 2);
  EXPECT_EQ(allocation[1][3], 3);
  EXPECT_EQ(allocation[0][20], 4);
  EXPECT_EQ(allocation[1][20], 4);
  EXPECT_EQ(scf[0][0][20], 20);
  EXPECT_EQ(scf[1][0][20], 21);
  // Subband 9 has no allocation and so no scale factor in the stream; the reader fills in index
  // 63.
  EXPECT_EQ(scf[0][0][9], 63);
  EXPECT_EQ(codes.code[0][0][7], 5);
  EXPECT_EQ(codes.code[1][0][7], 9);
  EXPECT_EQ(codes.code[0][0][20], 17);
  EXPECT_EQ(codes.code[1][0][20], 17);
  // 160 allocation bits, 18 scale factors of 6 bits (two in each of nine subbands), 56 bits of
  // codes below the bound and 5 for the shared code: 329 in all.
  EXPECT_EQ(BitsTransferred(in), 8u * 8 + 24 * 4 + 18 * 6 + 8 * 7 + 5);
}

TEST(LayerIISideInfo, ScaleFactorSelectionPatterns) {
  FrameSetup f(2, 1, 5, 5);
  for (int sb = 0; sb < 5; ++sb) {
    f.table.cell[sb][0] = {0, 3, 0, 0};
    f.table.cell[sb][1] = {3, 5, 1, 0};
  }
  BitSource bits;
  for (int sb = 0; sb < 4; ++sb) bits.Put(1, 3);  // subband 4 has allocation 0
  bits.Put(0, 3);
  // All selection fields come before the first scale factor, and subband 4, without allocation,
  // has neither.
  for (int sb = 0; sb < 4; ++sb) bits.Put(static_cast<uint32_t>(sb), 2);  // scfsi 0..3
  bits.Put(1, 6);
  bits.Put(2, 6);
  bits.Put(3, 6);  // scfsi 0: three
  bits.Put(4, 6);
  bits.Put(5, 6);  // scfsi 1: (0,1), 2
  bits.Put(6, 6);  // scfsi 2: one for all
  bits.Put(7, 6);
  bits.Put(8, 6);  // scfsi 3: 0, (1,2)
  BitStream& in = bits.Open();
  int16_t allocation[2][32] = {};
  int16_t scfsi[2][32] = {};
  int16_t scf[2][3][32] = {};
  ReadAllocationII(in, allocation, f.info);
  ReadScalefactorsII(in, scfsi, allocation, scf, f.info);
  // One row per subband, one column per third of the frame. The last row is the filler index 63 of
  // the subband without allocation.
  const int16_t expected[5][3] = {{1, 2, 3}, {4, 4, 5}, {6, 6, 6}, {7, 8, 8}, {63, 63, 63}};
  for (int sb = 0; sb < 5; ++sb)
    for (int p = 0; p < 3; ++p) EXPECT_EQ(scf[0][p][sb], expected[sb][p]) << sb << " " << p;
  // scf started as zeros, so finding 63 here proves that the reader writes entries past sblimit as
  // well.
  for (int sb = 5; sb < 32; ++sb) {
    EXPECT_EQ(allocation[0][sb], 0);
    EXPECT_EQ(scfsi[0][sb], 0);
    EXPECT_EQ(scf[0][2][sb], 63);
  }
  // 15 allocation bits, 8 selection bits and 3 + 2 + 1 + 2 = 8 scale factors of six bits, 71 bits
  // together.
  EXPECT_EQ(BitsTransferred(in), 5u * 3 + 4 * 2 + 8 * 6);
}

TEST(Rescale, LayerIIUsesThePartOfTheGranule) {
  FrameSetup f(2, 1, 2, 2);
  FractionBlock fraction{};
  int16_t scf[2][3][32] = {};
  for (int s = 0; s < 3; ++s) {
    fraction.value[0][s][1] = 0.5;
    fraction.value[0][s][2] = 0.5;  // above sblimit: left alone
  }
  // Three different indices, so that using the wrong part would give a different product; the call
  // below asks for part 2, index 62.
  scf[0][0][1] = 0;
  scf[0][1][1] = 3;
  scf[0][2][1] = 62;
  RescaleII(fraction, scf, f.info, 2);
  for (int s = 0; s < 3; ++s) EXPECT_EQ(fraction.value[0][s][1], 0.5 * scale_factor_table[62]);
  EXPECT_EQ(fraction.value[0][0][2], 0.5);
}

TEST(Rescale, AllocationZeroGivesZeroWhateverTheIndex) {
  FrameSetup f(1, 1, 32, 32);
  SampleCodeBlock codes{};
  // The code has every bit set, so the zero result must come from the allocation and not from the
  // sample.
  codes.code[0][0][3] = 0xFFFF;
  FractionBlock fraction{};
  int16_t allocation[2][32] = {};
  int16_t scf[2][3][32] = {};
  scf[0][0][3] = 0;
  RequantizeI(codes, fraction, allocation, f.info);
  RescaleI(fraction, scf, f.info);
  EXPECT_EQ(fraction.value[0][0][3], 0.0);
}

// ---- Tables that a damaged data file gives ---------------------------------------

TEST(DamagedTable, MissingTableDecodesToSilenceInsideTheArrays) {
  FrameSetup f(2, 2, -1, -1);  // the sblimit of a table that could not be read
  BitSource bits;
  bits.Put(0xFFFF, 16);
  BitStream& in = bits.Open();
  // scfsi and scf are left without values and allocation is filled with 7, so the zeros and 63s
  // expected below can only come from the readers clearing whole rows.
  int16_t allocation[2][32];
  int16_t scfsi[2][32];
  int16_t scf[2][3][32];
  for (auto& row : allocation)
    for (auto& a : row) a = 7;
  SampleCodeBlock codes{};
  FractionBlock fraction{};
  // Starting from 1.0 shows that requantisation writes zeros to all 32 subbands, even with a
  // negative sblimit.
  for (auto& ch : fraction.value)
    for (auto& s : ch)
      for (auto& v : s) v = 1.0;
  ReadAllocationII(in, allocation, f.info);
  ReadScalefactorsII(in, scfsi, allocation, scf, f.info);
  ReadSampleCodesII(in, codes, allocation, f.info);
  RequantizeII(codes, allocation, fraction, f.info);
  RescaleII(fraction, scf, f.info, 0);
  // The stream begins with sixteen one bits, so a reader that took any field would be caught here.
  EXPECT_EQ(BitsTransferred(in), 0u);
  for (int ch = 0; ch < 2; ++ch)
    for (int sb = 0; sb < 32; ++sb) {
      EXPECT_EQ(allocation[ch][sb], 0);
      EXPECT_EQ(scf[ch][0][sb], 63);
      for (int s = 0; s < 3; ++s) EXPECT_EQ(fraction.value[ch][s][sb], 0.0);
    }
}

TEST(DamagedTable, EmptyCellsAndWideFieldsYieldZeros) {
  FrameSetup f(2, 1, 3, 3);
  f.table.cell[0][0] = {0, 4, 0, 0};  // code 5 selects an empty cell
  f.table.cell[1][0] = {0, 6, 0, 0};  // a 6-bit field selects past the row
  f.table.cell[2][0] = {0, 2, 0, 0};
  // There are 17 classes, 0 to 16, so class 40 has no C and D values; its samples must become zero
  // without the arrays being indexed by it.
  f.table.cell[2][1] = {7, 3, 3, 40};  // a class outside the table
  BitSource bits;
  bits.Put(5, 4);
  bits.Put(40, 6);
  bits.Put(1, 2);
  // Ones, not zeros, follow the allocations, so a sample that was wrongly requantised would not
  // pass for silence by accident.
  for (int i = 0; i < 4; ++i) bits.Put(0x3FF, 10);
  BitStream& in = bits.Open();
  int16_t allocation[2][32] = {};
  SampleCodeBlock codes{};
  FractionBlock fraction{};
  ReadAllocationII(in, allocation, f.info);
  // The field is kept as read, although a table row has only 16 cells. The functions called after
  // this must therefore check the allocation themselves before using it as an index.
  EXPECT_EQ(allocation[0][1], 40);
  ReadSampleCodesII(in, codes, allocation, f.info);
  RequantizeII(codes, allocation, fraction, f.info);
  for (int sb = 0; sb < 3; ++sb)
    for (int s = 0; s < 3; ++s) EXPECT_EQ(fraction.value[0][s][sb], 0.0) << sb;
}

}  // namespace

namespace {

// The one-pass form used per granule gives the values of the two steps.
TEST(RequantizeRescale, SameValuesAsTheTwoSteps) {
  // LoadAllocTable finds its section through this index, so the index has to be loaded first.
  ASSERT_EQ(LoadTableIndex(test_support::SourceDataFile().c_str()), 0);
  // The seed is fixed, so each run tests the same data and a failure can be repeated.
  std::mt19937 random(5);
  for (int16_t table = 0; table < 4; ++table) {
    FrameSetup f(2, 2, 0, 0);
    f.info.sblimit = LoadAllocTable(table, &f.table);
    // Puts the top three subbands at or above the bound, so that joint subbands are covered along
    // with independent ones.
    f.info.js_bound = static_cast<int16_t>(f.info.sblimit - 3);
    ASSERT_GT(f.info.sblimit, 0);
    int16_t allocation[2][32] = {};
    int16_t scf[2][3][32] = {};
    SampleCodeBlock codes{};
    for (int ch = 0; ch < 2; ++ch)
      for (int sb = 0; sb < 32; ++sb) {
        const int nbal = f.table.cell[sb][0].codeword_bits;
        // The modulus keeps the allocation within its field: nbal 4 gives 0 to 15. Subbands past
        // sblimit have nbal 0 and get no allocation.
        allocation[ch][sb] = nbal > 0 ? static_cast<int16_t>(random() % (1u << nbal)) : 0;
        for (int p = 0; p < 3; ++p) scf[ch][p][sb] = static_cast<int16_t>(random() % 64);
        for (int s = 0; s < 3; ++s) {
          const int steps = f.table.cell[sb][allocation[ch][sb]].step_count;
          // Codes stay below the step count, as in a valid stream. Cells without steps take code
          // 0, which also avoids a modulus by zero.
          codes.code[ch][s][sb] = steps > 0 ? static_cast<uint16_t>(random() % steps) : 0;
        }
      }
    LayerIIPlan plan;
    // The plan depends on the allocation and frame description, not on the part, so one plan
    // serves all three parts and both widths.
    PlanLayerII(allocation, f.info, plan);
    // Both the two-wide and (where the processor has it) the four-wide
    // pass; the bits compared, so that a zero's sign counts too.
    for (bool wide : {false, true}) {
      plan.wide_path = wide;
      for (int16_t part = 0; part < 3; ++part) {
        // Fresh blocks each round, so no value from an earlier part or path can hide an entry left
        // unwritten.
        FractionBlock two{}, one{};
        RequantizeII(codes, allocation, two, f.info);
        RescaleII(two, scf, f.info, part);
        RequantizeRescaleII(codes, plan, scf, part, one);
        for (int ch = 0; ch < 2; ++ch)
          for (int s = 0; s < 3; ++s)
            for (int sb = 0; sb < 32; ++sb)
              ASSERT_EQ(std::bit_cast<uint64_t>(one.value[ch][s][sb]),
                        std::bit_cast<uint64_t>(two.value[ch][s][sb]))
                  << table << " " << sb << (wide ? " four-wide" : " two-wide");
      }
    }
  }
}

}  // namespace

namespace {

// The number of steps per sample and the bits of the codeword that packs three samples.
struct GroupCase {
  int steps;
  int width;
};
class Ungrouping : public ::testing::TestWithParam<GroupCase> {};

// Every codeword of the width splits into its base-steps digits, and the
// words at or above steps^3 are counted. The stream holds all the words at
// once, so that most are read straight from the buffer and the last ones
// through the reader's byte steps near the end of the data.
TEST_P(Ungrouping, EveryCodewordSplitsIntoItsDigits) {
  const GroupCase c = GetParam();
  FrameSetup f(2, 1, 1, 1);
  f.table.cell[0][0] = {0, 2, 0, 0};
  // Allocation 1 selects this cell; grouping 1 marks one codeword for three samples.
  f.table.cell[0][1] = {static_cast<uint16_t>(c.steps), static_cast<int16_t>(c.width), 1, 0};
  const uint32_t count = 1u << c.width;
  // Sixteen-bit widths are sampled at every 61st word, 1075 words in place of 65536; the narrower
  // ones are covered in full.
  const uint32_t stride = count > 4096 ? 61 : 1;
  BitSource bits;
  for (uint32_t g = 0; g < count; g += stride) bits.Put(g, c.width);
  BitStream& in = bits.Open();
  int16_t allocation[2][32] = {};
  allocation[0][0] = 1;
  SampleCodeBlock codes{};
  LayerIIPlan plan;
  PlanLayerII(allocation, f.info, plan);
  CodeFaults faults{};
  int64_t beyond = 0;
  // Sixty-four bits are needed for the cube below: 40000^3 is 6.4e13, far past 32 bits.
  const uint64_t s = static_cast<uint64_t>(c.steps);
  for (uint32_t g = 0; g < count; g += stride) {
    ReadSampleCodesII(in, codes, plan, &faults);
    // For three steps, word 31 gives 31 % 3 = 1, 10 % 3 = 1 and 3 % 3 = 0. It is above 26, the
    // largest sum of three digits, yet still yields digits in range.
    ASSERT_EQ(codes.code[0][0][0], g % s) << g;
    ASSERT_EQ(codes.code[0][1][0], (g / s) % s) << g;
    ASSERT_EQ(codes.code[0][2][0], (g / s / s) % s) << g;
    beyond += g >= s * s * s;
    // The counter runs on over all calls and is compared after each word, so a miscount is caught
    // at the word that causes it. Five steps in seven bits end at 3, for the words 125, 126 and
    // 127.
    ASSERT_EQ(faults.grouped, beyond) << g;
  }
  // The narrow cases include a word of all ones, but grouped words are counted only under grouped.
  EXPECT_EQ(faults.all_ones, 0);
  EXPECT_EQ(BitsTransferred(in), static_cast<uint64_t>((count + stride - 1) / stride) * c.width);
}

// The first three pairs are the grouped classes of Layer II. The others stretch the division: with
// one step every word but 0 is out of range, while 40000 and 65535 steps have cubes that no 16-bit
// word reaches.
INSTANTIATE_TEST_SUITE_P(Classes, Ungrouping,
                         ::testing::Values(GroupCase{3, 5}, GroupCase{5, 7}, GroupCase{9, 10},
                                           GroupCase{7, 16}, GroupCase{65535, 16},
                                           GroupCase{1, 16}, GroupCase{40000, 16}));

}  // namespace
