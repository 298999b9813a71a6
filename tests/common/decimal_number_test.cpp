// The data file's number readers: the decimal forms they take and what they
// refuse.
#include <gtest/gtest.h>

#include "common/decimal_number.h"

namespace {

struct NumberCase {
  const char* text;
  bool accepted;
  double value;  // when accepted
  int consumed;  // characters up to the end of the number, when accepted
};

class DecimalNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(DecimalNumber, ReadsTheDecimalFormOnly) {
  const NumberCase& c = GetParam();
  // Neither starting value matches an expected result, so the checks also prove that the reader
  // writes both outputs when it refuses a text: 0.0 and a pointer back to its start.
  double value = -7.0;
  const char* end = nullptr;
  EXPECT_EQ(ReadDecimalNumber(c.text, value, &end), c.accepted) << c.text;
  if (c.accepted) {
    EXPECT_EQ(value, c.value) << c.text;
    // The count includes leading white space: two blanks, a tab and the six characters of +25.87
    // make 9, with the newline left over.
    EXPECT_EQ(end - c.text, c.consumed) << c.text;
  } else {
    EXPECT_EQ(value, 0.0) << c.text;
    EXPECT_EQ(end, c.text) << c.text;
  }
}

// Overflow and underflow to zero are refused, so 1e400 and 1e-400 fail while 1e-310 passes. Text
// touching the number spoils it, as in 3dB or 1,5, whereas the blank in 2.5 dB ends the number
// cleanly after three characters.
INSTANTIATE_TEST_SUITE_P(
    Forms, DecimalNumber,
    ::testing::Values(NumberCase{"0.000000477", true, 0.000000477, 11},
                      NumberCase{"-0.000015259 d[2]", true, -0.000015259, 12},
                      NumberCase{"  \t+25.87\n", true, 25.87, 9},
                      NumberCase{"1.115269436e+11", true, 1.115269436e+11, 15},
                      NumberCase{"7E-3", true, 0.007, 4}, NumberCase{"5.", true, 5.0, 2},
                      NumberCase{".5", true, 0.5, 2}, NumberCase{"12", true, 12.0, 2},
                      NumberCase{"1e-310", true, 1e-310, 6},  // subnormal, still a finite value
                      NumberCase{"2.5 dB", true, 2.5, 3},     // text after a blank is the caller's
                      NumberCase{"nan", false, 0, 0}, NumberCase{"-inf", false, 0, 0},
                      NumberCase{"infinity", false, 0, 0}, NumberCase{"1e400", false, 0, 0},
                      NumberCase{"-1e400", false, 0, 0}, NumberCase{"1e-400", false, 0, 0},
                      NumberCase{"0x1p3", false, 0, 0}, NumberCase{"0X10", false, 0, 0},
                      NumberCase{"1,5", false, 0, 0}, NumberCase{"1.2.3", false, 0, 0},
                      NumberCase{"1e", false, 0, 0}, NumberCase{"1e+", false, 0, 0},
                      NumberCase{"+-1", false, 0, 0}, NumberCase{".", false, 0, 0},
                      NumberCase{"-", false, 0, 0}, NumberCase{"", false, 0, 0},
                      NumberCase{"   ", false, 0, 0}, NumberCase{"3dB", false, 0, 0}));

TEST(DecimalNumber, NullTextIsNoNumber) {
  double value = 1.0;
  EXPECT_FALSE(ReadDecimalNumber(nullptr, value));
  EXPECT_EQ(value, 0.0);
}

struct IntegerCase {
  const char* text;
  bool accepted;
  long value;
  int consumed;
};

class DecimalInteger : public ::testing::TestWithParam<IntegerCase> {};

// Value and end are checked for refused texts too, without a branch: the reader must give 0 and
// leave end at the start, even when white space came first, as with a lone newline.
TEST_P(DecimalInteger, SignAndDigitsAfterWhiteSpace) {
  const IntegerCase& c = GetParam();
  long value = -7;
  const char* end = nullptr;
  EXPECT_EQ(ReadDecimalInteger(c.text, value, &end), c.accepted) << c.text;
  EXPECT_EQ(value, c.value) << c.text;
  EXPECT_EQ(end - c.text, c.consumed) << c.text;
}

// Reading stops at the first character that is not a digit, so 0x10 is accepted as 0 with one
// character taken. Twenty nines give the limit 10000000000, with the sign kept, yet all the digits
// are consumed.
INSTANTIATE_TEST_SUITE_P(
    Forms, DecimalInteger,
    ::testing::Values(IntegerCase{"27", true, 27, 2}, IntegerCase{" \t-12 3", true, -12, 5},
                      IntegerCase{"+4]=", true, 4, 2}, IntegerCase{"0x10", true, 0, 1},
                      IntegerCase{"99999999999999999999", true, 10000000000L, 20},
                      IntegerCase{"-99999999999999999999", true, -10000000000L, 21},
                      IntegerCase{"", false, 0, 0}, IntegerCase{"x1", false, 0, 0},
                      IntegerCase{"- 1", false, 0, 0}, IntegerCase{"\n", false, 0, 0}));

}  // namespace
