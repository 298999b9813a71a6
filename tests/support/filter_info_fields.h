// Reading the little-endian fields of a FilterInfo record in the tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "velm_filter.h"

namespace test_support {

inline uint16_t FilterInfoWord(const FilterInfo& info, size_t offset) {
  return static_cast<uint16_t>(info.bytes[offset] | info.bytes[offset + 1] << 8);
}
inline uint32_t FilterInfoLong(const FilterInfo& info, size_t offset) {
  return FilterInfoWord(info, offset) | static_cast<uint32_t>(FilterInfoWord(info, offset + 2))
                                            << 16;
}
inline const char* FilterInfoText(const FilterInfo& info, size_t offset) {
  return reinterpret_cast<const char*>(info.bytes + offset);
}

}  // namespace test_support
