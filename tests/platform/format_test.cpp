// wsprintf-style formatting and the debugger output.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "support/test_support.h"
#include "velm_filter.h"

namespace {

struct FormatCase {
  const char* name;
  std::string (*make)();
  const char* expected;
};

std::string Fmt(const char* format, auto... args) {
  char out[512];
  FormatText(out, sizeof out, format, args...);
  return out;
}

const FormatCase kCases[] = {
    {"Int16Wraps", [] { return Fmt("%d", 44100); }, "-21436"},
    {"Int16Negative", [] { return Fmt("%d", -5); }, "-5"},
    {"Int16High", [] { return Fmt("%d", 32767); }, "32767"},
    {"LongKeeps32Bits", [] { return Fmt("%ld", 44100L); }, "44100"},
    {"LongWrapsAt32Bits", [] { return Fmt("%ld", 2147483648L); }, "-2147483648"},
    {"UnsignedIs16Bit", [] { return Fmt("%u", 65537); }, "1"},
    {"UnsignedLong", [] { return Fmt("%lu", 4294967295UL); }, "4294967295"},
    {"HexLower", [] { return Fmt("%x", 0x1ABCD); }, "abcd"},
    {"HexUpperLong", [] { return Fmt("%lX", 0x4091AUL); }, "4091A"},
    {"ZeroPadOne", [] { return Fmt("%01d", 7); }, "7"},
    {"ZeroPadTwo", [] { return Fmt("%02d", 7); }, "07"},
    {"LeftAlign", [] { return Fmt("[%-4d]", 7); }, "[7   ]"},
    {"QuotedString", [] { return Fmt("Could not find \"%s\".\n", "a.mp2"); }, "Could not find \"a.mp2\".\n"},
    {"NullString", [] { return Fmt("%s", static_cast<const char*>(nullptr)); }, "(null)"},
    {"PaddedString", [] { return Fmt("[%5s]", "ab"); }, "[   ab]"},
    {"Char", [] { return Fmt("%c%c", 'O', 'K'); }, "OK"},
    {"Percent", [] { return Fmt("100%%"); }, "100%"},
    {"TwoValues", [] { return Fmt("js_bound bad layer/modext (%d/%d)\n", 4, 0); }, "js_bound bad layer/modext (4/0)\n"},
};

class FormatTable : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTable, FormatsLikeThePlatform) { EXPECT_EQ(GetParam().make(), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Cases, FormatTable, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(FormatText, TruncatesToCapacityAndTerminates) {
  char out[8];
  std::memset(out, 'x', sizeof out);
  int n = FormatText(out, sizeof out, "%s-%d", "abcdef", 12);
  EXPECT_EQ(n, 7);
  EXPECT_STREQ(out, "abcdef-");
  char one[1] = {'x'};
  EXPECT_EQ(FormatText(one, 1, "%d", 5), 0);
  EXPECT_EQ(one[0], '\0');
}

TEST(DebugFormat, DeliversLongPathsWhole) {
  test_support::DebugCapture capture;
  std::string path(3000, 'p');
  DebugFormat("Could not open %s!\n", path.c_str());
  EXPECT_EQ(capture.text(), "Could not open " + path + "!\n");
}

TEST(DebugFormat, SampleRateAsInt16) {
  test_support::DebugCapture capture;
  DebugFormat("Sampling frequency %d not supported\n", 44100);
  EXPECT_EQ(capture.text(), "Sampling frequency -21436 not supported\n");
}

TEST(DebugOutput, DroppedWithoutSink) {
  std::string got;
  {
    test_support::DebugCapture capture;
    DebugOutput("seen\n");
    got = capture.text();
  }
  // The capture has removed its sink; this text goes nowhere.
  DebugOutput("unseen\n");
  test_support::DebugCapture after;
  EXPECT_EQ(got, "seen\n");
  EXPECT_EQ(after.text(), "");
}

}  // namespace
