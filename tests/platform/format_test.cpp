// wsprintf-style formatting and the debugger output.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "support/test_support.h"
#include "velm_filter.h"

namespace {

// `make` takes no arguments, so each case carries its own format and values inside a captureless
// lambda.
struct FormatCase {
  const char* name;
  std::string (*make)();
  const char* expected;
};

// The format stays a literal at the call, so the compiler checks it.
#define FMT(...)                              \
  ([] {                                       \
    char out[512];                            \
    FormatText(out, sizeof out, __VA_ARGS__); \
    return std::string(out);                  \
  }())

// Without `l`, integers are cut to 16 bits: 44100 - 65536 gives -21436 for %d, 65537 leaves 1 for
// %u, and 0x1ABCD leaves abcd for %x. With `l` they keep 32 bits, so 44100 survives, but
// 2147483648 wraps to -2147483648 even where long is 64 bits wide.
const FormatCase kCases[] = {
    {"Int16Wraps", [] { return FMT("%d", 44100); }, "-21436"},
    {"Int16Negative", [] { return FMT("%d", -5); }, "-5"},
    {"Int16High", [] { return FMT("%d", 32767); }, "32767"},
    {"LongKeeps32Bits", [] { return FMT("%ld", 44100L); }, "44100"},
    {"LongWrapsAt32Bits", [] { return FMT("%ld", 2147483648L); }, "-2147483648"},
    {"UnsignedIs16Bit", [] { return FMT("%u", 65537); }, "1"},
    {"UnsignedLong", [] { return FMT("%lu", 4294967295UL); }, "4294967295"},
    {"HexLower", [] { return FMT("%x", 0x1ABCD); }, "abcd"},
    {"HexUpperLong", [] { return FMT("%lX", 0x4091AUL); }, "4091A"},
    {"ZeroPadOne", [] { return FMT("%01d", 7); }, "7"},
    {"ZeroPadTwo", [] { return FMT("%02d", 7); }, "07"},
    {"LeftAlign", [] { return FMT("[%-4d]", 7); }, "[7   ]"},
    {"QuotedString", [] { return FMT("Could not find \"%s\".\n", "a.mp2"); },
     "Could not find \"a.mp2\".\n"},
    {"PaddedString", [] { return FMT("[%5s]", "ab"); }, "[   ab]"},
    {"Char", [] { return FMT("%c%c", 'O', 'K'); }, "OK"},
    {"Percent", [] { return FMT("100%%"); }, "100%"},
    {"TwoValues", [] { return FMT("js_bound bad layer/modext (%d/%d)\n", 4, 0); },
     "js_bound bad layer/modext (4/0)\n"},
};

class FormatTable : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTable, FormatsLikeThePlatform) { EXPECT_EQ(GetParam().make(), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Cases, FormatTable, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(FormatText, TruncatesToCapacityAndTerminates) {
  char out[8];
  // Filled with x first, so that a missing terminator cannot be hidden by a zero already in the
  // buffer.
  std::memset(out, 'x', sizeof out);
  // The full text, abcdef-12, has 9 characters. A capacity of 8 includes the terminator, so 7 are
  // kept, and the result is the number stored, not the 9 that snprintf would return.
  int n = FormatText(out, sizeof out, "%s-%d", "abcdef", 12);
  EXPECT_EQ(n, 7);
  EXPECT_STREQ(out, "abcdef-");
  // With room for the terminator alone, nothing is stored, the result is 0 and the buffer is still
  // a valid empty string.
  char one[1] = {'x'};
  EXPECT_EQ(FormatText(one, 1, "%d", 5), 0);
  EXPECT_EQ(one[0], '\0');
}

TEST(DebugFormat, DeliversLongPathsWhole) {
  test_support::DebugCapture capture;
  // Far longer than the 512-byte buffer used by the table above, to show that debug text is not
  // cut at such a size.
  std::string path(3000, 'p');
  DebugFormat("Could not open %s!\n", path.c_str());
  EXPECT_EQ(capture.text(), "Could not open " + path + "!\n");
}

TEST(DebugFormat, SampleRateAsInt16) {
  test_support::DebugCapture capture;
  // The same 16-bit rule as in FormatText holds here, so a rate of 44100 is printed as -21436.
  DebugFormat("Sampling frequency %d not supported\n", 44100);
  EXPECT_EQ(capture.text(), "Sampling frequency -21436 not supported\n");
}

TEST(DebugOutput, DroppedWithoutSink) {
  std::string got;
  {
    test_support::DebugCapture capture;
    DebugOutput("seen\n");
    // Copied out because the capture is gone at the end of this block.
    got = capture.text();
  }
  // The capture has removed its sink; this text goes nowhere.
  DebugOutput("unseen\n");
  // Created after the unseen text was sent, so it would also reveal text that had been held back
  // and handed to the next sink.
  test_support::DebugCapture after;
  EXPECT_EQ(got, "seen\n");
  EXPECT_EQ(after.text(), "");
}

}  // namespace
