// Describing exports of SUBENC: the FilterInfo answer, file name and sample
// rate judgement, the size in a handle and the stubs of the input side.
#include <cstring>

#include "platform/platform.h"
#include "plugin_encoder/encoder_state.h"
#include "velm_filter.h"

namespace {

void PutText(unsigned char* record, int offset, const char* text) {
  std::memcpy(record + offset, text, std::strlen(text) + 1);
}
void PutWord(unsigned char* record, int offset, uint16_t value) {
  record[offset] = static_cast<unsigned char>(value & 0xFF);
  record[offset + 1] = static_cast<unsigned char>(value >> 8);
}
void PutLong(unsigned char* record, int offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

extern "C" {

VELM_EXPORT int16_t QUERYVELMFILTER(FilterInfo* info) {
  if (info == nullptr) return 0;
  unsigned char* r = info->bytes;
  PutText(r, 0, "MPEG");
  PutText(r, 24, "MPEG II Encoder (GNU General Public License)");
  for (int offset : {104, 106, 108, 110, 116, 118, 120, 126, 128}) PutWord(r, offset, 0);
  PutWord(r, 114, 56);
  PutWord(r, 124, 56);
  PutLong(r, 130, 259);  // capabilities
  PutText(r, 134, "MP2");
  PutLong(r, 138, 16384);
  PutText(r, 142, "MP1");
  PutText(r, 146, "MPG");
  return VELM_FILTER_INFO_SIZE;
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
  const EncoderState& state = Encoder();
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
