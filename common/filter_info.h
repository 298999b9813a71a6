// The FilterInfo record as both plug-ins fill it for QUERYVELMFILTER: the
// same texts and numbers at the same offsets, but for the description and the
// capabilities value, which each plug-in passes in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "velm_filter.h"

namespace filter_info {

// Byte offsets in the record (little-endian numbers, zero-terminated texts).
inline constexpr size_t kFormatName = 0;    // text "MPEG"
inline constexpr size_t kDescription = 24;  // text, the plug-in's own
// 16-bit words 104 to 128: 0, but 56 at kWord114 and kWord124; the words at
// 112 and 122 stay as the host passed them.
inline constexpr size_t kZeroWords[] = {104, 106, 108, 110, 116, 118, 120, 126, 128};
inline constexpr size_t kWord114 = 114;
inline constexpr size_t kWord124 = 124;
inline constexpr size_t kHostWords[] = {112, 122};
inline constexpr size_t kCapabilities = 130;     // 32-bit, the plug-in's own
inline constexpr size_t kFirstExtension = 134;   // text "MP2"
inline constexpr size_t kValue138 = 138;         // 32-bit 16384
inline constexpr size_t kSecondExtension = 142;  // text "MP1"
inline constexpr size_t kThirdExtension = 146;   // text "MPG"

inline constexpr uint16_t kWord114Value = 56;
inline constexpr uint16_t kWord124Value = 56;
inline constexpr uint32_t kValue138Value = 16384;

inline constexpr uint32_t kEncoderCapabilities = 259;
inline constexpr uint32_t kDecoderCapabilities = 5;

}  // namespace filter_info

// Fills the record and returns its size (VELM_FILTER_INFO_SIZE, 152). A null
// record is left alone and the answer is the same 152: the size does not
// depend on the record.
int16_t FillFilterInfo(FilterInfo* info, const char* description, uint32_t capabilities);
