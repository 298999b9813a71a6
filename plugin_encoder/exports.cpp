// Describing exports of SUBENC: the FilterInfo answer, file name and sample
// rate judgement, the size in a handle, the stubs of the input side and the
// ordinal table.
#include <cstring>

#include "common/filter_info.h"
#include "platform/platform.h"
#include "plugin_encoder/encoder_state.h"
#include "velm_filter.h"

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

extern "C" {

VELM_EXPORT int16_t QUERYVELMFILTER(FilterInfo* info) {
  return FillFilterInfo(info, "MPEG II Encoder (GNU General Public License)",
                        filter_info::kEncoderCapabilities);
}

VELM_EXPORT int16_t FILTERUNDERSTANDSFORMAT(const char* file_name) {
  if (file_name == nullptr) return 0;
  const size_t length = std::strlen(file_name);
  if (length <= 4) return 0;
  const char* tail = file_name + length - 4;
  for (const char* extension : {".mpg", ".mp2", ".mp1"}) {
    bool same = true;
    for (int i = 0; i < 4 && same; ++i) same = Lower(tail[i]) == extension[i];
    if (same) return 1;
  }
  return 0;
}

VELM_EXPORT int16_t GETSUGGESTEDSAMPLETYPE(int32_t* sample_rate, int16_t* out_a, int16_t* out_b) {
  if (sample_rate != nullptr) {
    const int32_t rate = *sample_rate;
    *sample_rate = rate <= 32075 ? 32000 : (rate <= 44100 ? 44100 : 48000);
  }
  if (out_a != nullptr) *out_a = 0;
  if (out_b != nullptr) *out_b = 0;
  return 0;
}

VELM_EXPORT int32_t FILTERGETFILESIZE(uint16_t handle) {
  const EncoderState& state = ModuleEncoderState();
  // Only the open output's handle holds a size; any other is treated as none.
  if (handle == 0 || handle != state.open_handle || state.handle_data == nullptr) return 0;
  return *state.handle_data;
}

VELM_EXPORT int32_t FILTERCANWRITESPECIAL(uint16_t, uint16_t, uint16_t) { return 0; }
VELM_EXPORT int32_t FILTERCANREADSPECIAL(uint16_t, uint16_t, uint16_t) { return 0; }
VELM_EXPORT int32_t FILTERWRITESPECIAL(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t,
                                       uint16_t) {
  return 0;
}
VELM_EXPORT int32_t FILTERREADSPECIAL(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t,
                                      uint16_t) {
  return 0;
}

// The encoder reads no streams.
VELM_EXPORT uint16_t OPENFILTERINPUT(const char*, int32_t*, int16_t*, int16_t*, int16_t, int32_t*) {
  return 0;
}
VELM_EXPORT int32_t READFILTERINPUT(uint16_t, void*, int32_t) { return 0; }
VELM_EXPORT void CLOSEFILTERINPUT(uint16_t) {}

}  // extern "C"

// ---- Ordinals of the exports --------------------------------------------------------

#define MPEG_EXPORT_LIST "subenc_exports.inc"
#include "platform/ordinal_table.inc"

std::span<const OrdinalEntry> EncoderOrdinals() { return kOrdinals; }
