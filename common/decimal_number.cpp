// Locale-independent number readers of the table data file.
#include "common/decimal_number.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace {

constexpr long kIntegerLimit = 10000000000L;  // 10^10, far outside every field

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Characters that would continue a number if they stood right after one.
bool ContinuesNumber(char c) {
  return IsLetter(c) || IsDigit(c) || c == '.' || c == ',' || c == '+' || c == '-' || c == '_';
}

}  // namespace

bool ReadDecimalInteger(const char* text, long& value, const char** end) {
  value = 0;
  if (end != nullptr) *end = text;
  if (text == nullptr) return false;
  const char* p = text;
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  if (!IsDigit(*p)) return false;
  long magnitude = 0;
  for (; IsDigit(*p); ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > kIntegerLimit) magnitude = kIntegerLimit;
  }
  value = negative ? -magnitude : magnitude;
  if (end != nullptr) *end = p;
  return true;
}

bool ReadDecimalNumber(const char* text, double& value, const char** end) {
  value = 0.0;
  if (end != nullptr) *end = text;
  if (text == nullptr) return false;
  const char* p = text;
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  const char* first = p;  // the unsigned part goes to the converter
  int digits = 0;
  for (; IsDigit(*p); ++p) ++digits;
  if (*p == '.') {
    ++p;
    for (; IsDigit(*p); ++p) ++digits;
  }
  if (digits == 0) return false;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    if (*q == '+' || *q == '-') ++q;
    if (IsDigit(*q)) {
      while (IsDigit(*q)) ++q;
      p = q;
    }
  }
  if (ContinuesNumber(*p)) return false;
  double magnitude = 0.0;
  // The span holds only the decimal form checked above, which the converter
  // reads exactly as the C locale's strtod would, correctly rounded.
  const std::from_chars_result r = std::from_chars(first, p, magnitude, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != p || !std::isfinite(magnitude)) return false;
  value = negative ? -magnitude : magnitude;
  if (end != nullptr) *end = p;
  return true;
}
