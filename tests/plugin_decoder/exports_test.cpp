// SUBDEC's description, name test, stubs, ordinals and raw output trio,
// through the exports of the built library.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "plugin_decoder/decoder_state.h"
#include "subdec_fixture.h"
#include "support/filter_info_fields.h"

namespace {

using test_support::FilterInfoLong;
using test_support::FilterInfoText;
using test_support::FilterInfoWord;

using subdec_test::Subdec;
using test_support::TempDir;

TEST(SubdecExports, DescribesItselfLikeTheEncoderButForTwoFields) {
  Subdec dec;
  FilterInfo info;
  // The record is filled with a pattern first, so a field that the library leaves alone can be
  // told from one it sets to zero.
  std::memset(info.bytes, 0xA5, sizeof info.bytes);
  EXPECT_EQ(dec.query(&info), 152);
  EXPECT_STREQ(reinterpret_cast<const char*>(info.bytes), "MPEG");
  EXPECT_STREQ(reinterpret_cast<const char*>(info.bytes + 24),
               "MPEG II Decoder (GNU General Public License)");
  for (int offset : {104, 106, 108, 110, 116, 118, 120, 126, 128})
    EXPECT_EQ(FilterInfoWord(info, offset), 0) << offset;
  // These two fields are not written: the caller's 0xA5 bytes are still there. Clearing the whole
  // record in the library would break this.
  EXPECT_EQ(FilterInfoWord(info, 112), 0xA5A5);
  EXPECT_EQ(FilterInfoWord(info, 122), 0xA5A5);
  EXPECT_EQ(FilterInfoWord(info, 114), 56);
  EXPECT_EQ(FilterInfoWord(info, 124), 56);
  EXPECT_EQ(FilterInfoLong(info, 130), 5u);
  // Each extension takes four bytes, three letters and a terminator. The second and third follow
  // at 142 and 146, after the 32-bit value at 138.
  EXPECT_STREQ(reinterpret_cast<const char*>(info.bytes + 134), "MP2");
  EXPECT_EQ(FilterInfoLong(info, 138), 16384u);
  EXPECT_STREQ(reinterpret_cast<const char*>(info.bytes + 142), "MP1");
  EXPECT_STREQ(reinterpret_cast<const char*>(info.bytes + 146), "MPG");
  // A null record: the same size, as from the encoder.
  EXPECT_EQ(dec.query(nullptr), 152);
}

struct NameCase {
  const char* name;
  int expected;
};
class FileNames : public ::testing::TestWithParam<NameCase> {};

// The name must end in a dot and one of the three extensions in capitals. A bare .MPG is enough,
// but SONGMP2 lacks the dot, and a trailing space moves the extension away from the end.
TEST_P(FileNames, OnlyUpperCaseExtensionsCount) {
  Subdec dec;
  EXPECT_EQ(dec.understands(GetParam().name), GetParam().expected) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, FileNames,
    ::testing::Values(NameCase{"SONG.MP2", 1}, NameCase{"A.MPG", 1}, NameCase{"X.MP1", 1},
                      NameCase{".MPG", 1}, NameCase{"/a/b.c/TRACK.MP2", 1}, NameCase{"song.mp2", 0},
                      NameCase{"SONG.Mp2", 0}, NameCase{"SONG.MP3", 0}, NameCase{"MP2", 0},
                      NameCase{"", 0}, NameCase{"SONG.MP2 ", 0}, NameCase{"SONGMP2", 0}));

TEST(SubdecExports, StubsAnswerZero) {
  Subdec dec;
  // The argument values carry no meaning; they only fill the parameter lists.
  EXPECT_EQ(dec.can_write_special(1, 2, 3), 0);
  EXPECT_EQ(dec.can_read_special(1, 2, 3), 0);
  EXPECT_EQ(dec.write_special(1, 2, 3, 4, 5, 6, 7), 0);
  EXPECT_EQ(dec.read_special(1, 2, 3, 4, 5, 6, 7), 0);
}

TEST(SubdecExports, NullHandlesAnswerZeroAndDoNothing) {
  Subdec dec;
  // Block counts are compared before and after, so a call that allocates and forgets a block on
  // the null path fails the test.
  const int32_t blocks = dec.blocks_in_use();
  // Filled beforehand to prove that a null handle leaves the caller's buffer alone, rather than
  // storing an empty string in it.
  char text[64] = "untouched";
  EXPECT_EQ(dec.file_size(0), 0);
  EXPECT_EQ(dec.options(0), 0u);
  EXPECT_EQ(dec.options_text(0, text), 0u);
  EXPECT_STREQ(text, "untouched");
  dec.close(0);
  dec.close_output(0);
  EXPECT_EQ(dec.write_output(0, "abc", 3), 0);
  EXPECT_EQ(dec.blocks_in_use(), blocks);
}

// The ordinal table of the library's own copy (linked here statically)
// against the library's list of exports.
#define MPEG_EXPORT_LIST "subdec_exports.inc"
#include "support/listed_exports.inc"

TEST(SubdecExports, OrdinalsOfTheExports) {
  // CheckListedOrdinals returns the ordinals as a set, so the comparison below fails for a missing
  // export as well as for an extra one.
  const std::set<uint16_t> ordinals = CheckListedOrdinals(DecoderOrdinals());
  // The host functions at 1 to 16 and 18; the decoder has no dialog (20).
  EXPECT_EQ(ordinals,
            (std::set<uint16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18}));
  // The function is only compared by address here, not called, which is why the cast to the
  // generic type is enough.
  EXPECT_EQ(ProcByOrdinal(DecoderOrdinals(), ModuleInstance(), 9),
            reinterpret_cast<FarProc>(&FILTERUNDERSTANDSFORMAT));
  for (uint16_t unused : {0, 17, 19, 20})
    EXPECT_EQ(ProcByOrdinal(DecoderOrdinals(), ModuleInstance(), unused), nullptr) << unused;
}

// ---- Raw output ----------------------------------------------------------------

TEST(RawOutput, WritesTheBytesUnchanged) {
  Subdec dec;
  TempDir dir;
  // Taken before the output is opened and compared after the last close, so a block left over from
  // the handle shows up.
  const int32_t blocks = dec.blocks_in_use();
  const std::string path = dir.file("raw.pcm");
  int32_t buffer = 0;
  const uint16_t h = dec.open_output(path.c_str(), 44100, 16, 2, 123456, &buffer, 0x1234);
  ASSERT_NE(h, 0);
  EXPECT_EQ(buffer, 16384);
  // This is the size passed to open_output, not the number of bytes written, which is still zero
  // at this point.
  EXPECT_EQ(dec.file_size(h), 123456);
  EXPECT_EQ(dec.write_output(h, "hello ", 6), 6);
  std::string big(70000, 'x');
  // A distinct first byte marks the start of the second write. The check of the first seven bytes,
  // hello w, then shows that it follows directly on the first one.
  big[0] = 'w';
  // Only the low 16 bits of the count: 70000 & 0xFFFF = 4464 bytes.
  EXPECT_EQ(dec.write_output(h, big.data(), 70000), 4464);
  dec.close_output(h);
  const auto bytes = test_support::ReadFileBytes(path);
  // Both writes together give 6 + 4464 = 4470 bytes; the rest of the 70000 must not reach the
  // file.
  ASSERT_EQ(bytes.size(), 6u + 4464u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 7), "hello w");
  // The handle is gone: stale calls do nothing.
  EXPECT_EQ(dec.write_output(h, "x", 1), 0);
  EXPECT_EQ(dec.file_size(h), 0);
  dec.close_output(h);
  EXPECT_EQ(dec.blocks_in_use(), blocks);
}

TEST(RawOutput, NegativeCountsWriteNothing) {
  Subdec dec;
  TempDir dir;
  const std::string path = dir.file("neg.raw");
  int32_t buffer = 0;
  // Zeros for rate, bits and channels are accepted: raw output does not need a valid sample
  // format.
  const uint16_t h = dec.open_output(path.c_str(), 0, 0, 0, 10, &buffer, 0);
  ASSERT_NE(h, 0);
  const char data[16] = "0123456789abcde";
  // The sign has to be tested before the count is cut to 16 bits. Otherwise -1 would become 65535
  // and -65535 would become 1, and the first of these would read far past the 16-byte array. The
  // low words of -65536 and INT32_MIN are 0.
  for (int32_t count : {-1, -16, -65536, -65535, INT32_MIN}) EXPECT_EQ(dec.write_output(h, data, count), 0) << count;
  // Refused counts leave the handle usable, and the file ends up with these three bytes alone.
  EXPECT_EQ(dec.write_output(h, data, 3), 3);
  dec.close_output(h);
  EXPECT_EQ(test_support::ReadFileBytes(path), std::vector<unsigned char>({'0', '1', '2'}));
}

TEST(RawOutput, SeveralOutputsAtOnceEachWithItsOwnFile) {
  Subdec dec;
  TempDir dir;
  const int32_t blocks = dec.blocks_in_use();
  int32_t buffer = 0;
  std::vector<uint16_t> handles;
  for (int i = 0; i < 5; ++i) {
    // Each output gets its own size, 100 to 104, so a state shared between handles would show in
    // the size check below.
    const uint16_t h = dec.open_output(dir.file("out" + std::to_string(i) + ".raw").c_str(), 0, 0, 0, 100 + i,
                                       &buffer, 0);
    ASSERT_NE(h, 0) << i;
    for (uint16_t other : handles) EXPECT_NE(h, other);
    handles.push_back(h);
  }
  // Written in turns, closed out of order; each keeps its own size and bytes.
  for (int round = 0; round < 3; ++round)
    for (size_t i = 0; i < handles.size(); ++i) {
      // Two bytes that name both the output and the round: output 2 in round 1 gets 2b. A write
      // that went to the wrong file can then be recognized.
      const std::string text = std::to_string(i) + static_cast<char>('a' + round);
      EXPECT_EQ(dec.write_output(handles[i], text.data(), 2), 2);
    }
  for (size_t i = 0; i < handles.size(); ++i) EXPECT_EQ(dec.file_size(handles[i]), static_cast<int32_t>(100 + i));
  // Closing in mixed order shows that ending one output does not disturb those still open, whether
  // they were opened before or after it.
  for (size_t i : {3u, 0u, 4u, 1u, 2u}) {
    dec.close_output(handles[i]);
    EXPECT_EQ(dec.write_output(handles[i], "x", 1), 0);  // gone
    const auto bytes = test_support::ReadFileBytes(dir.file("out" + std::to_string(i) + ".raw"));
    const std::string n = std::to_string(i);
    // Output 2, for example, must hold 2a2b2c: its own three writes in order and nothing from the
    // others.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), n + "a" + n + "b" + n + "c");
  }
  EXPECT_EQ(dec.blocks_in_use(), blocks);
}

TEST(RawOutput, UncreatableAndOverlongNamesRefused) {
  Subdec dec;
  TempDir dir;
  const int32_t blocks = dec.blocks_in_use();
  int32_t buffer = 0;
  // The missing folder makes creation fail. The result is the null handle, and whatever was
  // allocated on the way must be given back, as the next line checks.
  EXPECT_EQ(dec.open_output(dir.file("no/such/dir.raw").c_str(), 0, 0, 0, 10, &buffer, 0), 0);
  EXPECT_EQ(dec.blocks_in_use(), blocks);
  // More than 200 characters but within the usual file name limit of 255, so this name must be
  // opened in full and not cut short; reading it back under the same name proves that.
  const std::string long_name = dir.path() + "/" + std::string(200, 'n') + ".RAW";
  const uint16_t l = dec.open_output(long_name.c_str(), 0, 0, 0, 10, &buffer, 0);
  ASSERT_NE(l, 0);
  EXPECT_EQ(dec.write_output(l, "ab", 2), 2);
  dec.close_output(l);
  EXPECT_EQ(test_support::ReadFileBytes(long_name).size(), 2u);
  // 5000 characters exceed the Linux path limit of 4096, so the open must be refused with 0.
  const std::string too_long(5000, 'z');
  EXPECT_EQ(dec.open_output(too_long.c_str(), 0, 0, 0, 10, &buffer, 0), 0);
}

}  // namespace
