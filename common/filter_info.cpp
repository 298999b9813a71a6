/*
 * Fills a caller's FilterInfo record byte by byte at fixed offsets, so the host's byte order does
 * not affect the layout; bytes that no call here writes keep what the caller left in them.
 */
#include "common/filter_info.h"

#include <cstring>

namespace {

// Copies the terminating zero too, so a field must hold strlen + 1 bytes: "MP2" takes four.
void PutText(FilterInfo* info, size_t offset, const char* text) {
  std::memcpy(info->bytes + offset, text, std::strlen(text) + 1);
}
void PutWord(FilterInfo* info, size_t offset, uint16_t value) {
  info->bytes[offset] = static_cast<uint8_t>(value & 0xFF);
  info->bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}
// Least significant byte first: 0x12345678 is stored as 78 56 34 12.
void PutLong(FilterInfo* info, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) info->bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

int16_t FillFilterInfo(FilterInfo* info, const char* description, uint32_t capabilities) {
  using namespace filter_info;
  // With a null info the caller just learns the size, and description is not read.
  if (info == nullptr) return VELM_FILTER_INFO_SIZE;
  PutText(info, kFormatName, "MPEG");
  PutText(info, kDescription, description);
  for (size_t offset : kZeroWords) PutWord(info, offset, 0);
  PutWord(info, kWord114, kWord114Value);
  PutWord(info, kWord124, kWord124Value);
  PutLong(info, kCapabilities, capabilities);
  PutText(info, kFirstExtension, "MP2");
  PutLong(info, kValue138, kValue138Value);
  PutText(info, kSecondExtension, "MP1");
  PutText(info, kThirdExtension, "MPG");
  return VELM_FILTER_INFO_SIZE;
}
