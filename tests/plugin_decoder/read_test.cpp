// Reading an input through the exports: request sizes, handles, repeated
// inputs, hexadecimal text, passed-over frames and the replacement of
// frames whose CRC fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "subdec_fixture.h"

namespace {

using subdec_test::Decoded;
using subdec_test::DecodeFile;
using subdec_test::FrameOffsets;
using subdec_test::Open;
using subdec_test::Subdec;
using test_support::TempDir;

// A twolame stream in a temporary directory, and its decoding in 4096-byte
// requests as the reference.
class StreamTest : public ::testing::Test {
 protected:
  // GTEST_SKIP here also keeps the test body from running, so the tests below call the encoder
  // without checking for it themselves.
  void SetUp() override {
    if (!test_support::ProgramInstalled("twolame")) GTEST_SKIP() << "twolame not installed";
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    test_support::WriteFileBytes(dir_.file(name), std::vector<unsigned char>(bytes.begin(), bytes.end()));
    return dir_.file(name);
  }
  // Uses EXPECT because ASSERT works only in functions that return void. A failed encoding is
  // therefore reported but still comes back as an empty vector, and the calling test goes on with
  // it.
  std::vector<uint8_t> Stream(const std::string& arguments, int rate = 44100, int channels = 2,
                              double seconds = 1.0, uint32_t seed = 1) {
    auto s = subdec_test::Twolame(dir_, arguments, rate, channels, seconds, seed);
    EXPECT_FALSE(s.empty()) << arguments;
    return s;
  }
  Subdec dec_;
  TempDir dir_;
};

TEST_F(StreamTest, RequestsOf4096GiveFullReadsOneShortReadThenZero) {
  const auto stream = Stream("-b 192");
  const size_t frames = FrameOffsets(stream).size();
  const Decoded d = DecodeFile(dec_, Write("A.MP2", stream));
  ASSERT_NE(d.handle, 0);
  // Frames times 1152 samples, two channels and two bytes, which is 4608 bytes a frame. With 39
  // frames that is 179712 bytes: 43 reads of 4096, one of 3584, then 0.
  const size_t total = frames * 1152 * 2 * 2;
  EXPECT_EQ(d.pcm.size() * 2, total);
  // Keeps the index size() - 2 below from wrapping around and leaves at least one full read for
  // the loop to check.
  ASSERT_GE(d.reads.size(), 3u);
  // The bound leaves out the last two entries, the closing data read and the final 0, which have
  // their own checks.
  for (size_t i = 0; i + 2 < d.reads.size(); ++i) ASSERT_EQ(d.reads[i], 4096) << i;
  // When the total is a multiple of 4096 there is no short read, and the last read with data is a
  // full one.
  EXPECT_EQ(d.reads[d.reads.size() - 2], static_cast<int32_t>(total % 4096 == 0 ? 4096 : total % 4096));
  EXPECT_EQ(d.reads.back(), 0);
  EXPECT_EQ(d.stats.frames_decoded, static_cast<int32_t>(frames));
  EXPECT_EQ(d.stats.bytes_delivered, static_cast<int32_t>(total));
}

TEST_F(StreamTest, ReadsAfterTheEndKeepGivingZero) {
  const std::string path = Write("B.MP2", Stream("-b 128", 48000, 1, 0.3));
  const uint16_t h = Open(dec_, path).handle;
  ASSERT_NE(h, 0);
  std::vector<uint8_t> buf(4096);
  // Drains the input; the first result of 0 has already been returned when the repeated reads
  // below begin.
  while (dec_.read(h, buf.data(), 4096) > 0) {
  }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(dec_.read(h, buf.data(), 4096), 0);
  dec_.close(h);
}

TEST_F(StreamTest, SmallRequestsAreServedFromTheQueue) {
  const std::string path = Write("C.MP2", Stream("-b 192"));
  const uint16_t h = Open(dec_, path).handle;
  ASSERT_NE(h, 0);
  DecoderStats stats{};
  dec_.stats(h, &stats);
  // The open itself has decoded one frame before any read, so the count starts at 1 and not at 0.
  EXPECT_EQ(stats.frames_decoded, 1);
  uint8_t byte = 0;
  EXPECT_EQ(dec_.read(h, &byte, 1), 1);
  dec_.stats(h, &stats);
  // One byte out of the 4608 the first frame yields leaves plenty queued, so no second frame may
  // be decoded for it.
  EXPECT_EQ(stats.frames_decoded, 1);
  // A null handle reports the bytes of the last read.
  EXPECT_EQ(dec_.read(0, nullptr, 50), 1);
  dec_.close(h);
}

TEST_F(StreamTest, NegativeAndZeroRequestsDeliverNothing) {
  const auto stream = Stream("-b 192");
  const Decoded whole = DecodeFile(dec_, Write("D.MP2", stream));
  const uint16_t h = Open(dec_, dir_.file("D.MP2")).handle;
  ASSERT_NE(h, 0);
  std::vector<uint8_t> buf(4096);
  // 100 bytes are 50 whole samples. An even count matters here, since the loop below pairs bytes
  // from the start of each later read.
  EXPECT_EQ(dec_.read(h, buf.data(), 100), 100);
  EXPECT_EQ(dec_.read(h, buf.data(), -5), 0);
  // The null handle reports the last count, which the refused negative request has set from 100 to
  // 0.
  EXPECT_EQ(dec_.read(0, buf.data(), 10), 0);
  // INT32_MIN has no positive counterpart in 32 bits, so code that negated the request would
  // overflow on it.
  EXPECT_EQ(dec_.read(h, buf.data(), INT32_MIN), 0);
  EXPECT_EQ(dec_.read(h, buf.data(), 0), 0);
  // Nothing was lost: the rest follows the first 100 bytes.
  std::vector<int16_t> rest;
  // Joins the low byte with the high byte of each sample. The reads are even in length, so no
  // sample is split between two of them.
  for (int32_t n; (n = dec_.read(h, buf.data(), 4096)) > 0;)
    for (int32_t b = 0; b + 1 < n; b += 2) rest.push_back(static_cast<int16_t>(buf[b] | buf[b + 1] << 8));
  dec_.close(h);
  // The 50 samples taken by the first read are missing from rest; any other difference means a
  // refused request consumed or repeated data.
  ASSERT_EQ(rest.size() + 50, whole.pcm.size());
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), whole.pcm.begin() + 50));
}

TEST_F(StreamTest, HugeRequestsAreAnsweredInFull) {
  const auto stream = Stream("-b 384", 48000, 2, 1.5);
  const std::string path = Write("E.MP2", stream);
  const Decoded small = DecodeFile(dec_, path);
  // The request is 8388608 bytes, while 1.5 seconds of 48 kHz stereo is near 288000, so one read
  // must drain the input and the second gives 0.
  const Decoded huge = DecodeFile(dec_, path, 1 << 23);
  ASSERT_NE(huge.handle, 0);
  ASSERT_EQ(huge.reads.size(), 2u);
  EXPECT_EQ(huge.reads[0], static_cast<int32_t>(small.pcm.size() * 2));
  EXPECT_EQ(huge.pcm, small.pcm);
  // An odd request size splits samples across reads. DecodeFile joins the bytes of all reads
  // before it forms samples, so the PCM can still be compared directly.
  const Decoded odd = DecodeFile(dec_, path, 12345);
  EXPECT_EQ(odd.pcm, small.pcm);
}

TEST_F(StreamTest, StaleAndForeignHandlesAreLikeNullHandles) {
  const std::string path = Write("F.MP2", Stream("-b 192"));
  const uint16_t h = Open(dec_, path).handle;
  ASSERT_NE(h, 0);
  // One input at a time.
  EXPECT_EQ(Open(dec_, path).handle, 0);
  std::vector<uint8_t> buf(4096);
  EXPECT_EQ(dec_.read(h, buf.data(), 4096), 4096);
  // A value next to the real handle: nonzero, yet not one the open gave out.
  const uint16_t other = static_cast<uint16_t>(h + 1);
  EXPECT_EQ(dec_.read(other, buf.data(), 4096), 4096);  // the last read's count, nothing read
  EXPECT_EQ(dec_.file_size(other), 0);
  EXPECT_EQ(dec_.options(other), 0u);
  // Closing with a foreign handle must not touch the open input.
  dec_.close(other);
  EXPECT_EQ(dec_.read(h, buf.data(), 4096), 4096);  // still open
  dec_.close(h);
  // h is stale now, so this is the count of the last real read again; the close does not reset it.
  EXPECT_EQ(dec_.read(h, buf.data(), 4096), 4096);
  EXPECT_EQ(dec_.file_size(h), 0);
  dec_.close(h);  // a second close frees nothing twice
  EXPECT_EQ(dec_.blocks_in_use(), 3);
}

TEST_F(StreamTest, OnlyTheSynthesisBlocksOutliveAnInput) {
  const std::string path = Write("G.MP2", Stream("-b 160 -p"));
  const uint16_t h = Open(dec_, path).handle;
  ASSERT_NE(h, 0);
  // handle, queue, three blocks, stream buffer, allocation table, NN, WIN, BB
  EXPECT_EQ(dec_.blocks_in_use(), 10);
  std::vector<uint8_t> buf(4096);
  while (dec_.read(h, buf.data(), 4096) > 0) {
  }
  dec_.close(h);
  // Reading to the end and closing gives back seven of the ten blocks.
  EXPECT_EQ(dec_.blocks_in_use(), 3);
}

TEST_F(StreamTest, ASecondFileDecodesAlike) {
  const std::string a = Write("H1.MP2", Stream("-b 192", 44100, 2, 1.0, 5));
  const std::string b = Write("H2.MP2", Stream("-b 64 -m m", 32000, 1, 1.0, 6));
  const Decoded first = DecodeFile(dec_, a);
  // A mono stream at another rate runs in between, so tables or synthesis history left over from
  // it would show up in the second decoding of the first file.
  const Decoded other = DecodeFile(dec_, b);
  const Decoded again = DecodeFile(dec_, a);
  ASSERT_NE(first.handle, 0);
  ASSERT_NE(other.handle, 0);
  EXPECT_EQ(other.channels, 1);
  EXPECT_EQ(other.sample_rate, 32000);
  EXPECT_EQ(again.pcm, first.pcm);
  EXPECT_EQ(again.estimated_size, first.estimated_size);
  EXPECT_EQ(again.options_text, first.options_text);
}

TEST_F(StreamTest, HexadecimalTextDecodesLikeTheBinaryStream) {
  const auto stream = Stream("-b 224 -p");
  const Decoded binary = DecodeFile(dec_, Write("I.MP2", stream));
  const std::string text_path = dir_.file("I_TEXT.MP2");
  test_support::WriteFileText(text_path, subdec_test::HexText(stream));
  const Decoded text = DecodeFile(dec_, text_path);
  ASSERT_NE(text.handle, 0);
  EXPECT_EQ(text.pcm, binary.pcm);
  // The option word is compared too, so that header details such as the CRC flag are known to
  // survive the text form.
  EXPECT_EQ(text.option_word, binary.option_word);
}

TEST_F(StreamTest, LayerIIIFrameInsideIsPassedOver) {
  const auto stream = Stream("-b 192");
  const auto offsets = FrameOffsets(stream);
  ASSERT_GT(offsets.size(), 10u);
  // The cut falls on a frame boundary, so the foreign frame stands between two intact Layer II
  // frames.
  std::vector<uint8_t> mixed(stream.begin(), stream.begin() + static_cast<long>(offsets[5]));
  // A 128 kbit/s Layer III frame at 44.1 kHz: header and 413 bytes.
  const std::vector<uint8_t> layer3 = {0xFF, 0xFB, 0x90, 0x44};
  mixed.insert(mixed.end(), layer3.begin(), layer3.end());
  // 144000 * 128 / 44100 gives 417 bytes for the frame, of which the header has taken four.
  mixed.resize(mixed.size() + 413, 0x11);
  mixed.insert(mixed.end(), stream.begin() + static_cast<long>(offsets[5]), stream.end());
  const Decoded clean = DecodeFile(dec_, Write("J.MP2", stream));
  const Decoded with3 = DecodeFile(dec_, Write("J3.MP2", mixed));
  EXPECT_EQ(with3.pcm, clean.pcm);
  EXPECT_EQ(with3.stats.frames_decoded, clean.stats.frames_decoded);
}

TEST_F(StreamTest, CorrectCrcWordsDecodeLikeAStreamWithoutThem) {
  const auto stream = Stream("-b 192 -p");
  std::vector<uint8_t> plain;
  const auto offsets = FrameOffsets(stream);
  for (size_t i = 0; i < offsets.size(); ++i) {
    const size_t at = offsets[i];
    ASSERT_EQ(stream[at + 1] & 1, 0);  // protected
    const size_t end = i + 1 < offsets.size() ? offsets[i + 1] : stream.size();
    plain.insert(plain.end(), stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at) + 4);
    // The four header bytes were just appended, so size() - 3 is the second of them, which holds
    // the protection bit.
    plain[plain.size() - 3] |= 1;  // protection bit: no CRC word
    // Starts at offset 6 to leave out the four header bytes, already copied, and the two CRC
    // bytes. Each frame becomes two bytes shorter than its header says, so FrameOffsets cannot
    // walk this stream.
    plain.insert(plain.end(), stream.begin() + static_cast<long>(at) + 6, stream.begin() + static_cast<long>(end));
  }
  const Decoded with_crc = DecodeFile(dec_, Write("K.MP2", stream));
  const Decoded without = DecodeFile(dec_, Write("K0.MP2", plain));
  EXPECT_EQ(with_crc.pcm, without.pcm);
  EXPECT_EQ(with_crc.stats.frames_replaced, 0);
  // This bit of the option word follows the presence of CRC words: set for the protected stream,
  // clear for the rebuilt one.
  EXPECT_EQ(with_crc.option_word & 0x10000u, 0x10000u);
  EXPECT_EQ(without.option_word & 0x10000u, 0u);
}

// Frame i of the decoded PCM (every frame yields samples, so frames stand
// one after another).
std::vector<int16_t> FrameSamples(const std::vector<int16_t>& pcm, size_t i, size_t per_frame) {
  // The range must lie inside pcm; the caller checks the total size before it takes frames out.
  return std::vector<int16_t>(pcm.begin() + static_cast<long>(i * per_frame),
                              pcm.begin() + static_cast<long>((i + 1) * per_frame));
}

TEST_F(StreamTest, FailedCrcFramesAreRepeatedThenSilencedUntilAGoodFrame) {
  auto stream = Stream("-b 192 -p", 44100, 2, 1.0, 9);
  const auto offsets = FrameOffsets(stream);
  ASSERT_GT(offsets.size(), 20u);
  // Bad: 5 alone; 10 and 11 in a row; 14, 15, 16; 18 right after good 17.
  for (size_t bad : {5, 10, 11, 14, 15, 16, 18}) stream[offsets[bad] + 5] ^= 0x01;
  const Decoded d = DecodeFile(dec_, Write("L.MP2", stream));
  ASSERT_NE(d.handle, 0);
  const size_t per_frame = 1152 * 2;
  // A replaced frame yields as many samples as a decoded one, so the length stays and frame i can
  // be found by its index.
  ASSERT_EQ(d.pcm.size(), offsets.size() * per_frame);
  EXPECT_EQ(d.stats.frames_replaced, 7);
  EXPECT_EQ(d.stats.frames_decoded, static_cast<int32_t>(offsets.size() - 7));
  const std::vector<int16_t> silence(per_frame, 0);
  auto frame = [&](size_t i) { return FrameSamples(d.pcm, i, per_frame); };
  EXPECT_NE(frame(4), silence);
  EXPECT_EQ(frame(5), frame(4));
  EXPECT_EQ(frame(10), frame(9));
  // Just one repeat is allowed in a row; the second failure running gives silence.
  EXPECT_EQ(frame(11), silence);
  EXPECT_NE(frame(12), silence);
  EXPECT_EQ(frame(14), frame(13));
  EXPECT_EQ(frame(15), silence);
  EXPECT_EQ(frame(16), silence);
  EXPECT_NE(frame(17), silence);
  // A single good frame is enough to allow a repeat again: 17 is decoded, so 18 repeats it instead
  // of continuing the silence of 16.
  EXPECT_EQ(frame(18), frame(17));
  // Frames before the first failure decode as in the undamaged stream.
  auto clean = stream;
  // The same flips applied a second time cancel out, which restores the undamaged stream.
  for (size_t bad : {5, 10, 11, 14, 15, 16, 18}) clean[offsets[bad] + 5] ^= 0x01;
  const Decoded reference = DecodeFile(dec_, Write("L0.MP2", clean));
  EXPECT_TRUE(std::equal(d.pcm.begin(), d.pcm.begin() + 5 * per_frame, reference.pcm.begin()));
}

TEST_F(StreamTest, FirstFrameBadGivesSilence) {
  auto stream = Stream("-b 192 -p");
  // Damages the CRC word of the first frame. The open must still accept the input, but no earlier
  // frame exists to repeat.
  stream[5] ^= 0x80;
  const Decoded d = DecodeFile(dec_, Write("M.MP2", stream));
  ASSERT_NE(d.handle, 0);
  for (size_t i = 0; i < 1152 * 2; ++i) ASSERT_EQ(d.pcm[i], 0) << i;
}

// A repeat needs a kept frame of the same shape: a failed mono frame after
// stereo frames is silence, not a reading past the kept samples.
TEST_F(StreamTest, FailedFrameOfAnotherShapeIsSilence) {
  const auto stereo = Stream("-b 192 -p", 44100, 2, 0.3, 11);
  auto mono = Stream("-b 96 -p -m m", 44100, 1, 0.3, 12);
  const size_t stereo_frames = FrameOffsets(stereo).size();
  mono[5] ^= 0x04;  // the first mono frame fails
  std::vector<uint8_t> both = stereo;
  both.insert(both.end(), mono.begin(), mono.end());
  const Decoded d = DecodeFile(dec_, Write("N.MP2", both));
  ASSERT_NE(d.handle, 0);
  // Index of the first mono sample: the stereo part gives 2304 interleaved values a frame, the
  // mono frame after it 1152.
  const size_t first_mono = stereo_frames * 1152 * 2;
  ASSERT_GE(d.pcm.size(), first_mono + 1152);
  for (size_t i = first_mono; i < first_mono + 1152; ++i) ASSERT_EQ(d.pcm[i], 0) << i;
  EXPECT_EQ(d.stats.frames_replaced, 1);
}

}  // namespace
