// Readers of the numbers in the table data file. They take the decimal
// forms of the file and nothing else, the same whatever locale the host has
// set: a host's comma-decimal locale must not change a coefficient.
#pragma once

// An optional sign and decimal digits after optional white space (blanks
// and the controls 9..13). True when at least one digit stands there; value
// then holds the number, limited to +-10^10 so that a range check sees an
// out-of-range value instead of an overflow, and end (when given) the first
// character after the digits. False, value 0 and end at text, when there are
// no digits. Text after the digits is the caller's.
bool ReadDecimalInteger(const char* text, long& value, const char** end = nullptr);

// A decimal floating-point number after optional white space: an optional
// sign, digits with an optional decimal point (at least one digit in all),
// and an optional exponent "e" or "E" with an optional sign and digits. The
// number must end there: a letter, a digit, '.', ',', '+', '-' or '_' right
// after it makes it something else (a hexadecimal float, "nan", "inf",
// "1,5", "1e", "1.2.3"). True when the text is such a number and its value
// is finite (1e400 is not); value is the correctly rounded double and end
// (when given) the first character after it. False otherwise, value 0.
bool ReadDecimalNumber(const char* text, double& value, const char** end = nullptr);
