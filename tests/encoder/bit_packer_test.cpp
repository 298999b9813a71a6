// The accumulating code writer against WriteBits of the same codes: the same
// file bytes and the same stream state, across buffer flushes, with the
// packer taken up and put down mid-byte, with widths it hands on, code by
// code and in runs kept in registers.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/bit_stream.h"
#include "encoder/bit_packer.h"
#include "support/test_support.h"

namespace {

struct Code {
  uint32_t value;
  int count;
  bool pause;  // the packer is finished after this code and a new one taken
};

struct Outcome {
  std::vector<unsigned char> bytes;
  uint64_t total_bits;
  int16_t byte_index, bits_left;
};

// Random codes of 1..16 bits with stray high bits in the values; every
// eleventh code is 0 or 17 bits wide, which the packer hands to WriteBits.
std::vector<Code> Codes(unsigned seed, int n) {
  std::mt19937 rng(seed);
  std::vector<Code> codes;
  for (int i = 0; i < n; ++i) {
    int count = 1 + static_cast<int>(rng() % 16);
    if (i % 11 == 10) count = (i / 11) % 2 == 0 ? 0 : 17;
    codes.push_back({static_cast<uint32_t>(rng()) & 0xFFFFu, count, rng() % 7 == 0});
  }
  return codes;
}

class BitPackerMatchesWriteBits : public ::testing::TestWithParam<int> {
 protected:
  enum class Way { kWriteBits, kPut, kRuns };

  // Runs of up to four codes go through a Run where the packer has room
  // for them, the other codes through Put.
  static void PutRuns(BitPacker& out, const std::vector<Code>& codes, size_t& i) {
    size_t end = i;
    int bits = 0;
    while (end < codes.size() && end < i + 4 && codes[end].count >= 1 && codes[end].count <= 16 &&
           !codes[end].pause) {
      bits += codes[end].count;
      ++end;
    }
    if (end > i && out.Room(bits)) {
      BitPacker::Run run = out.Begin();
      for (; i < end; ++i)
        run.PutBits(codes[i].value & ((1u << codes[i].count) - 1u), codes[i].count);
      out.End(run);
      --i;
      return;
    }
    out.Put(codes[i].value, codes[i].count);
  }

  Outcome Run(const std::vector<Code>& codes, Way way, int16_t buffer_size) {
    const bool packed = way != Way::kWriteBits;
    const std::string name = dir_.file(packed ? "packed.bin" : "plain.bin");
    BitStream s;
    BitStreamCreate(s, name.c_str(), buffer_size);
    EXPECT_TRUE(BitStreamUsable(s));
    WriteBits(s, 0x5, 3);  // start mid-byte
    if (packed) {
      auto out = std::make_unique<BitPacker>(s);
      for (size_t i = 0; i < codes.size(); ++i) {
        const Code& c = codes[i];
        if (way == Way::kRuns)
          PutRuns(*out, codes, i);
        else
          out->Put(c.value, c.count);
        if (codes[i].pause) {
          out.reset();
          WriteBit(s, 1);
          out = std::make_unique<BitPacker>(s);
        }
      }
    } else {
      for (const Code& c : codes) {
        WriteBits(s, static_cast<uint16_t>(c.value), static_cast<int16_t>(c.count));
        if (c.pause) WriteBit(s, 1);
      }
    }
    Outcome o{{}, s.total_bits, s.byte_index, s.bits_left};
    BitStreamFinish(s);
    o.bytes = test_support::ReadFileBytes(name);
    return o;
  }
  test_support::TempDir dir_;
};

TEST_P(BitPackerMatchesWriteBits, SameBytesAndState) {
  const int16_t buffer_size = static_cast<int16_t>(GetParam());
  const std::vector<Code> codes = Codes(static_cast<unsigned>(buffer_size), 20000);
  const Outcome plain = Run(codes, Way::kWriteBits, buffer_size);
  EXPECT_GT(plain.bytes.size(), static_cast<size_t>(4 * buffer_size));  // several flushes
  for (const Way way : {Way::kPut, Way::kRuns}) {
    const Outcome packed = Run(codes, way, buffer_size);
    EXPECT_EQ(packed.total_bits, plain.total_bits);
    EXPECT_EQ(packed.byte_index, plain.byte_index);
    EXPECT_EQ(packed.bits_left, plain.bits_left);
    EXPECT_EQ(packed.bytes, plain.bytes);
  }
}

// The smallest buffer, odd sizes that put the four-byte stores across the
// edge in every position, and the encoder's own size.
INSTANTIATE_TEST_SUITE_P(BufferSizes, BitPackerMatchesWriteBits,
                         ::testing::Values(8, 9, 10, 11, 13, 64, 4096));

TEST(BitPacker, NothingReachesAStreamThatFailedToOpen) {
  BitStream s;
  BitStreamCreate(s, nullptr, 4096);
  ASSERT_FALSE(BitStreamUsable(s));
  {
    BitPacker out(s);
    out.Put(0xABC, 12);
  }
  EXPECT_EQ(BitsTransferred(s), 0u);
}

}  // namespace
