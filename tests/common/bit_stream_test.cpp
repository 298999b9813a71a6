// Bit stream: written bit layouts, binary and hexadecimal reading, the end
// of the data and the sync search.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/bit_stream.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

class BitStreamTest : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return dir_.file(name); }

  // Writes through a fresh stream and returns the file's bytes.
  template <class Body>
  Bytes Written(Body body) {
    std::string name = Path("out.mp2");
    BitStream s;
    BitStreamCreate(s, name.c_str(), 4096);
    EXPECT_TRUE(BitStreamUsable(s));
    body(s);
    BitStreamFinish(s);
    return test_support::ReadFileBytes(name);
  }

  // Opens a reading stream on bytes written to a file.
  void OpenOn(BitStream& s, const Bytes& bytes) {
    std::string name = Path("in.mp2");
    test_support::WriteFileBytes(name, bytes);
    BitStreamOpen(s, name.c_str(), 4096);
    ASSERT_TRUE(BitStreamUsable(s));
  }
  void OpenOnText(BitStream& s, const std::string& text) {
    std::string name = Path("in.txt");
    test_support::WriteFileText(name, text);
    BitStreamOpen(s, name.c_str(), 4096);
    ASSERT_TRUE(BitStreamUsable(s));
  }

  test_support::TempDir dir_;
};

TEST_F(BitStreamTest, TwelveOnesThenOneBit) {
  Bytes out = Written([](BitStream& s) {
    WriteBits(s, 0xFFF, 12);
    WriteBits(s, 1, 1);
    EXPECT_EQ(BitsTransferred(s), 13u);
  });
  EXPECT_EQ(out, (Bytes{0xFF, 0xF8}));
}

TEST_F(BitStreamTest, WholeByteGainsAZeroByte) {
  EXPECT_EQ(Written([](BitStream& s) { WriteBits(s, 0xA5, 8); }), (Bytes{0xA5, 0x00}));
}

TEST_F(BitStreamTest, EmptyStreamIsOneZeroByte) {
  EXPECT_EQ(Written([](BitStream&) {}), (Bytes{0x00}));
}

TEST_F(BitStreamTest, BitsLandMostSignificantFirstAcrossBytes) {
  Bytes out = Written([](BitStream& s) {
    WriteBit(s, 1);
    WriteBit(s, 2);         // only bit 0 counts
    WriteBits(s, 0x2B, 6);  // completes 0x80 | 0x2B = 0xAB
    WriteBits(s, 0xCDE, 12);
    WriteBits(s, 0x3, 20);  // count above 16: zeros in front of the value
  });
  EXPECT_EQ(out, (Bytes{0xAB, 0xCD, 0xE0, 0x00, 0x03, 0x00}));
}

TEST_F(BitStreamTest, MoreThanOneBufferKeepsEveryByteInOrder) {
  Bytes expected;
  Bytes out = Written([&](BitStream& s) {
    for (int i = 0; i < 10000; ++i) {
      auto byte = static_cast<unsigned char>((i * 37 + i / 256) & 0xFF);
      expected.push_back(byte);
      WriteBits(s, byte, 8);
    }
  });
  expected.push_back(0x00);
  EXPECT_EQ(out, expected);
}

TEST_F(BitStreamTest, SixteenBitFieldsAcrossAFlush) {
  // 3 + 16k bits keep every field off the byte boundary while the buffer fills.
  Bytes out = Written([](BitStream& s) {
    WriteBits(s, 0x5, 3);
    for (int i = 0; i < 3000; ++i) WriteBits(s, static_cast<uint16_t>(0x8001 + i), 16);
  });
  std::string name = Path("out.mp2");
  BitStream r;
  BitStreamOpen(r, name.c_str(), 4096);
  ASSERT_TRUE(BitStreamUsable(r));
  EXPECT_EQ(ReadBits(r, 3), 0x5u);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(ReadBits(r, 16), static_cast<uint32_t>(0x8001 + i)) << i;
  EXPECT_EQ(StreamEnded(r), 0);
  BitStreamClose(r);
  EXPECT_EQ(out.size(), 6001u);  // 48003 bits: the last byte part-filled
}

TEST_F(BitStreamTest, CountAbove32IsReportedAndCarriesOn) {
  test_support::DebugCapture capture;
  Bytes out = Written([](BitStream& s) {
    WriteBits(s, 0xFF, 40);
    EXPECT_EQ(BitsTransferred(s), 40u);
  });
  EXPECT_EQ(capture.text(), "Cannot read or write more than 32 bits at a time.\n");
  EXPECT_EQ(out, (Bytes{0, 0, 0, 0, 0xFF, 0}));
}

TEST_F(BitStreamTest, ReadsFieldsAcrossBytes) {
  BitStream s;
  OpenOn(s, {0xAB, 0xCD, 0xEF});
  EXPECT_EQ(s.hex_text, 0);
  EXPECT_EQ(ReadBits(s, 4), 0xAu);
  EXPECT_EQ(ReadBits(s, 12), 0xBCDu);
  EXPECT_EQ(BitsTransferred(s), 16u);
  EXPECT_EQ(ReadBit(s), 1u);
  EXPECT_EQ(ReadBits(s, 7), 0x6Fu);
  BitStreamClose(s);
  EXPECT_EQ(s.buffer, nullptr);
}

TEST_F(BitStreamTest, SixteenBitsWithTopBitSetIsPositive) {
  BitStream s;
  OpenOn(s, {0x80, 0x00});
  EXPECT_EQ(ReadBits(s, 16), 0x8000u);
  BitStreamClose(s);
}

TEST_F(BitStreamTest, ThirtyTwoBitRead) {
  BitStream s;
  OpenOn(s, {0xF1, 0x23, 0x45, 0x67, 0x89});
  EXPECT_EQ(ReadBits(s, 4), 0xFu);
  EXPECT_EQ(ReadBits(s, 32), 0x12345678u);
  BitStreamClose(s);
}

TEST_F(BitStreamTest, HexTextIsReadAsBytes) {
  BitStream s;
  OpenOnText(s, "FFF1\r\nC4\x1a");
  EXPECT_EQ(s.hex_text, 1);
  EXPECT_EQ(ReadBits(s, 8), 0xFFu);
  EXPECT_EQ(ReadBits(s, 8), 0xF1u);
  EXPECT_EQ(ReadBits(s, 8), 0xC4u);
  BitStreamClose(s);
}

TEST_F(BitStreamTest, LowerCaseHexIsBinary) {
  BitStream s;
  OpenOnText(s, "fff1\nc4");
  EXPECT_EQ(s.hex_text, 0);
  EXPECT_EQ(ReadBits(s, 8), static_cast<uint32_t>('f'));
  BitStreamClose(s);
}

TEST_F(BitStreamTest, HexTextDropsATrailingHalfByte) {
  BitStream s;
  OpenOnText(s, "12\n3");
  ASSERT_EQ(s.hex_text, 1);
  EXPECT_EQ(ReadBits(s, 8), 0x12u);
  EXPECT_EQ(ReadBits(s, 8), 0x00u);  // the lone "3" is no byte
  BitStreamClose(s);
}

TEST_F(BitStreamTest, HexTextChangedAfterTheCheckEndsTheData) {
  std::string name = Path("in.txt");
  test_support::WriteFileText(name, "ABCDEF0123");
  BitStream s;
  BitStreamOpen(s, name.c_str(), 4096);
  ASSERT_EQ(s.hex_text, 1);
  // The file is rewritten in place before the first refill reads it.
  FILE* f = std::fopen(name.c_str(), "r+");
  ASSERT_NE(f, nullptr);
  std::fputs("AB\nzzzzzzzz", f);
  std::fclose(f);
  EXPECT_EQ(ReadBits(s, 8), 0xABu);
  for (int i = 0; i < 5000 && !StreamEnded(s); ++i) EXPECT_EQ(ReadBits(s, 8), 0u);
  EXPECT_EQ(StreamEnded(s), 1);
  BitStreamClose(s);
}

// Bytes read one at a time until end_of_stream rises: how many came without
// the flag, and whether every data byte came back.
struct EndRun {
  int bytes_before_flag;
  bool data_intact;
};

EndRun ReadToEnd(BitStream& s, const Bytes& data) {
  EndRun run{0, true};
  for (size_t i = 0; i < data.size() + 20000; ++i) {
    uint32_t byte = ReadBits(s, 8);
    if (i < data.size() && byte != data[i]) run.data_intact = false;
    if (i >= data.size() && byte != 0) run.data_intact = false;  // zeros after the data
    if (StreamEnded(s) == 0) run.bytes_before_flag = static_cast<int>(i) + 1;
  }
  return run;
}

struct EndCase {
  const char* name;
  size_t size;
  int bytes_before_flag;
};

class BitStreamEnd : public BitStreamTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(BitStreamEnd, FlagTimingAndZerosAfterTheData) {
  Bytes data(GetParam().size);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(1 + i % 251);
  BitStream s;
  OpenOn(s, data);
  EndRun run = ReadToEnd(s, data);
  EXPECT_TRUE(run.data_intact);
  EXPECT_EQ(run.bytes_before_flag, GetParam().bytes_before_flag);
  EXPECT_GE(s.byte_index, 0);
  BitStreamClose(s);
}

// Ten bytes: end_index 4085, the empty byte there comes once without the
// flag. 4096 + 4090 bytes: the second refill ends at index 1, below 4, so
// the flag comes with the data byte at index 3. An empty file: end_index
// 4095, one zero byte without the flag.
INSTANTIATE_TEST_SUITE_P(Sizes, BitStreamEnd,
                         ::testing::Values(EndCase{"TenBytes", 10, 11}, EndCase{"EmptyFile", 0, 1},
                                           EndCase{"EndBelowFour", 4096 + 4090, 4092 + 4 + 4088},
                                           EndCase{"ExactlyOneBuffer", 4096, 4096 + 1}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Reads of every width from 1 to 32 bits, in a fixed random order, give the
// file's bits and then zeros, and leave after every read the state that
// reading a byte at a time leaves: value, end flag, bit count and position,
// across refills and the end of the data, for several buffer sizes.
struct WidthCase {
  const char* name;
  size_t size;
  int16_t buffer_size;
  bool hex;
};
class BitStreamWidths : public BitStreamTest, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(BitStreamWidths, SameAsReadingByteByByte) {
  const WidthCase c = GetParam();
  Bytes data(c.size);
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (unsigned char& b : data) b = static_cast<unsigned char>(next());
  std::string name = Path("widths.mp2");
  if (c.hex) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < data.size(); ++i) {
      text += digits[data[i] >> 4];
      text += digits[data[i] & 15];
      if (i % 30 == 29) text += "\r\n";
    }
    test_support::WriteFileText(name, text);
  } else {
    test_support::WriteFileBytes(name, data);
  }
  BitStream cached, stepwise;
  BitStreamOpen(cached, name.c_str(), c.buffer_size);
  BitStreamOpen(stepwise, name.c_str(), c.buffer_size);
  ASSERT_TRUE(BitStreamUsable(cached));
  ASSERT_TRUE(BitStreamUsable(stepwise));
  auto bit = [&](uint64_t at) -> uint32_t {
    return at / 8 < data.size() ? (data[at / 8] >> (7 - at % 8)) & 1u : 0u;
  };
  uint64_t at = 0;
  const uint64_t total = 8 * static_cast<uint64_t>(data.size()) + 3000;
  for (int read = 0; at < total; ++read) {
    const int16_t width = static_cast<int16_t>(1 + next() % 32);
    uint32_t expected = 0;
    for (int i = 0; i < width; ++i) expected = (expected << 1) | bit(at + i);
    at += static_cast<uint64_t>(width);
    const uint32_t a = ReadBits(cached, width);
    const uint32_t b = ReadBitsStepwise(stepwise, width);
    ASSERT_EQ(a, expected) << "read " << read << " of " << width << " bits";
    ASSERT_EQ(b, expected) << "read " << read << " of " << width << " bits";
    ASSERT_EQ(StreamEnded(cached), StreamEnded(stepwise)) << read;
    ASSERT_EQ(BitsTransferred(cached), BitsTransferred(stepwise)) << read;
    ASSERT_EQ(cached.byte_index, stepwise.byte_index) << read;
    ASSERT_EQ(cached.bits_left, stepwise.bits_left) << read;
    ASSERT_EQ(cached.end_index, stepwise.end_index) << read;
  }
  EXPECT_EQ(StreamEnded(cached), 1);
  BitStreamClose(cached);
  BitStreamClose(stepwise);
}

// Runs of reads through ReadBitsDirect, each within a bound of bits a
// little above what it reads, and through ReadBits where the bound does not
// fit: the bits and, after every run, the state of reading a byte at a time.
TEST_P(BitStreamWidths, DirectRunsSameAsReadingByteByByte) {
  const WidthCase c = GetParam();
  Bytes data(c.size);
  uint32_t seed = 4242;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (unsigned char& b : data) b = static_cast<unsigned char>(next());
  std::string name = Path("direct.mp2");
  if (c.hex) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char b : data) {
      text += digits[b >> 4];
      text += digits[b & 15];
    }
    test_support::WriteFileText(name, text);
  } else {
    test_support::WriteFileBytes(name, data);
  }
  BitStream direct, stepwise;
  BitStreamOpen(direct, name.c_str(), c.buffer_size);
  BitStreamOpen(stepwise, name.c_str(), c.buffer_size);
  ASSERT_TRUE(BitStreamUsable(direct));
  int direct_runs = 0;
  const uint64_t total = 8 * static_cast<uint64_t>(data.size()) + 3000;
  for (int run = 0; BitsTransferred(stepwise) < total; ++run) {
    std::vector<int16_t> widths(1 + next() % 24);
    int bits = 0;
    for (int16_t& w : widths) {
      w = static_cast<int16_t>(next() % 33);  // 0 reads nothing
      bits += w;
    }
    std::vector<uint32_t> got;
    auto body = [&](auto take) {
      for (int16_t w : widths) got.push_back(take(w));
    };
    if (ReadBitsDirect(direct, bits + static_cast<int>(next() % 40), body)) {
      ++direct_runs;
    } else {
      body([&](int w) { return ReadBits(direct, static_cast<int16_t>(w)); });
    }
    for (size_t i = 0; i < widths.size(); ++i)
      ASSERT_EQ(got[i], ReadBitsStepwise(stepwise, widths[i])) << "run " << run << " read " << i;
    ASSERT_EQ(StreamEnded(direct), StreamEnded(stepwise)) << run;
    ASSERT_EQ(BitsTransferred(direct), BitsTransferred(stepwise)) << run;
    ASSERT_EQ(direct.byte_index, stepwise.byte_index) << run;
    ASSERT_EQ(direct.bits_left, stepwise.bits_left) << run;
    ASSERT_EQ(direct.end_index, stepwise.end_index) << run;
  }
  if (c.size >= 4096 && c.buffer_size >= 4096) {
    EXPECT_GT(direct_runs, 0);
  }
  BitStreamClose(direct);
  BitStreamClose(stepwise);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BitStreamWidths,
    ::testing::Values(WidthCase{"Empty", 0, 4096, false}, WidthCase{"TenBytes", 10, 4096, false},
                      WidthCase{"OneBuffer", 4096, 4096, false},
                      WidthCase{"EndBelowFour", 4096 + 4090, 4096, false},
                      WidthCase{"ManyBuffers", 5 * 4096 + 1234, 4096, false},
                      WidthCase{"SmallestBuffer", 3000, 8, false},
                      WidthCase{"OddBuffer", 3001, 13, false},
                      WidthCase{"HexText", 9000, 4096, true},
                      WidthCase{"HexTextSmallBuffer", 777, 11, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Fields of every width from 1 to 16 bits (and a few wider ones), in a
// fixed random order over several buffers, come back bit for bit.
TEST_F(BitStreamTest, FieldsOfEveryWidthComeBack) {
  uint32_t seed = 777;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  std::vector<std::pair<int16_t, uint16_t>> fields;
  for (int i = 0; i < 20000; ++i) {
    const int16_t width = static_cast<int16_t>(i % 97 == 0 ? 17 + next() % 8 : 1 + next() % 16);
    fields.push_back({width, static_cast<uint16_t>(next())});
  }
  const Bytes bytes = Written([&](BitStream& s) {
    for (const auto& [width, value] : fields) WriteBits(s, value, width);
  });
  BitStream r;
  OpenOn(r, bytes);
  for (size_t i = 0; i < fields.size(); ++i) {
    const auto [width, value] = fields[i];
    // A field wider than 16 bits carries zeros in front of the value.
    const uint32_t expected = width >= 16 ? value : value & ((1u << width) - 1u);
    ASSERT_EQ(ReadBits(r, width), expected) << "field " << i << " of " << width << " bits";
  }
  EXPECT_EQ(StreamEnded(r), 0);
  BitStreamClose(r);
}

TEST_F(BitStreamTest, NoFalseSyncFromStaleBytesAfterTheEnd) {
  // The last byte 0xFF is followed in the buffer by the place of file byte 4,
  // also 0xFF, left from the first refill; after the end only zeros follow.
  Bytes data(4096, 0x00);
  data[4] = 0xFF;
  data[4095] = 0xFF;
  BitStream s;
  OpenOn(s, data);
  EXPECT_EQ(FindSyncWord(s, 0xFFF, 12), 0);
  EXPECT_EQ(StreamEnded(s), 1);
  BitStreamClose(s);
}

TEST_F(BitStreamTest, SyncFoundMidStreamLeavesLowBitsUnread) {
  BitStream s;
  OpenOn(s, {0x12, 0xFF, 0xF3});
  EXPECT_EQ(FindSyncWord(s, 0xFFF, 12), 1);
  EXPECT_EQ(BitsTransferred(s), 20u);
  EXPECT_EQ(ReadBits(s, 4), 0x3u);
  BitStreamClose(s);
}

class SyncOffset : public BitStreamTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(SyncOffset, FoundWhereverItLies) {
  // Around 4092..4095 the word straddles the move of the last unread bytes
  // to the top of the buffer and the refill below them.
  const size_t at = GetParam();
  Bytes data(12000, 0x00);
  data[at] = 0xFF;
  data[at + 1] = 0xF5;
  BitStream s;
  OpenOn(s, data);
  EXPECT_EQ(FindSyncWord(s, 0xFFF, 12), 1);
  EXPECT_EQ(BitsTransferred(s), static_cast<uint32_t>(at * 8 + 12));
  EXPECT_EQ(ReadBits(s, 4), 0x5u);
  EXPECT_EQ(ReadBits(s, 8), 0x00u);
  BitStreamClose(s);
}

INSTANTIATE_TEST_SUITE_P(Offsets, SyncOffset,
                         ::testing::Values(0, 100, 4091, 4092, 4093, 4094, 4095, 8186, 8187,
                                           11998));

TEST_F(BitStreamTest, SyncSearchAlignsToTheByteFirst) {
  // A pattern that starts mid-byte (0x0F 0xFF 0x0...) is not a frame; the one
  // at the next byte boundary is.
  BitStream s;
  OpenOn(s, {0xA0, 0xFF, 0xF0, 0xFF, 0xF5});
  EXPECT_EQ(ReadBits(s, 3), 0x5u);
  EXPECT_EQ(FindSyncWord(s, 0xFFF, 12), 1);
  EXPECT_EQ(BitsTransferred(s), 20u);
  EXPECT_EQ(ReadBits(s, 4), 0x0u);
  BitStreamClose(s);
}

TEST_F(BitStreamTest, SyncSearchWithoutPatternEnds) {
  BitStream s;
  OpenOn(s, Bytes(5000, 0x7F));
  EXPECT_EQ(FindSyncWord(s, 0xFFF, 12), 0);
  EXPECT_EQ(StreamEnded(s), 1);
  BitStreamClose(s);
}

TEST_F(BitStreamTest, BitCounterRunsPastThirtyTwoBits) {
  // A stream of more than 512 MiB: the count goes on past 2^32 bits, and
  // byte alignment holds across that point.
  BitStream s;
  OpenOn(s, {0xA0, 0xFF, 0xF5});
  EXPECT_EQ(ReadBits(s, 4), 0xAu);
  s.total_bits = (uint64_t{1} << 32) - 4;  // the same position modulo 8, just before 2^32
  EXPECT_EQ(FindSyncWord(s, 0xFFF, 12), 1);
  EXPECT_EQ(BitsTransferred(s), (uint64_t{1} << 32) + 12);
  EXPECT_EQ(ReadBits(s, 4), 0x5u);
  BitStreamClose(s);
}

TEST_F(BitStreamTest, FailedOpensLeaveAnInertStream) {
  test_support::DebugCapture capture;
  std::string missing = Path("missing.mp2");
  BitStream r;
  BitStreamOpen(r, missing.c_str(), 4096);
  EXPECT_EQ(capture.text(), "Could not find \"" + missing + "\".\n");
  EXPECT_FALSE(BitStreamUsable(r));
  EXPECT_EQ(ReadBits(r, 8), 0u);
  EXPECT_EQ(FindSyncWord(r, 0xFFF, 12), 0);
  EXPECT_EQ(StreamEnded(r), 1);
  BitStreamClose(r);

  capture.clear();
  std::string bad = Path("no/dir/out.mp2");
  BitStream w;
  BitStreamCreate(w, bad.c_str(), 4096);
  EXPECT_EQ(capture.text(), "Could not create \"" + bad + "\".\n");
  EXPECT_FALSE(BitStreamUsable(w));
  WriteBits(w, 0xFFF, 12);
  BitStreamFinish(w);
  EXPECT_EQ(w.file, nullptr);
}

// A stream that cannot have its buffer never creates its file: an existing
// file of that name keeps its bytes, and a new one is not made.
TEST_F(BitStreamTest, CreateWithoutItsBufferLeavesTheFileAlone) {
  const std::string existing = Path("keep.mp2");
  test_support::WriteFileText(existing, "keep me");
  const int32_t before = PlatformBlockCount();
  test_support::DebugCapture capture;
  for (const std::string& name : {existing, Path("new.mp2")}) {
    BitStream w;
    PlatformRefuseBlock(1);
    BitStreamCreate(w, name.c_str(), 4096);
    PlatformRefuseBlock(0);
    EXPECT_FALSE(BitStreamUsable(w));
    EXPECT_EQ(w.file, nullptr);
    BitStreamFinish(w);
  }
  EXPECT_EQ(capture.text(), "Unable to allocate buffer\nUnable to allocate buffer\n");
  const auto bytes = test_support::ReadFileBytes(existing);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "keep me");
  EXPECT_FALSE(std::filesystem::exists(Path("new.mp2")));
  EXPECT_EQ(PlatformBlockCount(), before);
}

TEST_F(BitStreamTest, BuffersAreReleased) {
  int32_t before = PlatformBlockCount();
  BitStream s;
  OpenOn(s, {1, 2, 3});
  EXPECT_EQ(PlatformBlockCount(), before + 1);
  ReadBits(s, 8);
  BitStreamClose(s);
  EXPECT_EQ(PlatformBlockCount(), before);
  Written([&](BitStream&) { EXPECT_EQ(PlatformBlockCount(), before + 1); });
  EXPECT_EQ(PlatformBlockCount(), before);
}

}  // namespace
